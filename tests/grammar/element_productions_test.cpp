/*
 * Tests the HTML and XML element productions, both through whole parses and called on their own.
 * It covers which end tags are implied or forbidden, what warning each mismatch leaves, how
 * attributes split into nodes, and which inputs are no tag at all. The markup test helpers parse a
 * text with a fresh registry and render the tree as a shape string. In that string each node is
 * written as its name, then its text in quotes, then its children in brackets. The helpers also
 * list the warnings left on the tree's nodes. Single productions are run against a hand-built
 * parent node, to check how far they advance it and what they leave when they fail.
 */
#include "grammar/element_productions.h"

#include <gtest/gtest.h>

#include "tests/grammar/markup_grammars.h"

using markup_test::Grammars;
using markup_test::L;
using markup_test::ReOutput;
using markup_test::Shape;
using markup_test::Warnings;

TEST(ElementRepairs, OptionalEndTagsAreClosedAndEveryMismatchIsReported) {
    // This prefix is used when a new start tag implies the end of an open element, as the second
    // li does in "<ul><li>a<li>b</ul>".
    const std::string byStartTag =
        "trying repair allowed open tag (open new one without closing old one) ";
    // This prefix is used when an outer end tag implies the end of an inner element, as "</ul>"
    // does for the last li. Each implied end shows in the shape as an empty Element"" node.
    const std::string byEndTag = "trying repair allowed open tag ";
    struct {
        std::string input;
        std::string shape;
        std::vector<std::string> warnings;
    } cases[] = {
        {"<ul><li>a<li>b</ul>",
         R"(Document""[Element"<ul"[TagClose">" Element"<li"[TagClose">" T"a" Element""])"
         R"( Element"<li"[TagClose">" T"b" Element""] Element"</ul>"]])",
         {"li: " + byStartTag + "li" + L(1) + " vs li" + L(1) + "\n",
          "li: " + byEndTag + "li" + L(1) + " vs /ul" + L(1) + "\n"}},
        {"<ul>\n<li>a\n<li>b\n</ul>",
         R"(Document""[Element"<ul"[TagClose">" S"
" Element"<li"[TagClose">" T"a" S"
" Element""] Element"<li"[TagClose">" T"b" S"
" Element""] Element"</ul>"]])",
         {"li: " + byStartTag + "li" + L(2) + " vs li" + L(3) + "\n",
          "li: " + byEndTag + "li" + L(3) + " vs /ul" + L(4) + "\n"}},
        {"<div>a</span>",
         R"(Document""[Element"<div"[TagClose">" T"a" Element"</span>"]])",
         {"div: WARNING: closing wrong tag (0); originally div" + L(1) + " vs /span" + L(1) +
          "\n"}},
        {"<div><p>a</div>",
         R"(Document""[Element"<div"[TagClose">" Element"<p"[TagClose">" T"a" Element""])"
         R"( Element"</div>"]])",
         {"p: " + byEndTag + "p" + L(1) + " vs /div" + L(1) + "\n"}},
        // One tag closes at most one element implicitly.
        {"<table><tr><td>x</table>",
         R"(Document""[Element"<table"[TagClose">" Element"<tr"[TagClose">")"
         R"( Element"<td"[TagClose">" T"x" Element""] Element"</table>"]]])",
         {"tr: WARNING: closing wrong tag (1); originally tr" + L(1) + " vs /table" + L(1) + "\n",
          "td: " + byEndTag + "td" + L(1) + " vs /table" + L(1) + "\n"}},
        {"<div><br></br></div>",
         R"(Document""[Element"<div"[TagClose">" Element"<br"[TagClose">"])"
         R"( Element"</br>" Element"</div>"]])",
         {"div: WARNING: found forbidden closing tag /br" + L(1) + "\n"}},
        // Under the root the closing tag of a void tag is only a wrong tag: the
        // root's production knows no void tags.
        {"<p><br></br>",
         R"(Document""[Element"<p"[TagClose">" Element"<br"[TagClose">"] Element""])"
         R"( Element"</br>"])",
         {"(root): WARNING: closing wrong tag (0); originally " + L(1) + " vs /br" + L(1) + "\n",
          "p: " + byEndTag + "p" + L(1) + " vs /br" + L(1) + "\n"}},
        {"<P>x</p>", R"(Document""[Element"<P"[TagClose">" T"x" Element"</p>"]])", {}},
        // The end tag's name is "p " here, so it does not close the p by name.
        {"<div><p>x</p >",
         R"(Document""[Element"<div"[TagClose">" Element"<p"[TagClose">" T"x" Element""])"
         R"( Element"</p >"]])",
         {"div: WARNING: closing wrong tag (0); originally div" + L(1) + " vs /p " + L(1) + "\n",
          "p: " + byEndTag + "p" + L(1) + " vs /p " + L(1) + "\n"}},
        // A later warning on the same node replaces the earlier one.
        {"<div></a>\n</b></div>",
         R"(Document""[Element"<div"[TagClose">" Element"</a>" S"
" Element"</b>" Element"</div>"]])",
         {"div: WARNING: closing wrong tag (0); originally div" + L(1) + " vs /b" + L(2) + "\n"}},
        // Document text in a warning is escaped; the links stay markup.
        {"<div></a<b>",
         R"(Document""[Element"<div"[TagClose">" Element"</a<b>"]])",
         {"div: WARNING: closing wrong tag (0); originally div" + L(1) + " vs /a&lt;b" + L(1) +
          "\n"}},
        {"<li>a<li>b",
         R"(Document""[Element"<li"[TagClose">" T"a" Element""] Element"<li"[TagClose">" T"b"]])",
         {"li: " + byStartTag + "li" + L(1) + " vs li" + L(1) + "\n"}},
        {"<br/>", R"(Document""[Element"<br"[TagClose"/>"]])", {}},
        // Without a tag close the element stays open and what follows is text.
        {"<br/ >", R"(Document""[Element"<br" T"/" S" " T">"])", {}},
        {"<p>a<div>b</div>",
         R"(Document""[Element"<p"[TagClose">" T"a" Element"<div"[TagClose">" T"b")"
         R"( Element"</div>"]]])",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Parses each input as an HTML document and compares both the tree shape and the full
        // warning list.
        markup_test::ExpectHTMLParse(c.input, c.shape, c.warnings);
    }
}

TEST(ElementRepairs, NodesCarryTagsMarkersLevelsAndOpenMarks) {
    Grammars g;
    const std::string text = "<UL><li>a<li>b</ul>";
    auto root = g.Parse("HTMLdocument", text);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->children.size(), 1u);
    const auto& ul = *root->children[0];
    // The tag is stored lower-cased, so "<UL>" gives "ul" while the node text keeps the source
    // case.
    EXPECT_EQ(ul.tag(), "ul");
    EXPECT_EQ(ul.openMark, 1);
    EXPECT_EQ(ul.level, 1);
    EXPECT_EQ(ul.mode, 1);
    // The ul's four children are its TagClose, the two li elements and the "</ul>" node.
    ASSERT_EQ(ul.children.size(), 4u);
    const auto& li = *ul.children[1];
    EXPECT_EQ(li.tag(), "li");
    EXPECT_EQ(li.marker(), "li");
    EXPECT_EQ(li.level, 2);
    const auto& implicitClose = *li.children.back();
    EXPECT_EQ(implicitClose.name, "Element");
    EXPECT_EQ(implicitClose.marker(), "li");
    EXPECT_EQ(implicitClose.openMark, -1);
    // "<UL>" spans 0..4, "<li>" spans 4..8 and "a" sits at 8. So the implied close sits at 9..9,
    // exactly where the second "<li>" begins.
    EXPECT_EQ(implicitClose.posstart, 9u);
    EXPECT_EQ(implicitClose.posend, 9u);
    EXPECT_EQ(implicitClose.level, 2);
    const auto& endTag = *ul.children[3];
    EXPECT_EQ(endTag.openMark, -1);
    // "</ul>" spans 14..19, which is also where the root's current ends.
    EXPECT_EQ(endTag.posstart, 14u);
    EXPECT_EQ(endTag.posend, 19u);
    // The end tag node keeps no tag of its own; its name shows up as "/ul" in the root's marker
    // instead.
    EXPECT_EQ(endTag.tag(), "");
    // The node parsing continues from after an end tag records it.
    EXPECT_EQ(root->marker(), "/ul");
    EXPECT_EQ(root->current, 19u);
    EXPECT_EQ(ul.children[0]->openMark, 0);  // ">" of an element that stays open
}

TEST(ElementRepairs, ForbiddenClosingTagMarksTheOpenElement) {
    Grammars g;
    const std::string text = "<div><br></br></div>";
    auto root = g.Parse("HTMLdocument", text);
    const auto& div = *root->children[0];
    // A forbidden closing tag such as "</br>" leaves the marker Error on the element that is open
    // around it.
    EXPECT_EQ(div.marker(), "Error");
    const auto& br = *div.children[1];
    EXPECT_EQ(br.children[0]->openMark, -1);  // ">" of a void element closes it
    // The stray "</br>" node has openMark 0: it closes nothing. The "</div>" after it is the node
    // that closes the div.
    EXPECT_EQ(div.children[2]->openMark, 0);
    EXPECT_EQ(div.children[3]->openMark, -1);
}

// XML has no void tags and no optional end tags. A second li nests inside the first, and "<br>"
// stays open around the text after it.
TEST(ElementRepairs, XmlHasNoVoidOrOptionalTags) {
    struct {
        std::string input;
        std::string shape;
        std::vector<std::string> warnings;
    } cases[] = {
        {"<li>a<li>b</li></li>",
         R"(Document""[Element"<li"[TagClose">" T"a" Element"<li"[TagClose">" T"b")"
         R"( Element"</li>"] Element"</li>"]])",
         {}},
        {"<br>x", R"(Document""[Element"<br"[TagClose">" T"x"]])", {}},
        // An XML text may end inside an open element.
        {"<a>", R"(Document""[Element"<a"[TagClose">"]])", {}},
        {"<a></br></a>",
         R"(Document""[Element"<a"[TagClose">" Element"</br>" Element"</a>"]])",
         {"a: WARNING: closing wrong tag (0); originally a" + L(1) + " vs /br" + L(1) + "\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Each case gets its own registry, so no tree state carries over from one case to the
        // next.
        Grammars g;
        auto root = g.Parse("XMLdocument", c.input);
        ASSERT_TRUE(root);
        EXPECT_EQ(Shape(*root, c.input), c.shape);
        EXPECT_EQ(Warnings(*root), c.warnings);
        // Every XML root here ends with mode 0, even when the text ends inside an open element.
        EXPECT_EQ(root->mode, 0);
    }
}

// Each Attribute node holds its leading whitespace, its name, any whitespace before the "=", and a
// value. The value includes the "=" and any spacing and quotes after it.
TEST(Attributes, NameValueAndWhitespaceBecomeNodesOfTheAttribute) {
    struct {
        std::string input;
        std::string shape;
    } cases[] = {
        {R"(<a href="x y">)",
         R"(Document""[Element"<a"[Attribute""[S" " AttributeName"href" AttributeValue"="x y""])"
         R"( TagClose">"]])"},
        {"<a b = 'c' d=e f>",
         R"(Document""[Element"<a"[Attribute""[S" " AttributeName"b" S" " AttributeValue"= 'c'"])"
         R"( Attribute""[S" " AttributeName"d" AttributeValue"=e"])"
         R"( Attribute""[S" " AttributeName"f"] TagClose">"]])"},
        // Whitespace before the tag close is the element's own child.
        {"<a x:y-z_1=1 />",
         R"(Document""[Element"<a"[Attribute""[S" " AttributeName"x:y-z_1" AttributeValue"=1"])"
         R"( S" " TagClose"/>"]])"},
        // The first character of an unquoted value belongs to it even when it is ">".
        {"<a x=>y>",
         R"(Document""[Element"<a"[Attribute""[S" " AttributeName"x" AttributeValue"=>y"])"
         R"( TagClose">"]])"},
        {"<a\tx\n=\n\"1\">",
         "Document\"\"[Element\"<a\"[Attribute\"\"[S\"\t\" AttributeName\"x\" S\"\n\""
         " AttributeValue\"=\n\"1\"\"] TagClose\">\"]]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The shape alone is checked here; no warnings list is passed.
        markup_test::ExpectHTMLParse(c.input, c.shape);
    }
}

// Runs single HTML productions on a hand-made parent. On a match, Parse returns the parent with
// its current moved to the end. On no match, the current and the children stay untouched.
TEST(Attributes, ProductionsOnTheirOwn) {
    Grammars g;
    RZDTD* html = g.registry.Find("HTMLdocument");
    RZDTDStack stack{html};
    struct {
        const char* production;
        std::string input;
        std::uint64_t start;
        bool matches;
        std::uint64_t end;
    } cases[] = {
        {"AttributeName", "ab=1", 0, true, 2},
        {"AttributeName", "1ab ", 0, false, 0},
        {"AttributeName", "ab", 0, false, 0},  // a name must be followed by something
        {"AttributeValue", " = 'v' ", 0, true, 6},
        {"AttributeValue", "='v", 0, false, 0},  // no closing quote
        {"AttributeValue", "= ", 0, false, 0},
        {"AttributeValue", "x=1", 0, false, 0},
        {"AttributeValue", "=abc", 0, true, 4},
        {"AttributeValue", "=a\tb", 0, true, 2},
        {"Attribute", "  ", 0, false, 0},
        {"Attribute", " 9", 0, false, 0},
        {"TagClose", "x", 0, false, 0},
        {"TagClose", "/", 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.production) + " on " + c.input);
        RZDTDParsedElement parent;
        parent.current = c.start;
        // Gives the parent the tag and marker of an open "a", as a real parse would before
        // reaching its attributes.
        parent.SetTag("a");
        parent.SetMarker("a");
        parent.name = "Element";
        parent.grammar = html;
        RZDTDParsedElement* result = html->Find(c.production)->Parse(c.input, &parent, stack);
        EXPECT_EQ(result != nullptr, c.matches);
        if (c.matches) {
            EXPECT_EQ(result, &parent);
            EXPECT_EQ(parent.current, c.end);
        } else {
            EXPECT_EQ(parent.current, c.start);
            EXPECT_TRUE(parent.children.empty());
        }
    }
}

TEST(ElementProduction, UnclosedStartTagStaysInTheTreeButDoesNotMatch) {
    Grammars g;
    RZDTD* html = g.registry.Find("HTMLdocument");
    RZDTDStack stack{html};
    const std::string text = "<a x=1 <b>";
    auto root =
        std::unique_ptr<RZDTDParsedElement>(html->Find("Document")->StartNode(nullptr, stack, 1));
    // "<a x=1 <b>" has no tag close. Element fails, but it has already attached its partial node
    // under the root.
    EXPECT_EQ(html->Find("Element")->Parse(text, root.get(), stack), nullptr);
    ASSERT_EQ(root->children.size(), 1u);
    // The root's current moves only past "<a", to 2; the attribute and the space stay inside the
    // unfinished element.
    EXPECT_EQ(root->current, 2u);
    EXPECT_EQ(Shape(*root, text),
              R"(Document""[Element"<a"[Attribute""[S" " AttributeName"x" AttributeValue"=1"])"
              R"( S" "]])");
}

TEST(ElementProduction, WhatIsNoTag) {
    Grammars g;
    RZDTD* html = g.registry.Find("HTMLdocument");
    RZDTDStack stack{html};
    // No tag can start with whitespace or a digit after "<", have an empty name, or lack its
    // closing ">".
    for (std::string text : {"<", "< a>", "<1>", "</>", "</ a>", "</a", "<a", "x", "</"}) {
        SCOPED_TRACE(text);
        RZDTDParsedElement root;
        root.name = "Document";
        root.grammar = html;
        EXPECT_EQ(html->Find("Element")->Parse(text, &root, stack), nullptr);
        EXPECT_TRUE(root.children.empty());
        // A failed Element parse adds no child and does not move the root's current.
        EXPECT_EQ(root.current, 0u);
    }
}

TEST(ElementProduction, HtmlTagSets) {
    RZDTDElement_ElementHTML html;
    RZDTDElement_ElementXML xml;
    // HTML knows 11 optional end tags and 16 void tags.
    EXPECT_EQ(html.optionalEndTags.size(), 11u);
    EXPECT_EQ(html.voidTags.size(), 16u);
    EXPECT_TRUE(html.IsVoidTag("br"));
    // Tag lookups use the exact text: no case folding and no trimming.
    EXPECT_FALSE(html.IsVoidTag("BR"));
    EXPECT_FALSE(html.IsVoidTag(" br"));
    EXPECT_TRUE(html.IsOptionalEndTag("option"));
    EXPECT_FALSE(html.IsOptionalEndTag("tbody"));
    EXPECT_FALSE(html.IsOptionalEndTag("html"));
    // No void tag is also an optional end tag, and the XML production has neither kind.
    for (const auto& tag : html.voidTags) {
        SCOPED_TRACE(tag);
        EXPECT_FALSE(html.IsOptionalEndTag(tag));
        EXPECT_FALSE(xml.IsVoidTag(tag));
    }
    for (const auto& tag : html.optionalEndTags) {
        SCOPED_TRACE(tag);
        EXPECT_FALSE(xml.IsOptionalEndTag(tag));
    }
    EXPECT_EQ(html.name, "Element");
    EXPECT_EQ(xml.name, "Element");
}

TEST(ElementProduction, LineLink) {
    // LineLink puts a leading space before an anchor to aroundline N that reads "around line N".
    EXPECT_EQ(zorbel::LineLink(12), " <a href=\"#aroundline12\">around line 12</a>");
}
