#include "core/platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <new>

#include "core/limits.h"

namespace {

// Set by zorbel::KeepFreedMemory: freed memory stays in the process.
std::atomic<bool> keepFreedMemory{false};
// Bytes of work reported done since memory was last given back.
std::atomic<std::size_t> workSinceGiveBack{0};
// Of that work, what reached kRZGiveBackAfterBytes while the C library held less
// than kRZFreeMemoryReserveBytes free: its memory was kept for the next work, and
// the periodic give-back returns it.
std::atomic<std::size_t> workKept{0};
// Pieces of work under way (zorbel::RunningWork).
std::atomic<int> workRunning{0};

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

void* MapHugePages(std::size_t bytes) {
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
    AdviseHugePages(block, bytes);
    return block;
}

void UnmapHugePages(void* memory, std::size_t bytes) noexcept { (void)munmap(memory, bytes); }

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

RunningWork::~RunningWork() { workRunning.fetch_sub(1, std::memory_order_relaxed); }

void GiveBackPendingMemory() noexcept {
    if (keepFreedMemory.load(std::memory_order_relaxed)) return;
    // A check under way would fault in again whatever went back; the pass after
    // it gives back.
    if (workRunning.load(std::memory_order_relaxed) > 0) return;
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
