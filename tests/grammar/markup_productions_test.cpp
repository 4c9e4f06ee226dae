/*
 * Exercises the markup productions through the small grammars of the test header. Leaf productions
 * (text, whitespace, doctype, comment, processing instruction) are called directly on a parent
 * node, to check where they match and how far they move its cursor. Whole HTML documents then
 * check how script and style bodies are cut out. A script body stays in the HTML grammar up to a
 * lower-case "</script>", while a style body goes to the CSS grammar's root production, whose
 * errors end the document parse. Every parse must leave the grammar stack holding only the grammar
 * it started with.
 */
#include "grammar/markup_productions.h"

#include <gtest/gtest.h>

#include "tests/grammar/markup_grammars.h"

using markup_test::Grammars;
using markup_test::ReOutput;
using markup_test::Shape;

namespace {

// One direct call of a production: the grammar kind and production key to look up, the text and
// the parent's start cursor, and whether it must match.
struct LeafCase {
    const char* kind;
    const char* production;
    std::string input;
    std::uint64_t start;
    bool matches;
    std::uint64_t end;  // of the node, and the parent's cursor after it
};

}  // namespace

TEST(LeafProductions, MatchAtTheCursorAndMoveIt) {
    // "T" in HTML stops at whitespace or "<", so "ab c" ends at 2. "WS" needs at least two spaces
    // and takes no tab: "  \tb" ends at 2 and "\t" fails. In the text grammar "T" runs over "<",
    // so "a<b c" ends at 3. "Doctype" takes only "DOCTYPE" in all upper or all lower case,
    // followed by a space and a closing ">"; "<!DOCTYPE html>x" ends at 15, just past the ">".
    LeafCase cases[] = {
        // Runs that reach the end of the text end one past it.
        {"HTMLdocument", "T", "ab", 0, true, 3},
        {"HTMLdocument", "T", "ab c", 0, true, 2},
        {"HTMLdocument", "T", "ab<c", 0, true, 2},
        {"HTMLdocument", "T", "<c", 0, false, 0},
        {"HTMLdocument", "T", " c", 0, false, 0},
        {"HTMLdocument", "Error", "x", 0, true, 2},
        {"HTMLdocument", "S", "a \t\r\n", 1, true, 6},
        {"HTMLdocument", "S", " \nb", 0, true, 2},
        {"HTMLdocument", "S", "b", 0, false, 0},
        {"HTMLdocument", "S", "b", 1, false, 1},
        {"HTMLdocument", "WS", "  \tb", 0, true, 2},
        {"HTMLdocument", "WS", "  ", 0, true, 3},
        {"HTMLdocument", "WS", "\t", 0, false, 0},
        {"Textdocument", "S", "a  b", 1, true, 3},
        {"Textdocument", "S", "a  ", 1, false, 1},  // a final run is left unparsed
        {"Textdocument", "T", "a<b c", 0, true, 3},
        {"Textdocument", "T", "a<b", 0, true, 4},
        {"Textdocument", "T", "\ta", 0, false, 0},
        {"HTMLdocument", "Doctype", "<!DOCTYPE html>x", 0, true, 15},
        {"HTMLdocument", "Doctype", "<!doctype html>", 0, true, 15},
        {"HTMLdocument", "Doctype", "<!Doctype html>", 0, false, 0},
        {"HTMLdocument", "Doctype", "<!DOCTYPEhtml>", 0, false, 0},
        {"HTMLdocument", "Doctype", "<!DOCTYPE html", 0, false, 0},
        {"HTMLdocument", "Comment", "<!--x-->y", 0, true, 8},
        {"HTMLdocument", "Comment", "<!-->", 0, true, 5},
        {"HTMLdocument", "Comment", "<!--x", 0, false, 0},
        // Other "<!" constructs end after the first "-" of the next "-->".
        {"HTMLdocument", "Comment", "<![CDATA[a]]>--> b", 0, true, 14},
        {"HTMLdocument", "Comment", "<!x>", 0, false, 0},
        {"HTMLdocument", "Comment", "<x>", 0, false, 0},
        {"HTMLdocument", "Comment", "<!", 0, false, 0},
        {"HTMLdocument", "ProcInst", "<?xml version=\"1.0\"?>a", 0, true, 21},
        {"HTMLdocument", "ProcInst", "<?>", 0, true, 3},
        {"HTMLdocument", "ProcInst", "<?x", 0, false, 0},
        {"HTMLdocument", "ProcInst", "<!x?>", 0, false, 0},
    };
    // Each case gets fresh grammars and a stack holding only its own grammar, so no case sees
    // state left by another.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.production) + " on " + c.input);
        Grammars g;
        RZDTD* grammar = g.registry.Find(c.kind);
        RZDTDStack stack{grammar};
        RZDTDParsedElement parent;
        parent.current = c.start;
        // A non-zero level shows that the new node takes the parent's level, checked below as
        // node.level == 3.
        parent.level = 3;
        RZDTDParsedElement* result = grammar->Find(c.production)->Parse(c.input, &parent, stack);
        EXPECT_EQ(result != nullptr, c.matches);
        // On a miss the production must leave the cursor where it was and add no child.
        if (!c.matches) {
            EXPECT_EQ(parent.current, c.start);
            EXPECT_TRUE(parent.children.empty());
            continue;
        }
        // A match returns the parent itself, not the new node, with its cursor moved to the node's
        // end.
        EXPECT_EQ(result, &parent);
        EXPECT_EQ(parent.current, c.end);
        ASSERT_EQ(parent.children.size(), 1u);
        const auto& node = *parent.children[0];
        EXPECT_EQ(node.posstart, c.start);
        EXPECT_EQ(node.posend, c.end);
        EXPECT_GE(node.posend, node.posstart);
        EXPECT_EQ(node.level, 3);
        EXPECT_EQ(node.openMark, 0);
        EXPECT_EQ(node.grammar, grammar);
        // The object registered under "Error" is a text production: its nodes are "T".
        EXPECT_EQ(node.name, std::string(c.production) == "Error" ? "T" : c.production);
    }
}

// Without a parent, a match returns a new root named after the production that holds the matched
// node as its only child; a miss returns null.
TEST(LeafProductions, CalledWithoutParentTheyMakeTheRoot) {
    Grammars g;
    RZDTD* html = g.registry.Find("HTMLdocument");
    RZDTDStack stack{html};
    std::unique_ptr<RZDTDParsedElement> root(html->Find("T")->Parse("ab", nullptr, stack));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "T");
    EXPECT_EQ(root->children.size(), 1u);
    EXPECT_EQ(html->Find("S")->Parse("ab", nullptr, stack), nullptr);  // and free it
}

// A body holding "<" and ">" is kept whole as one JSscript node, and an empty body gives an empty
// node. With only "</SCRIPT>" the body is read as text and the end tag as an element. An unclosed
// script reads its comments as markup.
TEST(ScriptBody, IsCutOutUpToTheLowerCaseEndTag) {
    struct {
        std::string input;
        std::string shape;
    } cases[] = {
        {"<script>if (a<b && c>d) x();</script>",
         R"(Document""[Element"<script"[TagClose">" JSscript"if (a<b && c>d) x();")"
         R"( Element"</script>"]])"},
        {"<script></script>",
         R"(Document""[Element"<script"[TagClose">" JSscript"" Element"</script>"]])"},
        {"<script src=x></script>\n<script>a</script>",
         R"(Document""[Element"<script"[Attribute""[S" " AttributeName"src" AttributeValue"=x"])"
         R"( TagClose">" JSscript"" Element"</script>"] S"
" Element"<script"[TagClose">" JSscript"a" Element"</script>"]])"},
        // Without a lower-case "</script>" the body is read as markup.
        {"<script>x</SCRIPT>",
         R"(Document""[Element"<script"[TagClose">" T"x" Element"</SCRIPT>"]])"},
        {"<script><!--a--><!--b-->",
         R"(Document""[Element"<script"[TagClose">" Comment"<!--a-->" Comment"<!--b-->"]])"},
        {"<div><script>a</script></div>",
         R"(Document""[Element"<div"[TagClose">" Element"<script"[TagClose">" JSscript"a")"
         R"( Element"</script>"] Element"</div>"]])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        markup_test::ExpectHTMLParse(c.input, c.shape);
    }
}

// Called directly, JSscript matches only "x</script>": the upper-case end tag and the empty text
// return null. In every case the stack is back to one grammar, and the node made belongs to the
// HTML grammar.
TEST(ScriptBody, LeavesTheGrammarStackAsItFoundIt) {
    Grammars g;
    RZDTD* html = g.registry.Find("HTMLdocument");
    RZDTDStack stack{html};
    for (std::string text : {"x</script>", "x</SCRIPT>", ""}) {
        SCOPED_TRACE(text);
        RZDTDParsedElement script;
        RZDTDParsedElement* result = html->Find("JSscript")->Parse(text, &script, stack);
        EXPECT_EQ(result != nullptr, text == "x</script>");
        EXPECT_EQ(stack.size(), 1u);
        if (result) {
            EXPECT_EQ(script.children[0]->grammar, html);
        }
    }
}

// The stub records the stack's top grammar while it runs; it stops before "</", so an empty style
// body makes no DocumentCSS node.
TEST(StyleBody, IsParsedWithTheCssGrammarOnTheStack) {
    struct {
        std::string input;
        std::string shape;
    } cases[] = {
        {"<style>a{}</style>",
         R"(Document""[Element"<style"[TagClose">" DocumentCSS"a{}" Element"</style>"]])"},
        // The style-sheet production reads nothing; the end tag follows.
        {"<style></style>", R"(Document""[Element"<style"[TagClose">" Element"</style>"]])"},
        {"<style>a</style><p>b",
         R"(Document""[Element"<style"[TagClose">" DocumentCSS"a" Element"</style>"])"
         R"( Element"<p"[TagClose">" T"b"]])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Grammars g;
        auto root = g.Parse("HTMLdocument", c.input);
        ASSERT_TRUE(root);
        EXPECT_EQ(Shape(*root, c.input), c.shape);
        EXPECT_EQ(ReOutput(*root, c.input), c.input);
        EXPECT_TRUE(markup_test::Warnings(*root).empty());
        // The recorded top grammar is checked only where the stub made a node.
        if (c.input != "<style></style>") {
            EXPECT_EQ(g.styleSheet->topWhileParsing, g.registry.Find("CSSdocument"));
        }
    }
}

// The stub throws at "!", whose offset is 3 for "<p>" plus 7 for "<style>", giving 10. The error
// leaves Parse unchanged, after the helper has checked the stack on the way out.
TEST(StyleBody, ParseErrorsOfTheStyleSheetEndTheDocument) {
    Grammars g;
    const std::string text = "<p><style>!</style>";
    try {
        g.Parse("HTMLdocument", text);  // checks the stack on the way out
        FAIL() << "no parse error";
    } catch (const RZException1I& e) {
        EXPECT_STREQ(e.what(), "stub style error");
        EXPECT_EQ(e.Position(), 10u);
    }
}

TEST(StyleBody, WithoutCssGrammarNothingMatches) {
    Grammars g;
    RZDTD* html = g.registry.Find("HTMLdocument");
    // The registry holds the grammar as a raw pointer made with new, so it is deleted before its
    // entry is erased.
    delete g.registry["CSSdocument"];
    g.registry.erase("CSSdocument");
    RZDTDStack stack{html};
    RZDTDParsedElement style;
    // With no CSS grammar in the registry, the style production matches nothing and pushes nothing
    // onto the stack.
    EXPECT_EQ(html->Find("CSSstyle")->Parse("a{}", &style, stack), nullptr);
    EXPECT_EQ(stack.size(), 1u);
}
