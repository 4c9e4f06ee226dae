/*
 * Renders parse trees to annotated HTML source through RZAnnotatedDocumentWriter, and compares the
 * numbered lines, the warning list and the per-line error messages it produces. Trees are either
 * written down by hand as N values, which Build turns into nodes over a document assembled from
 * their texts, or parsed from real sources by Parsed. Most trees are rendered three ways that must
 * agree: RZRenderParsedDocument's single walk, the two passes called one by one through
 * RZRenderParseTree, and zorbel::RenderParsedDocumentForCheck, which takes ownership of the tree.
 * Rendering marks failing CSS nodes with errors, so each way gets a freshly built or parsed tree.
 */
#include "grammar/parse_tree_renderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "grammar/dtd_grammars.h"
#include "grammar/parse_driver.h"
#include "model/xml/complex_element.h"
#include "tests/grammar/annotated_markup.h"

namespace {

// A node to build: its own text comes right after the text of the nodes before it
// in document order, so a tree is written down as the pieces of its document.
struct N {
    std::string name;
    std::string text;
    std::vector<N> children;
    std::string error;
    std::string warning;
};

N Leaf(std::string name, std::string text) {
    return N{std::move(name), std::move(text), {}, "", ""};
}
N Node(std::string name, std::string text, std::vector<N> children) {
    return N{std::move(name), std::move(text), std::move(children), "", ""};
}
// Containers have no text of their own.
N Box(std::string name, std::vector<N> children) {
    return N{std::move(name), "", std::move(children), "", ""};
}
// Both helpers take the node by value and return it with the message set, so calls can wrap a
// Leaf, Node or Box inline. Build passes the empty default of every other node to SetError and
// SetWarning too.
N WithError(N n, std::string error) {
    n.error = std::move(error);
    return n;
}
N WithWarning(N n, std::string warning) {
    n.warning = std::move(warning);
    return n;
}

// A node's span covers only its own text. posstart is the document size before the text is
// appended, posend and current are the size after, and the children follow, so a parent's span
// never covers them. For example, Node("Element", "<b", {Leaf("TagClose", ">")}) on an empty
// document gives the element 0 to 2 and the close 2 to 3. Each child is owned by its parent and
// points back to it through parent.
std::unique_ptr<RZDTDParsedElement> Build(const N& wanted, std::string& document) {
    auto node = std::make_unique<RZDTDParsedElement>();
    node->name = wanted.name;
    node->SetError(wanted.error);
    node->SetWarning(wanted.warning);
    node->posstart = document.size();
    document += wanted.text;
    node->posend = node->current = document.size();
    for (const N& c : wanted.children) {
        // Build recurses once per level, and the hand-written trees stay shallow; the deep tests
        // use Nested instead.
        node->children.push_back(Build(c, document));
        node->children.back()->parent = node.get();
    }
    return node;
}

using annotated_test::Anchor;
using annotated_test::Num;
using annotated_test::Span;
using annotated_test::Titled;

// These are the messages the renderer attaches to failing CSS and to the builder's plain-text
// error; the expected texts title error spans with them.
const std::string kMessage = "CSS property is not well assigned or has an syntax error.";
const std::string kFuture =
    "the CSS property will be implemented in the future; the expression might be ok.";
const std::string kPlainText = "can't contain plain text";

// What a render produced: its return value, the numbered lines, the warning list and the messages
// keyed by line.
struct Rendered {
    bool result = false;
    std::string lines;
    std::string errorList;
    std::string errorsByLine;  // "key=message" lines
};

// The output of a writer after `render` (which returns the renderer's result) has
// filled it.
template <class Render>
Rendered RenderWith(Render render) {
    std::ostringstream lines;
    std::ostringstream errors;
    // Lines and errors go to separate streams; errorsByLine stays on the writer and is read from
    // it afterwards.
    RZAnnotatedDocumentWriter writer(lines, errors, 0);
    Rendered out;
    out.result = render(writer);
    // Lines reach the stream only through WriteLines, so it must follow the render before the
    // stream is read.
    writer.WriteLines();
    out.lines = lines.str();
    out.errorList = errors.str();
    // errorsByLine is flattened in the writer's own iteration order.
    for (const auto& [key, message] : writer.errorsByLine)
        out.errorsByLine += key + "=" + message + "\n";
    return out;
}

// The output of the writer after rendering; with twoPasses the renderer's passes
// are called one by one, warnings first, which must leave the writer in the same
// state as RZRenderParsedDocument's single walk.
Rendered Render(RZDTDParsedElement* root, const std::string& document, bool twoPasses = false) {
    return RenderWith([&](RZAnnotatedDocumentWriter& writer) {
        // Without twoPasses, the single walk does all the work and returns the result itself.
        if (!twoPasses) return RZRenderParsedDocument(root, document, writer);
        // This is the state the two passes share. It starts cleared, and only errorSeen is reset
        // between passes; the style fields and lastProperty carry over from the warnings pass into
        // the tokens pass.
        bool errorSeen = false;
        bool styleError = false;
        std::int32_t stylePending = 0;
        RZDTDParsedElement* lastProperty = nullptr;
        RZRenderParseTree(root, document, writer, errorSeen, kRZRenderPassWarnings, stylePending,
                          styleError, lastProperty);
        errorSeen = false;
        RZRenderParseTree(root, document, writer, errorSeen, kRZRenderPassTokens, stylePending,
                          styleError, lastProperty);
        // Ends the last line, which no line feed closed. The result is true if either pass saw an
        // error or a style check failed.
        writer.EndLine();
        return errorSeen || styleError;
    });
}

// The same output through the checker's entry, which takes the tree and frees it
// as it goes.
Rendered RenderForCheck(std::unique_ptr<RZDTDParsedElement> root, const std::string& document) {
    return RenderWith([&](RZAnnotatedDocumentWriter& writer) {
        // root is moved in, so the tree is gone once this returns.
        return zorbel::RenderParsedDocumentForCheck(std::move(root), document, writer);
    });
}

void ExpectRendered(const Rendered& out, const Rendered& expected) {
    EXPECT_EQ(out.lines, expected.lines);
    EXPECT_EQ(out.errorList, expected.errorList);
    EXPECT_EQ(out.errorsByLine, expected.errorsByLine);
    EXPECT_EQ(out.result, expected.result);
}

// <p style="...">: the element, its style attribute and the tag close.
N StyledP(std::string value) {
    // The attribute value holds the whole "=..." text, equals sign and quotes included, as the
    // parsed XML tree in the driver tests does.
    return Node("Element", "<p",
                {Box("Attribute", {Leaf("S", " "), Leaf("AttributeName", "style"),
                                   Leaf("AttributeValue", std::move(value))}),
                 Leaf("TagClose", ">")});
}

// A CSS declaration list entry: property, colon, value set, terminator.
std::vector<N> Declaration(std::string property, std::vector<N> values, std::string terminator) {
    // The terminator may be empty, for a last declaration without ';'.
    return {Leaf("property", std::move(property)), Leaf("propertyassign", ":"),
            Box("valueset", std::move(values)), Leaf("valueterminator", std::move(terminator))};
}
// Joins declaration lists and loose nodes into one definitions list.
std::vector<N> Concat(std::vector<std::vector<N>> parts) {
    std::vector<N> all;
    for (auto& part : parts)
        for (N& n : part) all.push_back(std::move(n));
    return all;
}
// A selector, its braces and the definitions between them, laid out as the parsed CSS trees lay
// out a rule.
N Rule(std::string selector, std::vector<N> definitions) {
    return Box("selectorset",
               {Leaf("selectors", std::move(selector)), Leaf("startdefinition", "{"),
                Box("definitions", std::move(definitions)), Leaf("enddefinition", "}")});
}

}  // namespace

// A null root makes both entries return false and leaves the writer untouched: no line records, a
// zero line counter and no error text.
TEST(ParseTreeRenderer, NoTreeWritesNothing) {
    std::ostringstream lines;
    std::ostringstream errors;
    RZAnnotatedDocumentWriter writer(lines, errors, 0);
    EXPECT_FALSE(RZRenderParsedDocument(nullptr, "text", writer));
    EXPECT_FALSE(zorbel::RenderParsedDocumentForCheck(nullptr, "text", writer));
    EXPECT_TRUE(writer.LineRecordCount() == 0);
    EXPECT_EQ(writer.lineCounter, 0);
    EXPECT_EQ(errors.str(), "");
    EXPECT_TRUE(writer.errorsByLine.empty());
}

TEST(ParseTreeRenderer, DocumentsRenderToTheirAnnotatedSource) {
    // Short names for the classes the expected lines repeat: p for style properties, v for style
    // values, a for attribute-value pieces and e for errors.
    const std::string p = "lyraxAttributePropertyStyle";
    const std::string v = "lyraxAttributeValueStyle";
    const std::string a = "lyraxAttributeValue";
    const std::string e = "lyraxERROR";
    const std::string w12 =
        "trying repair allowed open tag p <a href=\"#aroundline12\">around line 12</a> vs "
        "/div <a href=\"#aroundline3\">around line 3</a>\n";
    // Each case names what it shows. In the expected lines, Num is a plain line number and Anchor
    // marks a line that carries an error or that a warning links to.
    struct {
        const char* what;
        N tree;
        Rendered expected;
    } cases[] = {
        {"plain markup: one class per production, document text escaped",
         Box("Document", {Node("Element", "<b",
                               {Leaf("TagClose", ">"), Leaf("T", "a<b&"), Leaf("Element", "</b>")}),
                          Leaf("S", "\n"), Leaf("Comment", "<!-- c -->")}),
         {false,
          Num("001") + Span("lyraxElement", "&lt;b") + Span("lyraxTagClose", "&gt;") +
              Span("lyraxT", "a&lt;b&") + Span("lyraxElement", "&lt;/b&gt;") + Span("lyraxS", "") +
              "\n" + Num("002") + Span("lyraxComment", "&lt;!-- c --&gt;"),
          "", ""}},
        {"a passing style declaration is written as five tokens",
         Box("Document", {StyledP("=\"color:red;\"")}),
         {false,
          Num("001") + Span("lyraxElement", "&lt;p") + Span("lyraxS", " ") +
              Span("lyraxAttributeName", "style") + Span(a, "=\"") + Span(p, "color:") +
              Span(v, "red") + Span(p, ";") + Span(a, "\"") + Span("lyraxTagClose", "&gt;"),
          "", ""}},
        {"failing declarations: without colon, unknown name; the later message stays",
         Box("Document", {StyledP("='color : red; ;bogus;-webkit-x:1'")}),
         {true,
          Anchor("1", "001") + Span("lyraxElement", "&lt;p") + Span("lyraxS", " ") +
              Span("lyraxAttributeName", "style") + Span(a, "='") + Span(p, "color :") +
              Span(v, " red") + Span(p, ";") + Span(p, " ") + Span(p, ";") +
              Titled(e, kMessage, "bogus") + Span(e, ";") + Titled(e, kFuture, "-webkit-x:1") +
              Span(a, "'") + Span("lyraxTagClose", "&gt;"),
          "", "around line 1=" + kFuture + "\n"}},
        {"an empty style value is one token",
         Box("Document", {StyledP("=\"\"")}),
         {false,
          Num("001") + Span("lyraxElement", "&lt;p") + Span("lyraxS", " ") +
              Span("lyraxAttributeName", "style") + Span(a, "=\"\"") +
              Span("lyraxTagClose", "&gt;"),
          "", ""}},
        {"STYLE is no style attribute; a valueless style checks the next value written",
         Box("Document", {Node("Element", "<p",
                               {Box("Attribute", {Leaf("S", " "), Leaf("AttributeName", "STYLE"),
                                                  Leaf("AttributeValue", "=x")}),
                                Box("Attribute", {Leaf("S", " "), Leaf("AttributeName", "style")}),
                                Box("Attribute", {Leaf("S", " "), Leaf("AttributeName", "id"),
                                                  Leaf("AttributeValue", "=y")}),
                                Leaf("TagClose", ">")})}),
         {true,
          Anchor("1", "001") + Span("lyraxElement", "&lt;p") + Span("lyraxS", " ") +
              Span("lyraxAttributeName", "STYLE") + Span("lyraxAttributeValue", "=x") +
              Span("lyraxS", " ") + Span("lyraxAttributeName", "style") + Span("lyraxS", " ") +
              Span("lyraxAttributeName", "id") + Span(a, "=") + Titled(e, kMessage, "y") +
              Span("lyraxTagClose", "&gt;"),
          "", "around line 1=" + kMessage + "\n"}},
        {"a style sheet: selectors, known and unknown names, passing and failing values",
         Box("DocumentCSS",
             {Box("whitespacecss", {Leaf("whitespaceextcss", "<!--"), Leaf("comment", "/*c*/")}),
              Rule("p",
                   Concat({Declaration("color ", {Leaf("value", "red")}, ";"),
                           Declaration("colr", {Leaf("value", "\nblue")}, ";"),
                           Declaration("color", {Leaf("value", "bold")}, ";"),
                           Declaration("-webkit-x", {Leaf("value", "1")}, ";"),
                           {Box("whitespacecss", {Leaf("S", "\n")})},
                           Declaration(
                               "font-family",
                               {Leaf("value", "\"Times New Roman\""), Leaf("valueor", ","),
                                Box("whitespacecss", {Leaf("S", " ")}), Leaf("value", "serif")},
                               "")}))}),
         {false,
          Anchor("1", "001") + Span("lyraxComment", "&lt;!--") + Span("lyraxComment", "/*c*/") +
              Span("lyraxCSSSelectorStyle", "p") + Span("lyraxstartdefinition", "{") +
              Span(p, "color ") + Span("lyraxpropertyassign", ":") + Span(v, "red") +
              Span("lyraxvalueterminator", ";") + Titled(e, kMessage, "colr") +
              Span("lyraxpropertyassign", ":") + Titled(e, kMessage, "") + "\n" +
              Anchor("2", "002") + Titled(e, kMessage, "blue") + Span("lyraxvalueterminator", ";") +
              Span(p, "color") + Span("lyraxpropertyassign", ":") + Titled(e, kMessage, "bold") +
              Span("lyraxvalueterminator", ";") + Titled(e, kFuture, "-webkit-x") +
              Span("lyraxpropertyassign", ":") + Titled(e, kMessage, "1") +
              Span("lyraxvalueterminator", ";") + Span("lyraxS", "") + "\n" + Num("003") +
              Span(p, "font-family") + Span("lyraxpropertyassign", ":") +
              Span(v, "\"Times New Roman\"") + Span("lyraxvalueor", ",") + Span("lyraxS", " ") +
              Span(v, "serif") + Span("lyraxenddefinition", "}"),
          "",
          // Value sets are keyed by the line they start on, right after the colon.
          "around line 1=" + kMessage + "\naround line 2=" + kFuture + "\n"}},
        {"from the first error node on every token is an error and nothing is tested",
         Box("Document",
             {Leaf("T", "a"),
              WithError(Node("Element", "<table", {Leaf("TagClose", ">"), Leaf("T", "x")}),
                        kPlainText),
              Leaf("S", "\n"), StyledP("=\"bogus\""), Leaf("property", "bogus"),
              Box("valueset", {Leaf("value", "red")}), Leaf("T", "z")}),
         {true,
          Anchor("1", "001") + Span("lyraxT", "a") + Titled(e, kPlainText, "&lt;table") +
              Span(e, "&gt;") + Span(e, "x") + Span(e, "") + "\n" + Num("002") + Span(e, "&lt;p") +
              Span(e, " ") + Span(e, "style") + Span(e, "=\"bogus\"") + Span(e, "&gt;") +
              Span(e, "bogus") + Span(e, "red") + Span(e, "z"),
          // The value set is still tested; no property was written before it.
          "", "around line 2=" + kMessage + "\n"}},
        {"warnings are listed and the lines they link to get anchors",
         Box("Document", {Leaf("T", "a"), Leaf("S", "\n\n"),
                          WithWarning(Node("Element", "<p", {Leaf("TagClose", ">")}), w12),
                          Leaf("Element", "</div>")}),
         {false,
          Num("001") + Span("lyraxT", "a") + Span("lyraxS", "") + "\n" + Num("002") +
              Span("lyraxS", "") + "\n" + Anchor("3", "003") + Span("lyraxElement", "&lt;p") +
              Span("lyraxTagClose", "&gt;") + Span("lyraxElement", "&lt;/div&gt;"),
          "<li>" + w12 + "</li>", ""}},
    };
    // Each case is rendered three ways, each over a tree built afresh with its own document
    // string.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string document;
        std::unique_ptr<RZDTDParsedElement> root = Build(c.tree, document);
        ExpectRendered(Render(root.get(), document), c.expected);
        // The failing CSS nodes now carry errors of their own: a fresh tree.
        std::string again;
        // A fresh document string is needed too, since Build appends to it.
        root = Build(c.tree, again);
        ExpectRendered(Render(root.get(), again, true), c.expected);
        std::string third;
        root = Build(c.tree, third);
        // The third tree is moved into the checker entry, which frees it.
        ExpectRendered(RenderForCheck(std::move(root), third), c.expected);
    }
}

namespace {

// Elements nested depth levels deep, each "<a"; the innermost one is faulty.
std::unique_ptr<RZDTDParsedElement> Nested(int depth, std::string& document) {
    // The document is depth copies of "<a", 2 * depth bytes on one line, and each element's span
    // is its own two bytes.
    auto root = std::make_unique<RZDTDParsedElement>();
    root->name = "Document";
    RZDTDParsedElement* open = root.get();
    for (int i = 0; i < depth; ++i) {
        auto element = std::make_unique<RZDTDParsedElement>();
        element->name = "Element";
        element->posstart = document.size();
        document += "<a";
        element->posend = element->current = document.size();
        element->parent = open;
        open->children.push_back(std::move(element));
        open = open->children.back().get();
    }
    // Only the innermost element carries the error, so every token before it renders plain.
    open->SetError(kPlainText);
    return root;
}

}  // namespace

TEST(ParseTreeRenderer, DeepDocumentsRenderWithoutDeepRecursion) {
    constexpr int kDepth = 100000;
    std::string document;
    std::unique_ptr<RZDTDParsedElement> root = Nested(kDepth, document);
    // Only the innermost element's own token is an error.
    std::string plain;
    for (int i = 1; i < kDepth; ++i) plain += Span("lyraxElement", "&lt;a");
    const std::string expected =
        Anchor("1", "001") + plain + Titled("lyraxERROR", kPlainText, "&lt;a");
    Rendered out = Render(root.get(), document);
    EXPECT_TRUE(out.result);
    EXPECT_EQ(out.lines, expected);
    // The same tree is then handed to the checker entry, which frees it.
    out = RenderForCheck(std::move(root), document);
    EXPECT_TRUE(out.result);
    EXPECT_EQ(out.lines, expected);
}

TEST(ParseTreeRenderer, LineKeysFollowOffsetsInAnyOrder) {
    // Line keys are counted from the offsets, also when a later node starts before
    // an earlier one.
    const std::string document = "a\nb\ncolr";
    auto make = [&] {
        auto root = std::make_unique<RZDTDParsedElement>();
        root->name = "Document";
        for (auto [from, to] : {std::pair{6, 10}, std::pair{0, 1}, std::pair{2, 3}}) {
            auto property = std::make_unique<RZDTDParsedElement>();
            property->name = "property";
            property->posstart = static_cast<std::uint64_t>(from);
            // current is set with posend, as Build does.
            property->posend = property->current = static_cast<std::uint64_t>(to);
            property->parent = root.get();
            root->children.push_back(std::move(property));
        }
        return root;
    };
    // Each property fails with kMessage keyed by the line of its start, and the list still comes
    // out by line: 1, 2, 3.
    const std::string expected = "around line 1=" + kMessage + "\naround line 2=" + kMessage +
                                 "\naround line 3=" + kMessage + "\n";
    std::unique_ptr<RZDTDParsedElement> root = make();
    EXPECT_EQ(Render(root.get(), document).errorsByLine, expected);
    EXPECT_EQ(RenderForCheck(make(), document).errorsByLine, expected);
}

// Only the checker entry is run at a million levels, and it frees the tree as it goes. The
// expected size is computed, not built: one anchor, depth - 1 plain spans and the titled error
// span.
TEST(ParseTreeRenderer, CheckerEntryFreesAMillionLevelsWithoutDeepRecursion) {
    constexpr int kDepth = 1000000;
    std::string document;
    Rendered out = RenderForCheck(Nested(kDepth, document), document);
    EXPECT_TRUE(out.result);
    // No CSS is checked, so no per-line message appears.
    EXPECT_EQ(out.errorsByLine, "");
    EXPECT_EQ(out.lines.size(), Anchor("1", "001").size() +
                                    (kDepth - 1) * Span("lyraxElement", "&lt;a").size() +
                                    Titled("lyraxERROR", kPlainText, "&lt;a").size());
}

namespace {

// The link to a line's anchor that repair warnings carry.
std::string LineLink(int line) {
    std::string n = std::to_string(line);
    return " <a href=\"#aroundline" + n + "\">around line " + n + "</a>";
}

// A document parsed as the checker parses it: the system's grammars, the driver.
struct Parsed {
    // registry is declared before tree, so the tree is destroyed first, while the grammars its
    // nodes point into still exist.
    Parsed(const std::string& text, const std::string& kind, const std::string& rootName)
        : registry(zorbel::NewDTDRegistry()) {
        RZParseDocument(tree, text, *registry, kind, rootName, kRZDumpNone);
    }
    std::unique_ptr<RZDTDRegistry> registry;
    std::unique_ptr<RZDTDParsedElement> tree;
};

}  // namespace

TEST(ParseTreeRenderer, ParsedStyleSheetsRenderWithTheirChecks) {
    const std::string p = "lyraxAttributePropertyStyle";
    const std::string v = "lyraxAttributeValueStyle";
    const std::string e = "lyraxERROR";
    // A colon and a blank recur between every property and its value.
    const std::string colon = Span("lyraxpropertyassign", ":");
    const std::string blank = Span("lyraxS", " ");
    // Whitespace becomes lyraxS spans, and a line feed ends the numbered line. A failing
    // declaration titles both its name and its value with kMessage, keyed by the line it is on.
    struct {
        std::string sheet;
        Rendered expected;
    } cases[] = {
        {"p {\n  color: red;\n  colr: blue\n}\n",
         {false,
          Num("001") + Span("lyraxCSSSelectorStyle", "p ") + Span("lyraxstartdefinition", "{") +
              Span("lyraxS", "") + "\n" + Num("002") + Span("lyraxS", "  ") + Span(p, "color") +
              colon + blank + Span(v, "red") + Span("lyraxvalueterminator", ";") +
              Span("lyraxS", "") + "\n" + Anchor("3", "003") + Span("lyraxS", "  ") +
              Titled(e, kMessage, "colr") + colon + blank + Titled(e, kMessage, "blue") +
              Span("lyraxS", "") + "\n" + Num("004") + Span("lyraxenddefinition", "}") +
              Span("lyraxS", "") + "\n",
          "", "around line 3=" + kMessage + "\n"}},
        // The family list passes only when tested as one string with its inner
        // blanks as %20; a vendor prefix gets its own tooltip, its value the message.
        {"<!-- a, b { font-family: \"Times New Roman\", serif; -webkit-x: 1 } /* c */ -->",
         {false,
          Anchor("1", "001") + Span("lyraxComment", "&lt;!--") + blank +
              Span("lyraxCSSSelectorStyle", "a, b ") + Span("lyraxstartdefinition", "{") + blank +
              Span(p, "font-family") + colon + blank + Span(v, "\"Times New Roman\"") +
              Span("lyraxvalueor", ",") + blank + Span(v, "serif") +
              Span("lyraxvalueterminator", ";") + blank + Titled(e, kFuture, "-webkit-x") + colon +
              blank + Titled(e, kMessage, "1") + blank + Span("lyraxenddefinition", "}") + blank +
              Span("lyraxComment", "/* c */") + blank + Span("lyraxComment", "--&gt;"),
          "", "around line 1=" + kFuture + "\n"}},
        {"@media screen { p { margin: 0 bogus } }\n",
         {false,
          Anchor("1", "001") + Span("lyraxCSSSelectorStyle", "@media screen ") +
              Span("lyraxstartdefinition", "{") + blank + Span("lyraxCSSSelectorStyle", "p ") +
              Span("lyraxstartdefinition", "{") + blank + Span(p, "margin") + colon + blank +
              Titled(e, kMessage, "0") + blank + Titled(e, kMessage, "bogus") + blank +
              Span("lyraxenddefinition", "}") + blank + Span("lyraxenddefinition", "}") +
              Span("lyraxS", "") + "\n",
          "", "around line 1=" + kMessage + "\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet);
        // Each sheet is parsed twice, since rendering marks the failing nodes of the tree it
        // walks.
        Parsed sheet(c.sheet, "CSSdocument", "DocumentCSS");
        ASSERT_NE(sheet.tree, nullptr);
        ExpectRendered(Render(sheet.tree.get(), c.sheet), c.expected);
        Parsed again(c.sheet, "CSSdocument", "DocumentCSS");
        ExpectRendered(RenderForCheck(std::move(again.tree), c.sheet), c.expected);
    }
}

TEST(ParseTreeRenderer, ParsedHtmlDocumentsRenderWithTheirChecks) {
    const std::string p = "lyraxAttributePropertyStyle";
    const std::string v = "lyraxAttributeValueStyle";
    const std::string a = "lyraxAttributeValue";
    const std::string e = "lyraxERROR";
    // A line feed renders as an empty lyraxS span followed by the break.
    const std::string lf = Span("lyraxS", "") + "\n";
    const std::string close = Span("lyraxTagClose", "&gt;");
    // Start tags render without their '>', which is a separate TagClose span; end tags render
    // whole.
    auto start = [](const std::string& tag) { return Span("lyraxElement", "&lt;" + tag); };
    auto end = [](const std::string& tag) { return Span("lyraxElement", "&lt;/" + tag + "&gt;"); };
    const std::string style = Span("lyraxS", " ") + Span("lyraxAttributeName", "style");
    // The message the builder records on a table that holds plain text, as written into the error
    // span's title.
    const std::string tablePlainText = "Element <table> can't contain plain text ";
    // The first case returns true for its failing style attribute, and the second returns false
    // although its style sheet fails. Each case pins that result down together with the lines and
    // lists.
    struct {
        std::string document;
        Rendered expected;
    } cases[] = {
        {"<p style=\"color:red;\">a</p>\n<p style='margin:bogus'>b</p>",
         {true,
          Num("001") + start("p") + style + Span(a, "=\"") + Span(p, "color:") + Span(v, "red") +
              Span(p, ";") + Span(a, "\"") + close + Span("lyraxT", "a") + end("p") + lf +
              Anchor("2", "002") + start("p") + style + Span(a, "='") +
              Titled(e, kMessage, "margin:bogus") + Span(a, "'") + close + Span("lyraxT", "b") +
              end("p"),
          "", "around line 2=" + kMessage + "\n"}},
        {"<style>p{colr:red}</style>",
         {false,
          Anchor("1", "001") + start("style") + close + Span("lyraxCSSSelectorStyle", "p") +
              Span("lyraxstartdefinition", "{") + Titled(e, kMessage, "colr") +
              Span("lyraxpropertyassign", ":") + Titled(e, kMessage, "red") +
              Span("lyraxenddefinition", "}") + end("style"),
          "", "around line 1=" + kMessage + "\n"}},
        // Both repairs are listed; the lines their links name get anchors.
        {"<ul>\n<li>a\n<li>b\n</ul>",
         {false,
          Num("001") + start("ul") + close + lf + Anchor("2", "002") + start("li") + close +
              Span("lyraxT", "a") + lf + Anchor("3", "003") + start("li") + close +
              Span("lyraxT", "b") + lf + Anchor("4", "004") + end("ul"),
          "<li>trying repair allowed open tag (open new one without closing old one) li" +
              LineLink(2) + " vs li" + LineLink(3) +
              "\n</li><li>trying repair allowed open tag li" + LineLink(3) + " vs /ul" +
              LineLink(4) + "\n</li>",
          ""}},
        // The builder records the stray text on the table; from there on everything
        // is an error, and the cell's style is not tested.
        {"<table>x<tr><td style=\"color:red\">y</td></tr></table>",
         {true,
          Anchor("1", "001") + Titled(e, tablePlainText, "&lt;table") + Span(e, "&gt;") +
              Span(e, "x") + Span(e, "&lt;tr") + Span(e, "&gt;") + Span(e, "&lt;td") +
              Span(e, " ") + Span(e, "style") + Span(e, "=\"color:red\"") + Span(e, "&gt;") +
              Span(e, "y") + Span(e, "&lt;/td&gt;") + Span(e, "&lt;/tr&gt;") +
              Span(e, "&lt;/table&gt;"),
          "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        // As with the sheets, each page is parsed twice so that every render walks an unmarked
        // tree.
        Parsed page(c.document, "HTMLdocument", "Document");
        ASSERT_NE(page.tree, nullptr);
        ExpectRendered(Render(page.tree.get(), c.document), c.expected);
        Parsed again(c.document, "HTMLdocument", "Document");
        ExpectRendered(RenderForCheck(std::move(again.tree), c.document), c.expected);
    }
}
