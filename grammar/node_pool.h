// RZDTDNodePool: the memory of parse nodes. A parse makes and frees nodes by the
// hundred thousand, many of them tried and dropped at once; taking them one by one
// from the C library costs more than the parse itself, and memory handed back to
// the system between two parses has to be faulted in again by the next. The pool
// hands out slots of one fixed size from blocks it keeps for the life of the
// process, so the nodes of one parse reuse those of the last.
//
// Free slots are not linked through one another: a list that runs through a tree's
// worth of freed nodes makes every allocation wait for memory that left the cache
// long ago. Instead a few free slots serve as magazines, each holding the addresses
// of a dozen others, so handing out a slot reads a magazine that stays in the cache
// and touches the slot itself only when the node is written.
//
// Each thread keeps free slots of its own; beyond a bound it passes batches of them
// to a shared list, from which a thread with none left takes a batch before it
// makes a new block. A slot may be freed by another thread than the one that took
// it. Blocks are never returned: the pool holds at most as many slots as were ever
// live at once, plus a few batches per thread. A block is one huge page (2 MiB)
// where the system offers them, so a parse that needs fresh memory takes one page
// fault per block, not one per few dozen nodes.
#pragma once

#include <cstddef>

class RZDTDNodePool {
  public:
    // One slot of `size` bytes (at most kSlotSize), aligned to kSlotAlign.
    static void* Allocate(std::size_t size);
    // Gives back a slot from Allocate; null is ignored.
    static void Release(void* slot) noexcept;

    // Blocks made so far by all threads.
    static std::size_t BlockCount();

    // Largest size a slot holds.
    static constexpr std::size_t kSlotSize = 96;
    // Alignment of every slot: that of a parse node, whose members are at most
    // pointers and 64-bit integers.
    static constexpr std::size_t kSlotAlign = 8;
    // Bytes and slots per block, and slots per batch between a thread and the
    // shared list.
    static constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
    static constexpr std::size_t kSlotsPerBlock = kBlockBytes / kSlotSize;
    static constexpr std::size_t kSlotsPerBatch = 256;
};
