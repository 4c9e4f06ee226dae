// RZDTDChildList: the children of a parse node, which the node owns, in document
// order. One word in the node: most nodes are leaves and hold no storage at all; a
// parent holds one block with its count, its capacity and the children. It reads
// like the vector of unique_ptr it replaces -- size, [], front, back, iteration in
// both directions, each entry with get(), -> and * -- and grows by push_back of a
// unique_ptr. It never destroys a subtree recursively: the node's destructor
// (parsed_element.h) takes the children out first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>

class RZDTDParsedElement;

// One entry of a child list: the child, owned by the list.
class RZDTDChildRef {
  public:
    RZDTDChildRef(const RZDTDChildRef&) = default;
    RZDTDChildRef& operator=(const RZDTDChildRef&) = delete;

    RZDTDParsedElement* get() const noexcept { return node; }
    RZDTDParsedElement* operator->() const noexcept { return node; }
    RZDTDParsedElement& operator*() const noexcept { return *node; }
    explicit operator bool() const noexcept { return node != nullptr; }

  private:
    friend class RZDTDChildList;
    explicit RZDTDChildRef(RZDTDParsedElement* child) noexcept : node(child) {}
    RZDTDParsedElement* node;
};

class RZDTDChildList {
  public:
    using value_type = RZDTDChildRef;
    using size_type = std::size_t;
    using const_iterator = const RZDTDChildRef*;
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using reverse_iterator = const_reverse_iterator;

    RZDTDChildList() noexcept = default;
    RZDTDChildList(const RZDTDChildList&) = delete;
    RZDTDChildList& operator=(const RZDTDChildList&) = delete;
    // Deletes the children left in the list (a node's destructor leaves none).
    ~RZDTDChildList();

    std::size_t size() const noexcept { return block ? block->size : 0; }
    bool empty() const noexcept { return size() == 0; }
    const RZDTDChildRef& operator[](std::size_t i) const noexcept { return Items()[i]; }
    const RZDTDChildRef& front() const noexcept { return Items()[0]; }
    const RZDTDChildRef& back() const noexcept { return Items()[size() - 1]; }
    const_iterator begin() const noexcept { return Items(); }
    const_iterator end() const noexcept { return Items() + size(); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

    // Appends the child, which the list then owns. If growing fails the child stays
    // with the caller's unique_ptr.
    void push_back(std::unique_ptr<RZDTDParsedElement> child);
    // Deletes every child.
    void clear() noexcept;

    // Empties the list without deleting anything: appends each child to out (which
    // then owns them) and frees the block. For destroying trees without recursion.
    template <class Stack>
    void MoveTo(Stack& out) {
        if (!block) return;
        for (const RZDTDChildRef& child : *this) {
            // Each child is read soon after (a whole tree has long left the cache);
            // asking for all of them now lets the fetches overlap.
            __builtin_prefetch(child.node);
            __builtin_prefetch(reinterpret_cast<const char*>(child.node) + 64);
            out.push_back(child.node);
        }
        FreeBlock();
    }

  private:
    struct Block {
        std::uint32_t size;
        std::uint32_t capacity;
    };
    static_assert(sizeof(Block) % alignof(RZDTDChildRef) == 0);

    RZDTDChildRef* Items() const noexcept {
        return block ? reinterpret_cast<RZDTDChildRef*>(block + 1) : nullptr;
    }
    void Grow();
    void FreeBlock() noexcept;

    Block* block = nullptr;
};
