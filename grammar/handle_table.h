// RZDTDHandleTable: four-byte handles for objects a parse node refers to -- its
// texts, its production, its grammar -- so that a node of the parse tree, made by
// the million, holds each in half a pointer. A table maps handles to addresses;
// handle 0 reads as the table's "nothing" (null, or the empty text). RZDTDHandle<T>
// is a handle field that reads and is assigned like the T* it stands for;
// RZDTDHandleRegistration gives an object a handle for as long as it lives.
//
// Several checks run at once, one per thread, so tables are shared. Handing out
// and giving back handles takes the table's lock; reading one takes no lock: the
// slots sit in chunks that never move once made (each twice the size of the one
// before, the first one inside the table), so a read is the chunk's address and
// the slot, two loads. A handle is only ever read by a thread that got it through
// whatever hands the object over (the lock, a thread's start, a queue), which also
// orders the slot's write before the read.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "grammar/limits.h"

class RZDTDHandleTable {
  public:
    // `nothing` is what handle 0 reads; `limit` the number of handles it may hold.
    constexpr RZDTDHandleTable(const void* nothing, std::uint32_t limit_) noexcept
        : first{nothing}, chunks{first}, limit(limit_) {}
    RZDTDHandleTable(const RZDTDHandleTable&) = delete;
    RZDTDHandleTable& operator=(const RZDTDHandleTable&) = delete;

    // The address held by a live handle (or the table's nothing for 0). The first
    // chunk, which a table fills first, is read without finding the chunk.
    const void* Get(std::uint32_t handle) const noexcept {
        if (handle < kFirstSlots) [[likely]]
            return first[handle].load(std::memory_order_acquire);
        return SlotOf(handle, std::memory_order_acquire)->load(std::memory_order_acquire);
    }

    // A handle for `address` (not null): one of the first chunk if any is free, the
    // one given back last, else a new one. Throws
    // std::length_error when the table holds its limit.
    std::uint32_t Allocate(const void* address);
    // Gives back a handle from Allocate; 0 is ignored. Nothing may read it after.
    void Release(std::uint32_t handle) noexcept;

    // Handles given out and not given back (handle 0 not counted).
    std::size_t Live() const;

  private:
    using Slot = std::atomic<const void*>;
    static constexpr int kFirstBits = 12;
    static constexpr std::uint32_t kFirstSlots = std::uint32_t{1} << kFirstBits;
    // Chunk k holds kFirstSlots << k slots; 21 of them cover every 32-bit handle.
    static constexpr int kChunks = 32 - kFirstBits + 1;

    Slot* SlotOf(std::uint32_t handle, std::memory_order order) const noexcept {
        const std::uint32_t i = handle + kFirstSlots;
        const int top = std::bit_width(i) - 1;
        return chunks[top - kFirstBits].load(order) + (i - (std::uint32_t{1} << top));
    }
    // Takes the head of a list of freed handles.
    std::uint32_t Pop(std::uint32_t& list) noexcept;

    Slot first[kFirstSlots];
    std::atomic<Slot*> chunks[kChunks];
    mutable std::mutex lock;
    // Handles [0, made) have had a slot; freed ones form lists through their slots
    // (the next one's handle, shifted and marked by the low bit), newest first: one
    // of the first chunk's handles, taken first, so that the names a table holds
    // for long (lasting names, productions) stay on the quick path of Get even after
    // a large document's texts came and went; one of the others.
    std::uint32_t made = 1;
    std::uint32_t freedFirst = 0;
    std::uint32_t freedLater = 0;
    std::uint32_t live = 0;
    const std::uint32_t limit;
};

// The tables of the node's productions and grammars; defined in dtd.cpp.
extern constinit RZDTDHandleTable RZDTDProductionHandles;
extern constinit RZDTDHandleTable RZDTDGrammarHandles;

// The handle an object registered (RZDTDHandleRegistration). Defined for the
// node's production and grammar types in dtd_element.cpp and dtd.cpp.
class RZDTD;
class RZDTDElement;
std::uint32_t RZDTDHandleOf(const RZDTD* grammar) noexcept;
std::uint32_t RZDTDHandleOf(const RZDTDElement* production) noexcept;

template <class T>
struct RZDTDHandleTraits;
template <>
struct RZDTDHandleTraits<RZDTD> {
    static const RZDTDHandleTable& Table() noexcept { return RZDTDGrammarHandles; }
};
template <>
struct RZDTDHandleTraits<RZDTDElement> {
    static const RZDTDHandleTable& Table() noexcept { return RZDTDProductionHandles; }
};

// A field naming a T by handle: null by default, assigned from a T*, and read as
// one (->, comparisons, tests of null, conversion) without a table lookup by the
// reader's code. Only objects that hold an RZDTDHandleRegistration can be named.
template <class T>
class RZDTDHandle {
  public:
    constexpr RZDTDHandle() noexcept = default;
    constexpr RZDTDHandle(std::nullptr_t) noexcept {}
    RZDTDHandle(T* object) noexcept : handle(object ? RZDTDHandleOf(object) : 0) {}
    // From a handle read off a registration, for the paths that make nodes.
    static RZDTDHandle FromHandle(std::uint32_t handle) noexcept {
        RZDTDHandle h;
        h.handle = handle;
        return h;
    }

    T* get() const noexcept {
        return static_cast<T*>(const_cast<void*>(RZDTDHandleTraits<T>::Table().Get(handle)));
    }
    operator T*() const noexcept { return get(); }
    T* operator->() const noexcept { return get(); }
    std::uint32_t Handle() const noexcept { return handle; }

  private:
    std::uint32_t handle = 0;
};

// Holds a handle of `table` for `address` from construction to destruction.
class RZDTDHandleRegistration {
  public:
    RZDTDHandleRegistration(RZDTDHandleTable& table_, const void* address)
        : table(table_), handle(table_.Allocate(address)) {}
    RZDTDHandleRegistration(const RZDTDHandleRegistration&) = delete;
    RZDTDHandleRegistration& operator=(const RZDTDHandleRegistration&) = delete;
    ~RZDTDHandleRegistration() { table.Release(handle); }

    std::uint32_t Handle() const noexcept { return handle; }

  private:
    RZDTDHandleTable& table;
    const std::uint32_t handle;
};
