/*
 * Answers the productions' recurring questions (the line of an offset, the next occurrence of a
 * needle, the production of a name) through the innermost context opened on the very same string
 * object, or directly when no such context is open. Within a context, lines are counted from a
 * moving mark and searches are memoized per needle. Lookups are kept in a 64-entry table hashed by
 * grammar and name, plus one slot per ProductionName.
 */
#include "grammar/parse_context.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "grammar/dtd.h"

namespace {
// Hands out slot numbers in creation order across all threads; relaxed ordering suffices because
// only distinct values matter, and names numbered 64 or more are resolved uncached.
std::atomic<std::size_t> namesMade{0};
}  // namespace

constinit thread_local zorbel::ParseContext* zorbel::ParseContext::innermost = nullptr;

zorbel::ProductionName::ProductionName(std::string_view name_, const std::type_info* usual_)
    : name(name_), usual(usual_), slot(namesMade.fetch_add(1, std::memory_order_relaxed)) {}

// Pushes this context on the thread's chain; the destructor restores the outer one seen here, so
// contexts must close in reverse order of opening.
zorbel::ParseContext::ParseContext(const std::string& text_) : text(text_), outer(innermost) {
    innermost = this;
}

zorbel::ParseContext::~ParseContext() { innermost = outer; }

std::int64_t zorbel::ParseContext::LineOf(const std::string& text, std::uint64_t offset) {
    if (zorbel::ParseContext* c = For(text)) return c->Line(offset);
    std::uint64_t end = std::min<std::uint64_t>(offset, text.size());
    return 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n');
}

std::size_t zorbel::ParseContext::Find(const std::string& text, std::string_view needle,
                                       std::size_t from) {
    if (zorbel::ParseContext* c = For(text)) return c->FindFrom(needle, from);
    return text.find(needle, from);
}

RZDTDElement* zorbel::ParseContext::Lookup(const std::string& text, const RZDTD* grammar,
                                           std::string_view production) {
    if (zorbel::ParseContext* c = For(text)) return c->LookupIn(grammar, production);
    return zorbel::FindProduction(grammar, production);
}

zorbel::FoundProduction zorbel::ParseContext::Resolve(const RZDTD* grammar,
                                                      const zorbel::ProductionName& production) {
    zorbel::FoundProduction found;
    found.production = zorbel::FindProduction(grammar, production.name);
    // Only the exact dynamic type counts, so a subclass of the usual class is not usual; a missing
    // production or an unset class gives false.
    found.usual =
        found.production && production.usual && typeid(*found.production) == *production.usual;
    return found;
}

RZDTDElement* zorbel::ParseContext::LookupIn(const RZDTD* grammar, std::string_view production) {
    // Null grammars and names longer than the 23-byte buffer bypass the table.
    if (!grammar || production.size() > sizeof(Looked::name))
        return zorbel::FindProduction(grammar, production);
    std::size_t h = reinterpret_cast<std::uintptr_t>(grammar) >> 4;
    for (char ch : production) h = h * 31 + static_cast<unsigned char>(ch);
    // A direct-mapped table: since kLookups is a power of two, the mask picks one of 64 entries,
    // and a colliding lookup overwrites it. Zeroed entries hold a null grammar, which never
    // matches because null grammars were turned away above.
    Looked& entry = lookups[h & (kLookups - 1)];
    if (entry.grammar == grammar && entry.size == production.size() &&
        std::memcmp(entry.name, production.data(), production.size()) == 0)
        return entry.production;
    // A miss is cached even when the answer is null, so a missing production is not searched for
    // again.
    RZDTDElement* found = grammar->Find(production);
    entry.grammar = grammar;
    entry.production = found;
    entry.size = static_cast<std::uint8_t>(production.size());
    std::memcpy(entry.name, production.data(), production.size());
    return found;
}

std::uint64_t zorbel::ParseContext::LineFeeds(std::uint64_t from, std::uint64_t to) const {
    std::uint64_t feeds = 0;
    const char* p = text.data() + from;
    const char* const end = text.data() + to;
    while (
        (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
        ++feeds;
        if (++p == end) break;
    }
    return feeds;
}

std::int64_t zorbel::ParseContext::Line(std::uint64_t offset) {
    const std::uint64_t end = std::min<std::uint64_t>(offset, text.size());
    // At or past the mark, only the bytes since the mark are scanned and the mark moves there, so
    // warnings asked in text order read each byte once.
    if (end >= lineMark) {
        lineFeedsBeforeMark += LineFeeds(lineMark, end);
        lineMark = end;
        return 1 + static_cast<std::int64_t>(lineFeedsBeforeMark);
    }
    if (lineMark - end <= kLinesCountedBack)
        return 1 + static_cast<std::int64_t>(lineFeedsBeforeMark - LineFeeds(end, lineMark));
    if (!lines) lines.emplace(text);
    return lines->LineOf(offset);
}

std::size_t zorbel::ParseContext::FindFrom(std::string_view needle, std::size_t from) {
    // Needles are a few bytes long: compared here rather than by a call of memcmp.
    auto memo = std::find_if(searches.begin(), searches.end(), [&](const Memo& m) {
        if (m.needle.size() != needle.size()) return false;
        for (std::size_t i = 0; i < needle.size(); ++i)
            if (m.needle[i] != needle[i]) return false;
        return true;
    });
    // The memo answers only when from lies in [memo.from, found], where no occurrence starts. With
    // from 10 and found 50, asking from 30 gives 50; asking from 5 or from 60 searches again and
    // replaces the memo.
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

RZDTD* zorbel::TopGrammar(const RZDTDStack& stack) {
    return stack.empty() ? nullptr : stack.back();
}

RZDTDElement* zorbel::FindProduction(const RZDTD* grammar, std::string_view production) {
    return grammar ? grammar->Find(production) : nullptr;
}

RZDTDParsedElement* zorbel::CallProduction(const RZDTD* grammar, std::string_view production,
                                           const std::string& text, RZDTDParsedElement* node,
                                           RZDTDStack& stack) {
    return zorbel::CallProduction(zorbel::ParseContext::Lookup(text, grammar, production), text,
                                  node, stack);
}
