/*
 * Decides whether a CSS property value fits the property's grammar, a text of alternatives each
 * ended by "|". CSSGrammarParts::Split cuts that text once into a keyword set, a list of
 * value-type codes and a sequence of entry names; a property either owns its parts or borrows a
 * shared grammar and shared parts. CheckValue and CheckAgainst hand the text to CheckText, which
 * drops comments and "!important", trims blanks, then sends a single blank-separated token to
 * CheckOneToken and several to CheckSeveralTokens. Sequence items are checked against other
 * entries of the owning catalogue, each through CheckAgainst again. The property also holds its
 * current value text, which Write prints.
 */
#include "model/css/baseclass_property.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <new>
#include <system_error>

#include "core/text.h"
#include "model/css/property_catalog.h"

namespace {

using Units = std::span<const std::string_view>;

// Suffixes CheckNumber accepts after a length. Each must equal the whole remainder, case included,
// so "12px" passes while "12PX" and "12 px" fail.
constexpr std::array<std::string_view, 14> kLengthUnits = {
    "cm", "mm", "in", "pt", "pc", "em", "ex", "ch", "rem", "vw", "vh", "vmin", "vmax", "px"};
// Matched whole, so "2ms" passes as "ms" and "2s" as "s". A bare "0" matches neither, because a
// non-empty unit list never accepts an empty remainder.
constexpr std::array<std::string_view, 2> kTimeUnits = {"ms", "s"};
constexpr std::array<std::string_view, 1> kPercentUnit = {"%"};
// An empty unit list means the number must end the text.
constexpr Units kNoUnits{};

// The longest colour keyword ("lightgoldenrodyellow") has 20 letters.
constexpr std::size_t kLongestColorName = 20;

// White space as the classic locale's isspace sees it, without asking a locale.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// ASCII digits only; from_chars reads nothing else.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr clamps to the text's length, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// Number of pieces that RZSplit gives: a trailing empty piece is dropped, inner
// empty pieces count.
std::size_t CountPieces(std::string_view text, char delimiter) {
    // Empty text gives no pieces, so a check that wants exactly N pieces fails on it.
    if (text.empty()) return 0;
    std::size_t n = 0;
    for (char c : text)
        if (c == delimiter) ++n;
    // Worked cases: "a,b" gives 2; "a,b," gives 2, because the trailing piece is dropped; "a,,b"
    // gives 3; "," gives 1, the single empty piece before it.
    return text.back() == delimiter ? n : n + 1;
}

// Calls f on each piece, with RZSplit's cut; stops early when f returns false.
template <class F>
bool AllPieces(std::string_view text, char delimiter, F f) {
    // Agrees with CountPieces. Empty text calls f never and yields true. A text ending in the
    // delimiter leaves the loop at pos == size, without a call for the empty tail.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t p = text.find(delimiter, pos);
        // The last piece, with no delimiter after it, returns f's verdict directly.
        if (p == std::string_view::npos) return f(text.substr(pos));
        if (!f(text.substr(pos, p - pos))) return false;
        pos = p + 1;
    }
    return true;
}

// Leading white space, an optional sign, then digits with optional fraction and
// exponent. Infinity, not-a-number and hexadecimal forms are no numbers here, and a
// value beyond double range fails. used is the length of the number read.
bool ReadDouble(std::string_view text, double& number, std::size_t& used) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    std::size_t start = i;
    // std::from_chars rejects a leading '+', so start skips past it while i still moves on to test
    // the first digit. A '-' stays in place because from_chars reads it.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '+') start = i + 1;  // from_chars takes only the minus sign
        ++i;
    }
    // Requiring a digit or '.' here is what keeps "inf", "nan" and a sign with nothing after it
    // out before from_chars can accept them.
    if (i >= text.size() || !(IsDigit(text[i]) || text[i] == '.')) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data() + start, end, number);
    // Covers both "no number" and result_out_of_range, so "1e400" fails rather than giving
    // infinity.
    if (ec != std::errc()) return false;
    // Measured from the start of text, white space and sign included. For "  +12.5px", start is 3,
    // from_chars stops at index 7, used is 7, and CheckNumber's remainder is "px".
    used = static_cast<std::size_t>(ptr - text.data());
    return true;
}

// Begins with a decimal integer in the 32-bit range (white space and sign first are
// allowed, what follows the digits is ignored), between 0 and 255.
bool ByteComponent(std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size() && IsSpace(piece[i])) ++i;
    std::size_t start = i;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
        if (piece[i] == '+') start = i + 1;
        ++i;
    }
    // Only a digit may start the number, unlike ReadDouble, so ".5" and "" fail here. " 255" and
    // "-0" pass; "256", "-5" and a value beyond int32 (from_chars reports out of range) fail.
    if (i >= piece.size() || !IsDigit(piece[i])) return false;
    std::int32_t n = 0;
    auto [ptr, ec] = std::from_chars(piece.data() + start, piece.data() + piece.size(), n);
    (void)ptr;
    return ec == std::errc() && n >= 0 && n <= 255;
}

// Only the leading number is wanted, so used is thrown away. This serves the rgba alpha and the
// cubic-bezier pieces.
bool LeadingDouble(std::string_view piece, double& number) {
    std::size_t used = 0;
    return ReadDouble(piece, number, used);
}

// For "name(" ... ")": the first character after the prefix outside allowed must
// be the closing parenthesis and the last character. Gives the text between.
bool FunctionBody(std::string_view v, std::string_view prefix, std::string_view allowed,
                  std::string_view& body) {
    // Searching starts right after the prefix. For "rgb(1,2,3)" the first non-allowed character is
    // ')' at index 9, the last one, giving body "1,2,3". "rgb(1,2,3" (npos), "rgb(1,2,3))" (')'
    // not last) and "rgb(1a,2,3)" ('a') all fail.
    std::size_t p = v.find_first_not_of(allowed, prefix.size());
    if (p == std::string_view::npos || p != v.size() - 1 || v[p] != ')') return false;
    body = v.substr(prefix.size(), p - prefix.size());
    return true;
}

bool CheckColor(std::string_view v) {
    // Every character must be '#' or one for which HexDigitValue is non-negative. The digit count
    // is not checked, so "#abc" and "#aabbcc" both pass.
    if (StartsWith(v, "#")) {
        for (char c : v)
            if (c != '#' && zorbel::HexDigitValue(c) < 0) return false;
        return true;
    }
    // Exactly three byte pieces. Blanks are allowed, so "rgb(0, 128,255)" passes and
    // "rgb(0,128,256)" fails. "rgb()" has an empty body, hence zero pieces, and fails.
    if (StartsWith(v, "rgb(")) {
        std::string_view body;
        if (!FunctionBody(v, "rgb(", " ,0123456789", body)) return false;
        if (CountPieces(body, ',') != 3) return false;
        return AllPieces(body, ',', ByteComponent);
    }
    // "rgba(" does not start with "rgb(", so it reaches this branch. '.' is allowed for the alpha,
    // which must lie between 0 and 1: "rgba(0,0,0,0.5)" passes, "rgba(0,0,0,1.5)" fails.
    if (StartsWith(v, "rgba(")) {
        std::string_view body;
        if (!FunctionBody(v, "rgba(", " ,.0123456789", body)) return false;
        if (CountPieces(body, ',') != 4) return false;
        // AllPieces calls the lambda once per piece in order, so the counter tells the three byte
        // pieces from the fourth, the alpha.
        int index = 0;
        return AllPieces(body, ',', [&](std::string_view piece) {
            if (index++ < 3) return ByteComponent(piece);
            double alpha = 0;
            return LeadingDouble(piece, alpha) && alpha >= 0.0 && alpha <= 1.0;
        });
    }
    // Nothing longer than the longest keyword can be a colour name. The test also keeps the
    // lowercase copy inside its fixed buffer.
    if (v.size() > kLongestColorName) return false;
    std::array<char, kLongestColorName> lower{};
    // The set holds lowercase names. Folding case with zorbel::AsciiLower first lets "Red" or
    // "RED" be looked up as "red".
    std::transform(v.begin(), v.end(), lower.begin(), [](char c) { return zorbel::AsciiLower(c); });
    const auto& names = RZCSSColorNames();
    // The set's std::less<> comparator lets a string_view be looked up without building a
    // std::string.
    return names.find(std::string_view(lower.data(), v.size())) != names.end();
}

// Four pieces, each only required to begin with a number; their ranges are not checked.
// "cubic-bezier(0.25,0.1,0.25,1)" passes, and three numbers fail.
bool CheckCubicBezier(std::string_view v) {
    constexpr std::string_view prefix = "cubic-bezier(";
    if (!StartsWith(v, prefix)) return false;
    std::string_view body;
    if (!FunctionBody(v, prefix, " ,.0123456789", body)) return false;
    if (CountPieces(body, ',') != 4) return false;
    return AllPieces(body, ',', [](std::string_view piece) {
        double n = 0;
        return LeadingDouble(piece, n);
    });
}

// The first ')' must be the last character, so "url(a)" passes while "url(a)b" and "url(a))" fail.
// What lies between the parentheses is not looked at.
bool CheckUrl(std::string_view v) { return StartsWith(v, "url(") && v.find(')') == v.size() - 1; }

// A bare number or a number with a length unit: "0", "12px" and "1.5em" pass. CheckNumber with
// units alone would reject "0", because its remainder is empty.
bool CheckLength(std::string_view v) {
    return RZCSSBaseclassProperty::CheckNumber(v, kNoUnits) ||
           RZCSSBaseclassProperty::CheckNumber(v, kLengthUnits);
}

// "50" and "50%" pass, "50 %" does not.
bool CheckPercent(std::string_view v) {
    return RZCSSBaseclassProperty::CheckNumber(v, kNoUnits) ||
           RZCSSBaseclassProperty::CheckNumber(v, kPercentUnit);
}

// A single token passes if it is a keyword (exact, case-sensitive) or fits any value type of the
// grammar, tried in grammar order until one fits.
bool CheckOneToken(const zorbel::CSSGrammarParts& parts, std::string_view v) {
    if (parts.keywords.find(v) != parts.keywords.end()) return true;
    for (std::int32_t code : parts.valueTypes) {
        bool ok = false;
        switch (code) {
            case RZ_CSS_VALUE_NUMBER:
                ok = RZCSSBaseclassProperty::CheckNumber(v, kNoUnits);
                break;
            case RZ_CSS_VALUE_LENGTH:
                ok = CheckLength(v);
                break;
            case RZ_CSS_VALUE_PERCENT:
                ok = CheckPercent(v);
                break;
            case RZ_CSS_VALUE_TIME:
                ok = RZCSSBaseclassProperty::CheckNumber(v, kTimeUnits);
                break;
            case RZ_CSS_VALUE_COLOR:
                ok = CheckColor(v);
                break;
            case RZ_CSS_VALUE_URL:
                ok = CheckUrl(v);
                break;
            case RZ_CSS_VALUE_CUBIC_BEZIER:
                ok = CheckCubicBezier(v);
                break;
            case RZ_CSS_VALUE_FONT:
                // A font is one comma piece: "Arial" and "Arial," (trailing piece dropped) pass,
                // "a,b" does not.
                ok = CountPieces(v, ',') == 1;
                break;
            default:
                // These codes add no match for one token, so such a value passes only as a keyword
                // or under another type of the same grammar.
                break;  // string, property, name, 1-4, reference, sequence
        }
        if (ok) return true;
    }
    return false;
}

// A part checked against a catalogue entry, as a fresh property of that entry
// would check it.
bool CheckNamed(const RZCSSPropertyCatalog* owner, std::string_view name, std::string_view part) {
    // No catalogue, or a name the catalogue has no grammar parts for, gives false. Otherwise the
    // part goes through CheckAgainst, so comments, "!important" and blanks are handled again, and
    // a sequence entry is itself checked as a sequence.
    if (owner == nullptr) return false;
    const zorbel::CSSGrammarParts* grammar = owner->FindGrammarParts(name);
    return grammar != nullptr && RZCSSBaseclassProperty::CheckAgainst(*grammar, owner, part);
}

// Walks the pieces of a text as RZSplit cuts them, without making them.
class PieceCursor {
  public:
    // Cuts pieces as AllPieces does: inner empty pieces are given, so "a  b" yields "a", "", "b",
    // and a trailing delimiter yields no empty last piece.
    PieceCursor(std::string_view text_, char delimiter_) : text(text_), delimiter(delimiter_) {}
    bool Next(std::string_view& piece) {
        if (pos >= text.size()) return false;
        std::size_t p = text.find(delimiter, pos);
        if (p == std::string_view::npos) p = text.size();
        piece = text.substr(pos, p - pos);
        // After the last piece pos may be one past the end, which the >= test in Next treats as
        // finished.
        pos = p + 1;
        return true;
    }

  private:
    std::string_view text;
    char delimiter;
    std::size_t pos = 0;
};

// Names of the sequence and tokens of the value are paired by position; extra
// names or tokens are not looked at.
bool CheckSequence(const zorbel::CSSGrammarParts& parts, const RZCSSPropertyCatalog* owner,
                   std::string_view v) {
    // With a sequence "x y/z" and the value "1px 2/3", "1px" is checked against entry x, "2"
    // against y and "3" against z.
    PieceCursor names(parts.sequence, ' ');
    PieceCursor tokens(v, ' ');
    std::string_view name;
    std::string_view part;
    // Both lists are cut on single blanks, so two blanks in a row in the value give an empty part,
    // which is checked against its paired name like any other.
    while (names.Next(name) && tokens.Next(part)) {
        std::size_t slash = name.find('/');
        bool ok;
        if (slash == std::string_view::npos) {
            ok = CheckNamed(owner, name, part);
        } else {
            std::string_view first = name.substr(0, slash);
            std::string_view second = name.substr(slash + 1);
            // Only the part's first slash splits it. A part without a slash is checked against the
            // first name alone, so "2" paired with "y/z" needs only y.
            std::size_t partSlash = part.find('/');
            ok = partSlash == std::string_view::npos
                     ? CheckNamed(owner, first, part)
                     : CheckNamed(owner, first, part.substr(0, partSlash)) &&
                           CheckNamed(owner, second, part.substr(partSlash + 1));
        }
        if (!ok) return false;
    }
    return true;
}

// Tried for values of two or more tokens. Each value type is visited in grammar order, and a
// fitting 1-4 type returns at once.
bool CheckSeveralTokens(const zorbel::CSSGrammarParts& parts, const RZCSSPropertyCatalog* owner,
                        std::string_view v, std::size_t tokens) {
    bool result = false;
    bool sequenceSeen = false;
    for (std::int32_t code : parts.valueTypes) {
        switch (code) {
            case RZ_CSS_VALUE_LENGTH_1_4:
                // tokens counts blank pieces, so "1px 0 2em" passes when each piece is a length,
                // and five lengths fail.
                result = tokens <= 4 && AllPieces(v, ' ', CheckLength);
                if (result) return true;
                break;
            case RZ_CSS_VALUE_PERCENT_1_4:
                result = tokens <= 4 && AllPieces(v, ' ', CheckPercent);
                if (result) return true;
                break;
            case RZ_CSS_VALUE_SEQUENCE:
                sequenceSeen = true;
                break;
            case RZ_CSS_VALUE_FONT:
                // True when the comma pieces equal the blank pieces, as when every blank follows a
                // comma: "Arial, serif" gives 2 and 2, while "Arial Black" gives 2 and 1.
                result = CountPieces(v, ',') == tokens;
                break;
            default:
                break;
        }
    }
    if (result) return true;
    // A sequence is tried only when the grammar had a sequence alternative with text, and only
    // after every value type has failed.
    if (!sequenceSeen || parts.sequence.empty()) return false;
    return CheckSequence(parts, owner, v);
}

bool CheckText(const zorbel::CSSGrammarParts& parts, const RZCSSPropertyCatalog* owner,
               std::string_view text) {
    // Copies are made only when there is something to remove.
    std::string withoutComments;
    std::string withoutImportant;
    // The local strings are declared before text is repointed at them, so the view stays valid to
    // the end of the function. A view taken from them must not outlive this call.
    if (text.find("/*") != std::string_view::npos) {
        withoutComments = zorbel::StripComments(text);
        text = withoutComments;
    }
    if (text.find("!important") != std::string_view::npos) {
        withoutImportant = zorbel::StripImportant(text);
        text = withoutImportant;
    }
    // Only blanks are trimmed; tabs and line ends stay part of the value.
    text = zorbel::TrimBlanks(text);
    // A value of nothing but blanks, or one left empty after stripping, fails.
    if (text.empty()) return false;
    // The text is non-empty and has no edge blanks here, so there is at least one piece, and fewer
    // than two means exactly one token. Inner double blanks add empty pieces: "1px  2px" counts 3.
    std::size_t tokens = CountPieces(text, ' ');
    if (tokens < 2) return CheckOneToken(parts, text);
    return CheckSeveralTokens(parts, owner, text, tokens);
}

}  // namespace

// Built once, on the first call (function-local static). Every name is lowercase, as CheckColor's
// lookup needs, and kLongestColorName must grow if a longer name is added.
const std::set<std::string, std::less<>>& RZCSSColorNames() {
    static const std::set<std::string, std::less<>> names = {"aliceblue",
                                                             "antiquewhite",
                                                             "aqua",
                                                             "aquamarine",
                                                             "azure",
                                                             "beige",
                                                             "bisque",
                                                             "black",
                                                             "blanchedalmond",
                                                             "blue",
                                                             "blueviolet",
                                                             "brown",
                                                             "burlywood",
                                                             "cadetblue",
                                                             "chartreuse",
                                                             "chocolate",
                                                             "coral",
                                                             "cornflowerblue",
                                                             "cornsilk",
                                                             "crimson",
                                                             "cyan",
                                                             "darkblue",
                                                             "darkcyan",
                                                             "darkgoldenrod",
                                                             "darkgray",
                                                             "darkgreen",
                                                             "darkkhaki",
                                                             "darkmagenta",
                                                             "darkolivegreen",
                                                             "darkorange",
                                                             "darkorchid",
                                                             "darkred",
                                                             "darksalmon",
                                                             "darkseagreen",
                                                             "darkslateblue",
                                                             "darkslategray",
                                                             "darkturquoise",
                                                             "darkviolet",
                                                             "deeppink",
                                                             "deepskyblue",
                                                             "dimgray",
                                                             "dodgerblue",
                                                             "firebrick",
                                                             "floralwhite",
                                                             "forestgreen",
                                                             "fuchsia",
                                                             "gainsboro",
                                                             "ghostwhite",
                                                             "gold",
                                                             "goldenrod",
                                                             "gray",
                                                             "green",
                                                             "greenyellow",
                                                             "honeydew",
                                                             "hotpink",
                                                             "indianred",
                                                             "indigo",
                                                             "ivory",
                                                             "khaki",
                                                             "lavender",
                                                             "lavenderblush",
                                                             "lawngreen",
                                                             "lemonchiffon",
                                                             "lightblue",
                                                             "lightcoral",
                                                             "lightcyan",
                                                             "lightgoldenrodyellow",
                                                             "lightgray",
                                                             "lightgreen",
                                                             "lightpink",
                                                             "lightsalmon",
                                                             "lightseagreen",
                                                             "lightskyblue",
                                                             "lightslategray",
                                                             "lightsteelblue",
                                                             "lightyellow",
                                                             "lime",
                                                             "limegreen",
                                                             "linen",
                                                             "magenta",
                                                             "maroon",
                                                             "mediumaquamarine",
                                                             "mediumblue",
                                                             "mediumorchid",
                                                             "mediumpurple",
                                                             "mediumseagreen",
                                                             "mediumslateblue",
                                                             "mediumspringgreen",
                                                             "mediumturquoise",
                                                             "mediumvioletred",
                                                             "midnightblue",
                                                             "mintcream",
                                                             "mistyrose",
                                                             "moccasin",
                                                             "navajowhite",
                                                             "navy",
                                                             "oldlace",
                                                             "olive",
                                                             "olivedrab",
                                                             "orange",
                                                             "orangered",
                                                             "orchid",
                                                             "palegoldenrod",
                                                             "palegreen",
                                                             "paleturquoise",
                                                             "palevioletred",
                                                             "papayawhip",
                                                             "peachpuff",
                                                             "peru",
                                                             "pink",
                                                             "plum",
                                                             "powderblue",
                                                             "purple",
                                                             "red",
                                                             "rosybrown",
                                                             "royalblue",
                                                             "saddlebrown",
                                                             "salmon",
                                                             "sandybrown",
                                                             "seagreen",
                                                             "seashell",
                                                             "sienna",
                                                             "silver",
                                                             "skyblue",
                                                             "slateblue",
                                                             "slategray",
                                                             "snow",
                                                             "springgreen",
                                                             "steelblue",
                                                             "tan",
                                                             "teal",
                                                             "thistle",
                                                             "tomato",
                                                             "turquoise",
                                                             "violet",
                                                             "wheat",
                                                             "white",
                                                             "whitesmoke",
                                                             "yellow",
                                                             "yellowgreen"};
    return names;
}

// Alternatives are cut at each '|': "auto|length|" gives "auto" and "length", "auto|length" gives
// only "auto", and a grammar with no '|' gives empty parts.
zorbel::CSSGrammarParts zorbel::CSSGrammarParts::Split(
    std::string_view grammar, const std::function<bool(std::string_view)>& isProperty) {
    zorbel::CSSGrammarParts parts;
    // Each alternative ends with "|"; what follows the last "|" is no alternative.
    std::size_t pos = 0;
    // Each search restarts just after the previous bar.
    for (std::size_t bar = grammar.find('|'); bar != std::string_view::npos;
         bar = grammar.find('|', pos)) {
        std::string_view alternative = grammar.substr(pos, bar - pos);
        pos = bar + 1;
        std::int32_t code = Classify(alternative, isProperty);
        // Codes with the low bit set are filed in the keyword set. Every other code joins the
        // value-type list, in grammar order.
        if (code & 1) {
            parts.keywords.emplace(alternative);
            continue;
        }
        parts.valueTypes.push_back(code);
        // A later sequence alternative replaces an earlier one, so only the last is kept for
        // CheckSequence.
        if (code == RZ_CSS_VALUE_SEQUENCE) parts.sequence = alternative;
    }
    return parts;
}

// The order of the tests decides the code. Own words come before the property test, so "left"
// stays a keyword. Exact type words come before the blank test, so "1-4 length" is LENGTH_1_4 and
// not a sequence.
std::int32_t zorbel::CSSGrammarParts::Classify(
    std::string_view alternative, const std::function<bool(std::string_view)>& isProperty) {
    // These words are property names too, but stand for themselves in a grammar.
    static constexpr std::string_view ownWords[] = {"left", "top",  "right", "bottom",
                                                    "flex", "clip", "icon"};
    for (std::string_view w : ownWords)
        if (alternative == w) return RZ_CSS_VALUE_KEYWORD;
    static constexpr std::pair<std::string_view, std::int32_t> typeWords[] = {
        {"number", RZ_CSS_VALUE_NUMBER},
        {"url", RZ_CSS_VALUE_URL},
        {"cubic-bezier(n,n,n,n)", RZ_CSS_VALUE_CUBIC_BEZIER},
        {"length", RZ_CSS_VALUE_LENGTH},
        {"color", RZ_CSS_VALUE_COLOR},
        {"string", RZ_CSS_VALUE_STRING},
        {"time", RZ_CSS_VALUE_TIME},
        {"property", RZ_CSS_VALUE_PROPERTY},
        {"name", RZ_CSS_VALUE_NAME},
        {"%", RZ_CSS_VALUE_PERCENT},
        {"1-4 length", RZ_CSS_VALUE_LENGTH_1_4},
        {"1-4 %", RZ_CSS_VALUE_PERCENT_1_4},
        {"font", RZ_CSS_VALUE_FONT},
    };
    for (const auto& [word, code] : typeWords)
        if (alternative == word) return code;
    // Any other alternative with a blank is a sequence of entry names.
    if (alternative.find(' ') != std::string_view::npos) return RZ_CSS_VALUE_SEQUENCE;
    // An empty std::function, as when there is no catalogue, tests false here, so nothing is then
    // classed as a reference.
    if (isProperty && isProperty(alternative)) return RZ_CSS_VALUE_REFERENCE;
    return RZ_CSS_VALUE_KEYWORD;
}

namespace {

// The parts of every grammar without alternatives (no "|"): such grammars are the
// names of parsed declarations, which are made by the thousand.
const zorbel::CSSGrammarParts& NoAlternatives() {
    // One shared object with no keywords and no value types. A property pointing here passes no
    // value through CheckValue.
    static const zorbel::CSSGrammarParts parts;
    return parts;
}

}  // namespace

// grammar points at this object's own ownGrammar.
RZCSSBaseclassProperty::RZCSSBaseclassProperty(const RZCSSPropertyCatalog* ownerCatalog,
                                               std::string propertyName, std::string grammarText)
    : owner(ownerCatalog),
      name(std::move(propertyName)),
      ownGrammar(std::move(grammarText)),
      grammar(&ownGrammar) {
    // Without '|' the grammar text doubles as the starting value, and no splitting is done.
    if (ownGrammar.find('|') == std::string::npos) {
        parts = &NoAlternatives();
        value = ownGrammar;
        return;
    }
    std::function<bool(std::string_view)> isProperty;
    // Split calls isProperty only while it runs and keeps no copy of it, so capturing this does
    // not outlive the constructor. Without a catalogue it stays empty and no alternative becomes a
    // reference.
    if (owner != nullptr) isProperty = [this](std::string_view n) { return owner->IsProperty(n); };
    ownParts = std::make_unique<const zorbel::CSSGrammarParts>(
        zorbel::CSSGrammarParts::Split(ownGrammar, isProperty));
    parts = ownParts.get();
    // A grammar with alternatives starts at "initial".
    value = "initial";
}

// Borrows the grammar text and its parts without splitting; both must outlive the property.
// sharedParts must not be null, since CheckValue dereferences it. The starting value follows the
// same '|' rule as the owning constructor.
RZCSSBaseclassProperty::RZCSSBaseclassProperty(const RZCSSPropertyCatalog* ownerCatalog,
                                               std::string propertyName,
                                               const std::string& sharedGrammar,
                                               const zorbel::CSSGrammarParts* sharedParts)
    : owner(ownerCatalog),
      name(std::move(propertyName)),
      grammar(&sharedGrammar),
      parts(sharedParts) {
    value = sharedGrammar.find('|') == std::string::npos ? sharedGrammar : std::string("initial");
}

RZCSSBaseclassProperty::~RZCSSBaseclassProperty() = default;

// Writes "  name:value;" with no line end, e.g. "  color:red;".
void RZCSSBaseclassProperty::Write(std::ostream& out) {
    out << "  " << name << ':' << value << ';';
}

void RZCSSBaseclassProperty::SetValue(std::string text) { value = std::move(text); }

// Concatenates with no separator, so a caller that wants "1px 2px" must pass the blank itself.
void RZCSSBaseclassProperty::AppendValue(std::string text) { value += text; }

bool RZCSSBaseclassProperty::CheckValue(std::string_view text) const noexcept {
    // Checks the given text, not the stored value, and changes nothing.
    return CheckAgainst(*parts, owner, text);
}

std::int32_t RZCSSBaseclassProperty::ClassifyAlternative(std::string_view alternative) const {
    // The same classification the owning constructor uses: with no catalogue, no alternative can
    // be a reference.
    if (owner == nullptr) return zorbel::CSSGrammarParts::Classify(alternative, {});
    return zorbel::CSSGrammarParts::Classify(
        alternative, [this](std::string_view n) { return owner->IsProperty(n); });
}

// ReadDouble's used lets the remainder be matched whole against each unit. "12.5px" with length
// units leaves "px" and passes; "12.5" leaves "" and passes only with no units; "12 " leaves " "
// and always fails.
bool RZCSSBaseclassProperty::CheckNumber(std::string_view text, Units units) noexcept {
    double number = 0;
    std::size_t used = 0;
    if (!ReadDouble(text, number, used)) return false;
    std::string_view rest = text.substr(used);
    if (units.empty()) return rest.empty();
    for (std::string_view unit : units)
        if (rest == unit) return true;
    return false;
}

// Static, so CheckNamed can check a part against any catalogue entry's parts without making a
// property.
bool RZCSSBaseclassProperty::CheckAgainst(const zorbel::CSSGrammarParts& grammarParts,
                                          const RZCSSPropertyCatalog* ownerCatalog,
                                          std::string_view text) noexcept {
    // A value too large to copy is reported as failing rather than thrown.
    try {
        return CheckText(grammarParts, ownerCatalog, text);
    } catch (const std::bad_alloc&) {
        // Only allocation failure is caught. Any other exception would end the program, since the
        // function is noexcept.
        return false;
    }
}
