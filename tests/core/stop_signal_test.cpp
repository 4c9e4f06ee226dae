#include "core/stop_signal.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace {

// Whether the descriptor is readable now, without waiting.
bool ReadableNow(int descriptor) {
    pollfd entry{descriptor, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(StopSignal, ItsDescriptorIsReadableOnceSetWhicheverCameFirst) {
    struct Case {
        const char* what;
        bool setBeforeDescriptor;
        bool setAfterDescriptor;
    } cases[] = {
        {"never set", false, false},
        {"set before the descriptor was made", true, false},
        {"set while it is waited on", false, true},
        {"set twice", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zorbel::StopSignal signal;
        if (c.setBeforeDescriptor) signal.Set();
        const int descriptor = signal.Descriptor();
        ASSERT_GE(descriptor, 0);
        EXPECT_EQ(signal.Descriptor(), descriptor);
        if (c.setAfterDescriptor) signal.Set();
        const bool set = c.setBeforeDescriptor || c.setAfterDescriptor;
        EXPECT_EQ(signal.IsSet(), set);
        EXPECT_EQ(ReadableNow(descriptor), set);
    }
}

}  // namespace
