/*
 * Turns a command text of the form mark, name, opening parenthesis, separated arguments and
 * closing parenthesis into CSS. Tokenize cuts it into the name with its parenthesis and the raw
 * arguments. Generate accepts only "linearanimation(" with at least eight tokens and reads count
 * and overlap within their limits. For each of count elements it writes a rule and two keyframe
 * blocks, prefixed and plain, through WriteKeyframes. Bad input yields kError, and a count below 2
 * yields empty text.
 */
#include "framework/storage/command_compiler.h"

#include <sstream>

#include "framework/storage/limits.h"

namespace {

const char* const kError = "/* error */\n";

// An unsigned decimal as strtoul reads it (leading blanks skipped, reading stops
// at the first non-digit), but without a sign and without wrapping around: false
// when no digit comes or the value passes the bound.
bool ReadBounded(const std::string& text, std::uint64_t bound, std::uint64_t& value) {
    std::size_t i = text.find_first_not_of(" \t\n\r\f\v");
    if (i == std::string::npos || text[i] < '0' || text[i] > '9') return false;
    value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Reading stops as soon as the bound is passed: for bound 50, "123" reaches 1, 12, then
        // 123 and fails.
        if (value > bound) return false;
    }
    return true;
}

void WriteStop(std::ostream& out, double percent, const std::string& value) {
    out << percent << "% {\n  " << value << "\n}\n";
}

}  // namespace

RZCommandCompiler::~RZCommandCompiler() = default;

std::string RZCommandCompiler::Compile(const std::string& text) { return Generate(Tokenize(text)); }

std::vector<std::string> RZCommandCompiler::Tokenize(const std::string& text) const {
    std::vector<std::string> tokens;
    // Text not starting with the mark yields no tokens, which Generate answers with kError.
    if (text.compare(0, commandMark.size(), commandMark) != 0) return tokens;
    std::size_t pos = text.find_first_not_of(whitespace, commandMark.size());
    if (pos == std::string::npos || nameStartCharacters.find(text[pos]) == std::string::npos)
        return tokens;
    std::size_t end = text.find_first_not_of(nameCharacters, pos);
    // The name must be followed directly by the opening parenthesis; end is npos when the text
    // ends inside the name.
    if (end == std::string::npos ||
        text.compare(end, openingParenthesis.size(), openingParenthesis) != 0)
        return tokens;
    end += openingParenthesis.size();
    // The first token keeps the parenthesis, hence Generate compares it with "linearanimation(".
    tokens.push_back(text.substr(pos, end - pos));
    const std::string ends = argumentSeparator + closingParenthesis;
    pos = end;
    for (;;) {
        pos = text.find_first_not_of(whitespace, pos);
        if (pos == std::string::npos) break;
        // An argument runs up to the first separator or closing character, with its trailing
        // blanks kept.
        const std::size_t stop = text.find_first_of(ends, pos);
        // Without such a character the rest is dropped and the tokens so far stand.
        if (stop == std::string::npos) break;
        tokens.push_back(text.substr(pos, stop - pos));
        if (closingParenthesis.find(text[stop]) != std::string::npos) break;
        pos = stop + 1;
    }
    return tokens;
}

std::string RZCommandCompiler::Generate(const std::vector<std::string>& tokens) const {
    // Tokens 1 to 7 are selector, duration, timing, count, own value, other value and overlap;
    // further tokens are ignored.
    if (tokens.size() < 8 || tokens[0] != "linearanimation(") return kError;
    const std::string selector = Unquote(tokens[1]);
    const std::string duration = Unquote(tokens[2]);
    const std::string timing = Unquote(tokens[3]);
    const std::string ownValue = Unquote(tokens[5]);
    const std::string otherValue = Unquote(tokens[6]);
    std::uint64_t count = 0;
    std::uint64_t overlap = 0;
    if (!ReadBounded(tokens[4], kRZMaxAnimationCount, count) ||
        !ReadBounded(tokens[7], kRZMaxAnimationOverlap, overlap))
        return kError;
    // A count of 0 or 1 is not an error but produces no CSS.
    if (count < 2) return std::string();
    // A leading '.' or '#' is left out of the animation name: ".box" with count 3 gives rules
    // .box0 to .box2 running animations box0 to box2.
    const std::string base = !selector.empty() && (selector[0] == '.' || selector[0] == '#')
                                 ? selector.substr(1)
                                 : selector;
    std::ostringstream out;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string name = base + std::to_string(i);
        out << selector << i << " {\n";
        out << "  -webkit-animation: " << name << ' ' << duration << ' ' << timing << ";\n";
        out << "  animation: " << name << ' ' << duration << ' ' << timing << ";\n";
        out << "}\n\n";
        WriteKeyframes(out, "-webkit-keyframes", name, count, i, ownValue, otherValue,
                       static_cast<double>(overlap));
        WriteKeyframes(out, "keyframes", name, count, i, ownValue, otherValue,
                       static_cast<double>(overlap));
    }
    return out.str();
}

void RZCommandCompiler::WriteKeyframes(std::ostream& out, const std::string& word,
                                       const std::string& name, std::uint64_t count,
                                       std::uint64_t index, const std::string& ownValue,
                                       const std::string& otherValue, double overlap) const {
    // Count 4, overlap 5 gives slot 25. Element 0 has stops 0 own, 20 own, 25 other, 95 other, 100
    // own. Element 1 has 0 other, 20 other, 25 own, 45 own, 50 other, 100 other. The last element
    // has 0 other, 70 other, 75 own, 95 own, 100 other.
    const double slot = 100.0 / static_cast<double>(count);
    const double start = static_cast<double>(index) * slot;
    const double end = static_cast<double>(index + 1) * slot;
    out << '@' << word << ' ' << name << " {\n";
    if (index == 0) {
        out << "0% {\n  " << ownValue << "\n}\n";
        WriteStop(out, slot - overlap, ownValue);
        WriteStop(out, slot, otherValue);
        WriteStop(out, 100 - overlap, otherValue);
        out << "100% {\n  " << ownValue << "\n}\n";
    } else {
        const bool last = index + 1 == count;
        out << "0% {\n  " << otherValue << "\n}\n";
        WriteStop(out, start - overlap, otherValue);
        WriteStop(out, start, ownValue);
        if (last) {
            WriteStop(out, 100 - overlap, ownValue);
        } else {
            WriteStop(out, end - overlap, ownValue);
            WriteStop(out, end, otherValue);
        }
        out << "100% {\n  " << otherValue << "\n}\n";
    }
    out << "}\n\n";
}

// One character comes off each end when both ends are quote characters, not necessarily the same
// one; a lone quote character gives empty text.
std::string RZCommandCompiler::Unquote(const std::string& text) const {
    if (text.empty() || quoteCharacters.find(text.front()) == std::string::npos ||
        quoteCharacters.find(text.back()) == std::string::npos)
        return text;
    return text.size() < 2 ? std::string() : text.substr(1, text.size() - 2);
}

// A fresh compiler per call, with its members at their defaults.
std::string RZCompileCommand(const std::string& text) { return RZCommandCompiler().Compile(text); }
