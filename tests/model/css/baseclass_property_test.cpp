/*
 * Tests one CSS declaration object: how it writes itself, which start value its constructor takes
 * from the grammar, how it classifies grammar alternatives, how it reads numbers, and which values
 * CheckValue accepts. Each test builds its own property. Properties given RZCSSGlobalCatalog() as
 * owner can resolve the names inside sequence alternatives through that catalogue; those with a
 * null owner cannot, and several tests compare the two.
 */
#include "model/css/baseclass_property.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>

#include "model/css/property_catalog.h"

namespace {

// Captures Write's output in a string stream so tests can compare the exact declaration text,
// including its two leading blanks and its closing semicolon.
std::string Written(RZCSSBaseclassProperty& property) {
    std::ostringstream out;
    property.Write(out);
    return out.str();
}

// AppendValue adds its text unchanged. The leading blank in " !important" is therefore what
// separates it from red, both in the written declaration and in GetValue.
TEST(CSSProperty, WritesNameAndValueAsDeclaration) {
    RZCSSBaseclassProperty property(nullptr, "color", "");
    property.SetValue("red");
    EXPECT_EQ(Written(property), "  color:red;");
    property.AppendValue(" !important");
    EXPECT_EQ(Written(property), "  color:red !important;");
    EXPECT_EQ(property.GetName(), "color");
    EXPECT_EQ(property.GetValue(), "red !important");
}

// The start value is "initial" whenever the grammar holds a "|", even the bare "|". A grammar
// without one, including the empty grammar, is itself the start value. GetGrammar returns the
// grammar unchanged in every row.
TEST(CSSProperty, StartValueIsInitialOnlyForGrammarsWithAlternatives) {
    struct {
        const char* grammar;
        const char* value;
    } cases[] = {
        {"length|auto|", "initial"},
        {"|", "initial"},
        {"no alternative", "no alternative"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grammar);
        RZCSSBaseclassProperty property(&RZCSSGlobalCatalog(), "p", c.grammar);
        EXPECT_EQ(property.GetValue(), c.value);
        EXPECT_EQ(property.GetGrammar(), c.grammar);
    }
}

// AddChild is expected to return null both for a real child and for null, so a property never
// keeps a child.
TEST(CSSProperty, IsALeafThatDestroysChildren) {
    RZCSSBaseclassProperty property(nullptr, "color", "");
    EXPECT_EQ(property.AddChild(std::make_unique<RZCSSBaseclassProperty>(nullptr, "x", "")),
              nullptr);
    EXPECT_EQ(property.AddChild(nullptr), nullptr);
}

// A null owner and an empty grammar leave no alternative to match, so even the empty value and
// "initial" fail.
TEST(CSSProperty, DeclarationWithoutOwnerOrGrammarFailsEveryCheck) {
    RZCSSBaseclassProperty property(nullptr, "color", "");
    for (const char* value : {"", "red", "initial", "10px", "a b"}) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(property.CheckValue(value));
    }
}

// Owned and unowned properties differ only for "width". The catalogue knows it as a property and
// classifies it as a reference; without an owner it falls back to keyword. Sub-grammar names such
// as "blur", case variants like "Length", and the empty alternative also end as keywords. An
// alternative with a blank is a sequence.
TEST(CSSProperty, ClassifiesAlternatives) {
    const RZCSSBaseclassProperty owned(&RZCSSGlobalCatalog(), "p", "");
    const RZCSSBaseclassProperty unowned(nullptr, "p", "");
    struct {
        const char* alternative;
        std::int32_t owned;
        std::int32_t unowned;
    } cases[] = {
        {"left", RZ_CSS_VALUE_KEYWORD, RZ_CSS_VALUE_KEYWORD},  // also a property name
        {"flex", RZ_CSS_VALUE_KEYWORD, RZ_CSS_VALUE_KEYWORD},
        {"number", RZ_CSS_VALUE_NUMBER, RZ_CSS_VALUE_NUMBER},
        {"url", RZ_CSS_VALUE_URL, RZ_CSS_VALUE_URL},
        {"cubic-bezier(n,n,n,n)", RZ_CSS_VALUE_CUBIC_BEZIER, RZ_CSS_VALUE_CUBIC_BEZIER},
        {"length", RZ_CSS_VALUE_LENGTH, RZ_CSS_VALUE_LENGTH},
        {"color", RZ_CSS_VALUE_COLOR, RZ_CSS_VALUE_COLOR},
        {"string", RZ_CSS_VALUE_STRING, RZ_CSS_VALUE_STRING},
        {"time", RZ_CSS_VALUE_TIME, RZ_CSS_VALUE_TIME},
        {"property", RZ_CSS_VALUE_PROPERTY, RZ_CSS_VALUE_PROPERTY},
        {"name", RZ_CSS_VALUE_NAME, RZ_CSS_VALUE_NAME},
        {"%", RZ_CSS_VALUE_PERCENT, RZ_CSS_VALUE_PERCENT},
        {"1-4 length", RZ_CSS_VALUE_LENGTH_1_4, RZ_CSS_VALUE_LENGTH_1_4},
        {"1-4 %", RZ_CSS_VALUE_PERCENT_1_4, RZ_CSS_VALUE_PERCENT_1_4},
        {"font", RZ_CSS_VALUE_FONT, RZ_CSS_VALUE_FONT},
        {"a b", RZ_CSS_VALUE_SEQUENCE, RZ_CSS_VALUE_SEQUENCE},
        {"width", RZ_CSS_VALUE_REFERENCE, RZ_CSS_VALUE_KEYWORD},
        {"blur", RZ_CSS_VALUE_KEYWORD, RZ_CSS_VALUE_KEYWORD},  // sub-grammars are no properties
        {"Length", RZ_CSS_VALUE_KEYWORD, RZ_CSS_VALUE_KEYWORD},
        {"", RZ_CSS_VALUE_KEYWORD, RZ_CSS_VALUE_KEYWORD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alternative);
        EXPECT_EQ(owned.ClassifyAlternative(c.alternative), c.owned);
        EXPECT_EQ(unowned.ClassifyAlternative(c.alternative), c.unowned);
    }
}

// Each row gives the result for the bare text and for the text with unit px or em. Leading blanks
// and tabs are accepted, but a trailing blank is not. Units match case-sensitively, and a comma is
// no decimal point. Non-finite and hexadecimal forms are rejected, as are exponents out of range
// such as 1e999 or 1e-999. "1e1em" shows that the exponent is read before the unit.
TEST(CSSProperty, ReadsNumbersWithoutLocaleAndOnlyInDecimal) {
    constexpr std::array<std::string_view, 2> px = {"px", "em"};
    struct {
        const char* text;
        bool bare;
        bool withUnit;
    } cases[] = {
        {"10", true, false},    {"-1.5", true, false},   {"+2", true, false},
        {".5", true, false},    {"5.", true, false},     {"1e3", true, false},
        {" \t7", true, false},  {"10px", false, true},   {"1em", false, true},
        {"1e1em", false, true}, {"10PX", false, false},  {"10px ", false, false},
        {"1,5", false, false},  {"", false, false},      {".", false, false},
        {"-", false, false},    {"+-1", false, false},   {"px", false, false},
        {"nan", false, false},  {"inf", false, false},   {"-infinity", false, false},
        {"0x10", false, false}, {"1e999", false, false}, {"1e-999", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RZCSSBaseclassProperty::CheckNumber(c.text, {}), c.bare);
        EXPECT_EQ(RZCSSBaseclassProperty::CheckNumber(c.text, px), c.withUnit);
    }
}

// Only text followed by a "|" counts as an alternative, so "a|b" offers just "a". Values are
// trimmed of blanks and comments but not tabs. Several tokens are checked only against one-to-four
// and sequence alternatives. rgb components must lie within 0 to 255 and alpha within 0 to 1. Font
// lists need a comma followed by one blank. A sequence takes tokens in the order of its parts, so
// "solid 1px red" fails where "1px solid red" passes.
TEST(CSSProperty, ChecksValuesAgainstGrammar) {
    const char* margin = "length|1-4 length|auto|%|initial|inherit|";
    const char* color = "color|transparent|initial|inherit|";
    const char* url = "url|none|initial|inherit|";
    const char* time = "time|initial|inherit|";
    const char* font = "font|initial|inherit|";
    const char* border = "border-width border-style border-color|initial|inherit|number|";
    const char* fontShorthand =
        "font-style font-variant font-weight font-size/line-height|caption|icon|";
    struct {
        const char* grammar;
        const char* value;
        bool expected;
    } cases[] = {
        {margin, "10px", true},
        {margin, "10", true},  // a bare number counts as a length
        {margin, "10PX", false},
        {margin, "auto", true},
        {margin, "initial", true},
        {margin, "10px 20px", true},
        {margin, "1px 2px 3px 4px", true},
        {margin, "1px 2px 3px 4px 5px", false},
        {margin, "1px  2px", false},  // the empty token is no length
        {margin, "5vw", true},
        {margin, "5vW", false},
        {margin, "50%", true},
        {margin, "10% 20%", false},
        {margin, "0 auto", false},  // keywords are not consulted for several tokens
        {color, "", false},
        {color, "   ", false},
        {color, "/* only */", false},
        {color, "red !important", true},
        {color, "/* c */ red", true},
        {color, "\tred", false},  // only blanks are trimmed
        {color, "red", true},
        {color, "Red", true},
        {color, "RED", true},
        {color, "grey", false},
        {color, "transparent", true},
        {color, "#", true},
        {color, "#abc", true},
        {color, "#abcdef12", true},
        {color, "#abg", false},
        {color, "rgb(255,0,0)", true},
        {color, "rgb(256,0,0)", false},
        {color, "rgb(1,2)", false},
        {color, "rgb(1,2,3,)", true},
        {color, "rgb(1,,3)", false},
        {color, "rgb(1,2,3)x", false},
        {color, "rgb(99999999999,0,0)", false},
        {color, "rgba(0,0,0,0.5)", true},
        {color, "rgba(0,0,0,1)", true},
        {color, "rgba(0,0,0,2)", false},
        {color, "rgb(1, 2, 3)", false},  // three tokens never reach the colour test
        {url, "url(a.png)", true},
        {url, "url()", true},
        {url, "url(a)b", false},
        {url, "url(a))", false},
        {url, "url(", false},
        {time, "2s", true},
        {time, "150ms", true},
        {time, "2", false},
        {font, "Arial, serif", true},
        {font, "Arial,serif", false},
        {font, "Times New Roman, serif", false},
        {font, "Arial", true},
        {font, "Arial,", true},
        {"none|flex|", "flex", true},
        {"width|auto|", "width", false},  // a reference passes nothing
        {"width|auto|", "auto", true},
        {"number|", "nan", false},
        {"name|string|property|", "name", false},  // these types pass nothing
        {"name|string|property|", "\"a\"", false},
        {"a|b", "b", false},  // text after the last "|" is no alternative
        {"a||b|", "", false},
        {border, "1px solid red", true},
        {border, "solid 1px red", false},
        {border, "1px solid", true},
        {border, "1px solid red blue", true},
        {border, "1px", false},
        {border, "1", true},
        {fontShorthand, "italic normal bold 12px/30px", true},
        {fontShorthand, "italic normal bold 12px", true},
        {fontShorthand, "italic normal bold 12px/x", false},
        {fontShorthand, "italic normal bold x/30px", false},
        {"unknown-a unknown-b|", "a b", false},
    };
    for (const auto& c : cases) {
        // Several rows share a grammar, so the trace names both the grammar and the value.
        SCOPED_TRACE(std::string(c.grammar) + " <- '" + c.value + "'");
        RZCSSBaseclassProperty property(&RZCSSGlobalCatalog(), "p", c.grammar);
        EXPECT_EQ(property.CheckValue(c.value), c.expected);
    }
}

// Without an owner the parts of a sequence cannot be looked up, so the sequence alternative
// rejects the value. Plain keywords such as initial still pass.
TEST(CSSProperty, SequenceWithoutOwnerFails) {
    RZCSSBaseclassProperty property(nullptr, "border",
                                    "border-width border-style border-color|initial|");
    EXPECT_FALSE(property.CheckValue("1px solid red"));
    EXPECT_TRUE(property.CheckValue("initial"));
}

// CheckValue only tests its argument and leaves the value set by SetValue in place.
TEST(CSSProperty, CheckingLeavesDeclaredValueAlone) {
    RZCSSBaseclassProperty property(&RZCSSGlobalCatalog(), "p", "length|");
    property.SetValue("auto");
    EXPECT_TRUE(property.CheckValue("10px"));
    EXPECT_EQ(property.GetValue(), "auto");
}

}  // namespace
