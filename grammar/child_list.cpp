#include "grammar/child_list.h"

#include <cstring>
#include <new>

#include "grammar/parsed_element.h"

namespace {

// Capacity of a first block: most parents (attributes, whitespace runs, CSS value
// sets, an element's start tag with its ">") hold a few children, and two of them
// with the counts fill the C library's smallest block.
constexpr std::uint32_t kFirstCapacity = 2;

// The capacity after `capacity`: doubled while small, then grown by half, which
// leaves less of a long list's block unused for the few more copies it costs.
// Kept even, so the block (8 bytes of counts, 8 per child) and the C library's own
// word fill its 16-byte steps exactly.
std::uint64_t Next(std::uint64_t capacity) {
    const std::uint64_t next = capacity < 8 ? 2 * capacity : capacity + capacity / 2;
    return (next + 1) & ~std::uint64_t{1};
}

}  // namespace

void zorbel::ChildList::push_back(std::unique_ptr<RZDTDParsedElement> child) {
    auto bits = reinterpret_cast<std::uintptr_t>(child.get());
    if (!word.bits) {
        word.bits = bits | zorbel::ChildRef::kOnlyChild;
    } else {
        if ((word.bits & zorbel::ChildRef::kOnlyChild) || Held()->size == Held()->capacity) Grow();
        Block* block = Held();
        new (reinterpret_cast<zorbel::ChildRef*>(block + 1) + block->size) zorbel::ChildRef(bits);
        ++block->size;
    }
    child.release();
}

void zorbel::ChildList::clear() noexcept {
    // Each child's destructor frees its own subtree without recursion.
    for (const zorbel::ChildRef& child : *this) delete child.get();
    Forget();
}

void zorbel::ChildList::Grow() {
    const bool only = word.bits & zorbel::ChildRef::kOnlyChild;
    Block* old = only ? nullptr : Held();
    const std::uint32_t size = only ? 1 : old->size;
    const std::uint64_t capacity = only ? kFirstCapacity : Next(old->capacity);
    if (capacity > UINT32_MAX) throw std::bad_alloc();
    void* memory = ::operator new(sizeof(Block) + capacity * sizeof(zorbel::ChildRef));
    auto* grown = static_cast<Block*>(memory);
    grown->size = size;
    grown->capacity = static_cast<std::uint32_t>(capacity);
    auto* items = reinterpret_cast<zorbel::ChildRef*>(grown + 1);
    if (only)
        new (items) zorbel::ChildRef(word.bits & ~zorbel::ChildRef::kOnlyChild);
    else
        std::memcpy(static_cast<void*>(items), static_cast<const void*>(old + 1),
                    size * sizeof(zorbel::ChildRef));
    ::operator delete(old);
    word.bits = reinterpret_cast<std::uintptr_t>(grown);
}

void zorbel::ChildList::Forget() noexcept {
    if (!(word.bits & zorbel::ChildRef::kOnlyChild)) ::operator delete(Held());
    word.bits = 0;
}
