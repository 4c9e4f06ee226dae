// Free functions on byte strings shared by the parsers, the validators, the HTTP
// layer and the storage. All take their arguments by value and return new values.
#pragma once

#include <cstdint>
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
// Same count for callers that keep one text and ask many times: line feed offsets
// are collected once, each lookup is a binary search.
class RZLineIndex {
  public:
    explicit RZLineIndex(const std::string& text);
    std::int64_t LineOf(std::uint64_t offset) const;

  private:
    std::vector<std::uint64_t> lineFeeds;
};
std::string RZStripComments(std::string text);
std::string RZStripImportant(std::string text);
std::string RZEscapeJavaScript(std::string text);
// Only "<" and ">" are replaced; "&" and quotes stay.
std::string RZEscapeHTML(std::string text);
// The same escape appended to out, for callers that gather many texts in one buffer.
void RZAppendEscapedHTML(std::string& out, std::string_view text);
std::string RZSpacesToPercent20(std::string text);
std::string RZQuote(std::string text);
std::string RZElementOrEmpty(std::vector<std::string> texts, std::uint64_t index);
// Local time in the asctime form, without its line feed.
std::string RZNowText();
