/*
 * Tests the compiler that turns "!" commands into CSS text. The linear animation command splits
 * one cycle among a count of elements. Each element gets a selector with a numeric suffix and a
 * pair of keyframe blocks, one prefixed and one plain. Helpers rebuild the expected CSS from lists
 * of stops so that whole outputs can be compared. Malformed commands give an error comment, and
 * the tokenizer and the unquoting are checked on their own.
 */
#include "framework/storage/command_compiler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The text the compiler returns for a command it cannot read.
const char* const kError = "/* error */\n";

// Builds one keyframes block. Each stop pairs a percentage with the declaration held there; for
// example {"45", "opacity:1;"} gives "45% {\n  opacity:1;\n}\n".
std::string Block(const std::string& word, const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& stops) {
    std::string text = "@" + word + " " + name + " {\n";
    for (const auto& [at, value] : stops) text += at + "% {\n  " + value + "\n}\n";
    return text + "}\n\n";
}

// Expected CSS for one element: its rule naming the animation with a 4s infinite timing, followed
// by prefixed and plain keyframes built from the same stops.
std::string Element(const std::string& name, const std::string& selector,
                    const std::vector<std::pair<std::string, std::string>>& stops) {
    return selector + " {\n  -webkit-animation: " + name + " 4s infinite;\n  animation: " + name +
           " 4s infinite;\n}\n\n" + Block("-webkit-keyframes", name, stops) +
           Block("keyframes", name, stops);
}

// With a count of 2 each element owns half the cycle, and the last argument 5 shows up as a
// 5-point lead before each switch. Element 0 holds its own style from 0 to 45, has the other from
// 50 to 95, and is back to its own at 100. Element 1 is the mirror image.
TEST(CommandCompiler, LinearAnimationTakesTurns) {
    const std::string own = "opacity:1;";
    const std::string other = "opacity:0;";
    EXPECT_EQ(
        RZCompileCommand("!linearanimation('.s', 4s, infinite, 2, opacity:1;, opacity:0;, 5)"),
        Element("s0", ".s0",
                {{"0", own}, {"45", own}, {"50", other}, {"95", other}, {"100", own}}) +
            Element("s1", ".s1",
                    {{"0", other}, {"45", other}, {"50", own}, {"95", own}, {"100", other}}));
    // The middle one of three: its slot from 33.3333 to 66.6667.
    const std::string three =
        RZCompileCommand("!linearanimation(#t, 4s, infinite, 3, opacity:1;, opacity:0;, 0)");
    // With a lead of 0, each switch puts two stops at the same point: 100/3 is written as 33.3333,
    // once for each style.
    EXPECT_NE(three.find(Block("keyframes", "t1",
                               {{"0", other},
                                {"33.3333", other},
                                {"33.3333", own},
                                {"66.6667", own},
                                {"66.6667", other},
                                {"100", other}})),
              std::string::npos);
}

// Counts of 1 and 0 give empty output rather than the error text. Negative, above 1000,
// overflowing or non-numeric counts give the error. So do a lead above 100, an unknown name, a
// blank before "(", a missing "!" or ")", and empty input.
TEST(CommandCompiler, WhatCannotBeReadGivesTheErrorText) {
    struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"!linearanimation(.s, 4s, infinite, 1, a, b, 5)", ""},
        {"!linearanimation(.s, 4s, infinite, 0, a, b, 5)", ""},
        {"!linearanimation(.s, 4s)", kError},
        {"!otheranimation(.s, 4s, infinite, 2, a, b, 5)", kError},
        {"!linearanimation (.s, 4s, infinite, 2, a, b, 5)", kError},
        {"linearanimation(.s, 4s, infinite, 2, a, b, 5)", kError},
        {"!linearanimation(.s, 4s, infinite, -2, a, b, 5)", kError},
        {"!linearanimation(.s, 4s, infinite, 1001, a, b, 5)", kError},
        {"!linearanimation(.s, 4s, infinite, 18446744073709551618, a, b, 5)", kError},
        {"!linearanimation(.s, 4s, infinite, two, a, b, 5)", kError},
        {"!linearanimation(.s, 4s, infinite, 2, a, b, 101)", kError},
        {"!linearanimation(.s, 4s, infinite, 2, a, b, 5", kError},
        {"!", kError},
        {"", kError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RZCompileCommand(c.text), c.expected);
    }
    // A count at the bound is compiled.
    EXPECT_NE(RZCompileCommand("!linearanimation(.s,1s,linear,1000,a,b,0)").find(".s999 {"),
              std::string::npos);
}

// The first token is the name with its "(" and the rest split at commas. An argument loses its
// leading blanks but keeps its trailing ones. An argument not ended by "," or ")" is dropped, and
// text after ")" is ignored. A name starting with a digit gives no tokens.
TEST(CommandCompiler, TokensAndQuotes) {
    RZCommandCompiler compiler;
    struct {
        const char* text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"! go( 'a' , b,,c)", {"go(", "'a' ", "b", "", "c"}},
        {"!go()", {"go(", ""}},
        {"!go(   ", {"go("}},
        {"!go(a, b", {"go(", "a"}},
        {"!go(a) tail, x)", {"go(", "a"}},
        {"!9go(a)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compiler.Tokenize(c.text), c.tokens);
    }
    EXPECT_EQ(compiler.Unquote("'a' "), "'a' ");  // a trailing blank keeps the quotes
    // Quote marks of either kind are removed from both ends even when they differ, and a lone
    // quote mark becomes an empty string.
    EXPECT_EQ(compiler.Unquote("\"a'"), "a");
    EXPECT_EQ(compiler.Unquote("'"), "");
    EXPECT_EQ(compiler.Unquote("a"), "a");
}

}  // namespace
