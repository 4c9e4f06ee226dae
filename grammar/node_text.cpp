#include "grammar/node_text.h"

#include <array>
#include <atomic>
#include <mutex>
#include <ostream>

#include "model/html/tags.h"

namespace {

// The lasting names. A fixed number of chains, each a list of names that only
// ever grows at its head: a reader walks a chain without a lock (the head is
// published with release after the name is complete, and names never move or go),
// a writer adds under the lock after looking once more. Nothing is ever removed,
// so the table holds every production name a process has made, the tag names and
// nothing else: texts of a document are never added, only looked up.
class LastingNames {
  public:
    LastingNames() {
        for (const zorbel::HTMLTagClass& row : zorbel::HTMLTagClasses()) {
            Add(row.tag);
            Add("/" + std::string(row.tag));
        }
        Add("Error");
    }
    LastingNames(const LastingNames&) = delete;
    LastingNames& operator=(const LastingNames&) = delete;

    // The lasting name equal to text, or null.
    const std::string* Find(std::string_view text) const {
        if (text.size() > longest.load(std::memory_order_acquire)) return nullptr;
        return FindIn(chains[Hash(text) & kMask], text);
    }

    const std::string& Add(std::string_view text) {
        std::atomic<const Name*>& chain = chains[Hash(text) & kMask];
        if (const std::string* found = FindIn(chain, text)) return *found;
        std::lock_guard<std::mutex> hold(lock);
        if (const std::string* found = FindIn(chain, text)) return *found;
        const Name* name = new Name{std::string(text), chain.load(std::memory_order_relaxed)};
        chain.store(name, std::memory_order_release);
        if (text.size() > longest.load(std::memory_order_relaxed))
            longest.store(text.size(), std::memory_order_release);
        return name->text;
    }

  private:
    struct Name {
        const std::string text;
        const Name* const next;
    };
    static constexpr std::size_t kChains = 1024;  // a power of two, well above the names
    static constexpr std::size_t kMask = kChains - 1;

    static std::size_t Hash(std::string_view text) {
        std::size_t h = 14695981039346656037ull;  // FNV-1a
        for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return h;
    }

    static const std::string* FindIn(const std::atomic<const Name*>& chain, std::string_view text) {
        for (const Name* n = chain.load(std::memory_order_acquire); n; n = n->next)
            if (n->text == text) return &n->text;
        return nullptr;
    }

    std::array<std::atomic<const Name*>, kChains> chains{};
    // Length of the longest name; longer texts need not be looked up.
    std::atomic<std::size_t> longest{0};
    std::mutex lock;
};

LastingNames& Lasting() {
    // Never destroyed: nodes may name one of them until the very end of the process.
    static LastingNames* const names = new LastingNames;
    return *names;
}

}  // namespace

const std::string zorbel::NodeText::kEmpty;

const std::string& zorbel::NodeText::Lasting(std::string_view name) {
    return ::Lasting().Add(name);
}

void zorbel::NodeText::Own(std::string&& text) {
    bits = reinterpret_cast<std::uintptr_t>(new const std::string(std::move(text))) | kOwned;
}

zorbel::NodeText::NodeText(std::string_view text) {
    if (text.empty()) return;
    if (const std::string* name = ::Lasting().Find(text)) {
        bits = reinterpret_cast<std::uintptr_t>(name);
        return;
    }
    Own(std::string(text));
}

zorbel::NodeText::NodeText(std::string&& text) {
    if (text.empty()) return;
    if (const std::string* name = ::Lasting().Find(text)) {
        bits = reinterpret_cast<std::uintptr_t>(name);
        return;
    }
    Own(std::move(text));
}

zorbel::NodeText::NodeText(const zorbel::NodeText& other) : bits(other.bits) {
    if (bits & kOwned) {
        bits = 0;
        Own(std::string(other.str()));
    }
}

zorbel::NodeText& zorbel::NodeText::operator=(const zorbel::NodeText& other) {
    if (this != &other) *this = zorbel::NodeText(other);
    return *this;
}

void zorbel::NodeText::Free() noexcept { delete &str(); }

namespace zorbel {

std::ostream& operator<<(std::ostream& out, const NodeText& text) { return out << text.str(); }

std::string operator+(const NodeText& a, const NodeText& b) { return a.str() + b.str(); }
std::string operator+(const NodeText& a, const std::string& b) { return a.str() + b; }
std::string operator+(const NodeText& a, const char* b) { return a.str() + b; }
std::string operator+(const NodeText& a, char b) { return a.str() + b; }
std::string operator+(const std::string& a, const NodeText& b) { return a + b.str(); }
std::string operator+(std::string&& a, const NodeText& b) { return std::move(a) + b.str(); }
std::string operator+(const char* a, const NodeText& b) { return a + b.str(); }
std::string operator+(char a, const NodeText& b) { return a + b.str(); }

}  // namespace zorbel
