#include "grammar/node_pool.h"

#include <iterator>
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

constexpr std::size_t kSlotSize = RZDTDNodePool::kSlotSize;
static_assert(kSlotSize % RZDTDNodePool::kSlotAlign == 0);
static_assert(RZDTDNodePool::kBlockBytes % RZ_HUGE_PAGE_BYTES == 0);

// A free slot that lists other free slots. `next` links the magazines of one
// chain; the first magazine of a batch on the shared list also links to the next
// batch and knows how many free slots its batch holds. A magazine itself stays
// readable; a slot listed in one is poisoned whole under AddressSanitizer, so a node
// used after it was freed is caught as it would be without the pool.
struct Magazine {
    Magazine* next;
    Magazine* nextBatch;
    std::uint32_t count;
    std::uint32_t batchSlots;
    void* slots[(kSlotSize - 3 * sizeof(void*)) / sizeof(void*)];
};
static_assert(sizeof(Magazine) <= kSlotSize);
constexpr std::size_t kPerMagazine = std::size(Magazine{}.slots);

// Free slots as a chain of magazines: the magazines and the slots they list.
struct Chain {
    Magazine* head;
    std::size_t slots;
};

void Push(Chain& chain, void* slot) {
    Magazine* m = chain.head;
    if (m && m->count < kPerMagazine) {
        m->slots[m->count++] = slot;
        RZ_POOL_POISON(slot, kSlotSize);
    } else {
        RZ_POOL_UNPOISON(slot, kSlotSize);
        auto* fresh = static_cast<Magazine*>(slot);
        fresh->next = m;
        fresh->count = 0;
        chain.head = fresh;
    }
    ++chain.slots;
}

// A slot of a chain that is not empty.
void* Pop(Chain& chain) {
    Magazine* m = chain.head;
    --chain.slots;
    if (m->count > 0) {
        void* slot = m->slots[--m->count];
        // The node is written as soon as it is handed out; fetch the next one now.
        if (m->count > 0) __builtin_prefetch(m->slots[m->count - 1], 1);
        RZ_POOL_UNPOISON(slot, kSlotSize);
        return slot;
    }
    chain.head = m->next;
    if (chain.head) __builtin_prefetch(chain.head);
    return m;
}

// What all threads share. Made once and never destroyed, so nodes freed by static
// destructors or by threads that outlive main still find it; the blocks stay
// reachable from here. The batches are linked through their first magazines, so
// giving one back never allocates.
struct Shared {
    std::mutex lock;
    Magazine* batches = nullptr;
    std::vector<void*> blocks;
};

Shared& TheShared() {
    static Shared* const shared = new Shared;
    return *shared;
}

// The free slots of this thread: the chain it takes from and gives to, and one full
// batch in reserve; and the part of its newest block that no node has used yet
// (slots are cut from it in order, so a block is touched only as far as nodes need
// it). Plain data, so it is usable at any time of the thread's life; `retired` is
// set once the thread's exit handed its slots back, after which this thread goes to
// the shared list directly.
struct Local {
    Chain free;
    Chain reserve;
    char* unused;
    char* unusedEnd;
    bool registered;
    bool retired;
};

constinit thread_local Local local{{nullptr, 0}, {nullptr, 0}, nullptr, nullptr, false, false};

// The slots of [from, to) as one chain.
Chain Linked(char* from, char* to) {
    Chain chain{nullptr, 0};
    for (char* at = from; at != to; at += kSlotSize) Push(chain, at);
    return chain;
}

void GiveBack(Chain batch) noexcept {
    if (!batch.head) return;
    Shared& shared = TheShared();
    std::lock_guard<std::mutex> guard(shared.lock);
    batch.head->batchSlots = static_cast<std::uint32_t>(batch.slots);
    batch.head->nextBatch = shared.batches;
    shared.batches = batch.head;
}

// Hands this thread's free slots to the shared list when the thread ends.
struct Retirement {
    Retirement() { local.registered = true; }
    Retirement(const Retirement&) = delete;
    Retirement& operator=(const Retirement&) = delete;
    ~Retirement() {
        GiveBack(local.free);
        GiveBack(local.reserve);
        // A block's worth of slots would overflow no batch count: a block holds far
        // fewer than 2^32.
        GiveBack(Linked(local.unused, local.unusedEnd));
        local.free = local.reserve = {nullptr, 0};
        local.unused = local.unusedEnd = nullptr;
        local.retired = true;
    }
};

void Register() {
    thread_local Retirement retirement;
    (void)retirement;
}

// The batch given back last (its slots are the likeliest still in the cache), or an
// empty chain.
Chain SharedBatch() {
    Shared& shared = TheShared();
    std::lock_guard<std::mutex> guard(shared.lock);
    Magazine* head = shared.batches;
    if (!head) return {nullptr, 0};
    shared.batches = head->nextBatch;
    return {head, head->batchSlots};
}

// A new block, poisoned whole until its slots are cut out.
char* NewBlock() {
    Shared& shared = TheShared();
    constexpr std::size_t bytes = RZDTDNodePool::kBlockBytes;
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
    if (l.free.head) return Pop(l.free);
    if (l.reserve.head) {
        l.free = l.reserve;
        l.reserve = {nullptr, 0};
        return Pop(l.free);
    }
    if (l.unused != l.unusedEnd) {
        char* slot = l.unused;
        l.unused += kSlotSize;
        RZ_POOL_UNPOISON(slot, kSlotSize);
        return slot;
    }
    if (!l.registered && !l.retired) Register();
    Chain batch = SharedBatch();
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
        void* slot = Pop(batch);
        GiveBack(batch);
        return slot;
    }
    l.free = batch;
    return Pop(l.free);
}

void RZDTDNodePool::Release(void* memory) noexcept {
    if (!memory) return;
    Local& l = local;
    if (l.retired) {
        Chain one{nullptr, 0};
        Push(one, memory);
        GiveBack(one);
        return;
    }
    if (!l.registered) Register();
    Push(l.free, memory);
    if (l.free.slots < kSlotsPerBatch) return;
    // A full batch: it becomes the reserve, and the reserve it replaces goes to the
    // shared list for other threads.
    GiveBack(l.reserve);
    l.reserve = l.free;
    l.free = {nullptr, 0};
}
