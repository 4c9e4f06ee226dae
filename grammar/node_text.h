// RZDTDNodeText: a text of a parse node (its production's name, its tag and
// marker, its error and warning) in four bytes. A parse makes millions of nodes
// whose texts are mostly empty or one of a few names; a std::string each would make
// the node several times larger, a pointer each would still take 40 of its 64 bytes.
// The text is a handle of the table of node texts (handle_table.h) that reads one
// of:
//  - empty (handle 0, no storage at all);
//  - a name that lives as long as the program: the tag names of the HTML tag table,
//    their end tags ("/" + name) and "Error" -- any text equal to one of them
//    refers to it instead of being copied;
//  - a name lent for as long as it lives (RZDTDLentName, read through Borrowed): a
//    production's own name, since productions outlive the trees they make;
//  - otherwise a copy of its own, with a handle of its own, both freed with it.
// So assigning any string, a temporary included, never leaves a dangling text. It
// reads like a const std::string: it converts to one without copying, compares
// with strings, string views and literals, is streamed and concatenated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "grammar/handle_table.h"

// The table of every node text's handle; handle 0 reads the empty string.
extern constinit RZDTDHandleTable RZDTDNodeTexts;

// A name lent to node texts for as long as this lives: RZDTDNodeText::Borrowed
// refers to it by the handle taken once here, so making a node named by its
// production costs no lookup. The string must stay at its address meanwhile.
class RZDTDLentName {
  public:
    explicit RZDTDLentName(const std::string& lasting) : registration(RZDTDNodeTexts, &lasting) {}

  private:
    friend class RZDTDNodeText;
    RZDTDHandleRegistration registration;
};

class RZDTDNodeText {
  public:
    RZDTDNodeText() noexcept = default;
    RZDTDNodeText(const char* text) : RZDTDNodeText(std::string_view(text)) {}
    RZDTDNodeText(std::string_view text);
    RZDTDNodeText(const std::string& text) : RZDTDNodeText(std::string_view(text)) {}
    RZDTDNodeText(std::string&& text);
    RZDTDNodeText(const RZDTDNodeText& other);
    RZDTDNodeText(RZDTDNodeText&& other) noexcept : bits(other.bits) { other.bits = 0; }
    RZDTDNodeText& operator=(const RZDTDNodeText& other);
    RZDTDNodeText& operator=(RZDTDNodeText&& other) noexcept {
        if (this != &other) {
            if (bits & kOwned) Free();
            bits = other.bits;
            other.bits = 0;
        }
        return *this;
    }
    ~RZDTDNodeText() {
        if (bits & kOwned) Free();
    }

    // Refers to the lent name without copying it; the lender lives as long as this
    // text or any copy of it is read.
    static RZDTDNodeText Borrowed(const RZDTDLentName& lent) noexcept {
        RZDTDNodeText t;
        t.bits = lent.registration.Handle() << 1;
        return t;
    }

    const std::string& str() const noexcept {
        return *static_cast<const std::string*>(RZDTDNodeTexts.Get(bits >> 1));
    }
    operator const std::string&() const noexcept { return str(); }
    operator std::string_view() const noexcept { return str(); }
    std::string_view view() const noexcept { return str(); }
    bool empty() const noexcept { return str().empty(); }
    std::size_t size() const noexcept { return str().size(); }
    std::size_t length() const noexcept { return str().size(); }
    const char* data() const noexcept { return str().data(); }
    const char* c_str() const noexcept { return str().c_str(); }
    void clear() noexcept { *this = RZDTDNodeText(); }

    friend bool operator==(const RZDTDNodeText& a, const RZDTDNodeText& b) noexcept {
        return a.bits == b.bits || a.view() == b.view();
    }
    friend bool operator==(const RZDTDNodeText& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const RZDTDNodeText& a, const std::string& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const RZDTDNodeText& a, const char* b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend bool operator<(const RZDTDNodeText& a, const RZDTDNodeText& b) noexcept {
        return a.view() < b.view();
    }

  private:
    static constexpr std::uint32_t kOwned = 1;
    void Free() noexcept;
    // Takes a handle for a copy of its own.
    void Own(std::string&& text);

    // The handle of the std::string read, shifted left by one; the low bit is set
    // when this text owns the string and its handle.
    std::uint32_t bits = 0;
};

std::ostream& operator<<(std::ostream& out, const RZDTDNodeText& text);

std::string operator+(const RZDTDNodeText& a, const RZDTDNodeText& b);
std::string operator+(const RZDTDNodeText& a, const std::string& b);
std::string operator+(const RZDTDNodeText& a, const char* b);
std::string operator+(const RZDTDNodeText& a, char b);
std::string operator+(const std::string& a, const RZDTDNodeText& b);
std::string operator+(std::string&& a, const RZDTDNodeText& b);
std::string operator+(const char* a, const RZDTDNodeText& b);
std::string operator+(char a, const RZDTDNodeText& b);
