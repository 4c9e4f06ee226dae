/*
 * Tests the top-level document loops of the HTML, XML and plain-text grammars through the helpers
 * of markup_grammars.h. Each case builds fresh Grammars, parses a document kind by name and checks
 * its Shape, warnings, modes and positions. On failure HTML must throw the positioned
 * RZException1I, while XML must throw a plain RZException. Property tests require that ReOutput,
 * joining the node texts, gives the input back, both for fixed inputs and for seeded random
 * markup. Two stress tests cover a very deep document and one with many repairs.
 */
#include "grammar/document_productions.h"

#include <gtest/gtest.h>

#include "tests/grammar/markup_grammars.h"

using markup_test::Grammars;
using markup_test::PreOrder;
using markup_test::ReOutput;
using markup_test::Shape;
using markup_test::Warnings;

// Each root has no parent and records the grammar of its kind; no case may raise a warning.
TEST(DocumentLoops, ParseWholeDocuments) {
    struct {
        const char* kind;
        std::string input;
        std::string shape;
    } cases[] = {
        {"HTMLdocument", "<!DOCTYPE html>\n<html><!-- c --><?php x ?></html>",
         R"(Document""[Doctype"<!DOCTYPE html>" S"
" Element"<html"[TagClose">" Comment"<!-- c -->" ProcInst"<?php x ?>" Element"</html>"]])"},
        {"HTMLdocument", "ab", R"(Document""[T"ab"])"},
        {"HTMLdocument", "a b ", R"(Document""[T"a" S" " T"b" S" "])"},
        {"HTMLdocument", "<!--> x", R"(Document""[Comment"<!-->" S" " T"x"])"},
        {"HTMLdocument", "<?>", R"(Document""[ProcInst"<?>"])"},
        {"HTMLdocument", "<![CDATA[a]]>--> b",
         R"(Document""[Comment"<![CDATA[a]]>-" T"->" S" " T"b"])"},
        {"HTMLdocument", "<!doctype html>", R"(Document""[Doctype"<!doctype html>"])"},
        {"XMLdocument", "<?xml version=\"1.0\"?>\n<a b=\"c\"><!--d-->e</a>\n",
         R"(Document""[ProcInst"<?xml version="1.0"?>" S"
" Element"<a"[Attribute""[S" " AttributeName"b" AttributeValue"="c""] TagClose">")"
         R"( Comment"<!--d-->" T"e" Element"</a>"] S"
"])"},
        {"XMLdocument", "<a>", R"(Document""[Element"<a"[TagClose">"]])"},
        {"Textdocument", "one two", R"(Document""[T"one" S" " T"two"])"},
        {"Textdocument", "a <b>\n", R"(Document""[T"a" S" " T"<b>"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Grammars g;
        auto root = g.Parse(c.kind, c.input);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->parent, nullptr);
        EXPECT_EQ(root->grammar, g.registry.Find(c.kind));
        EXPECT_EQ(Shape(*root, c.input), c.shape);
        EXPECT_TRUE(Warnings(*root).empty());
        // The root's mode is 1 for HTML and 0 for the other kinds, and every node below must copy
        // it and end no earlier than it starts.
        EXPECT_EQ(root->mode, std::string(c.kind) == "HTMLdocument" ? 1 : 0);
        PreOrder(*root, [&](const RZDTDParsedElement& n) {
            EXPECT_EQ(n.mode, root->mode);
            EXPECT_GE(n.posend, n.posstart);
        });
    }
}

TEST(DocumentLoops, HtmlStopsWhereNothingMatches) {
    struct {
        std::string input;
        std::string message;
        std::uint64_t position;
    } cases[] = {
        {"a < b", "ERROR: found an unknown x HTML object around line 1/5", 2},
        {"a\n\n< b", "ERROR: found an unknown x HTML object around line 3/6", 3},
        // A second doctype is not read as one, and "<!" without "-->" is no comment.
        {"<!DOCTYPE html><!DOCTYPE html>", "ERROR: found an unknown x HTML object around line 1/30",
         15},
        {"<!Doctype html>", "ERROR: found an unknown x HTML object around line 1/15", 0},
        {"<p>\n<!--", "ERROR: found an unknown x HTML object around line 2/8", 4},
        {"<?x", "ERROR: found an unknown x HTML object around line 1/3", 0},
        // A start tag that does not close leaves the text after its name to the
        // text production, which does not take whitespace.
        {"<a x=\"1 >", "ERROR: found an unknown x HTML object around line 1/9", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Grammars g;
        try {
            g.Parse("HTMLdocument", c.input);
            ADD_FAILURE() << "no parse error";
        } catch (const RZException1I& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.Position(), c.position);
        }
    }
}

// An XML failure must be the plain RZException; because the positioned kind is caught first,
// throwing that kind fails the test. As for HTML, the number after the slash equals the text's
// length in each case.
TEST(DocumentLoops, XmlStopsWithAPlainErrorAtTextNothingMatches) {
    struct {
        std::string input;
        std::string message;
    } cases[] = {
        {"<a>\n< b", "ERROR: found an unknown XML object around line 2/7"},
        {"<!DOCTYPE a>", "ERROR: found an unknown XML object around line 1/12"},
        // After a start tag without a tag close the loop stands after the tag name.
        {"x\n<a\n/ >", "ERROR: found an unknown XML object around line 2/8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Grammars g;
        try {
            g.Parse("XMLdocument", c.input);
            ADD_FAILURE() << "no parse error";
        } catch (const RZException1I&) {
            ADD_FAILURE() << "a positioned error";
        } catch (const RZException& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// Every text that parses is reproduced byte for byte by the texts of its nodes.
TEST(DocumentLoops, NodeTextsReproduceTheInput) {
    const std::string inputs[] = {
        "<!DOCTYPE html>\n<html>\n<head><title>t</title>\n<style>p{}</style>\n"
        "<script>var a = 1 < 2;</script></head>\n<body class=\"x\" id=y>\n"
        "<ul><li>a<li>b</ul>\n<table><tr><td>1<td>2<tr><td>3</table>\n"
        "<p>one<p>two<br><img src='i.png'/><br/ >\n<!-- note --><?pi?>\n"
        "<div>a</span></div></body></html>\n",
        "<div><br></br></div>",
        "<dl><dt>a<dd>b</dl>",
        "<select><option>a<option>b</select>",
        "  leading and trailing  ",
        "<a href = \"x\"\n  title='y'>z</A>",
        "<![CDATA[x]]>--> tail",
        "<script>a</SCRIPT><script>b</script>",
        "\r\n<p>\r\nx\r\n",
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input);
        // Every input is tried as each kind, and a kind that throws is skipped, so only successful
        // parses are compared.
        for (const char* kind : {"HTMLdocument", "XMLdocument", "Textdocument"}) {
            SCOPED_TRACE(kind);
            Grammars g;
            std::unique_ptr<RZDTDParsedElement> root;
            try {
                root = g.Parse(kind, input);
            } catch (const RZException&) {
                continue;  // only texts that parse
            }
            ASSERT_TRUE(root);
            std::string expected = input;
            // The plain-text loop leaves a final run of whitespace unparsed.
            if (std::string(kind) == "Textdocument")
                expected.erase(expected.find_last_not_of(" \t\r\n") + 1);
            EXPECT_EQ(ReOutput(*root, input), expected);
        }
    }
}

// The same property over many small texts of markup characters, made from a fixed
// seed so that a failure repeats: whatever parses is reproduced, no node ends
// before it starts, and a failing parse is a parse error, nothing else.
TEST(DocumentLoops, RandomMarkupEitherParsesWholeOrFailsCleanly) {
    // The markup characters appear twice each, making openers and closers twice as likely as
    // single letters, and the letters cover the words script and style.
    const std::string alphabet = "<<>>//!!--??ab p=\"' \n\tscriptyle";
    std::uint32_t state = 12345;
    auto next = [&] {
        // A linear congruential step; bits 16 to 30 give a value from 0 to 32767, so each text is
        // 1 to 40 characters long.
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7fff;
    };
    int parsed = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string input;
        std::size_t length = 1 + next() % 40;
        while (input.size() < length) input += alphabet[next() % alphabet.size()];
        SCOPED_TRACE(input);
        for (const char* kind : {"HTMLdocument", "XMLdocument"}) {
            SCOPED_TRACE(kind);
            Grammars g;
            std::unique_ptr<RZDTDParsedElement> root;
            try {
                root = g.Parse(kind, input);
            } catch (const RZException&) {
                continue;
            }
            ASSERT_TRUE(root);
            ++parsed;
            EXPECT_EQ(ReOutput(*root, input), input);
            PreOrder(*root, [&](const RZDTDParsedElement& n) {
                EXPECT_GE(n.posend, n.posstart);
                // The bound allows a node to end one beyond the last character, at size + 1.
                EXPECT_LE(n.posend, input.size() + 1);
            });
        }
    }
    EXPECT_GT(parsed, 1000);  // the texts are not all rejected
}

// The loop stops at the first length of at least 1,000,000, that is 333,334 "<b>" tags and
// 1,000,002 characters, each tag opening inside the previous one. Following the last child down
// reaches the deepest node, whose parent's level must equal the tag count, size / 3.
TEST(DocumentLoops, EveryOpenElementOfADeepDocumentIsKeptAndFreed) {
    std::string text;
    while (text.size() < 1000000) text += "<b>";
    for (const char* kind : {"HTMLdocument", "XMLdocument"}) {
        SCOPED_TRACE(kind);
        Grammars g;
        auto root = g.Parse(kind, text);
        ASSERT_TRUE(root);
        const RZDTDParsedElement* deepest = root.get();
        while (!deepest->children.empty()) deepest = deepest->children.back().get();
        EXPECT_EQ(deepest->parent->level, static_cast<std::int32_t>(text.size() / 3));
        root.reset();  // freed without recursion
    }
}

TEST(DocumentLoops, ManyRepairsKeepTheirLines) {
    std::string text = "<ul>\n";
    for (int i = 0; i < 20000; ++i) text += "<li>x\n";
    text += "</ul>\n";
    Grammars g;
    auto root = g.Parse("HTMLdocument", text);
    ASSERT_TRUE(root);
    auto warnings = Warnings(*root);
    ASSERT_EQ(warnings.size(), 20000u);
    EXPECT_EQ(warnings[0],
              "li: trying repair allowed open tag (open new one without closing old "
              "one) li" +
                  markup_test::L(2) + " vs li" + markup_test::L(3) + "\n");
    EXPECT_EQ(warnings.back(), "li: trying repair allowed open tag li" + markup_test::L(20001) +
                                   " vs /ul" + markup_test::L(20002) + "\n");
    EXPECT_EQ(ReOutput(*root, text), text);
}

// Given a parent, the Document production starts at the parent's cursor, 2, past "xx", and returns
// that parent. Its nodes go directly under it, the still open <b> holding "y" as its child.
TEST(DocumentLoops, CalledUnderAParentTheyParseThere) {
    Grammars g;
    RZDTD* html = g.registry.Find("HTMLdocument");
    RZDTDStack stack{html};
    const std::string text = "xx<b>y";
    RZDTDParsedElement parent;
    parent.grammar = html;
    parent.current = 2;
    EXPECT_EQ(html->Find("Document")->Parse(text, &parent, stack), &parent);
    EXPECT_EQ(Shape(parent, text), R"(""[Element"<b"[TagClose">" T"y"]])");
}
