// Free functions on byte strings shared by the parsers, the validators, the HTTP
// layer and the storage. The RZ functions take their arguments by value and return
// new values; the house helpers in zorbel read views, and the trims return views.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Pieces between the delimiters; a trailing empty piece is dropped, inner ones kept.
std::vector<std::string> RZSplit(std::string text, std::string delimiter);
// key/value pairs; a piece that does not split into exactly two parts is skipped,
// so "a=" and "a=b=c" are dropped. Nothing is decoded.
std::map<std::string, std::string> RZSplitPairs(std::string text, std::string pairSeparator,
                                                std::string keyValueSeparator);
std::string RZTrimLeft(std::string text, std::string set);
std::string RZTrimRight(std::string text, std::string set);
std::string RZTrim(std::string text, std::string set);
// 1 plus the line feeds among the first min(offset, size) bytes.
std::int64_t RZLineOfOffset(std::string text, std::uint64_t offset);
std::string RZStripComments(std::string text);
std::string RZStripImportant(std::string text);
std::string RZEscapeJavaScript(std::string text);
// Only "<" and ">" are replaced; "&" and quotes stay
// (zorbel::HTMLEscapeSet::kMarkupBrackets).
std::string RZEscapeHTML(std::string text);
std::string RZSpacesToPercent20(std::string text);
std::string RZQuote(std::string text);
std::string RZElementOrEmpty(std::vector<std::string> texts, std::uint64_t index);
// Local time in the asctime form, without its line feed.
std::string RZNowText();

namespace zorbel {

// The count of RZLineOfOffset for callers that keep one text and ask many times:
// line feed offsets are collected once, each lookup is a binary search.
class LineIndex {
  public:
    explicit LineIndex(const std::string& text);
    std::int64_t LineOf(std::uint64_t offset) const;

  private:
    std::vector<std::uint64_t> lineFeeds;
};

// ASCII helpers: they look at single bytes whatever the locale, fold only the
// letters A-Z and pass bytes above 127 unchanged.

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
std::string AsciiLower(std::string_view text);
// The same into out, whose storage is reused; inline, since the request parser
// lowers every header name with it.
inline void AssignAsciiLower(std::string& out, std::string_view text) {
    out.resize(text.size());
    char* to = out.data();
    for (char c : text) *to++ = AsciiLower(c);
}

// Views into text without the leading (trailing) bytes that are in set; empty
// when every byte is. RZTrim and its two sides are these on copies.
std::string_view TrimLeft(std::string_view text, std::string_view set);
std::string_view TrimRight(std::string_view text, std::string_view set);
std::string_view Trim(std::string_view text, std::string_view set);
// Trim with the blank (32) alone: a tab or line end stays part of the text. Inline:
// the CSS checks trim every name and value they judge.
constexpr std::string_view TrimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// 0-15 for a hexadecimal digit of either case, -1 for any other byte.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text without its comments, "/*" through the next "*/"; an unclosed comment
// and what follows it stay. The work of RZStripComments, without its copy.
std::string StripComments(std::string_view text);
// The text without every "!important" (exact case); blanks around it stay.
std::string StripImportant(std::string_view text);

// Which characters an HTML or XML escape replaces by references. What a text may
// break depends on where it goes, so every caller names the set for the place its
// output lands; a set that is too small there lets outside text open markup.
enum class HTMLEscapeSet {
    // "<" and ">" only (RZEscapeHTML): document text in the annotated view and tag
    // names in the checker's warnings. "&" and quotes go out as they are.
    kMarkupBrackets,
    // "&", "<", ">", '"' and "'": text content, or an attribute value in either
    // quote (the checker's messages, source names and client log).
    kTextOrQuotedAttribute,
    // "&", "<", ">" and '"': an attribute value in double quotes (the element
    // writer), which must end at its own closing quote.
    kDoubleQuotedAttribute,
    // kDoubleQuotedAttribute and carriage return: text in a stored XML file. A
    // reader turns a raw carriage return into a line feed (XML 1.0, section 2.11),
    // so only its reference keeps it.
    kStoredXMLText,
    // kStoredXMLText, tab and line feed: an attribute value in a stored XML file,
    // since a reader turns those into blanks (XML 1.0, section 3.3.3).
    kStoredXMLAttribute,
};

// The reference that stands for c in set, or the empty view when c stays.
constexpr std::string_view HTMLEscapeOf(HTMLEscapeSet set, char c) {
    using enum HTMLEscapeSet;
    switch (c) {
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '&':
            return set == kMarkupBrackets ? "" : "&amp;";
        case '"':
            return set == kMarkupBrackets ? "" : "&quot;";
        case '\'':
            return set == kTextOrQuotedAttribute ? "&#39;" : "";
        case '\r':
            return set == kStoredXMLText || set == kStoredXMLAttribute ? "&#13;" : "";
        case '\t':
            return set == kStoredXMLAttribute ? "&#9;" : "";
        case '\n':
            return set == kStoredXMLAttribute ? "&#10;" : "";
        default:
            return "";
    }
}

// text with every character of set replaced by its reference, appended to out.
void AppendEscapedHTML(std::string& out, std::string_view text, HTMLEscapeSet set);
std::string EscapeHTML(std::string_view text, HTMLEscapeSet set);
void WriteEscapedHTML(std::ostream& out, std::string_view text, HTMLEscapeSet set);

}  // namespace zorbel
