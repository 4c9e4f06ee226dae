/*
 * Byte-string helpers for splitting, trimming, line counting, stripping comments and "!important",
 * and JavaScript, space and HTML escaping. The RZ wrappers copy their arguments and mostly forward
 * to the view-based zorbel functions. HTML escaping reads one compile-time table row per escape
 * set, built from HTMLEscapeOf, and EscapeRuns hands the unchanged runs and references to either a
 * string or a stream. LineIndex stores the line feed offsets once, so repeated lookups give the
 * same count as RZLineOfOffset without rescanning.
 */
#include "core/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <ostream>

namespace {

// Assumes the sets are numbered from 0 and that kStoredXMLAttribute is the last one; a set added
// after it must be named here instead, or lookups for it index past the table.
constexpr std::size_t kEscapeSetCount =
    static_cast<std::size_t>(zorbel::HTMLEscapeSet::kStoredXMLAttribute) + 1;

// Every reference that some set writes; index 0 stands for none.
constexpr std::string_view kReferences[] = {"",      "&lt;",  "&gt;", "&amp;", "&quot;",
                                            "&#39;", "&#13;", "&#9;", "&#10;"};

// Per set and byte, the index of the reference that HTMLEscapeOf gives: the scan
// reads one byte of a table per byte of text, and a reference's length is known.
constexpr auto kReferenceOf = [] {
    // An immediately invoked constexpr lambda fills this during compilation: one zero-initialized
    // row of 256 reference indices per set.
    std::array<std::array<std::uint8_t, 256>, kEscapeSetCount> table{};
    for (std::size_t set = 0; set < kEscapeSetCount; ++set) {
        for (std::size_t c = 0; c < 256; ++c) {
            const std::string_view reference =
                zorbel::HTMLEscapeOf(static_cast<zorbel::HTMLEscapeSet>(set), static_cast<char>(c));
            std::size_t i = 0;
            while (i < std::size(kReferences) && kReferences[i] != reference) ++i;
            // A reference missing from the list stops the build here.
            if (i == std::size(kReferences)) throw "reference missing from kReferences";
            table[set][c] = static_cast<std::uint8_t>(i);
        }
    }
    return table;
}();

// Hands the runs that stay and the references between them to append, in order;
// empty runs are left out.
template <class Append>
void EscapeRuns(std::string_view text, zorbel::HTMLEscapeSet set, Append append) {
    const std::array<std::uint8_t, 256>& referenceOf = kReferenceOf[static_cast<std::size_t>(set)];
    // run marks the first byte not yet handed on; with kMarkupBrackets, "a<b" gives "a", then
    // "&lt;", then "b" after the loop.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The unsigned char cast matches the table's index c, so a byte such as 0xE9 reads entry
        // 233, not a negative index, where char is signed.
        const std::uint8_t reference = referenceOf[static_cast<unsigned char>(text[i])];
        if (reference == 0) continue;
        if (i > run) append(std::string_view(text.data() + run, i - run));
        append(kReferences[reference]);
        run = i + 1;
    }
    if (run < text.size()) append(std::string_view(text.data() + run, text.size() - run));
}

}  // namespace

std::vector<std::string> RZSplit(std::string text, std::string delimiter) {
    std::vector<std::string> pieces;
    // An empty delimiter would match everywhere, so the whole text becomes the only piece, or
    // there is none when the text is empty.
    if (delimiter.empty()) {
        if (!text.empty()) pieces.push_back(text);
        return pieces;
    }
    std::size_t pos = 0;
    for (;;) {
        std::size_t p = text.find(delimiter, pos);
        if (p == std::string::npos) {
            // Only a non-empty remainder is kept: "a,,b," split on "," gives "a", "", "b", while
            // ",a" keeps its leading empty piece.
            if (pos < text.size()) pieces.push_back(text.substr(pos));
            return pieces;
        }
        pieces.push_back(text.substr(pos, p - pos));
        // Searching resumes behind the delimiter, so overlapping matches are not found: "aaa"
        // split on "aa" gives "" and "a".
        pos = p + delimiter.size();
    }
}

std::map<std::string, std::string> RZSplitPairs(std::string text, std::string pairSeparator,
                                                std::string keyValueSeparator) {
    std::map<std::string, std::string> pairs;
    if (pairSeparator.empty()) return pairs;
    std::size_t pos = 0;
    for (;;) {
        std::size_t p = text.find(pairSeparator, pos);
        // A separator at the very end leaves an empty last piece, which RZSplit turns into no
        // parts, so it adds nothing.
        std::string piece = text.substr(pos, p == std::string::npos ? std::string::npos : p - pos);
        std::vector<std::string> parts = RZSplit(piece, keyValueSeparator);
        // A later duplicate key overwrites an earlier one. "=b" still counts and stores an empty
        // key. An empty key/value separator leaves a single part, so nothing is stored.
        if (parts.size() == 2) pairs[parts[0]] = parts[1];
        if (p == std::string::npos) break;
        pos = p + pairSeparator.size();
    }
    return pairs;
}

std::string RZTrimLeft(std::string text, std::string set) {
    return std::string(zorbel::TrimLeft(text, set));
}

std::string RZTrimRight(std::string text, std::string set) {
    return std::string(zorbel::TrimRight(text, set));
}

std::string RZTrim(std::string text, std::string set) {
    return std::string(zorbel::Trim(text, set));
}

std::int64_t RZLineOfOffset(std::string text, std::uint64_t offset) {
    // Offsets past the end are clamped, so they count every line feed in the text.
    std::uint64_t end = std::min<std::uint64_t>(offset, text.size());
    return 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n');
}

std::string RZStripComments(std::string text) { return zorbel::StripComments(text); }

std::string RZStripImportant(std::string text) { return zorbel::StripImportant(text); }

std::string RZEscapeJavaScript(std::string text) {
    std::string out;
    out.reserve(text.size());
    // Only these eight characters are escaped; every other byte, other control bytes included, is
    // copied unchanged.
    for (char c : text) {
        switch (c) {
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string RZEscapeHTML(std::string text) {
    return zorbel::EscapeHTML(text, zorbel::HTMLEscapeSet::kMarkupBrackets);
}

std::string RZSpacesToPercent20(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

std::string RZQuote(std::string text) { return "\"" + text + "\""; }

std::string RZElementOrEmpty(std::vector<std::string> texts, std::uint64_t index) {
    return index < texts.size() ? texts[index] : std::string();
}

std::string RZNowText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // The POSIX reentrant form fills a local tm, so concurrent callers do not share the C
    // library's static result.
    localtime_r(&now, &local);
    char buffer[64];
    // asctime form: "Www Mmm dd hh:mm:ss yyyy"
    std::strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y", &local);
    // %e pads a one-digit day with a blank, as asctime does; the 24 characters fit the 64-byte
    // buffer with room to spare.
    return buffer;
}

namespace zorbel {

LineIndex::LineIndex(const std::string& text) {
    // Counted first, so the offsets are stored without the vector growing step by
    // step; both scans go a word or more at a time.
    const char* begin = text.data();
    const char* end = begin + text.size();
    lineFeeds.reserve(static_cast<std::size_t>(std::count(begin, end, '\n')));
    for (const char* at = begin;
         (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at))));
         ++at)
        lineFeeds.push_back(static_cast<std::uint64_t>(at - begin));
}

std::int64_t LineIndex::LineOf(std::uint64_t offset) const {
    // Line feeds strictly before the offset.
    auto it = std::lower_bound(lineFeeds.begin(), lineFeeds.end(), offset);
    return 1 + (it - lineFeeds.begin());
}

std::string AsciiLower(std::string_view text) {
    std::string out;
    AssignAsciiLower(out, text);
    return out;
}

std::string_view TrimLeft(std::string_view text, std::string_view set) {
    // npos means every byte is in set, which gives an empty view; an empty set trims nothing.
    std::size_t first = text.find_first_not_of(set);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view TrimRight(std::string_view text, std::string_view set) {
    std::size_t last = text.find_last_not_of(set);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view Trim(std::string_view text, std::string_view set) {
    // Trims the right side first, then the left; the result is a view into text and lives only as
    // long as text.
    return TrimLeft(TrimRight(text, set), set);
}

std::string StripComments(std::string_view text) {
    // One pass: searching again from the place of an erasure sees exactly the text
    // after the removed comment, so copying the kept pieces gives the same result.
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t open = text.find("/*", pos);
        std::size_t close = open == std::string_view::npos ? open : text.find("*/", open + 2);
        if (close == std::string_view::npos) break;
        out.append(text.substr(pos, open - pos));
        pos = close + 2;
    }
    out.append(text.substr(pos));
    return out;
}

std::string StripImportant(std::string_view text) {
    constexpr std::string_view important = "!important";
    std::string out;
    std::size_t pos = 0;
    for (std::size_t p = text.find(important); p != std::string_view::npos;
         p = text.find(important, pos)) {
        out.append(text.substr(pos, p - pos));
        // Searching resumes behind each match, so adjacent occurrences all go:
        // "a!important!importantb" gives "ab".
        pos = p + important.size();
    }
    out.append(text.substr(pos));
    return out;
}

void AppendEscapedHTML(std::string& out, std::string_view text, HTMLEscapeSet set) {
    EscapeRuns(text, set, [&out](std::string_view piece) { out.append(piece); });
}

std::string EscapeHTML(std::string_view text, HTMLEscapeSet set) {
    std::string out;
    // The input size is a lower bound on the output, since a reference is never shorter than the
    // byte it replaces.
    out.reserve(text.size());
    AppendEscapedHTML(out, text, set);
    return out;
}

void WriteEscapedHTML(std::ostream& out, std::string_view text, HTMLEscapeSet set) {
    EscapeRuns(text, set, [&out](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    });
}

}  // namespace zorbel
