/*
 * Checks how HTML elements write themselves and handle attributes: the order of attributes,
 * self-closing void elements, raw text, a doctype read back from a source span, script and style
 * handlers, finding or adding html, head and body, and how style errors reach the caller. Each
 * element is rendered with ToString and compared with an exact string. Parsed nodes are built by
 * hand as spans into a source text, so the span arithmetic can be checked without a parser.
 */
#include "model/html/base_element.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/exception.h"
#include "grammar/parsed_element.h"
#include "model/html/doctype.h"
#include "model/html/document.h"
#include "model/html/handler.h"
#include "model/html/tags.h"
#include "model/html/text.h"

TEST(HTMLBaseElement, MembersAreWrittenOnlyOnceSetAndInNameOrder) {
    RZHTML_ElementType0 p("p");
    // A member attribute that was never set is not written.
    EXPECT_EQ(p.ToString(), "<p></p>");
    p.idAttribute.SetValue(std::string("x"));
    EXPECT_EQ(p.ToString(), "<p id=\"x\"></p>");
    p.classAttribute.SetValue(std::string("c"));
    // Attributes are written sorted by name, so class comes before id whatever order they were set
    // in.
    EXPECT_EQ(p.ToString(), "<p class=\"c\" id=\"x\"></p>");
    p.styleAttribute.SetValue(std::string("color:red"));
    // The style value is written in its own form: each declaration followed by "; ".
    EXPECT_EQ(p.ToString(), "<p class=\"c\" id=\"x\" style=\"color:red; \"></p>");
}

TEST(HTMLBaseElement, VoidKindIsSelfClosedWithALineFeedUnlessItMayHoldText) {
    RZHTML_ElementType2 br("br");
    EXPECT_TRUE(br.IsEmptyElement());
    EXPECT_FALSE(br.HasEndTag());
    // The void kind closes itself with " />" and a line feed; once mayContainText is set, the line
    // feed is dropped.
    EXPECT_EQ(br.ToString(), "<br />\n");
    br.mayContainText = true;
    EXPECT_EQ(br.ToString(), "<br />");
}

TEST(HTMLText, IsWrittenUnchangedAndWithoutLineFeedBefore) {
    RZHTML_ElementType0 p("p");
    p.AppendChild(std::make_unique<RZHTML_text2>("a<b"));
    // Text is not escaped, and no line feed goes before it.
    EXPECT_EQ(p.ToString(), "<p>a<b</p>");
}

TEST(HTMLText, TakesItsTextFromTheParse) {
    const std::string source = "x \n\t y";
    RZDTDParsedElement space;
    space.name = "S";
    space.posstart = 1;
    space.posend = 5;
    RZHTML_text2 text;
    // The span 1 to 5 of the source is " \n\t "; with false it is reduced to a single space, with
    // true it is kept as it stands.
    text.SetTextFromParse(source, &space, false);
    EXPECT_EQ(text.text, " ");
    text.SetTextFromParse(source, &space, true);
    EXPECT_EQ(text.text, " \n\t ");
    // AppendText adds to the end of what is kept.
    text.AppendText("y");
    EXPECT_EQ(text.text, " \n\t y");
}

TEST(HTMLDoctype, IsWrittenAndReadBackFromItsSpan) {
    RZHTML_Doctype2 doctype;
    std::ostringstream out;
    doctype.Write(out);
    // A doctype that was never read from a parse writes the plain html form.
    EXPECT_EQ(out.str(), "<!DOCTYPE html>\n");

    struct {
        std::string source;
        std::uint64_t start, end;
        std::string expected;
    } cases[] = {
        {"<!DOCTYPE html PUBLIC \"x\">", 0, 26, "html PUBLIC \"x\""},
        {"ab<!DOCTYPE html>", 2, 17, "html"},
        // Too short for its own markup, or running past the text: never a negative length.
        {"<!DOCTYPE>", 0, 10, ""},
        {"<!DOC", 0, 5, ""},
        {"<!DOCTYPE htm", 0, 40, "htm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        RZDTDParsedElement node;
        node.posstart = c.start;
        node.posend = c.end;
        // The same doctype serves every case, so each read must replace the text, also with an
        // empty one; for "ab<!DOCTYPE html>" the span 2 to 17 gives "html".
        doctype.SetFromParse(c.source, &node);
        EXPECT_EQ(doctype.text, c.expected);
    }
}

TEST(HTMLHandlers, WriteTheirCodeOnlyInsideTheElementsTags) {
    RZHTML_script2 script("", "a<b && c");
    // The type attribute is added, a line feed follows the opening tag and the code is written
    // raw, "<" and "&&" included.
    EXPECT_EQ(script.ToString(), "<script type=\"text/javascript\">\na<b && c</script>");
    RZHTML_style2 style;
    // AppendChild returns the element it appended, cast back to reach SetCode.
    auto* css = static_cast<RZCSSHandler*>(style.AppendChild(std::make_unique<RZCSSHandler>()));
    css->SetCode("p { color: red }");
    EXPECT_EQ(style.ToString(), "<style type=\"text/css\">\np { color: red }</style>");
}

TEST(HTMLDocument, FindsOrAddsHtmlHeadAndBody) {
    RZHTML_Document2 page;
    // Both html and body are added on this first request, and nothing else.
    RZXMLComplexElement* body = RZBodyOf(RZHtmlOf(&page));
    EXPECT_EQ(page.ToString(), "<!DOCTYPE html>\n<html>\n<body></body></html>");
    RZXMLComplexElement* head = RZHeadOf(RZHtmlOf(&page));
    // Asked for later, head is still placed before body.
    EXPECT_EQ(page.ToString(), "<!DOCTYPE html>\n<html>\n<head></head><body></body></html>");
    // Asking again adds nothing.
    EXPECT_EQ(RZHtmlOf(&page), RZHtmlOf(&page));
    // RZBodyOf also accepts the page itself and finds the same body through html.
    EXPECT_EQ(RZBodyOf(&page), body);
    EXPECT_EQ(RZHeadOf(&page), head);
    EXPECT_EQ(page.ToString(), "<!DOCTYPE html>\n<html>\n<head></head><body></body></html>");
}

TEST(HTMLBaseElement, StyleErrorsReachTheCallerOfSetAttribute) {
    RZHTML_ElementType0 p("p");
    // The error is thrown, yet the well-formed "color:red" before it is kept.
    EXPECT_THROW(p.SetAttribute("style", "color:red;width"), RZException);
    EXPECT_EQ(p.ToString(), "<p style=\"color:red; \"></p>");
    // The text form records the failure instead.
    p.SetAttributeFromText("style=\"width\"");
    EXPECT_TRUE(p.errorFlag);
}

// The id, class and style members enter the attribute map on its first use,
// whichever operation that is: the first operation already sees them.
TEST(HTMLBaseElement, MembersEnterTheMapOnItsFirstUseOfAnyKind) {
    using Use = std::string (*)(RZHTML_BaseElement2&);
    // Each case runs one first operation on a fresh element whose id is set, then checks its
    // result and the names in the map.
    struct {
        const char* use;
        Use first;
        std::string result;
        std::vector<std::string> names;
    } cases[] = {
        {"write",
         [](RZHTML_BaseElement2& e) { return e.ToString(); },
         "<p id=\"i\"></p>",
         {"class", "id", "style"}},
        {"has",
         [](RZHTML_BaseElement2& e) { return std::to_string(e.HasAttribute("style")); },
         "1",
         {"class", "id", "style"}},
        {"get",
         [](RZHTML_BaseElement2& e) { return e.GetAttributeValue("id", "none"); },
         "i",
         {"class", "id", "style"}},
        {"equals",
         [](RZHTML_BaseElement2& e) { return std::to_string(e.AttributeEquals("id", "i")); },
         "1",
         {"class", "id", "style"}},
        {"set a member",
         [](RZHTML_BaseElement2& e) {
             e.SetAttribute("id", "j");
             return e.idAttribute.value;
         },
         "j",
         {"class", "id", "style"}},
        {"set another",
         [](RZHTML_BaseElement2& e) {
             e.SetAttribute("title", "t");
             return e.ToString();
         },
         "<p id=\"i\" title=\"t\"></p>",
         {"class", "id", "style", "title"}},
        {"register a member's name",
         [](RZHTML_BaseElement2& e) {
             try {
                 // A name that a member already holds is refused by throwing the int code.
                 e.RegisterAttribute("id", nullptr);
             } catch (int code) {
                 return std::to_string(code);
             }
             return std::string("registered");
         },
         std::to_string(kRZAttributeNameTaken),
         {"class", "id", "style"}},
        {"script",
         [](RZHTML_BaseElement2& e) {
             // The script form sets each set attribute through setAttribute.
             return std::to_string(e.ToJavaScript().find("setAttribute('id','i')") !=
                                   std::string::npos);
         },
         "1",
         {"class", "id", "style"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.use);
        // A fresh element per case, so the operation tested is really the first use of its map.
        RZHTML_ElementType0 p("p");
        p.idAttribute.SetValue(std::string("i"));
        EXPECT_EQ(c.first(p), c.result);
        std::vector<std::string> names;
        // All three member names are present even when only id is set, in name order, with title
        // after them.
        for (const auto& entry : p.Attributes()) names.push_back(entry.first);
        EXPECT_EQ(names, c.names);
    }
}
