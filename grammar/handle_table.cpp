/*
 * Handles are handed out and taken back under the table's lock. A freed handle's slot holds the
 * next freed handle shifted left with the low bit set, so the free lists need no memory of their
 * own. New handles are numbered from `made`, and a chunk is allocated the first time one of its
 * slots is needed.
 */
#include "grammar/handle_table.h"

#include <stdexcept>

std::uint32_t RZDTDHandleTable::Pop(std::uint32_t& list) noexcept {
    const std::uint32_t handle = list;
    // Drops the mark bit to get the next handle. A 0 ends the list, since handle 0 is never
    // released.
    list = static_cast<std::uint32_t>(
        reinterpret_cast<std::uintptr_t>(
            SlotOf(handle, std::memory_order_relaxed)->load(std::memory_order_relaxed)) >>
        1);
    return handle;
}

std::uint32_t RZDTDHandleTable::Allocate(const void* address) {
    std::lock_guard<std::mutex> hold(lock);
    std::uint32_t handle;
    if (freedFirst) {
        handle = Pop(freedFirst);
    } else if (made >= kFirstSlots && freedLater) {
        handle = Pop(freedLater);
    } else {
        if (made >= limit) throw std::length_error("too many parse node handles");
        handle = made;
        // Handle 4096 gives i = 8192 and top = 13, which is chunk 1 with 8192 slots.
        const std::uint32_t i = handle + kFirstSlots;
        const int top = std::bit_width(i) - 1;
        std::atomic<Slot*>& chunk = chunks[top - kFirstBits];
        if (!chunk.load(std::memory_order_relaxed)) {
            // Chunks are never freed: readers hold no lock, so a chunk must stay where
            // it is. A table holds at most twice the handles it once held at a time.
            chunk.store(new Slot[std::size_t{kFirstSlots} << (top - kFirstBits)](),
                        std::memory_order_release);
        }
        ++made;
    }
    SlotOf(handle, std::memory_order_relaxed)->store(address, std::memory_order_release);
    ++live;
    return handle;
}

void RZDTDHandleTable::Release(std::uint32_t handle) noexcept {
    if (!handle) return;
    std::lock_guard<std::mutex> hold(lock);
    // The list a handle joins depends only on its chunk, matching the order in which Allocate
    // takes them.
    std::uint32_t& list = handle < kFirstSlots ? freedFirst : freedLater;
    SlotOf(handle, std::memory_order_relaxed)
        ->store(reinterpret_cast<const void*>((std::uintptr_t{list} << 1) | 1),
                std::memory_order_relaxed);
    list = handle;
    --live;
}

std::size_t RZDTDHandleTable::Live() const {
    std::lock_guard<std::mutex> hold(lock);
    return live;
}
