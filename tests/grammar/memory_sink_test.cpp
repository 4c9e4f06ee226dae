/*
 * Checks that the sink writes inside its range and throws rather than pass its end. For texts of
 * several lengths, a second whole copy that would overrun is refused, leaving both End and the
 * memory untouched. A copy that exactly fills the range is taken, after which one more byte is
 * refused.
 */
#include "grammar/memory_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

TEST(MemorySink, WritesUpToItsEndAndRefusesWhatWouldPassIt) {
    // Texts of each copy path: short, word-sized, two-word and long.
    const std::string_view texts[] = {"ab", "abcdef", "abcdefghijkl", "abcdefghijklmnopqrstu",
                                      std::string_view("0123456789012345678901234567890123456789")};
    for (std::string_view text : texts) {
        SCOPED_TRACE(text);
        std::string memory(2 * text.size() + 8, '#');
        char* begin = memory.data();
        // The sink ends at 2n-1 in a buffer of 2n+8 guard bytes. For "ab" it holds 3 bytes: a
        // second "ab" needs 4 and throws, and "b" then fills it.
        zorbel::MemorySink sink(begin, begin + 2 * text.size() - 1);
        sink.Put(text);
        EXPECT_THROW(sink.Put(text), RZException);
        EXPECT_EQ(sink.End(), begin + text.size());
        EXPECT_EQ(memory.substr(text.size()), std::string(text.size() + 8, '#'));
        sink.Put(text.substr(1));
        EXPECT_EQ(sink.End(), begin + 2 * text.size() - 1);
        EXPECT_THROW(sink.Put("x"), RZException);
        EXPECT_EQ(memory.substr(2 * text.size() - 1), std::string(9, '#'));
    }
}
