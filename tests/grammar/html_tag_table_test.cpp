/*
 * Checks the HTML element production's tag factories against the tag-class table. For each row,
 * the map must hold a factory that builds an element named for the row and carrying the row's text
 * flag. The row's kind must decide membership in the optional-end and void tag sets. Further tests
 * check that lookups match exact lower-case names only and that the XML production has no
 * factories. They also check that the hashed factory index answers exactly as the map it was built
 * from, giving a row only for factories of the table.
 */
#include "grammar/html_tag_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "grammar/element_productions.h"
#include "model/html/tags.h"
#include "model/html/text.h"

namespace {

// True only for exactly one child that is an RZHTML_text2 with empty text; a child of any other
// type fails the dynamic_cast and gives false.
bool HasOneEmptyTextChild(const RZXMLComplexElement& element) {
    if (element.Children().size() != 1) return false;
    auto* text = dynamic_cast<RZHTML_text2*>(element.Children().front().get());
    return text && text->text.empty();
}

}  // namespace

// Walks every row of the table for what a row can get wrong: a factory under the
// wrong key, flags that differ from the tag kind, tag sets out of step with kinds.
TEST(HTMLTagFactories, EveryRowBuildsItsOwnTagWithItsFlags) {
    RZDTDElement_ElementHTML production;
    EXPECT_EQ(production.name, "Element");
    // Both sizes are pinned, so adding a row to the table or a factory to the map without the
    // other fails here.
    ASSERT_EQ(production.tagFactories.size(), 115u);
    ASSERT_EQ(zorbel::HTMLTagClasses().size(), 115u);

    std::set<std::string> optionalEnd, voids;
    int mayHoldText = 0;
    for (const zorbel::HTMLTagClass& row : zorbel::HTMLTagClasses()) {
        const std::string tag(row.tag);
        SCOPED_TRACE(tag);
        ASSERT_EQ(production.tagFactories.count(tag), 1u);
        // The argument is not read: every factory builds its own tag.
        std::unique_ptr<RZXMLComplexElement> element = production.tagFactories.at(tag)("center");
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->name, tag);
        EXPECT_EQ(element->mayContainText, row.mayContainText);
        if (element->mayContainText) ++mayHoldText;
        // "iframe" and "option" are the only tags whose factories start the element with one empty
        // text child; every other element must come out with no children.
        if (tag == "iframe" || tag == "option")
            EXPECT_TRUE(HasOneEmptyTextChild(*element));
        else
            EXPECT_TRUE(element->Children().empty());
        // Kind 1 marks an optional end tag and kind 2 a void tag; the sets gathered here are
        // compared whole with the production's sets after the loop, which also catches a set entry
        // with no row of that kind.
        if (row.kind == 1) optionalEnd.insert(tag);
        if (row.kind == 2) voids.insert(tag);
        EXPECT_EQ(production.IsOptionalEndTag(tag), row.kind == 1);
        EXPECT_EQ(production.IsVoidTag(tag), row.kind == 2);
    }
    // Of the 115 rows, 77 may hold text, 11 have optional end tags and 16 are void.
    EXPECT_EQ(mayHoldText, 77);
    EXPECT_EQ(production.optionalEndTags, optionalEnd);
    EXPECT_EQ(production.voidTags, voids);
    EXPECT_EQ(production.optionalEndTags.size(), 11u);
    EXPECT_EQ(production.voidTags.size(), 16u);
}

// "BR" and " br" find nothing, so lookups neither fold case nor trim; "figure", "center" and
// "font" have no row, while older tags such as "keygen" and "tt" do. The XML production answers
// false for every name and has no factories.
TEST(HTMLTagFactories, AnswersOnlyExactLowerCaseNames) {
    RZDTDElement_ElementHTML html;
    RZDTDElement_ElementXML xml;
    struct {
        const char* tag;
        bool factory;
        bool optionalEnd;
        bool isVoid;
    } cases[] = {
        {"br", true, false, true},       {"BR", false, false, false},
        {" br", false, false, false},    {"option", true, true, false},
        {"tbody", true, false, false},   {"html", true, false, false},
        {"figure", false, false, false}, {"center", false, false, false},
        {"font", false, false, false},   {"menuitem", true, false, false},
        {"keygen", true, false, true},   {"acronym", true, false, false},
        {"big", true, false, false},     {"tt", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(html.tagFactories.count(c.tag), c.factory ? 1u : 0u);
        EXPECT_EQ(html.IsOptionalEndTag(c.tag), c.optionalEnd);
        EXPECT_EQ(html.IsVoidTag(c.tag), c.isVoid);
        EXPECT_FALSE(xml.IsOptionalEndTag(c.tag));
        EXPECT_FALSE(xml.IsVoidTag(c.tag));
    }
    EXPECT_TRUE(xml.tagFactories.empty());
}

TEST(HTMLTagFactories, FactoriesGiveTheDefaultsOfTheirClass) {
    RZDTDElement_ElementHTML html;
    auto form = html.tagFactories.at("form")("form");
    EXPECT_EQ(form->GetAttributeValue("method", "none"), "POST");
    EXPECT_EQ(form->GetAttributeValue("action", "none"), "");

    auto link = html.tagFactories.at("link")("link");
    EXPECT_EQ(link->GetAttributeValue("type", ""), "text/css");
    EXPECT_EQ(link->GetAttributeValue("rel", ""), "stylesheet");

    auto pre = html.tagFactories.at("pre")("pre");
    EXPECT_TRUE(pre->keepWhitespace);
    EXPECT_TRUE(pre->mayContainText);

    // The name passed to a factory is not read: "anything at all" still yields "h1".
    auto h1 = html.tagFactories.at("h1")("anything at all");
    EXPECT_EQ(h1->name, "h1");
}

// The hashed index answers exactly as the map it was made from: the same factory
// for every key, nothing for any other name (near misses included).
TEST(HTMLTagFactories, IndexFindsExactlyTheTableEntries) {
    zorbel::HTMLElementFactories factories;
    zorbel::FillHTMLTagFactories(factories);
    const zorbel::HTMLFactoryIndex index(factories);
    for (const auto& [tag, factory] : factories) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(index.Find(tag), &factory);
        // Appending a character to any key must miss.
        EXPECT_EQ(index.Find(tag + "x"), nullptr);
        // Dropping the last character may land on another key, so the expected answer is taken
        // from the map itself. For example, "br" shortened is "b", which has its own factory; a
        // one-letter key shortens to "".
        const std::string shorter = tag.substr(0, tag.size() - 1);
        auto same = factories.find(shorter);
        EXPECT_EQ(index.Find(shorter), same == factories.end() ? nullptr : &same->second);
    }
    // The empty name, case and space variants of "br", and names with no row must all miss.
    const char* misses[] = {"", "BR", "Br", " br", "br ", "center", "font", "figure", "svg"};
    for (const char* name : misses) {
        SCOPED_TRACE(name);
        EXPECT_EQ(index.Find(name), nullptr);
    }
    // An index built over an empty map, and a default-constructed one, find nothing.
    EXPECT_EQ(zorbel::HTMLFactoryIndex(zorbel::HTMLElementFactories()).Find("br"), nullptr);
    EXPECT_EQ(zorbel::HTMLFactoryIndex().Find(""), nullptr);
}

// The index tells a factory of the tag table by its row, so a reader knows what it
// makes without running it; any other factory has no row.
TEST(HTMLTagFactories, IndexKnowsTheRowOfEveryTableFactoryOnly) {
    zorbel::HTMLElementFactories factories;
    zorbel::FillHTMLTagFactories(factories);
    // Replacing the table's "b" factory with a new one keeps the map key but makes it a factory of
    // no row, so its lookup must give the map's factory with a null row.
    factories["b"] = [](std::string) { return std::make_unique<RZHTML_b2>(); };
    // "svg" is a key outside the table: the index finds its factory but no row.
    factories["svg"] = [](std::string) -> std::unique_ptr<RZXMLComplexElement> { return nullptr; };
    const zorbel::HTMLFactoryIndex index(factories);
    for (const zorbel::HTMLTagClass& row : zorbel::HTMLTagClasses()) {
        const std::string tag(row.tag);
        SCOPED_TRACE(tag);
        const zorbel::HTMLFactoryIndex::Entry entry = index.Lookup(tag);
        EXPECT_EQ(entry.factory, &factories.at(tag));
        EXPECT_EQ(entry.row, tag == "b" ? nullptr : &row);
    }
    EXPECT_EQ(index.Lookup("svg").factory, &factories.at("svg"));
    EXPECT_EQ(index.Lookup("svg").row, nullptr);
    // "center" is in neither the map nor the table, so both parts of its entry are null.
    EXPECT_EQ(index.Lookup("center").factory, nullptr);
    EXPECT_EQ(index.Lookup("center").row, nullptr);
}
