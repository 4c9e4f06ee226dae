#include "core/platform/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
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
    constexpr std::size_t kMuch = kRZWarmReserveBytes + kLittle;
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

// With the arenas kept warm, what a check frees on its worker thread stays with
// that thread's arena, and its next check takes the same pages again; once the
// work has been idle, the periodic give-back returns it, whether the thread still
// lives or has ended. Each case in a process of its own, since the settings last.
TEST(KeepArenasWarm, FreedMemoryServesTheNextCheckAndGoesBackWhenWorkIsIdle) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps freed memory on purpose";
#else
    // Within one of the library's 64 MB thread heaps, so it ends as that heap's free top.
    constexpr std::size_t kWork = std::size_t{40} << 20;
    struct {
        const char* name;
        bool threadEnds;
        bool idle;
        bool givenBack;
    } cases[] = {{"work ended moments ago", false, false, false},
                 {"work idle, the thread waits for more", false, true, true},
                 {"work idle, the thread has ended", true, true, true}};
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                if (!zorbel::KeepArenasWarm()) std::_Exit(2);
                const auto check = [] {
                    const zorbel::RunningWork running;
                    std::vector<std::unique_ptr<char[]> > blocks(kWork / 4000);
                    for (auto& block : blocks) {
                        block = std::make_unique_for_overwrite<char[]>(4000);
                        std::memset(block.get(), 1, 4000);
                    }
                };
                const long idleResident = ResidentPages();
                std::mutex lock;
                std::condition_variable signal;
                bool checked = false;
                bool stop = false;
                long freshFaults = 0;
                long warmFaults = 0;
                // Two checks on one thread, as on a server's worker; then it ends, or
                // waits for more.
                std::thread worker([&] {
                    for (long* faults : {&freshFaults, &warmFaults}) {
                        const long before = MinorFaults();
                        check();
                        *faults = MinorFaults() - before;
                        zorbel::GiveBackFreedMemory(kWork);
                    }
                    std::unique_lock<std::mutex> guard(lock);
                    checked = true;
                    signal.notify_all();
                    if (!c.threadEnds) signal.wait(guard, [&] { return stop; });
                });
                {
                    std::unique_lock<std::mutex> guard(lock);
                    signal.wait(guard, [&] { return checked; });
                }
                const bool reused = warmFaults < freshFaults / 8;
                if (c.threadEnds) worker.join();
                const long keptPages = ResidentPages() - idleResident;
                const bool kept = keptPages > static_cast<long>(kWork / 4096 / 2);
                if (c.idle)
                    std::this_thread::sleep_for(
                        std::chrono::milliseconds(kRZKeepWarmMilliseconds + 200));
                zorbel::GiveBackPendingMemory();
                const bool givenBack = ResidentPages() - idleResident < keptPages / 4;
                if (!c.threadEnds) {
                    {
                        std::lock_guard<std::mutex> guard(lock);
                        stop = true;
                    }
                    signal.notify_all();
                    worker.join();
                }
                std::_Exit(reused && kept && givenBack == c.givenBack ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
#endif
}

// Only work large enough to matter arms the periodic give-back: a server that
// serves files frees a little per answer, and walking every arena for that, while
// its threads allocate, stalls them all. A busy server (many connections open)
// keeps its arenas until a quieter pass. Each case in a process of its own.
TEST(GiveBackPendingMemory, OnlyLargeWorkArmsItAndABusyServerKeepsItsArenas) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps freed memory on purpose";
#else
    constexpr std::size_t kWork = std::size_t{40} << 20;
    constexpr std::size_t kPiece = 4000;
    struct {
        const char* name;
        std::size_t reportedPiece;  // the work is reported done in pieces of this size
        std::size_t openConnections;
        bool givenBack;
    } cases[] = {
        {"large work, quiet server", kWork, 0, true},
        {"the same work in small pieces", kPiece, 0, false},
        {"large work, busy server", kWork, kRZGiveBackQuietConnections, false},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                if (!zorbel::KeepArenasWarm()) std::_Exit(2);
                const long idleResident = ResidentPages();
                std::thread worker([&c] {
                    {
                        const zorbel::RunningWork running;
                        std::vector<std::unique_ptr<char[]> > blocks(kWork / kPiece);
                        for (auto& block : blocks) {
                            block = std::make_unique_for_overwrite<char[]>(kPiece);
                            std::memset(block.get(), 1, kPiece);
                        }
                    }
                    for (std::size_t done = 0; done < kWork; done += c.reportedPiece)
                        zorbel::GiveBackFreedMemory(c.reportedPiece);
                });
                worker.join();
                const long keptPages = ResidentPages() - idleResident;
                const bool kept = keptPages > static_cast<long>(kWork / 4096 / 2);
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(kRZKeepWarmMilliseconds + 200));
                zorbel::GiveBackPendingMemory(c.openConnections);
                const bool givenBack = ResidentPages() - idleResident < keptPages / 4;
                std::_Exit(kept && givenBack == c.givenBack ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
#endif
}

// Blocks of huge pages given back stay warm for the next one only while work runs
// or ended moments ago, and only up to the bound; otherwise, and once the periodic
// pass finds the work idle, they leave the process. Each case in a process of its
// own, since the kept blocks and the time of the last work are the process's.
TEST(TakeHugePages, BlocksGivenBackStayWarmOnlyWhileWorkRuns) {
    constexpr std::size_t kBlock = 3 * kRZHugePageBytes;
    enum class Work { kNone, kRunning, kJustEnded, kIdle };
    struct {
        const char* name;
        Work work;
        std::size_t taken;  // besides the block: one that fills the bound
        std::size_t keptAfterReturn;
        std::size_t keptAfterPass;
    } cases[] = {
        {"no work has run", Work::kNone, 0, 0, 0},
        {"work runs", Work::kRunning, 0, kBlock, kBlock},
        {"work ended moments ago", Work::kJustEnded, 0, kBlock, kBlock},
        {"work has been idle", Work::kIdle, 0, 0, 0},
        {"work runs, the bound is full", Work::kRunning, kRZWarmBlockBytes, kRZWarmBlockBytes,
         kRZWarmBlockBytes},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                std::optional<zorbel::RunningWork> running;
                if (c.work != Work::kNone) running.emplace();
                if (c.work == Work::kJustEnded || c.work == Work::kIdle) running.reset();
                if (c.work == Work::kIdle)
                    std::this_thread::sleep_for(
                        std::chrono::milliseconds(kRZKeepWarmMilliseconds + 200));
                char* block = static_cast<char*>(zorbel::TakeHugePages(kBlock - 100));
                const bool aligned =
                    reinterpret_cast<std::uintptr_t>(block) % kRZHugePageBytes == 0;
                std::memset(block, 1, kBlock - 100);
                if (c.taken > 0) zorbel::ReturnHugePages(zorbel::TakeHugePages(c.taken), c.taken);
                zorbel::ReturnHugePages(block, kBlock - 100);
                const bool keptRight = zorbel::KeptHugePageBytes() == c.keptAfterReturn;
                // A kept block's mapping serves the next block of its size.
                bool reused = true;
                if (c.taken == 0 && c.keptAfterReturn > 0) {
                    char* again = static_cast<char*>(zorbel::TakeHugePages(kBlock));
                    reused = again == block && zorbel::KeptHugePageBytes() == 0;
                    zorbel::ReturnHugePages(again, kBlock);
                }
                zorbel::GiveBackPendingMemory();
                const bool passRight = zorbel::KeptHugePageBytes() == c.keptAfterPass;
                std::_Exit(aligned && keptRight && reused && passRight ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// A kept block is cut to the size asked for; the rest stays kept for another.
TEST(TakeHugePages, AKeptBlockServesASmallerOneAndKeepsTheRest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const zorbel::RunningWork running;
            char* large = static_cast<char*>(zorbel::TakeHugePages(4 * kRZHugePageBytes));
            zorbel::ReturnHugePages(large, 4 * kRZHugePageBytes);
            char* small = static_cast<char*>(zorbel::TakeHugePages(kRZHugePageBytes));
            const bool cut = small == large && zorbel::KeptHugePageBytes() == 3 * kRZHugePageBytes;
            char* rest = static_cast<char*>(zorbel::TakeHugePages(3 * kRZHugePageBytes));
            std::_Exit(cut && rest == large + kRZHugePageBytes ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Touches every page of a fresh allocation of `bytes` and holds it until reset.
std::unique_ptr<char[]> Touched(std::size_t bytes) {
    auto memory = std::make_unique_for_overwrite<char[]>(bytes);
    std::memset(memory.get(), 7, bytes);
    return memory;
}

// Resident memory of `bytes` held until Free, which gives it back to the system
// at once (a sanitizer's allocator would keep freed memory): room for the small
// growth of a test's own process between two looks at its memory.
class Room {
  public:
    explicit Room(std::size_t size) : bytes(size) {
        memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED) std::memset(memory, 7, bytes);
    }
    ~Room() { Free(); }
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;
    void Free() {
        if (memory != MAP_FAILED) munmap(memory, bytes);
        memory = MAP_FAILED;
    }

  private:
    std::size_t bytes;
    void* memory;
};

// A kept block keeps its pages only while the process holds no more than its
// work held by the time a check last ended: the next taker then finds them as
// they were, without a fault; past that, and in the first check after a pause,
// they go back to the system and the block reads as fresh memory. Each case in a
// process of its own, since the kept blocks and the ceiling are the process's.
TEST(TakeHugePages, KeptPagesStayOnlyUpToWhatTheWorkHeld) {
    constexpr std::size_t kBlock = 3 * kRZHugePageBytes;
    // More than a few pages' worth of growth elsewhere in the process.
    constexpr std::size_t kMore = 4 * kBlock;
    enum class Before { kNone, kCheck, kCheckHoldingIt };
    struct {
        const char* name;
        Before before;          // what ended before the block comes back
        bool checkRuns;         // the block comes back while a check runs
        bool moreBeforeReturn;  // the running check holds more first
        bool moreBeforeEnd;     // the check holds more as it ends
        bool pagesKept;
    } cases[] = {
        {"the first check after a pause", Before::kNone, true, false, false, false},
        {"a check that holds what the last one held", Before::kCheckHoldingIt, true, false, false,
         true},
        {"a check that holds more than the last one", Before::kCheckHoldingIt, true, true, false,
         false},
        {"a check that ends holding more than the last one", Before::kCheckHoldingIt, true, false,
         true, false},
        {"between checks, a block the work held", Before::kCheck, false, false, false, true},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                // Room above what the first check holds as it ends, gone before the
                // block comes back, so that small growth meanwhile stays below.
                Room room(kBlock);
                char* block = nullptr;
                if (c.before != Before::kNone) {
                    const zorbel::RunningWork first;
                    if (c.before == Before::kCheckHoldingIt) {
                        block = static_cast<char*>(zorbel::TakeHugePages(kBlock));
                        std::memset(block, 1, kBlock);
                    }
                }
                room.Free();
                std::optional<zorbel::RunningWork> second;
                if (c.checkRuns) second.emplace();
                if (block == nullptr) {
                    block = static_cast<char*>(zorbel::TakeHugePages(kBlock));
                    std::memset(block, 1, kBlock);
                }
                std::unique_ptr<char[]> more;
                if (c.moreBeforeReturn) more = Touched(kMore);
                zorbel::ReturnHugePages(block, kBlock);
                if (c.moreBeforeEnd) more = Touched(kMore);
                second.reset();
                const bool kept =
                    zorbel::KeptHugePageBytes() == kBlock &&
                    zorbel::KeptResidentHugePageBytes() == (c.pagesKept ? kBlock : std::size_t{0});
                const long faults = MinorFaults();
                char* again = static_cast<char*>(zorbel::TakeHugePages(kBlock));
                const char seen = again[kBlock / 2];
                std::memset(again, 2, kBlock);
                const bool pagesRight = again == block && seen == (c.pagesKept ? 1 : 0) &&
                                        (MinorFaults() - faults < 3) == c.pagesKept;
                std::_Exit(kept && pagesRight ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// Blocks a check's tree cut one after the other from a kept block, given back in
// the same order, join again, so the next block of the whole size (the check's
// annotated source) takes them as one, where they were.
TEST(TakeHugePages, BlocksCutFromAKeptOneJoinAgain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            constexpr std::size_t kPieces = 4;
            constexpr std::size_t kWhole = kPieces * kRZHugePageBytes;
            Room room(kWhole);
            char* whole = nullptr;
            {
                const zorbel::RunningWork first;
                whole = static_cast<char*>(zorbel::TakeHugePages(kWhole));
                std::memset(whole, 1, kWhole);
            }
            room.Free();
            const zorbel::RunningWork second;
            zorbel::ReturnHugePages(whole, kWhole);
            std::vector<char*> pieces;
            for (std::size_t i = 0; i < kPieces; ++i)
                pieces.push_back(static_cast<char*>(zorbel::TakeHugePages(kRZHugePageBytes)));
            bool inOrder = true;
            for (std::size_t i = 0; i < kPieces; ++i)
                inOrder = inOrder && pieces[i] == whole + i * kRZHugePageBytes;
            for (char* piece : pieces) zorbel::ReturnHugePages(piece, kRZHugePageBytes);
            char* again = static_cast<char*>(zorbel::TakeHugePages(kWhole));
            std::_Exit(inOrder && again == whole && again[kWhole - 1] == 1 &&
                               zorbel::KeptHugePageBytes() == 0
                           ? 0
                           : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A block larger than any kept one is made of the kept blocks whose pages were
// kept, moved into place pages and all, and fresh pages for the rest: the blocks
// a check's tree freed become its annotated source, and none stays resident
// beside it. Kept blocks whose pages went back stay kept for later takers.
TEST(TakeHugePages, ResidentKeptBlocksAreMovedIntoALargerOne) {
    constexpr std::size_t kBlocks = 3;
    constexpr std::size_t kLarge = 5 * kRZHugePageBytes;
    struct {
        const char* name;
        bool lastCheckHeldThem;
        std::size_t keptAfter;
    } cases[] = {
        {"their pages kept", true, 0},
        {"their pages given back", false, kBlocks * kRZHugePageBytes},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                Room room(kLarge);
                std::vector<char*> blocks;
                {
                    const zorbel::RunningWork first;
                    for (std::size_t i = 0; i < kBlocks; ++i) {
                        blocks.push_back(
                            static_cast<char*>(zorbel::TakeHugePages(kRZHugePageBytes)));
                        std::memset(blocks.back(), static_cast<int>(i + 1), kRZHugePageBytes);
                    }
                    if (!c.lastCheckHeldThem)
                        for (char* block : blocks) zorbel::ReturnHugePages(block, kRZHugePageBytes);
                }
                room.Free();
                const zorbel::RunningWork second;
                if (c.lastCheckHeldThem)
                    for (char* block : blocks) zorbel::ReturnHugePages(block, kRZHugePageBytes);
                char* large = static_cast<char*>(zorbel::TakeHugePages(kLarge - 10));
                const bool aligned =
                    reinterpret_cast<std::uintptr_t>(large) % kRZHugePageBytes == 0;
                // Moved blocks keep what was written in them, in some order.
                int marks = 0;
                for (std::size_t i = 0; i < kBlocks; ++i)
                    marks |= 1 << large[i * kRZHugePageBytes + 100];
                const bool moved = marks == (c.lastCheckHeldThem ? 0b1110 : 0b1);
                std::memset(large, 3, kLarge - 10);
                const bool keptRight = zorbel::KeptHugePageBytes() == c.keptAfter;
                zorbel::ReturnHugePages(large, kLarge - 10);
                std::_Exit(aligned && moved && keptRight ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

#if defined(__SANITIZE_ADDRESS__)
// Kept for the next check, a block is still freed memory to the sanitizer: a
// pointer that outlived its block is caught, as if the block were unmapped.
TEST(TakeHugePages, AKeptBlockIsPoisoned) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            const zorbel::RunningWork running;
            auto* block = static_cast<volatile char*>(zorbel::TakeHugePages(kRZHugePageBytes));
            zorbel::ReturnHugePages(const_cast<char*>(block), kRZHugePageBytes);
            block[100] = 1;
        },
        "use-after-poison");
}

// Past the bytes asked for, a block is poisoned, so an overrun is caught.
TEST(TakeHugePages, BytesPastTheSizeAskedForArePoisoned) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* block = static_cast<volatile char*>(zorbel::TakeHugePages(1000));
            block[1000] = 1;
        },
        "use-after-poison");
}
#endif

}  // namespace
