// RZCommandCompiler turns a command placeholder ("[[!name(arguments)]]" without its
// brackets) into text. Its one command, linearanimation, writes CSS rules and
// keyframes that let N elements take turns. Anything it cannot read gives
// "/* error */\n". A compiler holds only its fixed character sets.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class RZCommandCompiler {
  public:
    RZCommandCompiler() = default;
    virtual ~RZCommandCompiler();

    // Tokenize, then Generate.
    std::string Compile(const std::string& text);
    // "!", blanks, a name and "(" right after it give the first token, the name
    // with its parenthesis; the arguments follow, each up to the next "," or ")"
    // with its leading blanks skipped and its trailing ones kept (an argument can
    // therefore hold neither). An argument that no "," or ")" ends is dropped. A
    // text without that head gives no tokens.
    std::vector<std::string> Tokenize(const std::string& text) const;
    // linearanimation(selector, duration, timing, count, own value, other value,
    // overlap): for each element i of count, a rule for the selector followed by
    // i and two keyframes blocks ("-webkit-keyframes" and "keyframes"). A count
    // of 0 or 1 gives the empty text; a wrong name, fewer than seven arguments, or
    // a count or overlap that is not a number within its bound gives
    // "/* error */\n".
    std::string Generate(const std::vector<std::string>& tokens) const;
    // One keyframes block of the animation name for element index of count.
    void WriteKeyframes(std::ostream& out, const std::string& word, const std::string& name,
                        std::uint64_t count, std::uint64_t index, const std::string& ownValue,
                        const std::string& otherValue, double overlap) const;
    // The text without its first and last character when both are quote
    // characters (of either kind), else the text.
    std::string Unquote(const std::string& text) const;

    const std::string whitespace = " \t\n";
    const std::string argumentSeparator = ",";
    const std::string openingParenthesis = "(";
    const std::string closingParenthesis = ")";
    const std::string quoteCharacters = "\"'";
    const std::string nameStartCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
    const std::string nameCharacters = nameStartCharacters + "1234567890";
    const std::string commandMark = "!";
};

// Compiles the command text with a fresh compiler.
std::string RZCompileCommand(const std::string& text);
