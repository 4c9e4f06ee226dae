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

// Memory for blocks that come and go whole (the node pool's blocks, the text of
// a page's source view): `bytes` (any size; the block is whole huge pages)
// aligned to kRZHugePageBytes, advised for huge pages, outside the C library's
// heap; throws std::bad_alloc when the system has none to give. Such a block
// leaves the process when given back, where memory freed into the C library's
// heap might only serve a later buffer that fits in it, and stays with the
// thread's arena. Only while work is warm (a RunningWork is alive or ended less
// than kRZKeepWarmMilliseconds ago) is a block given back kept, up to
// kRZWarmBlockBytes in all, for the next one of about its size on any thread:
// checks that follow each other would otherwise map and fault in the same
// memory afresh each time, and every unmapping interrupts the process's other
// threads to flush their address translations. GiveBackPendingMemory returns
// the kept blocks once work has been idle that long. Only the first `bytes` of
// a block may be used (under AddressSanitizer the rest, and kept blocks, are
// poisoned). Any thread.
void* TakeHugePages(std::size_t bytes);
// Gives back a block from TakeHugePages, with the same `bytes`.
void ReturnHugePages(void* block, std::size_t bytes) noexcept;
// Bytes of the blocks kept for the next TakeHugePages.
std::size_t KeptHugePageBytes() noexcept;

// Says that a piece of work which used about `bytes` of memory is done and has
// freed it. Once such pieces add up to kRZGiveBackAfterBytes, the memory the C
// library holds free goes back to the system if it is kRZFreeMemoryReserveBytes or
// more: the library keeps what a thread frees in that thread's arena for later
// use, and after large checks on several threads those arenas would hold hundreds
// of megabytes that nothing uses. Giving back costs a walk over the free memory of
// every arena and fresh pages for the next work, more than a small check itself,
// so small pieces only add up until their sum is worth it, and less free memory
// than the reserve stays for the next check until GiveBackPendingMemory. Does
// nothing after KeepFreedMemory. Any thread; never throws.
void GiveBackFreedMemory(std::size_t bytes) noexcept;
// For a periodic job, so that memory freed just before a quiet spell goes back
// too: once work has been idle for kRZKeepWarmMilliseconds (no RunningWork alive
// and none ended since), gives back the blocks kept by ReturnHugePages, and what
// GiveBackFreedMemory was told of since the last give-back, kept reserve
// included, when it adds up to kRZGiveBackPendingBytes. Until then the next check
// would fault the memory in again. Cheap when little is pending; gives back no
// C-library memory after KeepFreedMemory.
void GiveBackPendingMemory() noexcept;

// Marks a large piece of work (a check) as under way for its lifetime, so that
// the memory it is about to reuse stays warm (see TakeHugePages and
// GiveBackPendingMemory). Any thread; several may be alive at once.
class RunningWork {
  public:
    RunningWork() noexcept;
    ~RunningWork();
    RunningWork(const RunningWork&) = delete;
    RunningWork& operator=(const RunningWork&) = delete;
};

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
