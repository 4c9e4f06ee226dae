#include "grammar/node_pool.h"

#include <mutex>
#include <new>
#include <vector>

#include "core/platform/memory.h"

// g++ tells of AddressSanitizer by __SANITIZE_ADDRESS__, clang 14 only through
// __has_feature; the libFuzzer build is clang's and must see freed slots poisoned too.
#if defined(__SANITIZE_ADDRESS__)
#define RZ_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RZ_POOL_ASAN 1
#endif
#endif

#if defined(RZ_POOL_ASAN)
#include <sanitizer/asan_interface.h>
#define RZ_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define RZ_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define RZ_POOL_POISON(p, n) ((void)(p), (void)(n))
#define RZ_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr std::size_t kSlotAlign = alignof(std::max_align_t);
static_assert(RZDTDNodePool::kSlotSize % kSlotAlign == 0);
static_assert(RZDTDNodePool::kSlotsPerBlock % RZDTDNodePool::kSlotsPerBatch == 0);

// A free slot: its first word links to the next free slot of its list; the first
// slot of a batch on the shared list also links to the next batch and knows the
// length of its own. The rest of a free slot is poisoned under AddressSanitizer,
// so a node used after it was freed is caught as it would be without the pool.
struct Slot {
    Slot* next;
    Slot* nextBatch;
    std::size_t count;
};

constexpr std::size_t kLinkBytes = 32;  // Slot rounded up to the poisoning granule
static_assert(sizeof(Slot) <= kLinkBytes);

void Poison(Slot* slot) {
    RZ_POOL_POISON(reinterpret_cast<char*>(slot) + kLinkBytes,
                   RZDTDNodePool::kSlotSize - kLinkBytes);
}

void Unpoison(Slot* slot) { RZ_POOL_UNPOISON(slot, RZDTDNodePool::kSlotSize); }

struct Batch {
    Slot* head;
    std::size_t count;
};

// What all threads share. Made once and never destroyed, so nodes freed by static
// destructors or by threads that outlive main still find it; the blocks stay
// reachable from here. The batches are linked through their first slots, so
// giving one back never allocates.
struct Shared {
    std::mutex lock;
    Slot* batches = nullptr;
    std::vector<void*> blocks;
};

Shared& TheShared() {
    static Shared* const shared = new Shared;
    return *shared;
}

// The free slots of this thread, and the part of its newest block that no node has
// used yet (slots are cut from it in order, so a block is touched only as far as
// nodes need it). Plain data, so it is usable at any time of the thread's life;
// `retired` is set once the thread's exit handed its slots back, after which this
// thread goes to the shared list directly.
struct Local {
    Slot* head;
    std::size_t count;
    char* unused;
    char* unusedEnd;
    bool registered;
    bool retired;
};

constinit thread_local Local local{nullptr, 0, nullptr, nullptr, false, false};

// The slots of [from, to) as one list, in address order.
Batch Linked(char* from, char* to) {
    Slot* head = nullptr;
    std::size_t count = 0;
    for (char* at = to; at != from; ++count) {
        at -= RZDTDNodePool::kSlotSize;
        auto* slot = reinterpret_cast<Slot*>(at);
        RZ_POOL_UNPOISON(slot, sizeof(Slot));
        slot->next = head;
        head = slot;
    }
    return {head, count};
}

void GiveBack(Batch batch) noexcept {
    if (!batch.head) return;
    Shared& shared = TheShared();
    std::lock_guard<std::mutex> guard(shared.lock);
    batch.head->count = batch.count;
    batch.head->nextBatch = shared.batches;
    shared.batches = batch.head;
}

// Hands this thread's free slots to the shared list when the thread ends.
struct Retirement {
    Retirement() { local.registered = true; }
    Retirement(const Retirement&) = delete;
    Retirement& operator=(const Retirement&) = delete;
    ~Retirement() {
        GiveBack({local.head, local.count});
        GiveBack(Linked(local.unused, local.unusedEnd));
        local.head = nullptr;
        local.count = 0;
        local.unused = local.unusedEnd = nullptr;
        local.retired = true;
    }
};

void Register() {
    thread_local Retirement retirement;
    (void)retirement;
}

// A batch from the shared list, or null.
Batch SharedBatch() {
    Shared& shared = TheShared();
    std::lock_guard<std::mutex> guard(shared.lock);
    Slot* head = shared.batches;
    if (!head) return {nullptr, 0};
    shared.batches = head->nextBatch;
    return {head, head->count};
}

// A new block, poisoned whole until its slots are cut out.
char* NewBlock() {
    Shared& shared = TheShared();
    constexpr std::size_t bytes = RZDTDNodePool::kSlotSize * RZDTDNodePool::kSlotsPerBlock;
    static_assert(bytes % RZ_HUGE_PAGE_BYTES == 0);
    char* block = static_cast<char*>(::operator new(bytes, std::align_val_t(RZ_HUGE_PAGE_BYTES)));
    RZAdviseHugePages(block, bytes);
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        try {
            shared.blocks.push_back(block);
        } catch (...) {
            ::operator delete(block, std::align_val_t(RZ_HUGE_PAGE_BYTES));
            throw;
        }
    }
    RZ_POOL_POISON(block, bytes);
    return block;
}

}  // namespace

std::size_t RZDTDNodePool::BlockCount() {
    Shared& shared = TheShared();
    std::lock_guard<std::mutex> guard(shared.lock);
    return shared.blocks.size();
}

void* RZDTDNodePool::Allocate(std::size_t size) {
    if (size > kSlotSize) throw std::bad_alloc();
    Local& l = local;
    if (!l.head) {
        if (l.unused != l.unusedEnd) {
            auto* slot = reinterpret_cast<Slot*>(l.unused);
            l.unused += kSlotSize;
            RZ_POOL_UNPOISON(slot, kSlotSize);
            return slot;
        }
        if (!l.registered && !l.retired) Register();
        Batch batch = SharedBatch();
        if (!batch.head) {
            char* block = NewBlock();
            char* end = block + kSlotSize * kSlotsPerBlock;
            if (l.retired) {
                // The thread is past its exit handlers: keep one slot, share the rest.
                GiveBack(Linked(block + kSlotSize, end));
            } else {
                l.unused = block + kSlotSize;
                l.unusedEnd = end;
            }
            RZ_POOL_UNPOISON(block, kSlotSize);
            return block;
        }
        if (l.retired) {
            Slot* slot = batch.head;
            GiveBack({slot->next, batch.count - 1});
            Unpoison(slot);
            return slot;
        }
        l.head = batch.head;
        l.count = batch.count;
    }
    Slot* slot = l.head;
    l.head = slot->next;
    --l.count;
    Unpoison(slot);
    return slot;
}

void RZDTDNodePool::Release(void* memory) noexcept {
    if (!memory) return;
    auto* slot = static_cast<Slot*>(memory);
    Local& l = local;
    if (l.retired) {
        slot->next = nullptr;
        Poison(slot);
        GiveBack({slot, 1});
        return;
    }
    if (!l.registered) Register();
    slot->next = l.head;
    Poison(slot);
    l.head = slot;
    if (++l.count < 2 * kSlotsPerBatch) return;
    // Keep one batch, share the one freed first (the tail) with other threads.
    Slot* last = l.head;
    for (std::size_t i = 1; i < kSlotsPerBatch; ++i) last = last->next;
    Batch tail{last->next, l.count - kSlotsPerBatch};
    last->next = nullptr;
    l.count = kSlotsPerBatch;
    GiveBack(tail);
}
