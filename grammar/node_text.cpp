#include "grammar/node_text.h"

#include <algorithm>
#include <array>
#include <memory>
#include <ostream>
#include <vector>

#include "grammar/limits.h"
#include "model/html/tags.h"

namespace {

constinit const std::string kEmptyText;

}  // namespace

constinit RZDTDHandleTable RZDTDNodeTexts(&kEmptyText, RZ_MAX_NODE_TEXT_HANDLES);

namespace {

// The names that live as long as the program: every tag of the HTML tag table, its
// end tag, and the marker of a forbidden closing tag, each with a handle for good.
// Built once, never changed, so any thread reads it without a lock.
class LastingNames {
  public:
    LastingNames() {
        for (const RZHTMLTagClass& row : RZHTMLTagClasses()) {
            Put(std::string(row.tag));
            Put("/" + std::string(row.tag));
        }
        Put("Error");
        for (const auto& name : names) longest = std::max(longest, name->size());
    }
    LastingNames(const LastingNames&) = delete;
    LastingNames& operator=(const LastingNames&) = delete;

    // Length of the longest name; longer texts need not be looked up.
    std::size_t Longest() const { return longest; }

    // The handle of the name equal to text, or 0.
    std::uint32_t Find(std::string_view text) const {
        for (std::size_t i = Hash(text) & kMask;; i = (i + 1) & kMask) {
            const Entry& entry = slots[i];
            if (!entry.name) return 0;
            if (*entry.name == text) return entry.handle;
        }
    }

  private:
    static constexpr std::size_t kSlots = 1024;  // a power of two, well above the names
    static constexpr std::size_t kMask = kSlots - 1;

    static std::size_t Hash(std::string_view text) {
        std::size_t h = 14695981039346656037ull;  // FNV-1a
        for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return h;
    }

    void Put(std::string text) {
        if (Find(text)) return;
        names.push_back(std::make_unique<const std::string>(std::move(text)));
        const std::string* name = names.back().get();
        std::size_t i = Hash(*name) & kMask;
        while (slots[i].name) i = (i + 1) & kMask;
        slots[i] = Entry{name, RZDTDNodeTexts.Allocate(name)};
    }

    struct Entry {
        const std::string* name = nullptr;
        std::uint32_t handle = 0;
    };
    std::vector<std::unique_ptr<const std::string>> names;
    std::array<Entry, kSlots> slots{};
    std::size_t longest = 0;
};

const LastingNames& Lasting() {
    static const LastingNames* const names = new LastingNames;
    return *names;
}

// The handle of the lasting name equal to text, or 0.
std::uint32_t LastingName(std::string_view text) {
    const LastingNames& names = Lasting();
    return text.size() <= names.Longest() ? names.Find(text) : 0;
}

}  // namespace

void RZDTDNodeText::Own(std::string&& text) {
    auto copy = std::make_unique<const std::string>(std::move(text));
    bits = (RZDTDNodeTexts.Allocate(copy.get()) << 1) | kOwned;
    copy.release();
}

RZDTDNodeText::RZDTDNodeText(std::string_view text) {
    if (text.empty()) return;
    if (std::uint32_t name = LastingName(text)) {
        bits = name << 1;
        return;
    }
    Own(std::string(text));
}

RZDTDNodeText::RZDTDNodeText(std::string&& text) {
    if (text.empty()) return;
    if (std::uint32_t name = LastingName(text)) {
        bits = name << 1;
        return;
    }
    Own(std::move(text));
}

RZDTDNodeText::RZDTDNodeText(const RZDTDNodeText& other) : bits(other.bits) {
    if (bits & kOwned) {
        bits = 0;
        Own(std::string(other.str()));
    }
}

RZDTDNodeText& RZDTDNodeText::operator=(const RZDTDNodeText& other) {
    if (this != &other) *this = RZDTDNodeText(other);
    return *this;
}

void RZDTDNodeText::Free() noexcept {
    const std::string* text = &str();
    RZDTDNodeTexts.Release(bits >> 1);
    delete text;
}

std::ostream& operator<<(std::ostream& out, const RZDTDNodeText& text) { return out << text.str(); }

std::string operator+(const RZDTDNodeText& a, const RZDTDNodeText& b) { return a.str() + b.str(); }
std::string operator+(const RZDTDNodeText& a, const std::string& b) { return a.str() + b; }
std::string operator+(const RZDTDNodeText& a, const char* b) { return a.str() + b; }
std::string operator+(const RZDTDNodeText& a, char b) { return a.str() + b; }
std::string operator+(const std::string& a, const RZDTDNodeText& b) { return a + b.str(); }
std::string operator+(std::string&& a, const RZDTDNodeText& b) { return std::move(a) + b.str(); }
std::string operator+(const char* a, const RZDTDNodeText& b) { return a + b.str(); }
std::string operator+(char a, const RZDTDNodeText& b) { return a + b.str(); }
