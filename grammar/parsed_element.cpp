#include "grammar/parsed_element.h"

#include <algorithm>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/console.h"
#include "grammar/dtd.h"
#include "grammar/node_pool.h"

static_assert(sizeof(RZDTDParsedElement) <= zorbel::NodePool::kSlotSize);
static_assert(alignof(RZDTDParsedElement) <= zorbel::NodePool::kSlotAlign);

void* RZDTDParsedElement::operator new(std::size_t size) {
    return zorbel::NodePool::Allocate(size);
}

void RZDTDParsedElement::operator delete(void* node) noexcept { zorbel::NodePool::Release(node); }

namespace {

// The nodes waiting to be freed, kept without memory of their own: a destructor
// must not allocate (the memory may be exhausted, and that is when trees go). The
// latest kLocal wait in an array on the stack, where the walk can read ahead;
// the rest are linked through their parent pointers, which nothing reads again.
class DoomedNodes {
  public:
    void push_back(RZDTDParsedElement* node) noexcept {
        if (count < kLocal) {
            local[count++] = node;
        } else {
            node->parent = spilled;
            spilled = node;
        }
    }
    bool empty() const noexcept { return count == 0 && spilled == nullptr; }
    RZDTDParsedElement* Pop() noexcept {
        if (count > 0) return local[--count];
        RZDTDParsedElement* node = spilled;
        spilled = node->parent;
        return node;
    }
    // A whole tree has long left the cache: ask now for the node whose turn comes a
    // few steps later, and a little later for its children's block, so the
    // fetches overlap instead of queueing.
    void Prefetch() const noexcept {
        constexpr std::size_t kAhead = 8;
        constexpr std::size_t kBlockAhead = 4;
        if (count > kAhead) {
            const char* later = reinterpret_cast<const char*>(local[count - kAhead]);
            __builtin_prefetch(later);
            __builtin_prefetch(later + 64);
        }
        if (count > kBlockAhead) local[count - kBlockAhead]->children.Prefetch();
    }

  private:
    static constexpr std::size_t kLocal = 512;
    RZDTDParsedElement* local[kLocal];
    std::size_t count = 0;
    RZDTDParsedElement* spilled = nullptr;
};

}  // namespace

RZDTDParsedElement::~RZDTDParsedElement() {
    // Take every descendant out of its parent before it dies, so no destructor
    // below this one ever finds children of its own.
    if (children.empty()) return;
    DoomedNodes pending;
    children.MoveTo(pending);
    while (!pending.empty()) {
        pending.Prefetch();
        RZDTDParsedElement* node = pending.Pop();
        node->children.MoveTo(pending);
        delete node;
    }
}

std::string_view RZDTDParsedElement::TextOf(const std::string& text) const {
    std::uint64_t end = std::min<std::uint64_t>(posend, text.size());
    if (posstart >= end) return {};
    return std::string_view(text).substr(posstart, end - posstart);
}

namespace {

const char* const kDashes = "-----------------------------------";

std::string Cut(const std::string& text, std::uint64_t from, std::uint64_t to) {
    std::uint64_t end = std::min<std::uint64_t>(to, text.size());
    return from < end ? text.substr(from, end - from) : std::string();
}

// The dump of the node and every node below it; `shown` gives a node's texts as
// they go out.
template <class Shown>
void DumpNodes(const RZDTDParsedElement& root, const std::string& text, std::ostream& out,
               Shown shown) {
    zorbel::VisitPreOrder(root, [&](const RZDTDParsedElement& node) {
        out << static_cast<const void*>(&node) << "  ";
        if (node.parent) {
            out << static_cast<const void*>(node.parent) << " (" << node.parent->posstart << ","
                << node.parent->posend << ")";
        } else {
            const void* none = nullptr;
            out << none << " (" << none << "," << none << ")";
        }
        out << kDashes << (node.grammar ? node.grammar->name : std::string()) << ":" << node.name
            << ": current: " << node.current << '\n';
        out << "posstart: " << node.posstart << '\n';
        out << "posend: " << node.posend << '\n';
        out << "level: " << node.level << ", " << node.openMark << '\n';
        if (node.posstart > text.size()) {
            out << "PROBLEM with writing substring: " << node.posstart << ", "
                << (static_cast<std::int64_t>(node.posend) -
                    static_cast<std::int64_t>(node.posstart))
                << " and a string with length: " << text.size() << '\n';
        } else {
            out << shown(node.TextOf(text)) << '\n';
        }
        out << shown(node.NameText(text)) << '\n';
        out << kDashes;
    });
}

}  // namespace

std::string RZDTDParsedElement::NameText(const std::string& text) const {
    const std::string grammarName = grammar ? grammar->name : std::string();
    if (!grammar || (grammarName != "XML" && grammarName != "HTML" && grammarName != "JavaScript" &&
                     grammarName != "CSS")) {
        zorbel::PrintError("warning: unknown DTD\n");
        return CopyText(text);
    }
    if (name != "Element") return CopyText(text);
    if (openMark > 0) return Cut(text, posstart + 1, posend);
    if (posend < posstart + 3) return std::string();
    return Cut(text, posstart + 2, posend - 1);
}

void RZDTDParsedElement::Dump(const std::string& text, std::ostream& out) const {
    DumpNodes(*this, text, out, [](std::string_view nodeText) { return nodeText; });
}

// On the terminal the document's texts are text from outside.
void RZDTDParsedElement::Dump(const std::string& text) const {
    std::ostringstream out;
    DumpNodes(*this, text, out,
              [](std::string_view nodeText) { return zorbel::EscapeControlBytes(nodeText); });
    zorbel::Print(out.str());
}

void RZDTDParsedElement::ReOutput(const std::string& text, std::ostream& out) const {
    zorbel::VisitPreOrder(*this, [&](const RZDTDParsedElement& node) { out << node.TextOf(text); });
}

void RZDTDParsedElement::ReOutput(const std::string& text) const {
    std::ostringstream out;
    ReOutput(text, out);
    zorbel::Print(zorbel::EscapeControlBytes(out.str()));
}
