#include "grammar/char_set.h"

#include <gtest/gtest.h>

#include <string>

// The scans answer as the library's find_first_of and find_first_not_of do with
// the same set given as a C string, NUL bytes and bytes above 127 included.
TEST(CharSet, ScansAnswerAsTheLibrarySearches) {
    const std::string nul(1, '\0');
    const struct {
        const char* set;
        std::string text;
    } cases[] = {{" \t\r\n", "  \t\nabc \r"},
                 {" \t\r\n<", "word<b> x"},
                 {"{<}", "a.b c { color: red }"},
                 {";} \t\r\n,\"'(", "rgb(1,2,3);"},
                 {" \t\r\n", "a" + nul + " b"},
                 {"<", "\xC3\xA9t\xC3\xA9<"},
                 {"", "abc"},
                 {"abc", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        SCOPED_TRACE(c.text);
        const zorbel::CharSet set(c.set);
        for (std::size_t from = 0; from <= c.text.size() + 1; ++from) {
            EXPECT_EQ(set.FirstIn(c.text, from), c.text.find_first_of(c.set, from));
            EXPECT_EQ(set.FirstNotIn(c.text, from), c.text.find_first_not_of(c.set, from));
        }
        for (int b = 0; b < 256; ++b) {
            const char ch = static_cast<char>(b);
            EXPECT_EQ(set.Has(ch), ch != '\0' && std::string(c.set).find(ch) != std::string::npos);
        }
    }
}
