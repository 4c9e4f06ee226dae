#include "model/html/base_element.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "core/exception.h"
#include "grammar/parsed_element.h"
#include "model/html/doctype.h"
#include "model/html/document.h"
#include "model/html/handler.h"
#include "model/html/tags.h"
#include "model/html/text.h"

TEST(HTMLBaseElement, MembersAreWrittenOnlyOnceSetAndInNameOrder) {
    RZHTML_ElementType0 p("p");
    EXPECT_EQ(p.ToString(), "<p></p>");
    p.idAttribute.SetValue(std::string("x"));
    EXPECT_EQ(p.ToString(), "<p id=\"x\"></p>");
    p.classAttribute.SetValue(std::string("c"));
    EXPECT_EQ(p.ToString(), "<p class=\"c\" id=\"x\"></p>");
    p.styleAttribute.SetValue(std::string("color:red"));
    EXPECT_EQ(p.ToString(), "<p class=\"c\" id=\"x\" style=\"color:red; \"></p>");
}

TEST(HTMLBaseElement, VoidKindIsSelfClosedWithALineFeedUnlessItMayHoldText) {
    RZHTML_ElementType2 br("br");
    EXPECT_TRUE(br.IsEmptyElement());
    EXPECT_FALSE(br.HasEndTag());
    EXPECT_EQ(br.ToString(), "<br />\n");
    br.mayContainText = true;
    EXPECT_EQ(br.ToString(), "<br />");
}

TEST(HTMLText, IsWrittenUnchangedAndWithoutLineFeedBefore) {
    RZHTML_ElementType0 p("p");
    p.AppendChild(std::make_unique<RZHTML_text2>("a<b"));
    EXPECT_EQ(p.ToString(), "<p>a<b</p>");
}

TEST(HTMLText, TakesItsTextFromTheParse) {
    const std::string source = "x \n\t y";
    RZDTDParsedElement space;
    space.name = "S";
    space.posstart = 1;
    space.posend = 5;
    RZHTML_text2 text;
    text.SetTextFromParse(source, &space, false);
    EXPECT_EQ(text.text, " ");
    text.SetTextFromParse(source, &space, true);
    EXPECT_EQ(text.text, " \n\t ");
    text.AppendText("y");
    EXPECT_EQ(text.text, " \n\t y");
}

TEST(HTMLDoctype, IsWrittenAndReadBackFromItsSpan) {
    RZHTML_Doctype2 doctype;
    std::ostringstream out;
    doctype.Write(out);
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
        doctype.SetFromParse(c.source, &node);
        EXPECT_EQ(doctype.text, c.expected);
    }
}

TEST(HTMLHandlers, WriteTheirCodeOnlyInsideTheElementsTags) {
    RZHTML_script2 script("", "a<b && c");
    EXPECT_EQ(script.ToString(), "<script type=\"text/javascript\">\na<b && c</script>");
    RZHTML_style2 style;
    auto* css = static_cast<RZCSSHandler*>(style.AppendChild(std::make_unique<RZCSSHandler>()));
    css->SetCode("p { color: red }");
    EXPECT_EQ(style.ToString(), "<style type=\"text/css\">\np { color: red }</style>");
}

TEST(HTMLDocument, FindsOrAddsHtmlHeadAndBody) {
    RZHTML_Document2 page;
    RZXMLComplexElement* body = RZBodyOf(RZHtmlOf(&page));
    EXPECT_EQ(page.ToString(), "<!DOCTYPE html>\n<html>\n<body></body></html>");
    RZXMLComplexElement* head = RZHeadOf(RZHtmlOf(&page));
    EXPECT_EQ(page.ToString(), "<!DOCTYPE html>\n<html>\n<head></head><body></body></html>");
    // Asking again adds nothing.
    EXPECT_EQ(RZHtmlOf(&page), RZHtmlOf(&page));
    EXPECT_EQ(RZBodyOf(&page), body);
    EXPECT_EQ(RZHeadOf(&page), head);
    EXPECT_EQ(page.ToString(), "<!DOCTYPE html>\n<html>\n<head></head><body></body></html>");
}

TEST(HTMLBaseElement, StyleErrorsReachTheCallerOfSetAttribute) {
    RZHTML_ElementType0 p("p");
    EXPECT_THROW(p.SetAttribute("style", "color:red;width"), RZException);
    EXPECT_EQ(p.ToString(), "<p style=\"color:red; \"></p>");
    // The text form records the failure instead.
    p.SetAttributeFromText("style=\"width\"");
    EXPECT_TRUE(p.errorFlag);
}
