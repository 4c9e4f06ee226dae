#include "core/platform/memory.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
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
// Of that work, what reached kRZGiveBackAfterBytes while the process held less
// than kRZWarmReserveBytes free: its memory was kept for the next work, and the
// periodic give-back returns it.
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

// Resident bytes of the process, or 0 when the system does not tell. Read on
// every TakeHugePages and kept block given back, as each piece of work starts
// and ends, and when freed memory may go back: a few dozen times per check, each
// one open, read and close, without the stream library's buffer.
std::size_t ResidentBytes() noexcept {
    const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (statm < 0) return 0;
    char text[128];
    const ssize_t got = ::read(statm, text, sizeof text - 1);
    ::close(statm);
    if (got <= 0) return 0;
    text[got] = '\0';
    unsigned long pages = 0;
    unsigned long resident = 0;
    if (std::sscanf(text, "%lu %lu", &pages, &resident) != 2) return 0;
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A block kept for the next TakeHugePages: whole huge pages, `resident` while its
// pages are still the process's (a taker uses them without a fault), else a
// mapping whose pages went back to the system.
struct KeptBlock {
    char* start;
    std::size_t bytes;
    bool resident;
};

// The blocks kept for the next TakeHugePages, in no order; `bytes` is their sum,
// `residentBytes` that of the resident ones. The lock is taken once per block
// taken or given back and once per check's end, a few dozen times per check,
// never per node or byte. Made once and never destroyed, so blocks given back by
// static destructors still find it.
struct KeptBlocks {
    std::mutex lock;
    std::vector<KeptBlock> blocks;
    std::atomic<std::size_t> bytes{0};
    std::atomic<std::size_t> residentBytes{0};
};

KeptBlocks& Kept() {
    static KeptBlocks* const kept = new KeptBlocks;
    return *kept;
}

// What the process's work held at most since work last paused: its resident
// memory less the kept blocks' resident pages, looked at as blocks are taken and
// given back and as checks begin and end (0 before any look).
std::atomic<std::size_t> workHeld{0};

// Kept blocks stay resident only while the process holds no more than this in
// all: the most its work held by the time a check last ended (or a block came
// back while none ran), since work last paused. So keeping them does not raise
// the process's peak: a check frees its parse tree's blocks while its render's
// records grow, and blocks resident beyond the ceiling would stand beside those
// records, where given back they leave them room. Below it, the freed blocks
// become the check's annotated source (TakeAssembled) and the next check's tree
// without a fault: given back, each comes back as a fresh huge page that the
// system zeroes first, the largest cost a check paid for its memory. What a
// running check holds raises the ceiling only once it ends: on memory never used
// before, its render's records grow between the looks, and kept pages filling
// the room up to its own peak of moments ago would stand beside that growth. So
// the first check after a pause gives its blocks' pages back, as it would
// without them being kept, and sets the ceiling for the next.
std::atomic<std::size_t> residentCeiling{0};

void RaiseTo(std::atomic<std::size_t>& value, std::size_t to) noexcept {
    std::size_t now = value.load(std::memory_order_relaxed);
    while (to > now && !value.compare_exchange_weak(now, to, std::memory_order_relaxed)) {
    }
}

// The process's resident bytes now (0 when the system does not tell), noted in
// workHeld; with `settle`, the ceiling rises to workHeld.
std::size_t Observe(const std::atomic<std::size_t>& keptResident, bool settle) noexcept {
    const std::size_t resident = ResidentBytes();
    const std::size_t kept = keptResident.load(std::memory_order_relaxed);
    if (resident > kept) RaiseTo(workHeld, resident - kept);
    if (settle) RaiseTo(residentCeiling, workHeld.load(std::memory_order_relaxed));
    return resident;
}

// Gives back the pages of the last `bytes` (whole huge pages) of the resident
// kept block at `index`; what is left of it stays resident. Under the lock.
void GiveBackPages(KeptBlocks& kept, std::size_t index, std::size_t bytes) noexcept {
    KeptBlock& block = kept.blocks[index];
    bytes = std::min(bytes, block.bytes);
    char* const from = block.start + (block.bytes - bytes);
    if (bytes < block.bytes) {
        try {
            kept.blocks.push_back({from, bytes, false});
            kept.blocks[index].bytes -= bytes;
        } catch (...) {
            GiveBackPages(kept, index, kept.blocks[index].bytes);  // the whole block
            return;
        }
    } else {
        block.resident = false;
    }
    (void)madvise(from, bytes, MADV_DONTNEED);
    kept.residentBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

// Gives back the pages of resident kept blocks, from the back of kept.blocks
// (which has no order; in ReturnHugePages its last is the block just returned),
// until the process, holding `resident` bytes now, holds no more than `ceiling`,
// or none is left. Under the lock.
void ShedResident(KeptBlocks& kept, std::size_t resident, std::size_t ceiling) noexcept {
    for (std::size_t i = kept.blocks.size(); i-- > 0 && resident > ceiling;) {
        if (!kept.blocks[i].resident) continue;
        const std::size_t over = WholeHugePages(resident - ceiling);
        const std::size_t bytes = std::min(over, kept.blocks[i].bytes);
        GiveBackPages(kept, i, bytes);
        resident -= std::min(resident, bytes);
    }
}

// Joins the kept block at `index` with the kept blocks just before and after it
// in memory, when their pages are kept alike: a check's tree takes its blocks
// one after the other from the last check's annotated source, and gives them
// back in the same order, so they are whole again by the time its own source
// needs them, and it takes them as they are. Under the lock.
void Coalesce(KeptBlocks& kept, std::size_t index) noexcept {
    for (std::size_t i = 0; i < kept.blocks.size();) {
        KeptBlock& joined = kept.blocks[index];
        const KeptBlock& other = kept.blocks[i];
        if (i == index || other.resident != joined.resident ||
            (other.start + other.bytes != joined.start &&
             joined.start + joined.bytes != other.start)) {
            ++i;
            continue;
        }
        joined.start = std::min(joined.start, other.start);
        joined.bytes += other.bytes;
        if (index == kept.blocks.size() - 1) index = i;
        kept.blocks[i] = kept.blocks.back();
        kept.blocks.pop_back();
        i = 0;
    }
}

// Of the blocks kept with `resident` as asked, the smallest of `bytes` or more,
// cut to `bytes` (the rest stays kept), or null.
char* TakeKept(std::size_t bytes, bool resident) {
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    auto best = kept.blocks.end();
    for (auto it = kept.blocks.begin(); it != kept.blocks.end(); ++it)
        if (it->resident == resident && it->bytes >= bytes &&
            (best == kept.blocks.end() || it->bytes < best->bytes))
            best = it;
    if (best == kept.blocks.end()) return nullptr;
    char* block = best->start;
    if (best->bytes > bytes) {
        best->start += bytes;
        best->bytes -= bytes;
    } else {
        *best = kept.blocks.back();
        kept.blocks.pop_back();
    }
    kept.bytes.fetch_sub(bytes, std::memory_order_relaxed);
    if (resident) kept.residentBytes.fetch_sub(bytes, std::memory_order_relaxed);
    return block;
}

// Moves the mapping of [from, from + bytes) (whole huge pages) to `to`; returns
// how much of it, from its start, moved. One call moves a range within one of
// the system's mappings; kept blocks joined across two (Coalesce) move in huge
// pages, each of which lies within one.
std::size_t Move(char* from, std::size_t bytes, char* to) noexcept {
    if (mremap(from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED) return bytes;
    std::size_t moved = 0;
    while (moved < bytes && mremap(from + moved, kRZHugePageBytes, kRZHugePageBytes,
                                   MREMAP_MAYMOVE | MREMAP_FIXED, to + moved) != MAP_FAILED)
        moved += kRZHugePageBytes;
    return moved;
}

// A block of `bytes` (whole huge pages) made of the resident kept blocks, when no
// one of them is large enough, and fresh pages for the rest: a check frees its
// parse tree's blocks one by one as it renders, and then writes its annotated
// source, larger than any of them, in one piece. Moved into place (the system
// moves their page tables; the pages are neither copied nor zeroed), the freed
// blocks serve the same check that freed them. Kept blocks whose pages went back
// stay kept: moving an empty mapping would gain nothing over a fresh one.
char* TakeAssembled(std::size_t bytes) {
    char* block = static_cast<char*>(MapAligned(bytes));
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    std::size_t filled = 0;
    for (std::size_t i = kept.blocks.size(); i-- > 0 && filled < bytes;) {
        KeptBlock& from = kept.blocks[i];
        if (!from.resident) continue;
        const std::size_t wanted = std::min(from.bytes, bytes - filled);
        // The old place is left unpoisoned, as an unmapped one is.
        ZORBEL_MEMORY_UNPOISON(from.start, wanted);
        const std::size_t moved = Move(from.start, wanted, block + filled);
        ZORBEL_MEMORY_POISON(from.start + moved, wanted - moved);
        filled += moved;
        kept.bytes.fetch_sub(moved, std::memory_order_relaxed);
        kept.residentBytes.fetch_sub(moved, std::memory_order_relaxed);
        if (moved == from.bytes) {
            // The last block, already passed, takes its place.
            from = kept.blocks.back();
            kept.blocks.pop_back();
        } else {
            from.start += moved;
            from.bytes -= moved;
        }
        if (moved < wanted) break;  // the rest of the block stays fresh
    }
    return block;
}

// Unmaps every kept block.
void ReleaseKept() noexcept {
    std::vector<KeptBlock> blocks;
    {
        KeptBlocks& kept = Kept();
        std::lock_guard<std::mutex> guard(kept.lock);
        blocks.swap(kept.blocks);
        kept.bytes.store(0, std::memory_order_relaxed);
        kept.residentBytes.store(0, std::memory_order_relaxed);
    }
    for (const KeptBlock& block : blocks) Unmap(block.start, block.bytes);
}

// Bytes of the blocks of TakeHugePages that their takers hold.
std::atomic<std::size_t> hugePagesInUse{0};

// Whether the process holds `bytes` or more that nothing uses: resident memory
// less what the C library has handed out and the huge-page blocks taken. The
// library's own count of its free memory would not do: the top of an arena
// counts whole, pages never touched included. Asking the library walks its free
// memory under each arena's lock, so it is asked only when the resident memory
// alone leaves the answer open.
bool HoldsUnusedBytes(std::size_t bytes) noexcept {
    const std::size_t resident = ResidentBytes();
    const std::size_t blocks = hugePagesInUse.load(std::memory_order_relaxed);
    if (resident < blocks + bytes) return false;
    const struct mallinfo2 library = mallinfo2();
    return resident - blocks >= library.uordblks + library.hblkhd + bytes;
}

// Set by zorbel::KeepArenasWarm: the C library keeps the free memory of its
// arenas until GiveBackNow.
std::atomic<bool> arenasWarm{false};

// The C library's settings while work may come: no heap of a thread's arena is
// unmapped when it empties, and no arena's free top is trimmed, so the next check
// on that thread reuses the pages; blocks up to kRZArenaBlockMaxBytes come from
// the arenas too. A thread's heap given back and mapped again is opened to
// writing a few pages at a time, thousands of calls that each stall every thread
// of the process that touches memory meanwhile. Returns whether the library took
// them all.
bool SetWarmArenas() noexcept {
    static_assert(kRZWarmReserveBytes <= INT_MAX && kRZArenaHeapBytes <= INT_MAX);
    return mallopt(M_MMAP_THRESHOLD, static_cast<int>(kRZArenaBlockMaxBytes)) == 1 &&
           mallopt(M_TOP_PAD, static_cast<int>(kRZArenaHeapBytes)) == 1 &&
           mallopt(M_TRIM_THRESHOLD, static_cast<int>(kRZWarmReserveBytes)) == 1;
}

// The settings while memory is given back: the library trims what it can.
void SetTrimmingArenas() noexcept {
    (void)mallopt(M_TOP_PAD, 0);
    (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(kRZArenaTrimBytes));
}

// A block of each thread that did work, in that thread's arena. malloc_trim gives
// back the free memory between an arena's blocks, but not the free top of an
// arena other than the main one, where most of what a check freed ends; a free
// of 64 KiB or more in an arena is what makes the library trim that top (and
// unmap the arena's empty heaps). GiveBackNow frees all these blocks under the
// trimming settings; a thread makes its block again when it next works, and
// leaves it to the next give-back as it ends.
struct ArenaHandle {
    std::atomic<void*> block{nullptr};
    ArenaHandle();
    ArenaHandle(const ArenaHandle&) = delete;
    ArenaHandle& operator=(const ArenaHandle&) = delete;
    ~ArenaHandle();
};

// Every thread's handle. Made once and never destroyed, so that threads ending
// after main still find it.
struct ArenaHandles {
    std::mutex lock;
    std::vector<ArenaHandle*> all;
    std::vector<void*> orphans;  // the blocks of ended threads
};

ArenaHandles& Handles() {
    static ArenaHandles* const handles = new ArenaHandles;
    return *handles;
}

ArenaHandle::ArenaHandle() {
    ArenaHandles& handles = Handles();
    std::lock_guard<std::mutex> guard(handles.lock);
    handles.all.push_back(this);
}

ArenaHandle::~ArenaHandle() {
    ArenaHandles& handles = Handles();
    std::lock_guard<std::mutex> guard(handles.lock);
    handles.all.erase(std::find(handles.all.begin(), handles.all.end(), this));
    // Freed now, while the arenas are kept warm, it would trim nothing, and the
    // arena would keep its top until another thread takes it and works.
    if (void* kept = block.exchange(nullptr, std::memory_order_relaxed)) {
        try {
            handles.orphans.push_back(kept);
        } catch (...) {
            std::free(kept);
        }
    }
}

// Gives this thread's arena a handle block, when the arenas are kept warm.
void HoldArena() noexcept {
    if (!arenasWarm.load(std::memory_order_relaxed)) return;
    try {
        thread_local ArenaHandle handle;
        if (handle.block.load(std::memory_order_relaxed) != nullptr) return;
        ArenaHandles& handles = Handles();
        std::lock_guard<std::mutex> guard(handles.lock);
        if (handle.block.load(std::memory_order_relaxed) == nullptr)
            handle.block.store(std::malloc(kRZArenaHandleBytes), std::memory_order_relaxed);
    } catch (...) {
        // Without a handle the arena keeps its top until the thread works again.
    }
}

// Gives back what the process holds and does not use: the kept blocks, and the
// free memory of every arena.
void GiveBackNow() noexcept {
    ReleaseKept();
    if (keepFreedMemory.load(std::memory_order_relaxed)) return;
    ArenaHandles& handles = Handles();
    std::lock_guard<std::mutex> guard(handles.lock);
    const bool warm = arenasWarm.load(std::memory_order_relaxed);
    if (warm) {
        SetTrimmingArenas();
        for (ArenaHandle* handle : handles.all)
            std::free(handle->block.exchange(nullptr, std::memory_order_relaxed));
        for (void* orphan : handles.orphans) std::free(orphan);
        handles.orphans.clear();
    }
    // Every arena, not only this thread's: the work's memory was freed wherever its
    // last owner ran.
    (void)malloc_trim(0);
    if (warm) (void)SetWarmArenas();
}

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
    (void)Observe(Kept().residentBytes, false);
    // Resident pages first, then a kept mapping (no map, but fresh pages), then
    // a new mapping.
    char* block = TakeKept(whole, true);
    if (block == nullptr && KeptResidentHugePageBytes() > 0) block = TakeAssembled(whole);
    if (block == nullptr) block = TakeKept(whole, false);
    if (block == nullptr) block = static_cast<char*>(MapAligned(whole));
    ZORBEL_MEMORY_POISON(block + bytes, whole - bytes);
    ZORBEL_MEMORY_UNPOISON(block, bytes);
    hugePagesInUse.fetch_add(whole, std::memory_order_relaxed);
    return block;
}

void ReturnHugePages(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    const std::size_t whole = WholeHugePages(bytes);
    hugePagesInUse.fetch_sub(whole, std::memory_order_relaxed);
    if (WorkIsWarm()) {
        KeptBlocks& kept = Kept();
        std::lock_guard<std::mutex> guard(kept.lock);
        if (kept.bytes.load(std::memory_order_relaxed) + whole <= kRZWarmBlockBytes) {
            try {
                kept.blocks.push_back({static_cast<char*>(block), whole, true});
            } catch (...) {
                Unmap(block, whole);
                return;
            }
            // Looked at before the block counts as kept: until now the work held it.
            const std::size_t resident =
                Observe(kept.residentBytes, workRunning.load(std::memory_order_acquire) == 0);
            ZORBEL_MEMORY_POISON(block, whole);
            kept.bytes.fetch_add(whole, std::memory_order_relaxed);
            kept.residentBytes.fetch_add(whole, std::memory_order_relaxed);
            // Resident up to the ceiling; past it, this block's last pages go first,
            // as many as the process holds above it.
            const std::size_t returned = kept.blocks.size() - 1;
            if (resident == 0)
                GiveBackPages(kept, returned, whole);
            else
                ShedResident(kept, resident, residentCeiling.load(std::memory_order_relaxed));
            Coalesce(kept, returned);
            return;
        }
    }
    Unmap(block, whole);
}

std::size_t KeptHugePageBytes() noexcept { return Kept().bytes.load(std::memory_order_relaxed); }

std::size_t KeptResidentHugePageBytes() noexcept {
    return Kept().residentBytes.load(std::memory_order_relaxed);
}

void GiveBackFreedMemory(std::size_t bytes) noexcept {
    if (bytes < kRZGiveBackSmallestBytes || keepFreedMemory.load(std::memory_order_relaxed)) return;
    HoldArena();
    const std::size_t before = workSinceGiveBack.fetch_add(bytes, std::memory_order_relaxed);
    if (before + bytes < kRZGiveBackAfterBytes) return;
    // One of the threads that reach the sum looks; the others go on.
    const std::size_t work = workSinceGiveBack.exchange(0, std::memory_order_relaxed);
    if (work < kRZGiveBackAfterBytes) return;
    // Whatever goes back now, the checks under way and the next ones fault in
    // afresh: they keep a reserve for each other, and the periodic give-back
    // returns it once the work pauses.
    if (!HoldsUnusedBytes(kRZWarmReserveBytes)) {
        workKept.fetch_add(work, std::memory_order_relaxed);
        return;
    }
    workKept.store(0, std::memory_order_relaxed);
    GiveBackNow();
}

RunningWork::RunningWork() noexcept {
    (void)Observe(Kept().residentBytes, false);
    workRunning.fetch_add(1, std::memory_order_acq_rel);
    HoldArena();
}

RunningWork::~RunningWork() {
    // The time first: whoever sees no work running sees when it ended.
    workEndedAt.store(NowMilliseconds(), std::memory_order_release);
    workRunning.fetch_sub(1, std::memory_order_release);
    // The check's memory is all there now, its records and its result: the
    // ceiling rises to it, and kept pages above it go.
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    const std::size_t resident = Observe(kept.residentBytes, true);
    ShedResident(kept, resident, residentCeiling.load(std::memory_order_relaxed));
}

void GiveBackPendingMemory(std::size_t openConnections) noexcept {
    // A check under way, or the next one of a series, would fault in again
    // whatever went back; a pass after the work paused gives back.
    if (WorkIsWarm()) return;
    // The next work sets its own ceiling: the last one's may have been far larger.
    workHeld.store(0, std::memory_order_relaxed);
    residentCeiling.store(0, std::memory_order_relaxed);
    const bool pending = workSinceGiveBack.load(std::memory_order_relaxed) +
                             workKept.load(std::memory_order_relaxed) >=
                         kRZGiveBackPendingBytes;
    if (openConnections >= kRZGiveBackQuietConnections) {
        // Serving at full rate: the arenas' walk waits, the kept blocks (whole
        // mappings, no walk) go now.
        if (KeptHugePageBytes() > 0) ReleaseKept();
        return;
    }
    if (!pending && KeptHugePageBytes() == 0) return;
    workSinceGiveBack.store(0, std::memory_order_relaxed);
    workKept.store(0, std::memory_order_relaxed);
    GiveBackNow();
}

bool KeepArenasWarm() {
    if (keepFreedMemory.load(std::memory_order_relaxed)) return false;
    // An arena for every thread that ever worked would keep a check's worth of
    // free memory each, where the next check, on another thread, cannot use it;
    // no more can run at once than there are processors.
    const unsigned processors = std::thread::hardware_concurrency();
    if (processors > 0) (void)mallopt(M_ARENA_MAX, static_cast<int>(processors));
    const bool taken = SetWarmArenas();
    arenasWarm.store(taken, std::memory_order_relaxed);
    return taken;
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
