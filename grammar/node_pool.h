// RZDTDNodePool: the memory of parse nodes. A parse makes and frees nodes by the
// hundred thousand, many of them tried and dropped at once; taking them one by one
// from the C library costs more than the parse itself, and memory handed back to
// the system between two parses has to be faulted in again by the next. The pool
// hands out slots of one fixed size from blocks it keeps for the life of the
// process, so the nodes of one parse reuse those of the last.
//
// The builder, the renderer and the destructor walk a tree in document order, which
// is the order its nodes were made; they run as fast as memory lets them only when
// that order is also the order of the nodes' addresses. So a thread hands out its
// free slots in address order: each block keeps a bitmap of its free slots, and the
// thread sweeps its blocks from low to high addresses, taking a word of free slots
// at a time, wrapping round at the end. A slot freed behind the sweep waits for the
// next round, unless it is in the word being handed out (a node tried and dropped
// is taken again by the next). A list of freed slots would instead hand them out in
// the order they were freed, scattering the next tree across the last one's memory.
//
// A block belongs to the thread that made it; a slot freed by another thread is
// marked in a second, atomic bitmap that the owner reads as its sweep passes. The
// blocks of a thread that ends go to a shared list, from which a thread takes one
// before it makes a new block. Blocks are never returned: a thread adds a block
// only when a whole round of its sweep found less than an eighth of its slots free,
// so it holds at most about its own peak of live nodes, plus an eighth, plus one
// block. A block is one huge page (2 MiB) where the system offers them, so a parse
// that needs fresh memory takes one page fault per block, not one per few dozen
// nodes.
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
    // Bytes of a block; its first bytes hold the two bitmaps, the rest are slots.
    static constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
    // Bytes of a block's head (owner, links, bitmaps), a whole number of cache lines.
    static constexpr std::size_t kHeadBytes = 5504;
    static constexpr std::size_t kSlotsPerBlock = (kBlockBytes - kHeadBytes) / kSlotSize;
    // A thread adds a block when a round of its sweep took fewer than
    // 1/kRoundShare of its slots.
    static constexpr std::size_t kRoundShare = 8;
};
