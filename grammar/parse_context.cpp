#include "grammar/parse_context.h"

#include <algorithm>

#include "grammar/dtd.h"

namespace {
thread_local RZDTDParseContext* innermost = nullptr;
}  // namespace

RZDTDParseContext::RZDTDParseContext(const std::string& text_) : text(text_), outer(innermost) {
    innermost = this;
}

RZDTDParseContext::~RZDTDParseContext() { innermost = outer; }

RZDTDParseContext* RZDTDParseContext::For(const std::string& text) {
    for (RZDTDParseContext* c = innermost; c; c = c->outer)
        if (&c->text == &text) return c;
    return nullptr;
}

std::int64_t RZDTDParseContext::LineOf(const std::string& text, std::uint64_t offset) {
    if (RZDTDParseContext* c = For(text)) return c->Line(offset);
    std::uint64_t end = std::min<std::uint64_t>(offset, text.size());
    return 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n');
}

std::size_t RZDTDParseContext::Find(const std::string& text, std::string_view needle,
                                    std::size_t from) {
    if (RZDTDParseContext* c = For(text)) return c->FindFrom(needle, from);
    return text.find(needle, from);
}

RZDTDElement* RZDTDParseContext::Lookup(const std::string& text, const RZDTD* grammar,
                                        std::string_view production) {
    if (RZDTDParseContext* c = For(text)) return c->LookupIn(grammar, production);
    return RZDTDLookup(grammar, production);
}

RZDTDElement* RZDTDParseContext::LookupIn(const RZDTD* grammar, std::string_view production) {
    if (!grammar || production.size() > sizeof(Looked::name))
        return RZDTDLookup(grammar, production);
    std::size_t h = reinterpret_cast<std::uintptr_t>(grammar) >> 4;
    for (char ch : production) h = h * 31 + static_cast<unsigned char>(ch);
    Looked& entry = lookups[h & (kLookups - 1)];
    if (entry.grammar == grammar && entry.size == production.size() &&
        std::memcmp(entry.name, production.data(), production.size()) == 0)
        return entry.production;
    RZDTDElement* found = grammar->Find(production);
    entry.grammar = grammar;
    entry.production = found;
    entry.size = static_cast<std::uint8_t>(production.size());
    std::memcpy(entry.name, production.data(), production.size());
    return found;
}

std::int64_t RZDTDParseContext::Line(std::uint64_t offset) {
    if (!lines) lines.emplace(text);
    return lines->LineOf(offset);
}

std::size_t RZDTDParseContext::FindFrom(std::string_view needle, std::size_t from) {
    auto memo = std::find_if(searches.begin(), searches.end(),
                             [&](const Memo& m) { return m.needle == needle; });
    if (memo != searches.end() && memo->from <= from &&
        (memo->found == std::string::npos || from <= memo->found))
        return memo->found;
    std::size_t found = text.find(needle, from);
    if (memo == searches.end())
        searches.push_back({std::string(needle), from, found});
    else {
        memo->from = from;
        memo->found = found;
    }
    return found;
}

RZDTD* RZDTDTop(const RZDTDStack& stack) { return stack.empty() ? nullptr : stack.back(); }

RZDTDElement* RZDTDLookup(const RZDTD* grammar, std::string_view production) {
    return grammar ? grammar->Find(production) : nullptr;
}

RZDTDParsedElement* RZDTDCall(const RZDTD* grammar, std::string_view production,
                              const std::string& text, RZDTDParsedElement* node,
                              RZDTDStack& stack) {
    return RZDTDCall(RZDTDParseContext::Lookup(text, grammar, production), text, node, stack);
}

RZDTDWorkNode::RZDTDWorkNode(RZDTDElement& production, RZDTDParsedElement* parent,
                             const RZDTDStack& stack, std::int32_t mode)
    : node(production.StartNode(parent, stack, mode)), ownedRoot(parent ? nullptr : node) {}

RZDTDParsedElement* RZDTDWorkNode::Keep(RZDTDParsedElement* result) {
    if (result) ownedRoot.release();
    return result;
}
