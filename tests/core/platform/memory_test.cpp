#include "core/platform/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/limits.h"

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
    if (!zorbel::KeepFreedMemory()) GTEST_SKIP() << "this allocator does not take the setting";
    constexpr std::size_t kBytes = std::size_t{64} << 20;
    TouchBlock(kBytes);
    const long before = MinorFaults();
    TouchBlock(kBytes);
    EXPECT_LT(MinorFaults() - before, static_cast<long>(kBytes / 4096 / 8));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
long ResidentPages() {
    long size = 0;
    long resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = -1;
    std::fclose(statm);
    return resident;
}
#endif

// Small blocks freed on another thread stay with that thread's arena (a live one at
// the end keeps the heap from shrinking) until enough work is reported done and the
// arenas hold more than the reserve; less than the reserve stays for the next check
// until the periodic give-back, which waits while a check runs. After
// zorbel::KeepFreedMemory they stay for good. Each case in a process of its own,
// since the setting lasts.
TEST(GiveBackFreedMemory, LargeWorkDoneGivesTheArenasFreeMemoryBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps freed memory on purpose";
#else
    constexpr std::size_t kLittle = std::size_t{64} << 20;
    constexpr std::size_t kMuch = kRZFreeMemoryReserveBytes + kLittle;
    struct {
        const char* name;
        bool keep;
        std::size_t bytes;
        bool checkRunning;
        bool givenBackByWork;
        bool givenBackByPass;
    } cases[] = {{"more free than the reserve", false, kMuch, false, true, true},
                 {"less free than the reserve", false, kLittle, false, false, true},
                 {"less than the reserve while a check runs", false, kLittle, true, false, false},
                 {"after zorbel::KeepFreedMemory", true, kLittle, false, false, false}};
    // Started afresh, so no earlier test's setting reaches the case.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                if (c.keep && !zorbel::KeepFreedMemory()) std::_Exit(1);
                std::vector<std::unique_ptr<char[]> > blocks(c.bytes / 4000);
                std::thread([&blocks] {
                    for (auto& block : blocks) {
                        block = std::make_unique<char[]>(4000);
                        block[0] = 1;
                    }
                    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) blocks[i].reset();
                }).join();
                const long held = ResidentPages();
                const long freedPages = static_cast<long>(c.bytes / 4096);
                const auto givenBack = [&] { return ResidentPages() < held - freedPages / 2; };
                std::optional<zorbel::RunningWork> running;
                if (c.checkRunning) running.emplace();
                zorbel::GiveBackFreedMemory(kRZGiveBackAfterBytes / 2);
                const bool keptWhileLittle = ResidentPages() > held - freedPages / 8;
                zorbel::GiveBackFreedMemory(kRZGiveBackAfterBytes / 2);
                const bool byWork = givenBack();
                zorbel::GiveBackPendingMemory();
                const bool byPass = givenBack();
                std::_Exit(keptWhileLittle && byWork == c.givenBackByWork &&
                                   byPass == c.givenBackByPass
                               ? 0
                               : 1);
            },
            testing::ExitedWithCode(0), "");
    }
#endif
}

}  // namespace
