#include "core/text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

TEST(Text, SplitKeepsInnerEmptyPiecesAndDropsTrailingOne) {
    struct {
        std::string text, delimiter;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b,", ",", {"a", "", "b"}}, {",a", ",", {"", "a"}},     {"", ",", {}}, {",", ",", {""}},
        {"abc", "bc", {"a"}},           {"a::b", "::", {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RZSplit(c.text, c.delimiter), c.pieces);
    }
}

TEST(Text, SplitPairsSkipsPiecesWithoutExactlyTwoParts) {
    auto pairs = RZSplitPairs("a=1&b=&=3&c=4&c=5&x=y=z", "&", "=");
    std::map<std::string, std::string> expected{{"", "3"}, {"a", "1"}, {"c", "5"}};
    EXPECT_EQ(pairs, expected);
    EXPECT_TRUE(RZSplitPairs("", "&", "=").empty());
}

TEST(Text, TrimAndLineOfOffset) {
    EXPECT_EQ(RZTrim(" \t \t", " \t"), "");
    EXPECT_EQ(RZTrimLeft("xxa", "x"), "a");
    EXPECT_EQ(RZTrimRight("axx", "x"), "a");
    EXPECT_EQ(RZTrim("  a b  ", " "), "a b");

    const std::string text = "a\nb\nc";
    zorbel::LineIndex index(text);
    struct {
        std::uint64_t offset;
        std::int64_t line;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {4, 3}, {99, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(RZLineOfOffset(text, c.offset), c.line);
        EXPECT_EQ(index.LineOf(c.offset), c.line);
    }
}

TEST(Text, StripAndEscape) {
    struct {
        std::string (*fn)(std::string);
        std::string in, out;
    } cases[] = {
        {RZStripComments, "a/*1*/b/*2", "ab/*2"},
        {RZStripComments, "/**/x", "x"},
        {RZStripComments, "/**/", ""},
        {RZStripComments, "a/*x*/b/*y*/c", "abc"},
        {RZStripImportant, "red !important", "red "},
        {RZStripImportant, "!important!important", ""},
        {RZStripImportant, "red !IMPORTANT", "red !IMPORTANT"},
        {RZEscapeJavaScript, "\\\"", "\\\\\\\""},
        {RZEscapeJavaScript, "a\b\t\n\f\r'</", "a\\b\\t\\n\\f\\r\\'</"},
        {RZEscapeJavaScript, std::string("\x01\xff", 2), std::string("\x01\xff", 2)},
        {RZEscapeHTML, "a<b>&c\"", "a&lt;b&gt;&c\""},
        {RZSpacesToPercent20, "a b  c+", "a%20b%20%20c+"},
        {RZQuote, "a\"b", "\"a\"b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.fn(c.in), c.out);
    }
}

TEST(Text, EscapeHTMLReplacesExactlyTheNamedSet) {
    using enum zorbel::HTMLEscapeSet;
    const std::string all = "a&b\"c'd<e>\r\t\n\\";
    struct {
        zorbel::HTMLEscapeSet set;
        std::string before, in, out;
    } cases[] = {
        {kMarkupBrackets, "", all, "a&b\"c'd&lt;e&gt;\r\t\n\\"},
        {kMarkupBrackets, "", "", ""},
        {kMarkupBrackets, "<", "<", "<&lt;"},
        {kMarkupBrackets, "", "<<>>", "&lt;&lt;&gt;&gt;"},
        {kMarkupBrackets, "", std::string("\0<\xff", 3), std::string("\0&lt;\xff", 6)},
        {kTextOrQuotedAttribute, "", all, "a&amp;b&quot;c&#39;d&lt;e&gt;\r\t\n\\"},
        {kTextOrQuotedAttribute, "x", "&amp;", "x&amp;amp;"},
        {kDoubleQuotedAttribute, "", all, "a&amp;b&quot;c'd&lt;e&gt;\r\t\n\\"},
        {kStoredXMLText, "", all, "a&amp;b&quot;c'd&lt;e&gt;&#13;\t\n\\"},
        {kStoredXMLAttribute, "", all, "a&amp;b&quot;c'd&lt;e&gt;&#13;&#9;&#10;\\"},
        {kStoredXMLAttribute, "", "plain", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.set));
        SCOPED_TRACE(c.in);
        std::string out = c.before;
        zorbel::AppendEscapedHTML(out, c.in, c.set);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(c.before + zorbel::EscapeHTML(c.in, c.set), c.out);
        std::ostringstream stream;
        stream << c.before;
        zorbel::WriteEscapedHTML(stream, c.in, c.set);
        EXPECT_EQ(stream.str(), c.out);
        if (c.set == kMarkupBrackets) {
            EXPECT_EQ(c.before + RZEscapeHTML(c.in), c.out);
        }
    }
}

TEST(Text, AsciiHelpersLeaveOtherBytesAlone) {
    struct {
        std::string in, lower;
    } lowerCases[] = {
        {"Content-Type", "content-type"},
        {"AZaz@[`{09", "azaz@[`{09"},
        {"", ""},
        {"\xC4\xD6\xDC", "\xC4\xD6\xDC"},
    };
    for (const auto& c : lowerCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(zorbel::AsciiLower(c.in), c.lower);
        std::string reused = "longer text kept in the buffer";
        zorbel::AssignAsciiLower(reused, c.in);
        EXPECT_EQ(reused, c.lower);
    }

    struct {
        char c;
        int value;
    } hexCases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15}, {'g', -1},   {'G', -1},
                    {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\xB9', -1}};
    for (const auto& c : hexCases) {
        SCOPED_TRACE(c.c);
        EXPECT_EQ(zorbel::HexDigitValue(c.c), c.value);
    }

    struct {
        std::string in, set, left, right, both;
    } trimCases[] = {
        {"  a b  ", " ", "a b  ", "  a b", "a b"},
        {" \ta\t ", " ", "\ta\t ", " \ta\t", "\ta\t"},
        {" \ta\t ", " \t", "a\t ", " \ta", "a"},
        {" \t \t", " \t", "", "", ""},
        {"", " ", "", "", ""},
        {"xxa", "x", "a", "xxa", "a"},
    };
    for (const auto& c : trimCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(zorbel::TrimLeft(c.in, c.set), c.left);
        EXPECT_EQ(zorbel::TrimRight(c.in, c.set), c.right);
        EXPECT_EQ(zorbel::Trim(c.in, c.set), c.both);
        EXPECT_EQ(RZTrim(c.in, c.set), c.both);
        if (c.set == " ") {
            EXPECT_EQ(zorbel::TrimBlanks(c.in), c.both);
        }
    }
}

TEST(Text, ElementOrEmptyAndNowText) {
    std::vector<std::string> v{"a", "b"};
    EXPECT_EQ(RZElementOrEmpty(v, 1), "b");
    EXPECT_EQ(RZElementOrEmpty(v, 2), "");
    // "Www Mmm dd hh:mm:ss yyyy"
    std::string now = RZNowText();
    ASSERT_EQ(now.size(), 24u) << now;
    EXPECT_EQ(now[3], ' ');
    EXPECT_EQ(now[13], ':');
    EXPECT_EQ(now.back() == '\n', false);
}

TEST(Text, StripStaysLinearOnManyMatches) {
    std::string comments, important;
    for (int i = 0; i < 200000; ++i) {
        comments += "a/**/";
        important += "b!important";
    }
    EXPECT_EQ(RZStripComments(comments), std::string(200000, 'a'));
    EXPECT_EQ(RZStripImportant(important), std::string(200000, 'b'));
    // A mark formed across a removed piece is not searched again.
    EXPECT_EQ(RZStripImportant("!imp!importantortant"), "!important");
    EXPECT_EQ(RZStripComments("a//*c*/*b"), "a/*b");
}
