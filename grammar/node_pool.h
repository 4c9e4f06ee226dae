// zorbel::NodePool: the memory of parse nodes. A parse makes and frees nodes by the
// hundred thousand, many of them tried and dropped at once; taking them one by one
// from the C library costs more than the parse itself. The pool hands out slots of
// one fixed size from blocks of its own, so nodes tried and dropped are taken again
// at once.
//
// The builder, the renderer and the destructor walk a tree in document order, which
// is the order its nodes were made; they run as fast as memory lets them only when
// that order is also the order of the nodes' addresses. So a thread hands out its
// free slots in address order: each block keeps a bitmap of its free slots, and the
// thread sweeps each of its blocks from low to high addresses, taking a word of
// free slots at a time, wrapping round at the end of its last. A slot freed behind the sweep waits
// for the next round, unless it is in the word being handed out (a node tried and dropped is taken
// again by the next). A list of freed slots would instead hand them out in the order they were
// freed, scattering the next tree across the last one's memory.
//
// A block belongs to the thread that made it; a slot freed by another thread is
// marked in a second, atomic bitmap that the owner reads as its sweep passes. The
// blocks that still hold nodes when their thread ends go to a shared list, from
// which a thread takes one before it makes a new block. A thread adds a block only when a whole
// round of its sweep found less than an eighth of its slots free, so it holds at most about its own
// peak of live nodes, plus an eighth, plus one block. A block is one huge page (2 MiB) where the
// system offers them, so a parse that needs fresh memory takes one page fault per block, not one
// per few dozen nodes.
//
// A block whose every slot is free again is given back at once, so a large
// tree's memory is free before the buffers made after it (a check's annotated
// view is several times its document) are filled. Blocks come from
// zorbel::TakeHugePages, apart from the C library's heap: freed into the heap,
// they would only serve a later buffer that fits between what still lives there,
// and the heap would grow from check to check as their places shift. While checks
// run, a block given back stays warm there for the next block of any thread;
// otherwise it is unmapped. Each block counts its live slots; the
// owner sees the count reach zero as it frees the last one, which costs a
// decrement per free and no search. Freeing a tree in the order it was made
// empties its blocks one after the other, each given back at once. The block being
// swept stays, as does one empty spare per thread, so a thread whose live nodes
// hover at a block's edge does not map and unmap a block per round. One empty
// block of an ending thread is kept for the whole process, taken before a new one
// is mapped, so a check on a thread that starts afresh (a server's workers end
// when idle) does not map a block and unmap it again as the thread ends; one
// block, kept only between threads, it holds back no large tree's memory and adds
// nothing to a running check's. A block emptied by other threads' frees waits for
// its owner: its sweep fills it again, or the owner's end gives it up.
#pragma once

#include <cstddef>

namespace zorbel {

// The smallest whole number of cache lines that holds `fixedBytes` and two bits
// for each slot of `slotBytes` that the rest of the block holds.
constexpr std::size_t NodePoolHeadBytes(std::size_t blockBytes, std::size_t slotBytes,
                                        std::size_t fixedBytes) {
    std::size_t head = 64;
    while (head < fixedBytes + 2 * 8 * (((blockBytes - head) / slotBytes + 63) / 64)) head += 64;
    return head;
}

class NodePool {
  public:
    // One slot of `size` bytes (at most kSlotSize), aligned to kSlotAlign.
    static void* Allocate(std::size_t size);
    // Gives back a slot from Allocate; null is ignored.
    static void Release(void* slot) noexcept;

    // Blocks all threads hold now (given back ones, and the one kept for the next
    // thread, not counted).
    static std::size_t BlockCount();
    // Blocks taken so far by all threads, those given back included.
    static std::size_t BlocksMade();

    // Largest size a slot holds: that of a parse node.
    static constexpr std::size_t kSlotSize = 56;
    // Alignment of every slot: that of a parse node, whose members are at most
    // pointers and 64-bit integers.
    static constexpr std::size_t kSlotAlign = 8;
    // Bytes of a block; its first bytes hold the two bitmaps, the rest are slots.
    static constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
    // Bytes of a block's head: its owner, links and counts, then a bitmap of the
    // free slots and one of the slots freed by other threads; a whole number of
    // cache lines.
    static constexpr std::size_t kHeadFixedBytes = 40;
    static constexpr std::size_t kHeadBytes =
        NodePoolHeadBytes(kBlockBytes, kSlotSize, kHeadFixedBytes);
    static constexpr std::size_t kSlotsPerBlock = (kBlockBytes - kHeadBytes) / kSlotSize;
    // A thread adds a block when a round of its sweep took fewer than
    // 1/kRoundShare of its slots.
    static constexpr std::size_t kRoundShare = 8;
};

}  // namespace zorbel
