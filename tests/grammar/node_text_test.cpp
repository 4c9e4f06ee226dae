#include "grammar/node_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

TEST(NodeText, EmptyByDefaultAndAfterAssigningAnEmptyText) {
    RZDTDNodeText text;
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text, "");
    text = "x";
    text = std::string();
    EXPECT_TRUE(text.empty());
    text = "y";
    text.clear();
    EXPECT_EQ(text.size(), 0u);
}

TEST(NodeText, TagNamesOfTheTagTableAreSharedNotCopied) {
    const struct {
        const char* text;
    } cases[] = {{"div"}, {"/div"}, {"li"}, {"/blockquote"}, {"Error"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RZDTDNodeText a = std::string(c.text);
        RZDTDNodeText b = c.text;
        EXPECT_EQ(a, c.text);
        EXPECT_EQ(a.data(), b.data());
    }
}

TEST(NodeText, OtherTextsAreOwnedCopiesThatOutliveTheirSource) {
    RZDTDNodeText text;
    {
        std::string source = "a warning long enough to need a buffer of its own";
        text = source;
        source.assign(source.size(), 'x');
    }
    EXPECT_EQ(text, "a warning long enough to need a buffer of its own");
    text = std::string("my-element");  // a temporary
    EXPECT_EQ(text, "my-element");

    RZDTDNodeText copy = text;
    EXPECT_NE(copy.data(), text.data());
    text = "other";
    EXPECT_EQ(copy, "my-element");
    RZDTDNodeText moved = std::move(copy);
    EXPECT_EQ(moved, "my-element");
    EXPECT_TRUE(copy.empty());
}

TEST(NodeText, BorrowedTextReadsTheLastingStringItself) {
    const std::string lasting = "Element";
    RZDTDLentName lent(lasting);
    RZDTDNodeText text = RZDTDNodeText::Borrowed(lent);
    EXPECT_EQ(&text.str(), &lasting);
    RZDTDNodeText copy = text;
    EXPECT_EQ(&copy.str(), &lasting);
}

TEST(NodeText, ReadsLikeAString) {
    RZDTDNodeText tag = "p";
    RZDTDNodeText error = "stray text";
    const std::string& asString = error;
    EXPECT_EQ(asString, "stray text");
    std::string_view asView = tag;
    EXPECT_EQ(asView, "p");
    EXPECT_TRUE(tag == std::string("p"));
    EXPECT_TRUE("p" == tag);
    EXPECT_TRUE(tag != "q");
    EXPECT_TRUE(tag == RZDTDNodeText(std::string_view("p")));
    EXPECT_EQ(tag + ": " + error, "p: stray text");
    EXPECT_EQ("<" + tag + '>', "<p>");
    EXPECT_EQ(std::string("a ") + error, "a stray text");
    std::ostringstream out;
    out << tag << '|' << error;
    EXPECT_EQ(out.str(), "p|stray text");
}
