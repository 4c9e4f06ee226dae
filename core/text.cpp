#include "core/text.h"

#include <algorithm>
#include <cstring>
#include <ctime>

std::vector<std::string> RZSplit(std::string text, std::string delimiter) {
    std::vector<std::string> pieces;
    if (delimiter.empty()) {
        if (!text.empty()) pieces.push_back(text);
        return pieces;
    }
    std::size_t pos = 0;
    for (;;) {
        std::size_t p = text.find(delimiter, pos);
        if (p == std::string::npos) {
            if (pos < text.size()) pieces.push_back(text.substr(pos));
            return pieces;
        }
        pieces.push_back(text.substr(pos, p - pos));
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
        std::string piece = text.substr(pos, p == std::string::npos ? std::string::npos : p - pos);
        std::vector<std::string> parts = RZSplit(piece, keyValueSeparator);
        if (parts.size() == 2) pairs[parts[0]] = parts[1];
        if (p == std::string::npos) break;
        pos = p + pairSeparator.size();
    }
    return pairs;
}

std::string RZTrimLeft(std::string text, std::string set) {
    std::size_t p = text.find_first_not_of(set);
    return p == std::string::npos ? std::string() : text.substr(p);
}

std::string RZTrimRight(std::string text, std::string set) {
    std::size_t p = text.find_last_not_of(set);
    return p == std::string::npos ? std::string() : text.substr(0, p + 1);
}

std::string RZTrim(std::string text, std::string set) {
    return RZTrimLeft(RZTrimRight(std::move(text), set), set);
}

std::int64_t RZLineOfOffset(std::string text, std::uint64_t offset) {
    std::uint64_t end = std::min<std::uint64_t>(offset, text.size());
    return 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n');
}

RZLineIndex::RZLineIndex(const std::string& text) {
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

std::int64_t RZLineIndex::LineOf(std::uint64_t offset) const {
    // Line feeds strictly before the offset.
    auto it = std::lower_bound(lineFeeds.begin(), lineFeeds.end(), offset);
    return 1 + (it - lineFeeds.begin());
}

std::string RZStripComments(std::string text) {
    // One pass: searching again from the place of an erasure sees exactly the text
    // after the removed comment, so copying the kept pieces gives the same result.
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t a = text.find("/*", pos);
        std::size_t rc = a == std::string::npos ? a : text.find("*/", a + 2);
        if (rc == std::string::npos) break;
        out.append(text, pos, a - pos);
        pos = rc + 2;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string RZStripImportant(std::string text) {
    static const std::string important = "!important";
    std::string out;
    std::size_t pos = 0;
    for (std::size_t p = text.find(important); p != std::string::npos;
         p = text.find(important, pos)) {
        out.append(text, pos, p - pos);
        pos = p + important.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string RZEscapeJavaScript(std::string text) {
    std::string out;
    out.reserve(text.size());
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
    std::string out;
    out.reserve(text.size());
    RZAppendEscapedHTML(out, text);
    return out;
}

void RZAppendEscapedHTML(std::string& out, std::string_view text) {
    // Runs between the two characters go out in one append each.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '<' && c != '>') continue;
        out.append(text.data() + run, i - run).append(c == '<' ? "&lt;" : "&gt;");
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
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
    localtime_r(&now, &local);
    char buffer[64];
    // asctime form: "Www Mmm dd hh:mm:ss yyyy"
    std::strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y", &local);
    return buffer;
}
