/*
 * Tests the CSS grammar's productions in three ways. Whole sheets are parsed from DocumentCSS and
 * compared by tree shape, and structural faults must throw their message and position. Deep
 * nesting must stop at a bound without overflowing the stack. Single productions are also called
 * directly under a hand-made parent, to check where they attach, what they return and how far they
 * move the parent's cursor. Sheet pairs a grammar with a stack whose only entry is that grammar.
 * Its Parse turns either exception kind into an Outcome and checks that the stack is back to that
 * one entry. StyleRegistry builds a two-grammar registry so that the HTML style production can
 * pass its body to the CSS grammar.
 */
#include "grammar/css_productions.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/exception.h"
#include "grammar/dtd.h"
#include "grammar/dtd_grammars.h"
#include "grammar/markup_productions.h"

namespace {

// A node with children as name(children...), a leaf as name'text'.
std::string Shape(const RZDTDParsedElement& node, const std::string& text) {
    // Leaves print their own text in quotes, so a production that matched nothing shows as name'',
    // as property'' and valueterminator'' do below.
    if (node.children.empty()) return node.name + "'" + node.CopyText(text) + "'";
    std::string out = node.name + "(";
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (i) out += " ";
        out += Shape(*node.children[i], text);
    }
    return out + ")";
}

// root stays null when nothing was read or the parse threw; position is filled only when the
// thrown exception was the positioned RZException1I.
struct Outcome {
    std::unique_ptr<RZDTDParsedElement> root;
    std::string error;
    std::optional<std::uint64_t> position;
};

struct Sheet {
    RZDTD_CSS grammar;
    // The stack starts with the grammar itself, which is the state every parse must find and
    // leave.
    RZDTDStack stack{&grammar};

    Outcome Parse(const std::string& text) {
        Outcome out;
        try {
            // With no parent the production builds and returns its own root, which Outcome takes
            // over.
            out.root.reset(grammar.Find("DocumentCSS")->Parse(text, nullptr, stack));
        } catch (const RZException1I& e) {
            out.error = e.what();
            out.position = e.Position();
        } catch (const RZException& e) {
            out.error = e.what();
        }
        // Whatever happened, the grammar stack is as the parse found it.
        EXPECT_EQ(stack.size(), 1u);
        EXPECT_EQ(stack.back(), &grammar);
        return out;
    }
};

// The sheet's shape below the root, or "" when nothing was read.
std::string SheetShape(const Outcome& out, const std::string& text) {
    if (!out.root) return "";
    EXPECT_EQ(out.root->name, "DocumentCSS");
    EXPECT_EQ(out.root->mode, 0);
    // The root holds exactly one child, itself named DocumentCSS in the expected shapes, and the
    // compared shape starts from that child.
    EXPECT_EQ(out.root->children.size(), 1u);
    return Shape(*out.root->children.front(), text);
}

}  // namespace

TEST(CssProductions, SheetsParseIntoTheirTrees) {
    struct {
        std::string text;
        std::string shape;
    } cases[] = {
        {"p{color:red}",
         "DocumentCSS(selectorset(selectors'p' startdefinition'{' definitions(property'color' "
         "propertyassign':' valueset(value'red') valueterminator'') enddefinition'}'))"},
        {"p { color : red ; }",
         "DocumentCSS(selectorset(selectors'p ' startdefinition'{' whitespacecss(S' ') "
         "definitions(property'color ' propertyassign':' whitespacecss(S' ') "
         "valueset(value'red' whitespacecss(S' ')) valueterminator';' whitespacecss(S' ')) "
         "enddefinition'}'))"},
        // Any whitespace ends a value, a line end included.
        {"p {\n  color: red\n}",
         "DocumentCSS(selectorset(selectors'p ' startdefinition'{' whitespacecss(S'\n  ') "
         "definitions(property'color' propertyassign':' whitespacecss(S' ') "
         "valueset(value'red' whitespacecss(S'\n')) valueterminator'') enddefinition'}'))"},
        {"p{color:red\t}",
         "DocumentCSS(selectorset(selectors'p' startdefinition'{' definitions(property'color' "
         "propertyassign':' valueset(value'red' whitespacecss(S'\t')) valueterminator'') "
         "enddefinition'}'))"},
        {"a{x:rgb(1, 2, 3)}",
         "DocumentCSS(selectorset(selectors'a' startdefinition'{' definitions(property'x' "
         "propertyassign':' valueset(value'rgb(1, 2, 3)') valueterminator'') "
         "enddefinition'}'))"},
        {"a{x:\"a b\";}",
         "DocumentCSS(selectorset(selectors'a' startdefinition'{' definitions(property'x' "
         "propertyassign':' valueset(value'\"a b\"') valueterminator';') enddefinition'}'))"},
        {"a{x:a , b}",
         "DocumentCSS(selectorset(selectors'a' startdefinition'{' definitions(property'x' "
         "propertyassign':' valueset(value'a' whitespacecss(S' ') valueor',' "
         "whitespacecss(S' ') value'b') valueterminator'') enddefinition'}'))"},
        {"a{:b}",
         "DocumentCSS(selectorset(selectors'a' startdefinition'{' definitions(property'' "
         "propertyassign':' valueset(value'b') valueterminator'') enddefinition'}'))"},
        {"@media screen { p { color: red } }",
         "DocumentCSS(selectorset(selectors'@media screen ' startdefinition'{' "
         "whitespacecss(S' ') selectorset(selectors'p ' startdefinition'{' whitespacecss(S' ') "
         "definitions(property'color' propertyassign':' whitespacecss(S' ') "
         "valueset(value'red' whitespacecss(S' ')) valueterminator'') enddefinition'}' "
         "whitespacecss(S' ')) enddefinition'}'))"},
        {"<!-- p{} -->",
         "DocumentCSS(whitespacecss(whitespaceextcss'<!--' S' ') selectorset(selectors'p' "
         "startdefinition'{' enddefinition'}' whitespacecss(S' ' whitespaceextcss'-->')))"},
        {"/*a*/p{}",
         "DocumentCSS(whitespacecss(comment'/*a*/') selectorset(selectors'p' "
         "startdefinition'{' enddefinition'}'))"},
        // An unterminated comment is no error: the selector text starts at its opener.
        {"/* open p{}",
         "DocumentCSS(selectorset(selectors'/* open p' startdefinition'{' enddefinition'}'))"},
        // After a stray "}" the rest of the sheet is not read.
        {"p{} }}}",
         "DocumentCSS(selectorset(selectors'p' startdefinition'{' enddefinition'}' "
         "whitespacecss(S' ')))"},
        // "<" does not end a value (inside a style element it runs past the end tag).
        {"p{color:red</style>;}",
         "DocumentCSS(selectorset(selectors'p' startdefinition'{' definitions(property'color' "
         "propertyassign':' valueset(value'red</style>') valueterminator';') "
         "enddefinition'}'))"},
        // Nothing read: no tree, and no error of the productions' own.
        {"}", ""},
        {"", ""},
    };
    // Every case must parse without an error, while the empty text and a lone "}" read nothing,
    // give no root and so compare as "".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Sheet sheet;
        Outcome out = sheet.Parse(c.text);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(SheetShape(out, c.text), c.shape);
    }
}

// In each message the trailing number is the offset where reading stopped, while position is where
// the enclosing rule set or its definitions begin. In "p{a:b; <x}" reading stops at 7, the "<",
// which the message quotes with the characters after it up to five, and position is 0, the "p". In
// "p{a:;}" it stops at 4, the ";" with no value before it, and position is 2, just after "{".
TEST(CssProductions, StructuralFaultsStopWithTheirMessageAndPosition) {
    struct {
        std::string text;
        std::string message;
        std::optional<std::uint64_t> position;
    } cases[] = {
        {"p{color:red", "CSS property must have at least one value 11", 2},
        {"p{a:;}", "CSS property must have at least one value 4", 2},
        {"p{a:'x}", "CSS property must have at least one value 4", 2},
        {"p{a:f(x}", "CSS property must have at least one value 4", 2},
        // Cursor one past the end after trailing blanks: no next characters.
        {"p{color:red;  ", "around line 1, CSS selectors must end by }   15", 0},
        {"p{a:b; <x}", "around line 1, CSS selectors must end by } <x}  7", 0},
        {"\n\np{a:b; <abcdefg}", "around line 3, CSS selectors must end by } <abcd  9", 2},
        {"a{b{c:d}", "around line 1, CSS selectors must end by }   8", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Sheet sheet;
        Outcome out = sheet.Parse(c.text);
        EXPECT_EQ(out.root, nullptr);
        EXPECT_EQ(out.error, c.message);
        EXPECT_EQ(out.position, c.position);
    }
}

// A hundred thousand openers are far past the bound of 1000 levels named in the message, so the
// parse must throw a positioned error and leave no tree rather than recurse through every level.
TEST(CssProductions, DeepNestingStopsWithAPositionedErrorInsteadOfOverflowing) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "a{";
    Sheet sheet;
    Outcome out = sheet.Parse(text);
    EXPECT_EQ(out.root, nullptr);
    EXPECT_EQ(out.error,
              "around line 1, CSS rule sets are nested too deeply (more than 1000 levels)");
    // The first rule set beyond the bound starts after 1000 "a{".
    EXPECT_EQ(out.position, 2000u);
}

// Exactly 1000 levels stay within the bound and must parse. The walk steps into the last
// selectorset child of each node and counts one per step, so it must count 1000 before reaching
// the innermost rule, which has none.
TEST(CssProductions, ThousandNestedRuleSetsParse) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "a{";
    text += "b:c";
    for (int i = 0; i < 1000; ++i) text += "}";
    Sheet sheet;
    Outcome out = sheet.Parse(text);
    ASSERT_EQ(out.error, "");
    ASSERT_NE(out.root, nullptr);
    int depth = 0;
    // The walk starts at the inner DocumentCSS node, below the returned root.
    const RZDTDParsedElement* node = out.root->children.front().get();
    while (node) {
        const RZDTDParsedElement* next = nullptr;
        for (const auto& child : node->children)
            if (child->name == "selectorset") next = child.get();
        if (next) ++depth;
        node = next;
    }
    EXPECT_EQ(depth, 1000);
}

// Given a parent, the parse starts at the parent's cursor, 7, just after "<style>", and returns
// that parent. It moves the cursor to 10, the "<" of "</style>", and hangs the sheet as one child
// that records the CSS grammar.
TEST(CssProductions, StyleBodyAttachesUnderTheGivenParent) {
    const std::string text = "<style>p{}</style>";
    Sheet sheet;
    RZDTDParsedElement style;
    style.name = "Element";
    style.current = 7;
    RZDTDParsedElement* next = sheet.grammar.Find("DocumentCSS")->Parse(text, &style, sheet.stack);
    EXPECT_EQ(next, &style);
    EXPECT_EQ(style.current, 10u);
    ASSERT_EQ(style.children.size(), 1u);
    EXPECT_EQ(Shape(*style.children.front(), text),
              "DocumentCSS(selectorset(selectors'p' startdefinition'{' enddefinition'}'))");
    EXPECT_EQ(style.children.front()->grammar, &sheet.grammar);
}

// A failed comment returns nullptr but leaves its message on the node it was given, adds no child
// and does not move the cursor.
TEST(CssProductions, UnterminatedCommentMarksTheNodeItWasCalledWith) {
    Sheet sheet;
    RZDTDParsedElement space;
    space.grammar = &sheet.grammar;
    EXPECT_EQ(sheet.grammar.Find("comment")->Parse("/* x", &space, sheet.stack), nullptr);
    EXPECT_EQ(space.error(), "CSS comment does not terminate");
    EXPECT_TRUE(space.children.empty());
    EXPECT_EQ(space.current, 0u);
}

// Each production is called with the cursor at the end of a one-character text (1) and one past it
// (2). At either cursor none may match, add a child or move the cursor.
TEST(CssProductions, LeavesReadNothingAtOrPastTheEnd) {
    const char* names[] = {
        "selectors",        "startdefinition", "enddefinition", "property",
        "propertyassign",   "value",           "valueor",       "valueterminator",
        "whitespaceextcss", "comment",         "endelement",    "styledefinition",
        "selectorset",      "definitions",     "valueset",      "whitespacecss"};
    const std::string text = "a";
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Sheet sheet;
        for (std::uint64_t at : {1u, 2u}) {
            RZDTDParsedElement parent;
            parent.grammar = &sheet.grammar;
            parent.current = at;
            EXPECT_EQ(sheet.grammar.Find(name)->Parse(text, &parent, sheet.stack), nullptr);
            EXPECT_TRUE(parent.children.empty());
            EXPECT_EQ(parent.current, at);
        }
    }
}

// endelement matches up to and including the first "}", but a ";" before the brace, as in "a;}",
// or a missing brace gives no match.
TEST(CssProductions, EndElementReadsUpToItsBrace) {
    struct {
        std::string text;
        std::string node;  // empty: no match
    } cases[] = {{"ab}", "ab}"}, {"}", "}"}, {"a;}", ""}, {"a", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Sheet sheet;
        RZDTDParsedElement parent;
        RZDTDParsedElement* next =
            sheet.grammar.Find("endelement")->Parse(c.text, &parent, sheet.stack);
        if (c.node.empty()) {
            EXPECT_EQ(next, nullptr);
            continue;
        }
        ASSERT_EQ(next, &parent);
        // The matched node's text is the whole prefix, brace included.
        EXPECT_EQ(parent.children.front()->CopyText(c.text), c.node);
    }
}

TEST(CssProductions, ManyUnclosedCommentOpenersAreReadInOnePass) {
    // Each "/*" would search the rest of the text for its "*/"; none exists.
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "/*a{}";
    Sheet sheet;
    Outcome out = sheet.Parse(text);
    ASSERT_EQ(out.error, "");
    ASSERT_NE(out.root, nullptr);
    // The first child of the inner DocumentCSS is a single selectorset that holds every rule of
    // the sheet side by side.
    const RZDTDParsedElement& rules = *out.root->children.front()->children.front();
    EXPECT_EQ(rules.name, "selectorset");
    ASSERT_EQ(rules.children.size(), 60000u);
    EXPECT_EQ(rules.children[0]->CopyText(text), "/*a");
    EXPECT_EQ(out.root->current, text.size());
}

namespace {

// An HTML grammar reduced to the style production, beside the CSS grammar.
struct StyleRegistry {
    // The HTML grammar holds only the CSSstyle production. Both grammars are given the registry,
    // and the style body's node is checked below to carry the CSSdocument grammar. The stack
    // starts with HTML alone, as the style production would find it.
    StyleRegistry() {
        auto* html = new RZDTD;
        html->name = "HTML";
        html->Add(std::make_unique<RZDTDElement_CSSstyleHTML>());
        registry["HTMLdocument"] = html;
        registry["CSSdocument"] = new RZDTD_CSS;
        for (auto& entry : registry) entry.second->registry = &registry;
        stack.push_back(html);
    }
    RZDTDRegistry registry;
    RZDTDStack stack;
};

}  // namespace

// In the first block the cursor 7 is just after "<style>". The body returns the style node, stops
// right at "</style>" and leaves the stack with its single HTML entry.
TEST(CssGrammar, StyleElementBodyIsParsedAndFaultsLeaveTheStackAsItWas) {
    {
        const std::string text = "<style>\np {\n  color: red\n}\n</style>";
        StyleRegistry r;
        RZDTDParsedElement style;
        style.current = 7;
        RZDTDElement* body = r.registry.Find("HTMLdocument")->Find("CSSstyle");
        EXPECT_EQ(body->Parse(text, &style, r.stack), &style);
        EXPECT_EQ(r.stack.size(), 1u);
        EXPECT_EQ(text.substr(style.current), "</style>");
        ASSERT_EQ(style.children.size(), 1u);
        EXPECT_EQ(style.children.front()->grammar, r.registry.Find("CSSdocument"));
    }
    {
        // The sheet misses its "}": the parse error passes through the style element.
        const std::string text = "<html>\n<style>\np {\n  color: red;\n</style>";
        StyleRegistry r;
        RZDTDParsedElement style;
        style.current = 14;
        RZDTDElement* body = r.registry.Find("HTMLdocument")->Find("CSSstyle");
        try {
            body->Parse(text, &style, r.stack);
            ADD_FAILURE() << "no parse error";
        } catch (const RZException1I& e) {
            EXPECT_EQ(std::string(e.what()),
                      "around line 5, CSS selectors must end by } </sty  33");
            EXPECT_EQ(e.Position(), 15u);
        }
        // After the throw the stack is restored, no child is attached and the cursor stays at 14,
        // so a failed body leaves the style element as it was given.
        EXPECT_EQ(r.stack.size(), 1u);
        EXPECT_EQ(r.stack.back(), r.registry.Find("HTMLdocument"));
        EXPECT_TRUE(style.children.empty());
        EXPECT_EQ(style.current, 14u);
    }
}
