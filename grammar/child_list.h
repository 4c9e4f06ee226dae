// zorbel::ChildList: the children of a parse node, which the node owns, in document
// order. One word in the node: most nodes are leaves and hold no storage at all, a
// node with one child (a common case: whitespace containers) holds it in that word,
// and a larger parent holds one block with its count, its capacity and the
// children. It reads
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

namespace zorbel {

// One entry of a child list: the child, owned by the list.
class ChildRef {
  public:
    ChildRef(const ChildRef&) = default;
    ChildRef& operator=(const ChildRef&) = delete;

    RZDTDParsedElement* get() const noexcept {
        return reinterpret_cast<RZDTDParsedElement*>(bits & ~kOnlyChild);
    }
    RZDTDParsedElement* operator->() const noexcept { return get(); }
    RZDTDParsedElement& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }

  private:
    friend class ChildList;
    // Marks the list word that holds a list's only child itself.
    static constexpr std::uintptr_t kOnlyChild = 1;
    explicit ChildRef(std::uintptr_t bits_) noexcept : bits(bits_) {}
    std::uintptr_t bits;
};

class ChildList {
  public:
    using value_type = ChildRef;
    using size_type = std::size_t;
    using const_iterator = const ChildRef*;
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using reverse_iterator = const_reverse_iterator;

    ChildList() noexcept = default;
    ChildList(const ChildList&) = delete;
    ChildList& operator=(const ChildList&) = delete;
    // Deletes the children left in the list (a node's destructor leaves none).
    ~ChildList() {
        if (word.bits) clear();
    }

    std::size_t size() const noexcept {
        return (word.bits & ChildRef::kOnlyChild) ? 1 : word.bits ? Held()->size : 0;
    }
    bool empty() const noexcept { return size() == 0; }
    const ChildRef& operator[](std::size_t i) const noexcept { return Items()[i]; }
    const ChildRef& front() const noexcept { return Items()[0]; }
    const ChildRef& back() const noexcept { return Items()[size() - 1]; }
    const_iterator begin() const noexcept { return Items(); }
    const_iterator end() const noexcept { return Items() + size(); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

    // Appends the child, which the list then owns. If growing fails the child stays
    // with the caller's unique_ptr.
    void push_back(std::unique_ptr<RZDTDParsedElement> child);
    // Deletes every child.
    void clear() noexcept;

    // Asks for the list's block ahead of a walk that will read it.
    void Prefetch() const noexcept {
        if (word.bits && !(word.bits & ChildRef::kOnlyChild)) __builtin_prefetch(Held());
    }

    // Empties the list without deleting anything: appends each child to out (which
    // then owns them) and frees the block. For destroying trees without recursion.
    template <class Stack>
    void MoveTo(Stack& out) {
        if (!word.bits) return;
        for (const ChildRef& child : *this) out.push_back(child.get());
        Forget();
    }

  private:
    struct Block {
        std::uint32_t size;
        std::uint32_t capacity;
    };
    static_assert(sizeof(Block) % alignof(ChildRef) == 0);

    Block* Held() const noexcept { return reinterpret_cast<Block*>(word.bits); }
    const ChildRef* Items() const noexcept {
        if (word.bits & ChildRef::kOnlyChild) return &word;
        return word.bits ? reinterpret_cast<const ChildRef*>(Held() + 1) : nullptr;
    }
    void Grow();
    // Empties the list without touching the children.
    void Forget() noexcept;

    // Empty (0), the only child (marked kOnlyChild), or the Block.
    ChildRef word{0};
};

}  // namespace zorbel
