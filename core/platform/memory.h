// Memory for the pools that keep large blocks, and advice to the system about it:
// on a machine where every fresh 4 KiB page costs a fault, a block backed by huge
// pages is faulted in once per 2 MiB. Such blocks, and the C library's freed
// memory, stay with the process while checks run and go back to the system once
// they pause. And, for benchmarks only, the C library's setting that keeps freed
// memory in the process.
#pragma once

#include <cstddef>

// The size and alignment of a huge page, the unit a pool block should come in.
inline constexpr std::size_t kRZHugePageBytes = std::size_t{2} << 20;

namespace zorbel {

// Asks the system to back [block, block + bytes) with huge pages where it can; the
// block should be aligned to and sized in kRZHugePageBytes. Only advice: where the
// system offers no huge pages, nothing changes.
void AdviseHugePages(void* block, std::size_t bytes);

// A block for memory that comes and goes whole (a node pool block, the text of a
// page's source view): `bytes`, rounded up to whole huge pages, aligned to
// kRZHugePageBytes and advised for them, outside the C library's heap, where a
// freed block would only serve a later buffer that fits in it, on the thread
// that freed it. A block given back while work is warm (a RunningWork alive or
// ended less than kRZKeepWarmMilliseconds ago) is kept mapped, up to
// kRZWarmBlockBytes in all, for the next taker on any thread, so checks that
// follow each other do not map and unmap their memory each time (every
// unmapping stops the process's other threads to flush their address
// translations). Its pages stay too while the process holds no more than its work
// held (kept pages aside) by the time a check last ended since work last paused:
// the next taker then uses them without a fault, where a page given back comes
// back zeroed by the system. Past that ceiling (a check gives its parse tree's
// blocks back while its render's records grow), pages of kept blocks go back at
// once, so keeping them does not raise the process's peak, but for what it grows
// between two looks at its memory (each block taken or given back). A taker of a kept block's size
// or less takes it (resident ones first); a larger one has the resident kept blocks moved into its
// own, pages and all (a check's tree becomes its annotated source). Otherwise, and at
// GiveBackPendingMemory once work has paused, a block is unmapped. Only the
// first `bytes` may be used: under AddressSanitizer the rest is poisoned, as is a
// kept block. Throws std::bad_alloc when the system has no memory to give. Any
// thread.
void* TakeHugePages(std::size_t bytes);
// Gives back a block from TakeHugePages, with the same `bytes`.
void ReturnHugePages(void* block, std::size_t bytes) noexcept;
// Bytes of the blocks kept mapped for the next TakeHugePages.
std::size_t KeptHugePageBytes() noexcept;
// Of those, the bytes of the blocks whose pages were kept too.
std::size_t KeptResidentHugePageBytes() noexcept;

// Says that a piece of work which used about `bytes` of memory is done and has
// freed it. Once such pieces add up to kRZGiveBackAfterBytes, the memory the
// process holds and does not use (the C library's free memory, kept blocks) goes
// back to the system if it is kRZWarmReserveBytes or more: the library keeps what
// a thread frees in that thread's arena for later use, and after large checks on
// several threads those arenas would hold hundreds of megabytes that nothing
// uses. Less stays for the checks under way and the next ones, which would fault
// it in again, until GiveBackPendingMemory. Giving back costs a walk over the
// free memory of every arena as well, more than a small check itself, so small
// pieces only add up until their sum is worth a look, and pieces below
// kRZGiveBackSmallestBytes (a static file's answer, a small page) are not counted
// at all. Does nothing after KeepFreedMemory. Any thread; never throws.
void GiveBackFreedMemory(std::size_t bytes) noexcept;
// For a periodic job, so that memory freed just before a quiet spell goes back
// too: once work has been idle for kRZKeepWarmMilliseconds (no RunningWork alive
// and none ended since), gives back the blocks kept by ReturnHugePages, and what
// GiveBackFreedMemory was told of since the last give-back, kept reserve
// included, when it adds up to kRZGiveBackPendingBytes. Until then the next check
// would fault the memory in again. With `openConnections` at
// kRZGiveBackQuietConnections or more the server is busy serving, and only the
// kept blocks go back: the C library's arenas wait for a quieter pass. Cheap when
// little is pending; gives back no C-library memory after KeepFreedMemory.
void GiveBackPendingMemory(std::size_t openConnections = 0) noexcept;

// Marks a large piece of work (a check) as under way for its lifetime, so that
// the memory it is about to reuse stays warm (see TakeHugePages and
// GiveBackPendingMemory); as it ends, what the process holds sets the ceiling
// for kept blocks' pages. Any thread; several may be alive at once.
class RunningWork {
  public:
    RunningWork() noexcept;
    ~RunningWork();
    RunningWork(const RunningWork&) = delete;
    RunningWork& operator=(const RunningWork&) = delete;
};

// Called once by the programs at start-up: the C library keeps the memory freed in
// its arenas (a thread's heaps stay mapped, their free tops untrimmed, blocks up
// to kRZArenaBlockMaxBytes come from the arenas) for the checks that follow,
// until the process holds kRZWarmReserveBytes unused or the work pauses; then
// GiveBackFreedMemory and GiveBackPendingMemory trim every arena whose thread did
// work. Left to itself the library unmaps a heap that empties and trims a top
// past a small threshold at each large free, so a check on a thread maps, opens
// and faults in the memory the last one gave back. Returns whether the library
// took the setting (an allocator other than the C library's, such as a
// sanitizer's, may not); does nothing after KeepFreedMemory.
bool KeepArenasWarm();

// A benchmark option only: makes the C library keep the memory it is given back,
// large blocks included, for later allocations instead of returning it to the
// system, so that a benchmark times the work of a check and not the faulting in
// and zeroing of fresh pages for its buffers (the annotated view alone is over ten
// times the document). The programs never call it: a process that keeps freed
// memory stays at the size of its largest check (a 10 MB check would leave it at
// a few hundred MB), and a checker must give that back once the check is done.
// Call once at start-up, before other threads run. Returns whether the library
// took the setting (an allocator other than the C library's, such as a
// sanitizer's, may not); once it did, zorbel::GiveBackFreedMemory keeps the memory
// too.
bool KeepFreedMemory();

}  // namespace zorbel
