#include "grammar/node_notes.h"

#include <gtest/gtest.h>

#include <string>

// Every order of setting a node's texts reads back what was set: a tag of the tag
// table held alone in the word, a tag of another name, and texts added after the
// tag, which move it into the block. A start node's marker is its tag.
TEST(NodeNotes, ReadBackWhatWasSetInAnyOrder) {
    const struct {
        const char* tag;
        const char* marker;
        const char* error;
        const char* warning;
    } cases[] = {
        {"", "", "", ""},
        {"div", "", "", ""},
        {"my-element", "", "", ""},
        {"li", "", "", "a repair warning"},
        {"p", "", "an error", ""},
        {"", "/p", "", ""},
        {"", "Error", "an error", "a warning"},
        {"b", "/b", "", ""},
    };
    for (const auto& c : cases) {
        for (const bool tagLast : {false, true}) {
            SCOPED_TRACE(std::string(c.tag) + "|" + c.marker + "|" + c.error + "|" + c.warning +
                         (tagLast ? " tag last" : ""));
            zorbel::NodeNotes notes;
            if (!tagLast) notes.SetTag(c.tag);
            notes.SetMarker(c.marker);
            notes.SetError(c.error);
            notes.SetWarning(c.warning);
            if (tagLast) notes.SetTag(c.tag);
            EXPECT_EQ(notes.tag(), c.tag);
            EXPECT_EQ(notes.marker(), *c.marker ? c.marker : c.tag);
            EXPECT_EQ(notes.error(), c.error);
            EXPECT_EQ(notes.warning(), c.warning);
        }
    }
}

TEST(NodeNotes, ATagIsReplacedAndAnOwnedTagOutlivesItsSource) {
    zorbel::NodeNotes notes;
    notes.SetTag("ul");
    notes.SetTag("ol");
    EXPECT_EQ(notes.tag(), "ol");
    {
        std::string source = "a-custom-element-with-a-long-name";
        notes.SetTag(source);
        source.assign(source.size(), '#');
    }
    EXPECT_EQ(notes.tag(), "a-custom-element-with-a-long-name");
    notes.SetTag("td");
    EXPECT_EQ(notes.tag(), "td");
    EXPECT_EQ(notes.marker(), "td");
}
