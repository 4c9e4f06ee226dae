// zorbel::ParseContext: what the productions of one parse share without keeping any
// state of their own: the line numbers of the document (counted as asked) and the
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
#include <typeinfo>
#include <vector>

#include "core/text.h"
#include "grammar/dtd_element.h"

namespace zorbel {

// The name of a production that productions ask their grammar for at every token,
// as a constant of static storage (the name must outlive every parse). Each such
// name has a slot of its own in every parse context, so asking again within a parse
// costs one comparison of the grammar. `usual` is the class the name stands for in
// the grammars of this library: a production that knows what that class matches
// may skip calling it where it cannot match, but only when the grammar holds
// exactly that class.
class ProductionName {
  public:
    explicit ProductionName(std::string_view name, const std::type_info* usual = nullptr);
    ProductionName(const ProductionName&) = delete;
    ProductionName& operator=(const ProductionName&) = delete;

    const std::string_view name;
    const std::type_info* const usual;
    // Numbered as the names are made; names beyond the slots of a context are
    // looked up as any other name.
    const std::size_t slot;
};

// A production found by an ProductionName, and whether it is of the usual class.
struct FoundProduction {
    RZDTDElement* production = nullptr;
    bool usual = false;
};

class ParseContext {
  public:
    // Opens the context of a parse of `text` for the current thread; the text must
    // outlive it and stay unchanged. Contexts nest; the destructor closes this one.
    explicit ParseContext(const std::string& text);
    ParseContext(const ParseContext&) = delete;
    ParseContext& operator=(const ParseContext&) = delete;
    ~ParseContext();

    // The innermost open context of this thread that parses this very text, or null.
    // Inline, as the named lookups below: productions ask at nearly every token.
    static ParseContext* For(const std::string& text) {
        for (ParseContext* c = innermost; c; c = c->outer)
            if (&c->text == &text) return c;
        return nullptr;
    }

    // 1 plus the line feeds before the offset (offsets past the end count all).
    static std::int64_t LineOf(const std::string& text, std::uint64_t offset);
    // Offset of the first occurrence of needle at or after from, or npos.
    static std::size_t Find(const std::string& text, std::string_view needle, std::size_t from);
    // The production of that name in grammar, or null (FindProduction). Within a parse
    // the answer is remembered: productions look their sub-productions up at every
    // token, and grammars do not change while a parse runs.
    static RZDTDElement* Lookup(const std::string& text, const RZDTD* grammar,
                                std::string_view production);
    static FoundProduction Lookup(const std::string& text, const RZDTD* grammar,
                                  const ProductionName& production) {
        ParseContext* c = For(text);
        if (!c || production.slot >= kNamedSlots || !grammar) return Resolve(grammar, production);
        Named& entry = c->named[production.slot];
        if (entry.grammar != grammar) {
            entry.grammar = grammar;
            entry.found = Resolve(grammar, production);
        }
        return entry.found;
    }

    // Slots for ProductionName per context.
    static constexpr std::size_t kNamedSlots = 64;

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

    // The answer for one ProductionName in the grammar asked last.
    struct Named {
        const RZDTD* grammar;
        FoundProduction found;
    };

    // Line feeds in [from, to) of the text.
    std::uint64_t LineFeeds(std::uint64_t from, std::uint64_t to) const;
    std::int64_t Line(std::uint64_t offset);
    std::size_t FindFrom(std::string_view needle, std::size_t from);
    RZDTDElement* LookupIn(const RZDTD* grammar, std::string_view production);
    static FoundProduction Resolve(const RZDTD* grammar, const ProductionName& production);

    static constinit thread_local ParseContext* innermost;

    const std::string& text;
    ParseContext* outer;
    // Lines are asked for by warnings, nearly always a little after or before the
    // last one: counted from a mark that follows the parse, so the text is read
    // once up to the last warning. A question far behind the mark uses the index.
    static constexpr std::uint64_t kLinesCountedBack = 1 << 16;
    std::uint64_t lineMark = 0;
    std::uint64_t lineFeedsBeforeMark = 0;
    std::optional<LineIndex> lines;
    std::vector<Memo> searches;
    std::array<Looked, kLookups> lookups{};
    std::array<Named, kNamedSlots> named{};
};

// The top of the grammar stack, or null when it is empty.
RZDTD* TopGrammar(const RZDTDStack& stack);

// The production of that name in grammar, or null when there is no grammar or no
// such production. A loop that calls the same productions at every step looks them
// up once (grammars do not change during a parse) and calls them through the
// second CallProduction.
RZDTDElement* FindProduction(const RZDTD* grammar, std::string_view production);

// Calls the production of that name in grammar with node as parent; a missing
// grammar or production counts as no match.
RZDTDParsedElement* CallProduction(const RZDTD* grammar, std::string_view production,
                                   const std::string& text, RZDTDParsedElement* node,
                                   RZDTDStack& stack);

// Calls a production looked up before with node as parent; null counts as no match.
inline RZDTDParsedElement* CallProduction(RZDTDElement* production, const std::string& text,
                                          RZDTDParsedElement* node, RZDTDStack& stack) {
    return production ? production->Parse(text, node, stack) : nullptr;
}

// Calls the production of that name in grammar, asked through the parse context (so
// within a parse it is looked up once per grammar); otherwise as the first CallProduction.
inline RZDTDParsedElement* CallProduction(const RZDTD* grammar, const ProductionName& production,
                                          const std::string& text, RZDTDParsedElement* node,
                                          RZDTDStack& stack) {
    return CallProduction(ParseContext::Lookup(text, grammar, production).production, text, node,
                          stack);
}

// The node a production works under: the given parent, or a new root when it has
// none. The root is freed unless the production reports a match through Keep, after
// which the caller owns it (it reaches it through the returned node's parents).
class WorkNode {
  public:
    // Inline: every production opens one per call, nearly always under a parent.
    WorkNode(RZDTDElement& production, RZDTDParsedElement* parent, const RZDTDStack& stack,
             std::int32_t mode)
        : node(parent ? parent : production.StartNode(nullptr, stack, mode)),
          ownedRoot(parent ? nullptr : node) {}

    RZDTDParsedElement* get() const { return node; }
    RZDTDParsedElement* operator->() const { return node; }
    // Hands the root (if one was made) to the caller and passes the result on.
    RZDTDParsedElement* Keep(RZDTDParsedElement* result) {
        if (result && ownedRoot) ownedRoot.release();
        return result;
    }

  private:
    RZDTDParsedElement* node;
    std::unique_ptr<RZDTDParsedElement> ownedRoot;
};

}  // namespace zorbel
