#include "grammar/child_list.h"

#include <cstring>
#include <new>

#include "grammar/parsed_element.h"

namespace {

// Capacity of a first block: most parents (attributes, whitespace runs, CSS value
// sets) hold a few children.
constexpr std::uint32_t kFirstCapacity = 4;

}  // namespace

RZDTDChildList::~RZDTDChildList() { clear(); }

void RZDTDChildList::push_back(std::unique_ptr<RZDTDParsedElement> child) {
    if (!block || block->size == block->capacity) Grow();
    new (Items() + block->size) RZDTDChildRef(child.release());
    ++block->size;
}

void RZDTDChildList::clear() noexcept {
    if (!block) return;
    // Each child's destructor frees its own subtree without recursion.
    for (const RZDTDChildRef& child : *this) delete child.node;
    FreeBlock();
}

void RZDTDChildList::Grow() {
    const std::uint32_t size = block ? block->size : 0;
    const std::uint64_t capacity = block ? 2 * std::uint64_t{block->capacity} : kFirstCapacity;
    if (capacity > UINT32_MAX) throw std::bad_alloc();
    void* memory = ::operator new(sizeof(Block) + capacity * sizeof(RZDTDChildRef));
    auto* grown = static_cast<Block*>(memory);
    grown->size = size;
    grown->capacity = static_cast<std::uint32_t>(capacity);
    if (block) {
        std::memcpy(static_cast<void*>(grown + 1), static_cast<const void*>(block + 1),
                    size * sizeof(RZDTDChildRef));
        ::operator delete(block);
    }
    block = grown;
}

void RZDTDChildList::FreeBlock() noexcept {
    ::operator delete(block);
    block = nullptr;
}
