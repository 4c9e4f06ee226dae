#include "core/platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/limits.h"

// g++ tells of AddressSanitizer by __SANITIZE_ADDRESS__, clang only through
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define ZORBEL_MEMORY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORBEL_MEMORY_ASAN 1
#endif
#endif
#if defined(ZORBEL_MEMORY_ASAN)
#include <sanitizer/asan_interface.h>
#define ZORBEL_MEMORY_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZORBEL_MEMORY_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ZORBEL_MEMORY_POISON(p, n) ((void)(p), (void)(n))
#define ZORBEL_MEMORY_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Set by zorbel::KeepFreedMemory: freed memory stays in the process.
std::atomic<bool> keepFreedMemory{false};
// Bytes of work reported done since memory was last given back.
std::atomic<std::size_t> workSinceGiveBack{0};
// Of that work, what reached kRZGiveBackAfterBytes while the C library held less
// than kRZFreeMemoryReserveBytes free: its memory was kept for the next work, and
// the periodic give-back returns it.
std::atomic<std::size_t> workKept{0};
// Pieces of work under way (zorbel::RunningWork), and when the last one ended
// (milliseconds of the steady clock; 0 before any ended).
std::atomic<int> workRunning{0};
std::atomic<std::int64_t> workEndedAt{0};

std::int64_t NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Work is warm while it runs and for kRZKeepWarmMilliseconds after: the next
// check is likely to come and to need the same memory again.
bool WorkIsWarm() {
    if (workRunning.load(std::memory_order_acquire) > 0) return true;
    const std::int64_t ended = workEndedAt.load(std::memory_order_acquire);
    return ended != 0 && NowMilliseconds() - ended < kRZKeepWarmMilliseconds;
}

// The whole huge pages a block of `bytes` takes: at least one.
std::size_t WholeHugePages(std::size_t bytes) noexcept {
    return bytes == 0 ? kRZHugePageBytes : (bytes + kRZHugePageBytes - 1) & ~(kRZHugePageBytes - 1);
}

// Maps `bytes` (whole huge pages) aligned to kRZHugePageBytes.
void* MapAligned(std::size_t bytes) {
    // Mapped with a huge page to spare, then cut to the aligned part.
    const std::size_t mapped = bytes + kRZHugePageBytes;
    void* memory =
        mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t aligned =
        (start + kRZHugePageBytes - 1) & ~(std::uintptr_t{kRZHugePageBytes} - 1);
    if (aligned > start) (void)munmap(memory, aligned - start);
    const std::size_t tail = start + mapped - (aligned + bytes);
    if (tail > 0) (void)munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    void* block = reinterpret_cast<void*>(aligned);
    zorbel::AdviseHugePages(block, bytes);
    return block;
}

void Unmap(void* block, std::size_t bytes) noexcept {
    // Unpoisoned, so that what the system maps here later is not taken for freed.
    ZORBEL_MEMORY_UNPOISON(block, bytes);
    (void)munmap(block, bytes);
}

// The blocks kept for the next TakeHugePages, in no order, each whole huge pages;
// `bytes` is their sum. The lock is taken once per block taken or given back,
// a few dozen times per check, never per node or byte. Made once and never
// destroyed, so blocks given back by static destructors still find it.
struct KeptBlocks {
    std::mutex lock;
    std::vector<std::pair<char*, std::size_t>> blocks;
    std::atomic<std::size_t> bytes{0};
};

KeptBlocks& Kept() {
    static KeptBlocks* const kept = new KeptBlocks;
    return *kept;
}

// The smallest kept block of `bytes` or more, cut to `bytes` (the rest stays
// kept), or null.
char* TakeKept(std::size_t bytes) {
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    auto best = kept.blocks.end();
    for (auto it = kept.blocks.begin(); it != kept.blocks.end(); ++it)
        if (it->second >= bytes && (best == kept.blocks.end() || it->second < best->second))
            best = it;
    if (best == kept.blocks.end()) return nullptr;
    char* block = best->first;
    if (best->second > bytes) {
        best->first += bytes;
        best->second -= bytes;
    } else {
        *best = kept.blocks.back();
        kept.blocks.pop_back();
    }
    kept.bytes.fetch_sub(bytes, std::memory_order_relaxed);
    return block;
}

// Unmaps every kept block.
void ReleaseKept() noexcept {
    std::vector<std::pair<char*, std::size_t>> blocks;
    {
        KeptBlocks& kept = Kept();
        std::lock_guard<std::mutex> guard(kept.lock);
        blocks.swap(kept.blocks);
        kept.bytes.store(0, std::memory_order_relaxed);
    }
    for (const auto& [block, bytes] : blocks) Unmap(block, bytes);
}

// Free memory the C library holds in all its arenas, whole pages or not.
std::size_t FreeBytesHeld() noexcept { return mallinfo2().fordblks; }

}  // namespace

namespace zorbel {

void AdviseHugePages(void* block, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    // Transparent huge pages in "madvise" mode serve only ranges that asked for
    // them; failure (no THP in this kernel) leaves ordinary pages.
    (void)madvise(block, bytes, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

void* TakeHugePages(std::size_t bytes) {
    if (bytes > SIZE_MAX - kRZHugePageBytes) throw std::bad_alloc();
    const std::size_t whole = WholeHugePages(bytes);
    char* block = TakeKept(whole);
    if (block == nullptr) {
        block = static_cast<char*>(MapAligned(whole));
        ZORBEL_MEMORY_POISON(block + bytes, whole - bytes);
    }
    ZORBEL_MEMORY_UNPOISON(block, bytes);
    return block;
}

void ReturnHugePages(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    const std::size_t whole = WholeHugePages(bytes);
    if (WorkIsWarm()) {
        KeptBlocks& kept = Kept();
        std::lock_guard<std::mutex> guard(kept.lock);
        if (kept.bytes.load(std::memory_order_relaxed) + whole <= kRZWarmBlockBytes) {
            try {
                kept.blocks.emplace_back(static_cast<char*>(block), whole);
            } catch (...) {
                Unmap(block, whole);
                return;
            }
            ZORBEL_MEMORY_POISON(block, whole);
            kept.bytes.fetch_add(whole, std::memory_order_relaxed);
            return;
        }
    }
    Unmap(block, whole);
}

std::size_t KeptHugePageBytes() noexcept { return Kept().bytes.load(std::memory_order_relaxed); }

void GiveBackFreedMemory(std::size_t bytes) noexcept {
    if (keepFreedMemory.load(std::memory_order_relaxed)) return;
    const std::size_t before = workSinceGiveBack.fetch_add(bytes, std::memory_order_relaxed);
    if (before + bytes < kRZGiveBackAfterBytes) return;
    // One of the threads that reach the sum gives back; the others go on.
    const std::size_t work = workSinceGiveBack.exchange(0, std::memory_order_relaxed);
    if (work < kRZGiveBackAfterBytes) return;
    // Whatever goes back now, the next check faults in afresh: back-to-back checks
    // keep a reserve for each other, and the periodic give-back returns it when
    // the work pauses.
    if (FreeBytesHeld() < kRZFreeMemoryReserveBytes) {
        workKept.fetch_add(work, std::memory_order_relaxed);
        return;
    }
    workKept.store(0, std::memory_order_relaxed);
    // Every arena, not only this thread's: the work's memory was freed wherever its
    // last owner ran.
    (void)malloc_trim(0);
}

RunningWork::RunningWork() noexcept { workRunning.fetch_add(1, std::memory_order_relaxed); }

RunningWork::~RunningWork() {
    // The time first: whoever sees no work running sees when it ended.
    workEndedAt.store(NowMilliseconds(), std::memory_order_release);
    workRunning.fetch_sub(1, std::memory_order_release);
}

void GiveBackPendingMemory() noexcept {
    // A check under way, or the next one of a series, would fault in again
    // whatever went back; a pass after the work paused gives back.
    if (WorkIsWarm()) return;
    ReleaseKept();
    if (keepFreedMemory.load(std::memory_order_relaxed)) return;
    if (workSinceGiveBack.load(std::memory_order_relaxed) +
            workKept.load(std::memory_order_relaxed) <
        kRZGiveBackPendingBytes)
        return;
    const std::size_t pending = workSinceGiveBack.exchange(0, std::memory_order_relaxed) +
                                workKept.exchange(0, std::memory_order_relaxed);
    if (pending < kRZGiveBackPendingBytes) return;
    (void)malloc_trim(0);
}

bool KeepFreedMemory() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    // The largest values the call takes: no block is too big for the heap, and the
    // heap's free top is never trimmed.
    const bool kept =
        mallopt(M_MMAP_THRESHOLD, INT_MAX) == 1 && mallopt(M_TRIM_THRESHOLD, INT_MAX) == 1;
    keepFreedMemory.store(kept, std::memory_order_relaxed);
    return kept;
#else
    return false;
#endif
}

}  // namespace zorbel
