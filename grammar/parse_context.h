// RZDTDParseContext: what the productions of one parse share without keeping any
// state of their own: the line index of the document (built on first use) and the
// results of forward searches, so that warnings and the "is there a '>' further on"
// questions cost the same however long the document is. A document production
// opens one on its own stack frame for the time of its loop; the productions it
// calls reach it through the text they are given. Called outside such a loop (a
// production used on its own), the same questions are answered directly.
//
// Also the small helpers every production uses: calling a sub-production by name
// and owning the root that a production called without a parent makes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "grammar/dtd_element.h"

class RZDTDParseContext {
  public:
    // Opens the context of a parse of `text` for the current thread; the text must
    // outlive it and stay unchanged. Contexts nest; the destructor closes this one.
    explicit RZDTDParseContext(const std::string& text);
    RZDTDParseContext(const RZDTDParseContext&) = delete;
    RZDTDParseContext& operator=(const RZDTDParseContext&) = delete;
    ~RZDTDParseContext();

    // The innermost open context of this thread that parses this very text, or null.
    static RZDTDParseContext* For(const std::string& text);

    // 1 plus the line feeds before the offset (offsets past the end count all).
    static std::int64_t LineOf(const std::string& text, std::uint64_t offset);
    // Offset of the first occurrence of needle at or after from, or npos.
    static std::size_t Find(const std::string& text, std::string_view needle, std::size_t from);
    // The production of that name in grammar, or null (RZDTDLookup). Within a parse
    // the answer is remembered: productions look their sub-productions up at every
    // token, and grammars do not change while a parse runs.
    static RZDTDElement* Lookup(const std::string& text, const RZDTD* grammar,
                                std::string_view production);

  private:
    // The last answer per needle: no occurrence in [from, found), and one at found
    // (npos: none at all from `from` on). A later question from anywhere in
    // [from, found] gets the same answer, so cursors that only move forward scan
    // every byte at most once per needle.
    struct Memo {
        std::string needle;
        std::size_t from;
        std::size_t found;
    };

    // One remembered lookup; names longer than the room here are not remembered.
    struct Looked {
        const RZDTD* grammar;
        RZDTDElement* production;
        std::uint8_t size;
        char name[23];
    };
    static constexpr std::size_t kLookups = 64;  // a power of two

    std::int64_t Line(std::uint64_t offset);
    std::size_t FindFrom(std::string_view needle, std::size_t from);
    RZDTDElement* LookupIn(const RZDTD* grammar, std::string_view production);

    const std::string& text;
    RZDTDParseContext* outer;
    std::optional<RZLineIndex> lines;
    std::vector<Memo> searches;
    std::array<Looked, kLookups> lookups{};
};

// The top of the grammar stack, or null when it is empty.
RZDTD* RZDTDTop(const RZDTDStack& stack);

// The production of that name in grammar, or null when there is no grammar or no
// such production. A loop that calls the same productions at every step looks them
// up once (grammars do not change during a parse) and calls them through the
// second RZDTDCall.
RZDTDElement* RZDTDLookup(const RZDTD* grammar, std::string_view production);

// Calls the production of that name in grammar with node as parent; a missing
// grammar or production counts as no match.
RZDTDParsedElement* RZDTDCall(const RZDTD* grammar, std::string_view production,
                              const std::string& text, RZDTDParsedElement* node, RZDTDStack& stack);

// Calls a production looked up before with node as parent; null counts as no match.
inline RZDTDParsedElement* RZDTDCall(RZDTDElement* production, const std::string& text,
                                     RZDTDParsedElement* node, RZDTDStack& stack) {
    return production ? production->Parse(text, node, stack) : nullptr;
}

// The node a production works under: the given parent, or a new root when it has
// none. The root is freed unless the production reports a match through Keep, after
// which the caller owns it (it reaches it through the returned node's parents).
class RZDTDWorkNode {
  public:
    RZDTDWorkNode(RZDTDElement& production, RZDTDParsedElement* parent, const RZDTDStack& stack,
                  std::int32_t mode);

    RZDTDParsedElement* get() const { return node; }
    RZDTDParsedElement* operator->() const { return node; }
    // Hands the root (if one was made) to the caller and passes the result on.
    RZDTDParsedElement* Keep(RZDTDParsedElement* result);

  private:
    RZDTDParsedElement* node;
    std::unique_ptr<RZDTDParsedElement> ownedRoot;
};
