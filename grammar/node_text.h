// zorbel::NodeText: a text of a parse node (its production's name, its tag and
// marker, its error and warning) in one word. A parse makes millions of nodes
// whose texts are mostly empty or one of a few names; a std::string each would make
// the node several times larger. The word is null (empty), or the address of a
// string that the text either owns (a copy of its own, freed with it) or refers to:
//  - a lasting name (zorbel::NodeText::Lasting): every production's name, the tag
//    names of the HTML tag table, their end tags ("/" + name) and "Error", kept in
//    a process-wide table that is never emptied, so a node's name stays readable
//    after the grammars that named it are gone. Any text equal to a lasting name
//    refers to it instead of being copied.
// So assigning any string, a temporary included, never leaves a dangling text. It
// reads like a const std::string: it converts to one without copying, compares
// with strings, string views and literals, is streamed and concatenated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace zorbel {

class NodeText {
  public:
    NodeText() noexcept = default;
    NodeText(const char* text) : NodeText(std::string_view(text)) {}
    NodeText(std::string_view text);
    NodeText(const std::string& text) : NodeText(std::string_view(text)) {}
    NodeText(std::string&& text);
    NodeText(const NodeText& other);
    NodeText(NodeText&& other) noexcept : bits(other.bits) { other.bits = 0; }
    NodeText& operator=(const NodeText& other);
    NodeText& operator=(NodeText&& other) noexcept {
        if (this != &other) {
            if (bits & kOwned) Free();
            bits = other.bits;
            other.bits = 0;
        }
        return *this;
    }
    ~NodeText() {
        if (bits & kOwned) Free();
    }

    // The lasting copy of name, made on the first call for that name; never freed.
    // Finding a name already held takes no lock; adding one takes the table's lock
    // for the insertion alone.
    static const std::string& Lasting(std::string_view name);
    // Refers to a string from Lasting without copying or looking it up.
    static NodeText Borrowed(const std::string& lasting) noexcept {
        NodeText t;
        t.bits = reinterpret_cast<std::uintptr_t>(&lasting);
        return t;
    }

    // True for a lasting name (str() is then the table's own string, which never
    // goes); false for an empty text or one that owns its copy.
    bool IsLasting() const noexcept { return bits && !(bits & kOwned); }
    const std::string& str() const noexcept {
        return bits ? *reinterpret_cast<const std::string*>(bits & ~kOwned) : kEmpty;
    }
    operator const std::string&() const noexcept { return str(); }
    operator std::string_view() const noexcept { return str(); }
    std::string_view view() const noexcept { return str(); }
    bool empty() const noexcept { return str().empty(); }
    std::size_t size() const noexcept { return str().size(); }
    std::size_t length() const noexcept { return str().size(); }
    const char* data() const noexcept { return str().data(); }
    const char* c_str() const noexcept { return str().c_str(); }
    void clear() noexcept { *this = NodeText(); }

    friend bool operator==(const NodeText& a, const NodeText& b) noexcept {
        return a.bits == b.bits || a.view() == b.view();
    }
    friend bool operator==(const NodeText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const NodeText& a, const std::string& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const NodeText& a, const char* b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend bool operator<(const NodeText& a, const NodeText& b) noexcept {
        return a.view() < b.view();
    }

  private:
    // Marks the word of a text that owns its string (strings are aligned, so the
    // low bit of their address is free).
    static constexpr std::uintptr_t kOwned = 1;
    // What the empty text reads.
    static const std::string kEmpty;
    void Free() noexcept;
    // Takes a copy of its own.
    void Own(std::string&& text);

    std::uintptr_t bits = 0;
};

std::ostream& operator<<(std::ostream& out, const NodeText& text);

std::string operator+(const NodeText& a, const NodeText& b);
std::string operator+(const NodeText& a, const std::string& b);
std::string operator+(const NodeText& a, const char* b);
std::string operator+(const NodeText& a, char b);
std::string operator+(const std::string& a, const NodeText& b);
std::string operator+(std::string&& a, const NodeText& b);
std::string operator+(const char* a, const NodeText& b);
std::string operator+(char a, const NodeText& b);

}  // namespace zorbel
