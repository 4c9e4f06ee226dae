#include "core/shared_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "core/limits.h"
#include "core/platform/memory.h"

namespace {

// A written text holds exactly the bytes written, whatever memory it lives in; a
// large one (a page's annotated source) lives in a block of huge pages, which
// stays kept for the next one while checks run, and a copy shares the bytes. In
// the first check after a pause the kept blocks' pages go back, so a text larger
// than every kept block takes fresh pages and leaves the kept ones to later
// takers.
TEST(SharedText, WrittenTextsHoldTheirBytesAndLargeOnesGoBackAsKeptBlocks) {
    struct {
        const char* name;
        std::size_t size;
        std::size_t keptWhileHeld;
        std::size_t keptWhenFreed;
    } cases[] = {
        {"small", 100, 0, 0},
        {"just below the block size", kRZSharedTextBlockBytes - 1, 0, 0},
        {"block size", kRZSharedTextBlockBytes, 0, kRZSharedTextBlockBytes},
        {"a little more, in fresh pages", kRZSharedTextBlockBytes + 1, kRZSharedTextBlockBytes,
         2 * kRZSharedTextBlockBytes + kRZHugePageBytes},
    };
    const zorbel::RunningWork running;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            zorbel::SharedText text = zorbel::SharedText::Written(c.size, [&](char* bytes) {
                for (std::size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
            });
            const zorbel::SharedText copy = text;
            ASSERT_EQ(text.Size(), c.size);
            EXPECT_EQ(copy.View().data(), text.View().data());
            EXPECT_EQ(text.View().front(), 'a');
            EXPECT_EQ(text.View().back(), static_cast<char>('a' + (c.size - 1) % 26));
            text = zorbel::SharedText();
            EXPECT_EQ(zorbel::KeptHugePageBytes(), c.keptWhileHeld);  // the copy still holds it
        }
        EXPECT_EQ(zorbel::KeptHugePageBytes(), c.keptWhenFreed);
    }
}

}  // namespace
