#include "grammar/css_checker.h"

#include <algorithm>

#include "core/text.h"

namespace zorbel {

namespace {

constexpr std::string_view kPropertyClass = "lyraxAttributePropertyStyle";
constexpr std::string_view kValueClass = "lyraxAttributeValueStyle";
constexpr std::string_view kAttributeValueClass = "lyraxAttributeValue";

}  // namespace

CSSChecker::CSSChecker(const std::string& text_, RZAnnotatedDocumentWriter& writer_)
    : text(text_),
      writer(writer_),
      errorClass(writer_.ClassId(kErrorTokenClass)),
      propertyClass(writer_.ClassId(kPropertyClass)),
      valueClass(writer_.ClassId(kValueClass)),
      attributeValueClass(writer_.ClassId(kAttributeValueClass)) {}

void CSSChecker::PropertyName(RZDTDParsedElement& node, std::string_view t) {
    // Names and values are judged without surrounding blanks (only blanks: a tab or
    // line end is part of what the catalogue judges).
    std::string_view name = TrimBlanks(t);
    if (catalog.IsProperty(name))
        Token(propertyClass, t);
    else
        Token(errorClass, t, Fail(node, name));
}

// Values are tested as one string: " a, b" for a, b, each value's own blanks (a
// quoted family name) kept inside it as %20.
void CSSChecker::ValueSet(const RZDTDParsedElement& set, std::optional<std::string_view> property) {
    values.clear();
    for (const auto& child : set.children) {
        const std::string_view childName = child->name;
        if (childName == "value") {
            values += ' ';
            values += RZSpacesToPercent20(child->CopyText(text));
        } else if (childName == "valueor") {
            values += ',';
        }
    }
    if (!property) {
        writer.SetLineError(LineOf(set.posstart), kRZCSSNotWellAssignedText);
        writer.cssValueValid = false;
        return;
    }
    std::string_view name = TrimBlanks(*property);
    writer.cssValueValid = catalog.CheckProperty(name, values);
    if (!writer.cssValueValid)
        writer.SetLineError(LineOf(set.posstart),
                            catalog.ErrorText(name, std::string(kRZCSSNotWellAssignedText)));
}

void CSSChecker::Value(RZDTDParsedElement& node, std::string_view t) {
    if (writer.cssValueValid) {
        Token(valueClass, t);
    } else {
        node.SetError(kRZCSSNotWellAssignedText);
        Token(errorClass, t, node.error());
    }
}

// t runs from the equals sign to the closing quote: the equals sign, the blanks
// HTML allows around it and the quotes before the declarations are written as the
// attribute's value. Only the closing quote of the outer pair is cut at the end, so
// a declaration may end in a quoted value of its own (font-family:'A B').
bool CSSChecker::StyleAttribute(RZDTDParsedElement& node, std::string_view t) {
    const std::size_t s = t.find_first_not_of("=\"' \t\r\n");
    const std::size_t open = t.find_first_of("\"'");
    std::size_t c = t.size() - 1;
    if (open < s && !t.empty() && t.back() == t[open]) --c;
    if (s == std::string_view::npos || s > c) {
        Token(attributeValueClass, t);
        return true;
    }
    Token(attributeValueClass, t.substr(0, s));
    bool passed = true;
    std::string_view inner = t.substr(s, c - s + 1);
    std::size_t pos = 0;
    for (;;) {
        std::size_t semi = inner.find(';', pos);
        std::string_view piece =
            inner.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
        // Like RZSplit: a final empty piece is no declaration.
        if (semi == std::string_view::npos && piece.empty()) break;
        bool failed = false;
        std::size_t q = piece.find(':');
        if (TrimBlanks(piece).empty()) {
            Token(propertyClass, piece);
        } else if (q != std::string_view::npos &&
                   catalog.CheckProperty(TrimBlanks(piece.substr(0, q)),
                                         QuotedWordsJoined(piece.substr(q + 1)))) {
            Token(propertyClass, piece.substr(0, q + 1));
            Token(valueClass, piece.substr(q + 1));
        } else {
            std::string_view name =
                TrimBlanks(q == std::string_view::npos ? piece : piece.substr(0, q));
            Token(errorClass, piece, Fail(node, name));
            passed = false;
            failed = true;
        }
        if (semi == std::string_view::npos) break;
        Token(failed ? errorClass : propertyClass, ";");
        pos = semi + 1;
    }
    Token(attributeValueClass, t.substr(c + 1));
    return passed;
}

std::string_view CSSChecker::Fail(RZDTDParsedElement& node, std::string_view name) {
    node.SetError(catalog.ErrorText(name, std::string(kRZCSSNotWellAssignedText)));
    writer.SetLineError(LineOf(node.posstart), node.error());
    return node.error();
}

// 1 plus the line feeds before the offset. Checks come in document order, so the
// feeds are counted onwards from the last offset asked, each byte once; an offset
// behind it (not met in practice) builds the whole index once.
std::int64_t CSSChecker::LineOf(std::uint64_t offset) {
    const std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(offset, text.size()));
    if (at >= lineCursor && !lines) {
        feedsBeforeCursor += std::count(text.data() + lineCursor, text.data() + at, '\n');
        lineCursor = at;
        return 1 + feedsBeforeCursor;
    }
    if (!lines) lines.emplace(text);
    return lines->LineOf(offset);
}

// A declaration's value as the catalogue takes it: a quoted string with blanks
// ('A B') stays one word, its blanks written "%20", as a style sheet's values are
// given to it.
std::string_view CSSChecker::QuotedWordsJoined(std::string_view value) {
    if (value.find_first_of("\"'") == std::string_view::npos) return value;
    styleValue.clear();
    char quote = 0;
    for (char ch : value) {
        if (quote && ch == ' ') {
            styleValue += "%20";
            continue;
        }
        if (ch == quote)
            quote = 0;
        else if (!quote && (ch == '"' || ch == '\''))
            quote = ch;
        styleValue += ch;
    }
    return styleValue;
}

}  // namespace zorbel
