#include "grammar/node_text.h"

#include <algorithm>
#include <array>
#include <memory>
#include <ostream>
#include <vector>

#include "model/html/tags.h"

namespace {

// The names that live as long as the program: every tag of the HTML tag table, its
// end tag, and the marker of a forbidden closing tag. Built once, never changed, so
// any thread reads it without a lock.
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

    // Length of the longest name; longer texts need not be looked up.
    std::size_t Longest() const { return longest; }

    const std::string* Find(std::string_view text) const {
        for (std::size_t i = Hash(text) & kMask;; i = (i + 1) & kMask) {
            const std::string* name = slots[i];
            if (!name) return nullptr;
            if (*name == text) return name;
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
        while (slots[i]) i = (i + 1) & kMask;
        slots[i] = name;
    }

    std::vector<std::unique_ptr<const std::string>> names;
    std::array<const std::string*, kSlots> slots{};
    std::size_t longest = 0;
};

const LastingNames& Lasting() {
    static const LastingNames* const names = new LastingNames;
    return *names;
}

// The lasting name equal to text, or null.
const std::string* LastingName(std::string_view text) {
    const LastingNames& names = Lasting();
    return text.size() <= names.Longest() ? names.Find(text) : nullptr;
}

}  // namespace

const std::string& RZDTDNodeText::Empty() noexcept {
    static const std::string* const empty = new std::string;
    return *empty;
}

RZDTDNodeText::RZDTDNodeText(std::string_view text) {
    if (text.empty()) return;
    if (const std::string* name = LastingName(text)) {
        bits = reinterpret_cast<std::uintptr_t>(name);
        return;
    }
    bits = reinterpret_cast<std::uintptr_t>(new std::string(text)) | kOwned;
}

RZDTDNodeText::RZDTDNodeText(std::string&& text) {
    if (text.empty()) return;
    if (const std::string* name = LastingName(text)) {
        bits = reinterpret_cast<std::uintptr_t>(name);
        return;
    }
    bits = reinterpret_cast<std::uintptr_t>(new std::string(std::move(text))) | kOwned;
}

RZDTDNodeText::RZDTDNodeText(const RZDTDNodeText& other) : bits(other.bits) {
    if (bits & kOwned)
        bits = reinterpret_cast<std::uintptr_t>(new std::string(other.str())) | kOwned;
}

RZDTDNodeText& RZDTDNodeText::operator=(const RZDTDNodeText& other) {
    if (this != &other) *this = RZDTDNodeText(other);
    return *this;
}

void RZDTDNodeText::Free() noexcept { delete reinterpret_cast<std::string*>(bits & ~kOwned); }

std::ostream& operator<<(std::ostream& out, const RZDTDNodeText& text) { return out << text.str(); }

std::string operator+(const RZDTDNodeText& a, const RZDTDNodeText& b) { return a.str() + b.str(); }
std::string operator+(const RZDTDNodeText& a, const std::string& b) { return a.str() + b; }
std::string operator+(const RZDTDNodeText& a, const char* b) { return a.str() + b; }
std::string operator+(const RZDTDNodeText& a, char b) { return a.str() + b; }
std::string operator+(const std::string& a, const RZDTDNodeText& b) { return a + b.str(); }
std::string operator+(std::string&& a, const RZDTDNodeText& b) { return std::move(a) + b.str(); }
std::string operator+(const char* a, const RZDTDNodeText& b) { return a + b.str(); }
std::string operator+(char a, const RZDTDNodeText& b) { return a + b.str(); }
