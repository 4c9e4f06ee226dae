#include "grammar/node_pool.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include "core/platform/memory.h"

// g++ tells of AddressSanitizer by __SANITIZE_ADDRESS__, clang 14 only through
// __has_feature; the libFuzzer build is clang's and must see freed slots poisoned too.
#if defined(__SANITIZE_ADDRESS__)
#define ZORBEL_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORBEL_POOL_ASAN 1
#endif
#endif

#if defined(ZORBEL_POOL_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
// Blocks lie outside the C library's heap, so the leak checker must be told to
// look in them for the pointers that live nodes hold.
#define ZORBEL_POOL_WATCH(p, n) __lsan_register_root_region(p, n)
#define ZORBEL_POOL_UNWATCH(p, n) __lsan_unregister_root_region(p, n)
#define ZORBEL_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZORBEL_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ZORBEL_POOL_POISON(p, n) ((void)(p), (void)(n))
#define ZORBEL_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#define ZORBEL_POOL_WATCH(p, n) ((void)(p), (void)(n))
#define ZORBEL_POOL_UNWATCH(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr std::size_t kSlotSize = zorbel::NodePool::kSlotSize;
constexpr std::size_t kSlots = zorbel::NodePool::kSlotsPerBlock;
constexpr std::size_t kWords = (kSlots + 63) / 64;
static_assert(kSlotSize % zorbel::NodePool::kSlotAlign == 0);
// A slot's block is found by masking its address.
static_assert(zorbel::NodePool::kBlockBytes == kRZHugePageBytes);

struct Local;

// The head of a block. `free` marks the free slots that only the owner touches;
// `freedElsewhere` those that other threads gave back, taken over by the owner as
// its sweep passes. Bits past the last slot are never set. The head is never
// poisoned; a free slot is poisoned whole under AddressSanitizer, so a node used
// after it was freed is caught as it would be without the pool.
//
// `live` counts, for the owner alone, the slots not marked in `free`: those handed
// out, those the sweep holds in its word, and those marked in `freedElsewhere`.
// `elsewhere` counts the marks in `freedElsewhere`; another thread adds its one
// only after it marked the slot, as its last touch of the block. So when the owner
// finds `live` equal to `elsewhere` (read with acquire), no slot is live and no
// other thread is still freeing one: the block may go.
struct Block {
    // The thread that sweeps the block, or null while it waits on the shared list.
    std::atomic<Local*> owner;
    // The owner's next and previous blocks; `next` also links the shared list.
    Block* next;
    Block* prev;
    std::size_t live;
    std::atomic<std::int64_t> elsewhere;
    std::uint64_t free[kWords];
    std::atomic<std::uint64_t> freedElsewhere[kWords];

    char* Slot(std::size_t index) {
        return reinterpret_cast<char*>(this) + zorbel::NodePool::kHeadBytes + index * kSlotSize;
    }
    bool Empty() const {
        return static_cast<std::int64_t>(live) == elsewhere.load(std::memory_order_acquire);
    }
};
static_assert(sizeof(Block) <= zorbel::NodePool::kHeadBytes);
static_assert(zorbel::NodePool::kHeadBytes % 64 == 0);

Block* BlockOf(void* slot) {
    return reinterpret_cast<Block*>(reinterpret_cast<std::uintptr_t>(slot) &
                                    ~(std::uintptr_t{zorbel::NodePool::kBlockBytes} - 1));
}

std::size_t IndexOf(Block* block, void* slot) {
    return static_cast<std::size_t>(static_cast<char*>(slot) - block->Slot(0)) / kSlotSize;
}

std::size_t Count(std::uint64_t bits) {
    return static_cast<std::size_t>(__builtin_popcountll(bits));
}

// The free slots of `word` in `block`, taken out of both bitmaps; they count as
// live until the caller hands them out or marks them free again.
std::uint64_t TakeWord(Block* block, std::size_t word) {
    std::uint64_t bits = block->free[word];
    block->free[word] = 0;
    block->live += Count(bits);
    if (block->freedElsewhere[word].load(std::memory_order_relaxed) != 0) {
        const std::uint64_t elsewhere =
            block->freedElsewhere[word].exchange(0, std::memory_order_acquire);
        block->elsewhere.fetch_sub(static_cast<std::int64_t>(Count(elsewhere)),
                                   std::memory_order_relaxed);
        bits |= elsewhere;
    }
    return bits;
}

// Marks the slots of `bits` in `word` free again after TakeWord.
void PutBack(Block* block, std::size_t word, std::uint64_t bits) {
    block->free[word] |= bits;
    block->live -= Count(bits);
}

// What all threads share: the blocks of ended threads, the one empty block kept for
// the next thread that needs one, and the count of blocks. Made once and never
// destroyed, so nodes freed by static destructors or by threads that outlive main
// still find it.
struct Shared {
    std::mutex lock;
    Block* waiting = nullptr;
    std::atomic<Block*> kept{nullptr};
    std::atomic<std::size_t> blocks{0};
    std::atomic<std::size_t> made{0};
};

Shared& TheShared() {
    static Shared* const shared = new Shared;
    return *shared;
}

// A thread's sweep: its blocks (linked through `next` and `prev`, in the order it
// got them), the block and word being handed out, and the free slots of that word
// not handed out yet (`bits`, slot `base` + 64 * 0 being bit 0), and an empty block
// kept aside. Plain data, so it is usable at any time of the thread's life;
// `retired` is set once the thread's exit gave its blocks up, after which the
// thread takes its slots from the shared list under its lock.
struct Local {
    Block* first;
    Block* last;
    Block* block;
    std::size_t word;
    std::uint64_t bits;
    std::size_t blocks;
    std::size_t takenThisRound;
    Block* spare;
    bool registered;
    bool retired;
};

constinit thread_local Local local{nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, false, false};

// Makes an empty block of a block's memory: every slot free and poisoned.
Block* Clear(void* memory) {
    Block* block = new (memory) Block;
    block->owner.store(nullptr, std::memory_order_relaxed);
    block->next = block->prev = nullptr;
    block->live = 0;
    block->elsewhere.store(0, std::memory_order_relaxed);
    for (std::size_t w = 0; w < kWords; ++w) {
        block->free[w] = ~std::uint64_t{0};
        block->freedElsewhere[w].store(0, std::memory_order_relaxed);
    }
    if (kSlots % 64 != 0) block->free[kWords - 1] = (std::uint64_t{1} << (kSlots % 64)) - 1;
    return block;
}

// The kept empty block, or a new one.
Block* NewBlock() {
    constexpr std::size_t bytes = zorbel::NodePool::kBlockBytes;
    Shared& shared = TheShared();
    shared.blocks.fetch_add(1, std::memory_order_relaxed);
    if (Block* block = shared.kept.exchange(nullptr, std::memory_order_acquire)) {
        ZORBEL_POOL_WATCH(block, bytes);
        return block;
    }
    void* memory = zorbel::TakeHugePages(bytes);
    ZORBEL_POOL_WATCH(memory, bytes);
    Block* block = Clear(memory);
    ZORBEL_POOL_POISON(block->Slot(0), kSlots * kSlotSize);
    shared.made.fetch_add(1, std::memory_order_relaxed);
    return block;
}

// Unmaps a block that the leak checker no longer watches.
void Unmap(Block* block) {
    ZORBEL_POOL_UNPOISON(block->Slot(0), kSlots * kSlotSize);
    block->~Block();
    zorbel::ReturnHugePages(block, zorbel::NodePool::kBlockBytes);
}

// Hands an empty block back to the system.
void DeleteBlock(Block* block) {
    ZORBEL_POOL_UNWATCH(block, zorbel::NodePool::kBlockBytes);
    Unmap(block);
    TheShared().blocks.fetch_sub(1, std::memory_order_relaxed);
}

// Gives up an empty block of an ending thread: kept for the next thread that needs
// one when none is kept yet, else back to the system. Kept, its slots stay
// poisoned, so a node used after it was freed is caught as ever; and the leak
// checker stops looking in it (before another thread may take it and look again),
// since what its freed slots still hold points at nothing alive.
void KeepOrDeleteBlock(Block* block) {
    Shared& shared = TheShared();
    // Slots marked as freed elsewhere are free like the others.
    Block* cleared = Clear(block);
    ZORBEL_POOL_UNWATCH(cleared, zorbel::NodePool::kBlockBytes);
    shared.blocks.fetch_sub(1, std::memory_order_relaxed);
    Block* none = nullptr;
    if (!shared.kept.compare_exchange_strong(none, cleared, std::memory_order_release,
                                             std::memory_order_relaxed))
        Unmap(cleared);
}

// A block of an ended thread, or a new one.
Block* AnotherBlock() {
    Shared& shared = TheShared();
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        if (Block* block = shared.waiting) {
            shared.waiting = block->next;
            block->next = nullptr;
            return block;
        }
    }
    return NewBlock();
}

// Takes an empty block out of the thread's list: kept as its spare, or given back.
// Not the block being swept, whose word the thread may hold.
void Drop(Local& l, Block* block) {
    (block->prev ? block->prev->next : l.first) = block->next;
    (block->next ? block->next->prev : l.last) = block->prev;
    --l.blocks;
    if (l.spare) {
        DeleteBlock(block);
    } else {
        // Slots marked as freed elsewhere are free like the others.
        l.spare = Clear(block);
    }
}

// Gives this thread's blocks up when the thread ends: the empty ones as
// KeepOrDeleteBlock does, the others to the shared list.
struct Retirement {
    Retirement() { local.registered = true; }
    Retirement(const Retirement&) = delete;
    Retirement& operator=(const Retirement&) = delete;
    ~Retirement() {
        Local& l = local;
        if (l.block) PutBack(l.block, l.word, l.bits);
        l.bits = 0;
        if (l.spare) KeepOrDeleteBlock(l.spare);
        l.spare = nullptr;
        Shared& shared = TheShared();
        std::lock_guard<std::mutex> guard(shared.lock);
        for (Block* block = l.first; block;) {
            Block* next = block->next;
            if (block->Empty()) {
                KeepOrDeleteBlock(block);
            } else {
                block->owner.store(nullptr, std::memory_order_relaxed);
                block->prev = nullptr;
                block->next = shared.waiting;
                shared.waiting = block;
            }
            block = next;
        }
        l.first = l.last = l.block = nullptr;
        l.blocks = 0;
        l.retired = true;
    }
};

void Register() {
    thread_local Retirement retirement;
    (void)retirement;
}

// A slot for a thread past its exit handlers, taken from the shared list's blocks
// under its lock; the blocks stay there.
void* AllocateRetired() {
    Shared& shared = TheShared();
    std::lock_guard<std::mutex> guard(shared.lock);
    Block* block = shared.waiting;
    for (; block; block = block->next) {
        for (std::size_t w = 0; w < kWords; ++w) {
            std::uint64_t bits = TakeWord(block, w);
            if (!bits) continue;
            const unsigned bit = static_cast<unsigned>(__builtin_ctzll(bits));
            PutBack(block, w, bits & (bits - 1));
            char* slot = block->Slot(w * 64 + bit);
            ZORBEL_POOL_UNPOISON(slot, kSlotSize);
            return slot;
        }
    }
    block = NewBlock();
    block->free[0] &= ~std::uint64_t{1};
    block->live = 1;
    block->next = shared.waiting;
    shared.waiting = block;
    char* slot = block->Slot(0);
    ZORBEL_POOL_UNPOISON(slot, kSlotSize);
    return slot;
}

// Moves the sweep on until it holds free slots: through the rest of this block, the
// next blocks, and round to the first; or onto a block added at the end when the
// round that ends found too few.
void Refill(Local& l) {
    for (;;) {
        if (l.block) {
            while (++l.word < kWords) {
                l.bits = TakeWord(l.block, l.word);
                if (l.bits) {
                    l.takenThisRound += Count(l.bits);
                    return;
                }
            }
            Block* passed = l.block;
            l.block = l.block->next;
            // Emptied while the sweep was in it, or by other threads' frees.
            if (passed->Empty()) Drop(l, passed);
        }
        if (!l.block) {
            // The end of the round.
            if (l.first && l.takenThisRound * zorbel::NodePool::kRoundShare >= l.blocks * kSlots) {
                l.block = l.first;
                l.takenThisRound = 0;
            } else {
                // The round goes on through the new block, so its count is kept.
                Block* block = l.spare ? l.spare : AnotherBlock();
                l.spare = nullptr;
                block->owner.store(&l, std::memory_order_relaxed);
                block->next = nullptr;
                block->prev = l.last;
                if (l.last)
                    l.last->next = block;
                else
                    l.first = block;
                l.last = block;
                ++l.blocks;
                l.block = block;
            }
        }
        // Before the block's first word.
        l.word = static_cast<std::size_t>(-1);
    }
}

}  // namespace

std::size_t zorbel::NodePool::BlockCount() {
    return TheShared().blocks.load(std::memory_order_relaxed);
}

std::size_t zorbel::NodePool::BlocksMade() {
    return TheShared().made.load(std::memory_order_relaxed);
}

void* zorbel::NodePool::Allocate(std::size_t size) {
    if (size > kSlotSize) throw std::bad_alloc();
    Local& l = local;
    if (!l.bits) {
        if (l.retired) return AllocateRetired();
        if (!l.registered) Register();
        Refill(l);
    }
    const unsigned bit = static_cast<unsigned>(__builtin_ctzll(l.bits));
    l.bits &= l.bits - 1;
    char* slot = l.block->Slot(l.word * 64 + bit);
    ZORBEL_POOL_UNPOISON(slot, kSlotSize);
    return slot;
}

void zorbel::NodePool::Release(void* memory) noexcept {
    if (!memory) return;
    Block* block = BlockOf(memory);
    const std::size_t index = IndexOf(block, memory);
    const std::size_t word = index / 64;
    const std::uint64_t bit = std::uint64_t{1} << (index % 64);
    // Poisoned before it is marked free: once marked, another thread may take it.
    ZORBEL_POOL_POISON(memory, kSlotSize);
    Local& l = local;
    if (block->owner.load(std::memory_order_relaxed) != &l) {
        block->freedElsewhere[word].fetch_or(bit, std::memory_order_relaxed);
        // The last touch of the block: once counted, the owner may give it back.
        block->elsewhere.fetch_add(1, std::memory_order_release);
    } else if (block == l.block) {
        if (word == l.word)
            l.bits |= bit;
        else
            PutBack(block, word, bit);
    } else {
        block->free[word] |= bit;
        --block->live;
        if (block->Empty()) Drop(l, block);
    }
}
