/*
 * Tests NodeText, a string holder that either refers to one shared copy or owns its own buffer.
 * Tag names of the tag table and names added through Lasting are shared, so equal texts report the
 * same address. Other texts are owned copies that outlive their source. Concurrent Lasting calls
 * and reads as a string are also checked.
 */
#include "grammar/node_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

TEST(NodeText, EmptyByDefaultAndAfterAssigningAnEmptyText) {
    zorbel::NodeText text;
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
        zorbel::NodeText a = std::string(c.text);
        zorbel::NodeText b = c.text;
        EXPECT_EQ(a, c.text);
        // Equal data addresses show that the std::string form and the C string form both resolve
        // to one shared copy.
        EXPECT_EQ(a.data(), b.data());
    }
}

TEST(NodeText, OtherTextsAreOwnedCopiesThatOutliveTheirSource) {
    zorbel::NodeText text;
    {
        std::string source = "a warning long enough to need a buffer of its own";
        text = source;
        // Overwriting the source after the assignment shows the text kept its own copy, not a view
        // of the source.
        source.assign(source.size(), 'x');
    }
    EXPECT_EQ(text, "a warning long enough to need a buffer of its own");
    text = std::string("my-element");  // a temporary
    EXPECT_EQ(text, "my-element");

    zorbel::NodeText copy = text;
    // Copying an owned text makes a separate buffer, so reassigning the original later leaves the
    // copy unchanged.
    EXPECT_NE(copy.data(), text.data());
    text = "other";
    EXPECT_EQ(copy, "my-element");
    zorbel::NodeText moved = std::move(copy);
    EXPECT_EQ(moved, "my-element");
    EXPECT_TRUE(copy.empty());
}

TEST(NodeText, LastingNamesAreOneCopyThatEqualTextsReferTo) {
    const std::string& lasting = zorbel::NodeText::Lasting("a production name of this test");
    // A second call with an equal name from another string object returns the same address, so
    // there is one lasting copy per name.
    EXPECT_EQ(&zorbel::NodeText::Lasting(std::string("a production name of this test")), &lasting);
    zorbel::NodeText borrowed = zorbel::NodeText::Borrowed(lasting);
    EXPECT_EQ(&borrowed.str(), &lasting);
    zorbel::NodeText copy = borrowed;
    EXPECT_EQ(&copy.str(), &lasting);
    zorbel::NodeText equal = std::string("a production name of this test");
    // A text built from an equal plain string also ends up referring to the lasting copy.
    EXPECT_EQ(&equal.str(), &lasting);
}

TEST(NodeText, ThreadsAddAndFindLastingNamesAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kNames = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failures] {
            // Every thread adds the same names in the same order, so they race to
            // add each and must all end with the one copy.
            for (int i = 0; i < kNames; ++i) {
                const std::string name = "shared name " + std::to_string(i);
                const std::string& lasting = zorbel::NodeText::Lasting(name);
                zorbel::NodeText text = name;
                // Failures are counted, not asserted, because gtest expectations run on the main
                // thread. The count rises when the lasting copy differs from the name or a text of
                // that name refers elsewhere.
                if (lasting != name || &text.str() != &lasting) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(NodeText, ReadsLikeAString) {
    zorbel::NodeText tag = "p";
    zorbel::NodeText error = "stray text";
    // NodeText converts implicitly to const std::string& and std::string_view.
    const std::string& asString = error;
    EXPECT_EQ(asString, "stray text");
    std::string_view asView = tag;
    EXPECT_EQ(asView, "p");
    EXPECT_TRUE(tag == std::string("p"));
    EXPECT_TRUE("p" == tag);
    EXPECT_TRUE(tag != "q");
    EXPECT_TRUE(tag == zorbel::NodeText(std::string_view("p")));
    EXPECT_EQ(tag + ": " + error, "p: stray text");
    EXPECT_EQ("<" + tag + '>', "<p>");
    EXPECT_EQ(std::string("a ") + error, "a stray text");
    std::ostringstream out;
    out << tag << '|' << error;
    EXPECT_EQ(out.str(), "p|stray text");
}
