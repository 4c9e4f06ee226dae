#include "grammar/css_checker.h"

#include <algorithm>

#include "core/text.h"

namespace zorbel {

namespace {

constexpr std::string_view kPropertyClass = "lyraxAttributePropertyStyle";
constexpr std::string_view kValueClass = "lyraxAttributeValueStyle";
constexpr std::string_view kAttributeValueClass = "lyraxAttributeValue";

}  // namespace

CSSChecker::CSSChecker(const std::string& text, RZAnnotatedDocumentWriter& writer)
    : text_(text),
      writer_(writer),
      errorClass_(writer.ClassId(kErrorTokenClass)),
      propertyClass_(writer.ClassId(kPropertyClass)),
      valueClass_(writer.ClassId(kValueClass)),
      attributeValueClass_(writer.ClassId(kAttributeValueClass)) {}

void CSSChecker::PropertyName(RZDTDParsedElement& node, std::string_view t) {
    // Names and values are judged without surrounding blanks (only blanks: a tab or
    // line end is part of what the catalogue judges).
    std::string_view name = TrimBlanks(t);
    if (catalog_.IsProperty(name))
        Token(propertyClass_, t);
    else
        Token(errorClass_, t, Fail(node, name));
}

// Values are tested as one string: " a, b" for a, b, each value's own blanks (a
// quoted family name) kept inside it as %20.
void CSSChecker::ValueSet(const RZDTDParsedElement& set, std::optional<std::string_view> property) {
    values_.clear();
    for (const auto& child : set.children) {
        const std::string_view childName = child->name;
        if (childName == "value") {
            values_ += ' ';
            values_ += RZSpacesToPercent20(child->CopyText(text_));
        } else if (childName == "valueor") {
            values_ += ',';
        }
    }
    if (!property) {
        writer_.SetLineError(LineOf(set.posstart), kRZCSSNotWellAssignedText);
        writer_.cssValueValid = false;
        return;
    }
    std::string_view name = TrimBlanks(*property);
    writer_.cssValueValid = catalog_.CheckProperty(name, values_);
    if (!writer_.cssValueValid)
        writer_.SetLineError(LineOf(set.posstart),
                             catalog_.ErrorText(name, std::string(kRZCSSNotWellAssignedText)));
}

void CSSChecker::Value(RZDTDParsedElement& node, std::string_view t) {
    if (writer_.cssValueValid) {
        Token(valueClass_, t);
    } else {
        node.SetError(kRZCSSNotWellAssignedText);
        Token(errorClass_, t, node.error());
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
        Token(attributeValueClass_, t);
        return true;
    }
    Token(attributeValueClass_, t.substr(0, s));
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
            Token(propertyClass_, piece);
        } else if (q != std::string_view::npos &&
                   catalog_.CheckProperty(TrimBlanks(piece.substr(0, q)),
                                          QuotedWordsJoined(piece.substr(q + 1)))) {
            Token(propertyClass_, piece.substr(0, q + 1));
            Token(valueClass_, piece.substr(q + 1));
        } else {
            std::string_view name =
                TrimBlanks(q == std::string_view::npos ? piece : piece.substr(0, q));
            Token(errorClass_, piece, Fail(node, name));
            passed = false;
            failed = true;
        }
        if (semi == std::string_view::npos) break;
        Token(failed ? errorClass_ : propertyClass_, ";");
        pos = semi + 1;
    }
    Token(attributeValueClass_, t.substr(c + 1));
    return passed;
}

std::string_view CSSChecker::Fail(RZDTDParsedElement& node, std::string_view name) {
    node.SetError(catalog_.ErrorText(name, std::string(kRZCSSNotWellAssignedText)));
    writer_.SetLineError(LineOf(node.posstart), node.error());
    return node.error();
}

// 1 plus the line feeds before the offset. Checks come in document order, so the
// feeds are counted onwards from the last offset asked, each byte once; an offset
// behind it (not met in practice) builds the whole index once.
std::int64_t CSSChecker::LineOf(std::uint64_t offset) {
    const std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(offset, text_.size()));
    if (at >= lineCursor_ && !lines_) {
        feedsBeforeCursor_ += std::count(text_.data() + lineCursor_, text_.data() + at, '\n');
        lineCursor_ = at;
        return 1 + feedsBeforeCursor_;
    }
    if (!lines_) lines_.emplace(text_);
    return lines_->LineOf(offset);
}

// A declaration's value as the catalogue takes it: a quoted string with blanks
// ('A B') stays one word, its blanks written "%20", as a style sheet's values are
// given to it.
std::string_view CSSChecker::QuotedWordsJoined(std::string_view value) {
    if (value.find_first_of("\"'") == std::string_view::npos) return value;
    styleValue_.clear();
    char quote = 0;
    for (char ch : value) {
        if (quote && ch == ' ') {
            styleValue_ += "%20";
            continue;
        }
        if (ch == quote)
            quote = 0;
        else if (!quote && (ch == '"' || ch == '\''))
            quote = ch;
        styleValue_ += ch;
    }
    return styleValue_;
}

}  // namespace zorbel
