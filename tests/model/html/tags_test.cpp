/*
 * Checks the HTML tag table and the element classes it builds. The first test walks every row of
 * zorbel::HTMLTagClasses, creates its element and compares the element's name, end-tag behaviour
 * and text flags with the row. The second looks rows up by tag and compares their default markup,
 * and the third writes elements built straight from their constructors. The last shows that an
 * attribute reached by name and its typed member are one object.
 */
#include "model/html/tags.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "model/html/input.h"
#include "model/html/text.h"

TEST(HTMLTagTable, EveryRowBuildsItsTagWithTheRowsKindAndFlags) {
    const auto rows = zorbel::HTMLTagClasses();
    // The row count is pinned, so adding or removing a tag means changing this number too.
    ASSERT_EQ(rows.size(), 115u);
    std::set<std::string> tags;
    for (const zorbel::HTMLTagClass& row : rows) {
        std::string tag(row.tag);
        SCOPED_TRACE(tag);
        // std::set::insert reports false in .second when the tag is already there, which catches a
        // row listed twice.
        EXPECT_TRUE(tags.insert(tag).second) << "tag listed twice";
        auto element = row.create();
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->GetName(), tag);
        // Together the three checks fix the meaning of kind: 2 is an empty element with no end
        // tag, 1 has an end tag that may be left out, and any other value has a required end tag.
        EXPECT_EQ(element->IsEmptyElement(), row.kind == 2);
        EXPECT_EQ(element->HasEndTag(), row.kind != 2);
        EXPECT_EQ(element->IsEndTagOptional(), row.kind == 1);
        // Rows and elements must agree on both text flags; in the element tests mayContainText
        // decides whether a self-closed tag gets a line feed after it.
        EXPECT_EQ(element->mayContainText, row.mayContainText);
        EXPECT_EQ(element->keepWhitespace, row.keepWhitespace);
        // Only the elements that carry a fallback or option text start with a child.
        zorbel::XMLElementList children;
        // CollectChildren gathers direct children only, as the search tests show, so this counts
        // exactly what create() put in.
        element->CollectChildren(children);
        // Of all rows only iframe and option start with one child, their fallback or option text;
        // every other tag starts empty.
        EXPECT_EQ(children.size(), (tag == "iframe" || tag == "option") ? 1u : 0u);
    }
}

TEST(HTMLTagTable, TableBuildsWhatTheGrammarExpects) {
    // Scans the table for an exact tag match and returns a null pointer when none is found, so a
    // missing row makes EXPECT_FALSE pass instead of dereferencing null.
    auto find = [](std::string_view tag) {
        for (const zorbel::HTMLTagClass& row : zorbel::HTMLTagClasses())
            if (row.tag == tag) return row.create();
        return std::unique_ptr<RZHTML_BaseElement2>();
    };
    // Each expected string shows the default attributes create() sets, written in name order; an
    // empty element such as link ends with " />" and a line feed, while an element with an end tag
    // has nothing after it.
    EXPECT_EQ(find("form")->ToString(), "<form method=\"POST\"></form>");
    EXPECT_EQ(find("select")->ToString(), "<select name=\"\"></select>");
    EXPECT_EQ(find("link")->ToString(), "<link rel=\"stylesheet\" type=\"text/css\" />\n");
    EXPECT_EQ(find("script")->ToString(), "<script type=\"text/javascript\"></script>");
    EXPECT_EQ(find("style")->ToString(), "<style type=\"text/css\"></style>");
    EXPECT_EQ(find("option")->ToString(), "<option value=\"\"></option>");
    // figure has no row, so find gives a null pointer.
    EXPECT_FALSE(find("figure"));
}

TEST(HTMLTagClasses, ElementsWriteTheirAttributesAndChildren) {
    // Each case pairs a label, an element built from its constructor and its exact markup.
    // Attributes come out sorted by name (selected before value, height before src), and some
    // empty constructor arguments are left out while others, such as href, id, accept and value,
    // are written as empty strings.
    struct {
        const char* what;
        std::unique_ptr<RZHTML_BaseElement2> element;
        std::string expected;
    } cases[] = {
        {"br is self-closed", std::make_unique<RZHTML_br2>(), "<br />\n"},
        {"p is never self-closed", std::make_unique<RZHTML_p2>(), "<p></p>"},
        {"empty link text still is a child", std::make_unique<RZHTML_a2>("x", ""),
         "<a href=\"x\"></a>"},
        {"empty href is written", std::make_unique<RZHTML_a2>("", "t"), "<a href=\"\">t</a>"},
        {"draggable div", std::make_unique<RZHTML_div2>("d", true),
         "<div id=\"d\" onmousedown=\"lyrax_start_drag(this);\"></div>"},
        {"plain div", std::make_unique<RZHTML_div2>("", false), "<div></div>"},
        {"option not selected", std::make_unique<RZHTML_option2>("v", "t", false),
         "<option value=\"v\">t</option>"},
        {"option selected", std::make_unique<RZHTML_option2>("v", "t", true),
         "<option selected=\"1\" value=\"v\">t</option>"},
        {"iframe", std::make_unique<RZHTML_iframe2>("/f", "", "90%", "no frames"),
         "<iframe height=\"90%\" src=\"/f\">no frames</iframe>"},
        {"img", std::make_unique<RZHTML_img2>("i.png", "", "T"),
         "<img src=\"i.png\" title=\"T\" />\n"},
        {"script with source", std::make_unique<RZHTML_script2>("/s.js", ""),
         "<script src=\"/s.js\" type=\"text/javascript\"></script>"},
        {"title", std::make_unique<RZHTML_title2>(""), "<title></title>"},
        {"meta without equals sign", std::make_unique<RZHTML_meta2>("charset"), "<meta />\n"},
        {"file input writes an empty id", std::make_unique<RZHTML_input2_file>("", "", "f", ""),
         "<input accept=\"\" id=\"\" name=\"f\" type=\"file\" value=\"\" />\n"},
        {"hidden input without value", std::make_unique<RZHTML_input2_hidden>("", "", "h"),
         "<input name=\"h\" type=\"hidden\" value=\"\" />\n"},
        {"text input", std::make_unique<RZHTML_input2_text>("", "v", "t"),
         "<input name=\"t\" type=\"text\" value=\"v\" />\n"},
        {"button", std::make_unique<RZHTML_input2_button>("", "go", "b"),
         "<input name=\"b\" type=\"submit\" value=\"go\" />\n"},
        {"slider", std::make_unique<RZHTML_input2_slider>("", "z", 0.5, 0, 100),
         "<input max=\"100\" min=\"0\" name=\"z\" type=\"range\" value=\"0.5\" />\n"},
    };
    for (auto& c : cases) {
        // SCOPED_TRACE labels any failure with the case's text.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.element->ToString(), c.expected);
    }
}

TEST(HTMLTagClasses, MemberAttributesAreReachedThroughTheMap) {
    RZHTML_a2 a;
    // SetAttribute by name fills the hrefAttribute member, and values set on members show up in
    // ToString, so name lookup and member refer to the same attribute.
    a.SetAttribute("href", "/x");
    EXPECT_TRUE(a.hrefAttribute.IsSet());
    EXPECT_EQ(a.hrefAttribute.GetValue(), "/x");
    a.classAttribute.SetValue(std::string("c"));
    a.idAttribute.SetValue(std::string("i"));
    // Map order, not the order of setting.
    EXPECT_EQ(a.ToString(), "<a class=\"c\" href=\"/x\" id=\"i\"></a>");
}
