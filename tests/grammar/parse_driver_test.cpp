/*
 * Drives RZParseDocument, RZParseDocumentFile and RZParseHTMLFile with the system's grammars from
 * zorbel::NewDTDRegistry, and checks the trees, messages and console output they leave. Parse
 * wraps one in-memory parse: it captures standard output, catches the two exception kinds and
 * reduces the result to an Outcome, which the case table compares field by field. The file tests
 * write real files under TempPath with WriteFile and remove them afterwards. Later tests walk the
 * returned trees with PreOrder to check node names, name texts and dump formats. One test checks
 * that node texts still read once the registry that built them is gone.
 */
#include "grammar/parse_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "core/console.h"
#include "core/exception.h"
#include "grammar/dtd_grammars.h"
#include "model/xml/complex_element.h"
#include "tests/grammar/markup_grammars.h"

using markup_test::PreOrder;
using markup_test::Shape;

namespace {

// Holds what one parse left behind; fields that did not apply stay empty.
struct Outcome {
    std::string tree;  // Shape of the tree, empty when none
    std::string error;
    std::optional<std::uint64_t> position;  // set for RZException1I
    std::string printed;                    // standard output of the driver
};

// A fresh registry per call keeps the grammars of one case out of the next. The console capture
// lives until return, so its text is read in each branch. A positioned RZException1I is caught
// before any other RZException so that its position is kept.
Outcome Parse(const std::string& kind, const std::string& root, const std::string& text) {
    auto registry = zorbel::NewDTDRegistry();
    // Whatever the out tree held goes, on success and on a failed parse alike.
    auto tree = std::make_unique<RZDTDParsedElement>();
    Outcome out;
    zorbel::ConsoleCapture printed;
    try {
        auto model = RZParseDocument(tree, text, *registry, kind, root, kRZDumpNone);
        out.printed = printed.Text();
        // The shape is taken only when a tree came back.
        if (tree) out.tree = Shape(*tree, text);
    } catch (const RZException1I& e) {
        out.printed = printed.Text();
        out.error = e.what();
        out.position = e.Position();
        // A failed positioned parse must have emptied the out tree that held the placeholder
        // element.
        EXPECT_EQ(tree, nullptr);
    } catch (const RZException& e) {
        out.printed = printed.Text();
        out.error = e.what();
    }
    return out;
}

// Uses TMPDIR when it is set and not empty, else /tmp, and adds the process id so that runs at the
// same time get their own files.
std::string TempPath(const std::string& stem) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/zorbel_" + stem + "_" +
           std::to_string(::getpid());
}

void WriteFile(const std::string& path, const std::string& contents) {
    // Binary mode writes the bytes exactly, CR LF included, and trunc drops whatever an earlier
    // test left in the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

}  // namespace

// The messages and positions are the driver's own. The last three cases fail on empty text, on an
// unknown kind, and on a root the kind does not have. Each of those messages ends with the text's
// length, such as 12 for "twelve bytes".
TEST(ParseDocument, ParsesEachKindOrReportsItsError) {
    const std::string hint = "error while reading element. Hint: ";
    struct {
        const char* kind;
        const char* root;
        std::string text;
        std::string tree;
        std::string error;
        std::optional<std::uint64_t> position;
    } cases[] = {
        {"HTMLdocument",
         "Document",
         "<ul><li>a<li>b</ul>",
         R"(Document""[Element"<ul"[TagClose">" Element"<li"[TagClose">" T"a" Element""] )"
         R"(Element"<li"[TagClose">" T"b" Element""] Element"</ul>"]])",
         "",
         {}},
        {"HTMLdocument",
         "Document",
         "<style>p{color:red}</style>",
         R"(Document""[Element"<style"[TagClose">" DocumentCSS""[selectorset""[selectors"p" )"
         R"(startdefinition"{" definitions""[property"color" propertyassign":" )"
         R"(valueset""[value"red"] valueterminator""] enddefinition"}"]] Element"</style>"]])",
         "",
         {}},
        {"HTMLdocument",
         "Document",
         "<script>if(a<b)x()</script>",
         R"js(Document""[Element"<script"[TagClose">" JSscript"if(a<b)x()" Element"</script>"]])js",
         "",
         {}},
        {"HTMLdocument", "Document", "a < b", "",
         "ERROR: found an unknown x HTML object around line 1/5", 2},
        {"HTMLdocument", "Document", "<p>\n<style>p{a:b;</style>", "",
         "around line 2, CSS selectors must end by } </sty  17", 11},
        // A message that quotes the document quotes its control bytes too.
        {"HTMLdocument", "Document", "<p>\n<style>p{a:b;\x1b[2J</style>", "",
         "around line 2, CSS selectors must end by } \x1b[2J<  17", 11},
        {"XMLdocument",
         "Document",
         "<a b='c'>x</a>",
         R"(Document""[Element"<a"[Attribute""[S" " AttributeName"b" AttributeValue"='c'"] )"
         R"(TagClose">" T"x" Element"</a>"]])",
         "",
         {}},
        {"SVGdocument", "Document", "<svg/>\n<", "",
         hint + "ERROR: found an unknown XML object around line 2/8", 0},
        {"CSSdocument", "DocumentCSS", "p{color:red", "",
         "CSS property must have at least one value 11", 2},
        {"CSSdocument", "DocumentCSS", "}", "", hint, 0},
        {"JSdocument", "Document", "var a = 1;", "", hint, 0},
        {"Textdocument", "Document", "one two", R"(Document""[T"one" S" " T"two"])", "", {}},
        {"Textdocument", "Document", "", "", "DTD not known or empty string length=0", {}},
        {"Nodocument",
         "Document",
         "twelve bytes",
         "",
         "DTD not known or empty string length=12",
         {}},
        {"HTMLdocument", "DocumentCSS", "<p>", "", "DTD not known or empty string length=3", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.text);
        Outcome got = Parse(c.kind, c.root, c.text);
        EXPECT_EQ(got.tree, c.tree);
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.position, c.position);
        // What a production threw was written to standard output, with a line feed
        // and its control bytes escaped.
        std::string thrown = got.error.rfind(hint, 0) == 0 ? got.error.substr(hint.size())
                             : c.position                  ? got.error
                                                           : "";
        EXPECT_EQ(got.printed, thrown.empty() ? "" : zorbel::EscapeControlBytes(thrown) + "\n");
    }
}

TEST(ParseDocument, ReadsFilesWholeAndByteForByte) {
    auto registry = zorbel::NewDTDRegistry();
    const std::string path = TempPath("driver");
    // Longer than two blocks of 32000, with CR LF kept as they are.
    std::string contents;
    while (contents.size() < 70000) contents += "word\r\nother ";
    contents += "end";
    WriteFile(path, contents);

    // A block of 10 and the default block must both give a tree whose re-output is the file byte
    // for byte.
    for (std::size_t block : {std::size_t{10}, kRZParseFileBlock}) {
        SCOPED_TRACE(block);
        std::unique_ptr<RZDTDParsedElement> tree;
        auto model = RZParseDocumentFile(tree, path, block, *registry, "Textdocument", "Document",
                                         kRZDumpNone);
        EXPECT_EQ(model, nullptr);  // plain text builds no object model
        ASSERT_NE(tree, nullptr);
        std::ostringstream again;
        tree->ReOutput(contents, again);
        EXPECT_EQ(again.str(), contents);
    }

    // A file that cannot be opened, or not read (a directory), gives nothing and
    // leaves the tree alone.
    for (const std::string& unreadable : {path + ".missing", std::string("/")}) {
        SCOPED_TRACE(unreadable);
        // A placeholder whose address must survive the failed call, showing the tree was neither
        // replaced nor freed.
        auto kept = std::make_unique<RZDTDParsedElement>();
        RZDTDParsedElement* before = kept.get();
        EXPECT_EQ(RZParseDocumentFile(kept, unreadable, kRZParseFileBlock, *registry,
                                      "Textdocument", "Document", kRZDumpNone),
                  nullptr);
        EXPECT_EQ(kept.get(), before);
    }

    // An empty file fails with the same message as empty text, with length 0.
    WriteFile(path, "");
    std::unique_ptr<RZDTDParsedElement> tree;
    try {
        RZParseDocumentFile(tree, path, kRZParseFileBlock, *registry, "Textdocument", "Document",
                            kRZDumpNone);
        ADD_FAILURE() << "an empty file parsed";
    } catch (const RZException& e) {
        EXPECT_STREQ(e.what(), "DTD not known or empty string length=0");
    }
    std::remove(path.c_str());
}

// The tree comes back with the grammars its nodes point into; walking it reads
// every node's grammar and the production it holds under the node's name (the
// sanitizer build catches any that died).
TEST(ParseHTMLFile, ReturnsATreeThatCanBeWalked) {
    const std::string path = TempPath("page");
    const std::string page =
        "<!DOCTYPE html>\n<html><head><style>p { color: red }</style>"
        "<script>var a = 1 < 2;</script></head>\n<body><P>one<p>two</body></html>\n";
    WriteFile(path, page);

    zorbel::ParsedDocument parsed;
    RZXMLComplexElement target("body");
    // target receives the object model, and the call's result must be true exactly when that gave
    // target children.
    bool built = RZParseHTMLFile(parsed, path, &target, kRZDumpNone);
    std::remove(path.c_str());
    EXPECT_EQ(built, !target.Children().empty());
    ASSERT_NE(parsed.tree, nullptr);
    ASSERT_NE(parsed.registry, nullptr);
    // The returned registry is the one the tree's grammars belong to, and it holds no plain-text
    // grammar.
    EXPECT_EQ(parsed.registry->Find("Textdocument"), nullptr);

    std::string names;
    std::size_t nodes = 0;
    PreOrder(*parsed.tree, [&](const RZDTDParsedElement& node) {
        ++nodes;
        // The grammar holds the production that made the node under the node's name.
        ASSERT_NE(node.grammar, nullptr);
        EXPECT_EQ(node.grammar->registry, parsed.registry.get());
        ASSERT_NE(node.grammar->Find(node.name), nullptr);
        // Only Element nodes with a positive openMark add their name text. This gives each start
        // tag once, in document order and with its case as written.
        if (node.name == "Element" && node.openMark > 0) names += node.NameText(page) + " ";
    });
    EXPECT_GT(nodes, 20u);
    EXPECT_EQ(names, "html head style script body P p ");

    // A file that is not there leaves what out holds alone.
    RZDTDParsedElement* tree = parsed.tree.get();
    EXPECT_FALSE(RZParseHTMLFile(parsed, path + ".missing", &target, kRZDumpNone));
    EXPECT_EQ(parsed.tree.get(), tree);
}

// From the cases, name text drops the markup around a tag name: "<DIV" gives DIV and the stray
// "</p>" gives p. Leaves such as the blank or "=a" give their whole text.
TEST(ParseDocument, NameTextIsTheTagAsWritten) {
    auto registry = zorbel::NewDTDRegistry();
    struct {
        const char* kind;
        std::string text;
        std::string nameTexts;  // of every node below the root, in document order
    } cases[] = {
        {"HTMLdocument", "<DIV class=a>x</p></DIV>", "DIV| |class|=a|>|x|p|DIV|"},
        {"XMLdocument", "<a:b/>", "a:b|/>|"},
        {"Textdocument", "one two", "one| |two|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<RZDTDParsedElement> tree;
        // Standard error is captured so the unknown-DTD warning can be checked.
        zorbel::ConsoleCapture warnings(zorbel::ConsoleStream::kError);
        RZParseDocument(tree, c.text, *registry, c.kind, "Document", kRZDumpNone);
        ASSERT_NE(tree, nullptr);
        std::string got;
        PreOrder(*tree, [&](const RZDTDParsedElement& node) {
            // Every leaf below the root adds its name text in pre-order, and so does every Element
            // that has children.
            if (node.parent && node.children.empty()) got += node.NameText(c.text) + "|";
            if (node.parent && !node.children.empty() && node.name == "Element")
                got += node.NameText(c.text) + "|";
        });
        std::string warned = warnings.Text();
        EXPECT_EQ(got, c.nameTexts);
        // Only the plain-text grammar is unknown to the builder.
        EXPECT_EQ(warned.find("warning: unknown DTD\n") != std::string::npos,
                  std::string(c.kind) == "Textdocument");
    }
}

TEST(ParseDocument, DumpsTheTree) {
    auto registry = zorbel::NewDTDRegistry();
    const std::string text = "<b>x";
    std::unique_ptr<RZDTDParsedElement> tree;
    RZParseDocument(tree, text, *registry, "XMLdocument", "Document", kRZDumpNone);
    ASSERT_NE(tree, nullptr);

    std::ostringstream reOutput;
    // The re-output dump is a header, 35 dashes and a line feed, then the document itself, then
    // "+++", 32 dashes and a line feed.
    RZDumpParsedReOutput(tree, text, reOutput);
    EXPECT_EQ(reOutput.str(), "geparste Elemente (re-output):\n" + std::string(35, '-') + "\n" +
                                  text + "+++" + std::string(32, '-') + "\n");

    // Every node: its address, its parent's (and the parent's span), grammar and
    // production name, cursor, span, level, text and name text.
    const std::string dashes(35, '-');
    // Formats a pointer as operator<< does, so the expected text matches the dump's own
    // formatting.
    auto address = [](const void* p) {
        std::ostringstream out;
        out << p;
        return out.str();
    };
    std::string expected = "geparste Elemente:\n";
    // The root has no parent, so its parent address and both span numbers print as null pointers.
    const void* none = nullptr;
    PreOrder(*tree, [&](const RZDTDParsedElement& n) {
        expected += address(&n) + "  ";
        expected += n.parent ? address(n.parent) + " (" + std::to_string(n.parent->posstart) + "," +
                                   std::to_string(n.parent->posend) + ")"
                             : address(none) + " (" + address(none) + "," + address(none) + ")";
        expected += dashes + "XML:" + n.name + ": current: " + std::to_string(n.current) + "\n";
        expected +=
            "posstart: " + std::to_string(n.posstart) + "\nposend: " + std::to_string(n.posend) +
            "\nlevel: " + std::to_string(n.level) + ", " + std::to_string(n.openMark) + "\n";
        expected += n.CopyText(text) + "\n" + n.NameText(text) + "\n" + dashes;
    });
    std::ostringstream dump;
    RZDumpParsed(tree, text, dump);
    EXPECT_EQ(dump.str(), expected);
    // Guards against an empty walk: at least one Element line must be in the text.
    EXPECT_NE(expected.find("XML:Element: current: "), std::string::npos);

    std::ostringstream nothing;
    std::unique_ptr<RZDTDParsedElement> noTree;
    // A null tree makes both dumps write nothing.
    RZDumpParsed(noTree, text, nothing);
    RZDumpParsedReOutput(noTree, text, nothing);
    EXPECT_EQ(nothing.str(), "");
}

TEST(ParseDocument, NodeTextsStayReadableAfterTheGrammarsAreGone) {
    // The unclosed li and b make the builder record a repair warning, which must still read after
    // the registry is gone.
    const std::string text = "<ul><li>a<b>x</b></ul>";
    std::unique_ptr<RZDTDParsedElement> tree;
    std::string shape;
    {
        // The registry lives only in this scope, and the tree outlives it.
        auto registry = zorbel::NewDTDRegistry();
        // Captures what the parse prints.
        zorbel::ConsoleCapture quiet;
        RZParseDocument(tree, text, *registry, "HTMLdocument", "Document", kRZDumpNone);
        ASSERT_NE(tree, nullptr);
        shape = Shape(*tree, text);
    }
    // Every production and grammar is freed: names, tags and markers still read
    // (under AddressSanitizer a dangling text would be caught here).
    EXPECT_EQ(Shape(*tree, text), shape);
    std::string texts;
    zorbel::VisitPreOrder(*tree, [&](const RZDTDParsedElement& node) {
        texts += node.name + "/" + node.tag() + "/" + node.marker() + "/" + node.warning() + " ";
    });
    EXPECT_NE(texts.find("Element/b/b/"), std::string::npos) << texts;
    EXPECT_NE(texts.find("trying repair allowed open tag li"), std::string::npos) << texts;
    EXPECT_NE(texts.find("Document"), std::string::npos) << texts;
}
