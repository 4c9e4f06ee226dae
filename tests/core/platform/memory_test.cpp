#include "core/platform/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdlib>

namespace {

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Takes a block, writes to every page of it and frees it again.
void TouchBlock(std::size_t bytes) {
    auto* block = static_cast<volatile char*>(std::malloc(bytes));
    ASSERT_NE(block, nullptr);
    for (std::size_t i = 0; i < bytes; i += 4096) block[i] = 1;
    std::free(const_cast<char*>(block));
}

// A block far above the C library's usual mmap threshold, freed and taken again,
// comes back from memory the process already has rather than from fresh pages.
TEST(KeepFreedMemory, LargeBlockFreedIsServedAgainWithoutFreshPages) {
    if (!RZKeepFreedMemory()) GTEST_SKIP() << "this allocator does not take the setting";
    constexpr std::size_t kBytes = std::size_t{64} << 20;
    TouchBlock(kBytes);
    const long before = MinorFaults();
    TouchBlock(kBytes);
    EXPECT_LT(MinorFaults() - before, static_cast<long>(kBytes / 4096 / 8));
}

}  // namespace
