/*
 * Tests the CSS property catalogue. It covers the size and consistency of the table of properties
 * and sub-grammars, and the verdicts of CheckProperty on many name/value pairs. It checks that
 * sub-grammars are reachable only through CreateGrammar and that unfinished and vendor-prefixed
 * names get softened error text. It also checks that very large or arbitrary-byte values still
 * give plain answers. Most tests build a local catalogue; the last checks that
 * RZCSSGlobalCatalog() is one shared instance that owns the properties it creates.
 */
#include "model/css/property_catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

#include "core/text.h"

namespace {

// Copying and moving are ruled out at compile time, and created properties hold the catalogue's
// address as their owner, as later tests check with GetOwner.
static_assert(!std::is_copy_constructible_v<RZCSSPropertyCatalog>);
static_assert(!std::is_move_constructible_v<RZCSSPropertyCatalog>);
static_assert(!std::is_copy_assignable_v<RZCSSPropertyCatalog>);

// Strings copied from the two message constants let ErrorText's result be compared by value and
// bound by reference in the case table.
const std::string kMessage(kRZCSSNotWellAssignedText);
const std::string kFuture(kRZCSSFutureText);

// Checks the table's sizes and that each sub-grammar is reachable only as a grammar. Each property
// must start as "initial" with a grammar ending in "|". Every part of every sequence alternative
// must resolve through FindGrammarParts, after splitting at blanks and then at "/" as in
// font-size/line-height.
TEST(CSSPropertyCatalog, TableHoldsEveryEntryOnceAndEverySequenceNameResolves) {
    RZCSSPropertyCatalog catalog;
    auto properties = catalog.PropertyNames();
    auto subGrammars = catalog.SubGrammarNames();
    EXPECT_EQ(properties.size(), 175u);
    EXPECT_EQ(subGrammars.size(), 12u);
    EXPECT_EQ(catalog.UnfinishedNames(),
              (std::vector<std::string_view>{"animation", "background", "border-top", "box-shadow",
                                             "transition"}));
    for (std::string_view name : catalog.UnfinishedNames()) EXPECT_TRUE(catalog.IsProperty(name));
    for (std::string_view name : subGrammars) {
        SCOPED_TRACE(std::string(name));
        EXPECT_FALSE(catalog.IsProperty(name));
        EXPECT_EQ(catalog.CreateProperty(name), nullptr);
        ASSERT_NE(catalog.CreateGrammar(name), nullptr);
    }
    // "name number" of the counter properties is the one sequence that names no entry.
    const std::set<std::string_view> unresolved = {"name", "number"};
    for (std::string_view name : properties) {
        SCOPED_TRACE(std::string(name));
        EXPECT_TRUE(catalog.IsProperty(name));
        auto property = catalog.CreateProperty(name);
        ASSERT_NE(property, nullptr);
        EXPECT_EQ(property->GetName(), name);
        EXPECT_EQ(property->GetValue(), "initial");
        std::string grammar(catalog.GrammarOf(name));
        EXPECT_EQ(grammar.back(), '|');
        for (const std::string& alternative : RZSplit(grammar, "|")) {
            // Only sequence alternatives name other entries, so keywords and value types are
            // skipped.
            if (property->ClassifyAlternative(alternative) != RZ_CSS_VALUE_SEQUENCE) continue;
            for (const std::string& piece : RZSplit(alternative, " "))
                for (const std::string& part : RZSplit(piece, "/"))
                    if (!unresolved.count(part)) {
                        EXPECT_NE(catalog.FindGrammarParts(part), nullptr) << part;
                    }
        }
    }
}

// Each row is checked twice: by name through CheckProperty and, for known properties, through a
// freshly created property's CheckValue, so the two paths must agree. Names are matched exactly,
// so case variants, misspellings and vendor prefixes fail. One value can pass for one property and
// fail for another; transparent passes for background-color but not for color.
TEST(CSSPropertyCatalog, ChecksPropertyValues) {
    struct {
        const char* name;
        const char* value;
        bool expected;
    } cases[] = {
        // names
        {"color", "red", true},
        {"Color", "red", false},
        {"colour", "red", false},
        {"-webkit-transform", "none", false},
        {"", "red", false},
        // keywords, including words that are property names too
        {"margin-right", "inherit", true},
        {"unicode-bidi", "initial", true},
        {"perspective", "initial", false},  // its grammar holds only length and none
        {"display", "flex", true},
        {"text-overflow", "clip", true},
        {"font", "icon", true},
        {"cursor", "zoom-in", true},
        {"cursor", "zoom-out", true},
        {"cursor", "nw-resize", true},
        {"cursor", "URL", true},
        {"cursor", "url(a.cur)", false},
        {"text-decoration-line", "underline", true},
        {"float", "Left", false},
        // numbers, read without locale; no infinity, not-a-number or hexadecimal
        {"opacity", "0.5", true},
        {"opacity", ".5", true},
        {"opacity", "1e-1", true},
        {"opacity", "0,5", false},
        {"opacity", "nan", false},
        {"opacity", "inf", false},
        {"opacity", "0x1", false},
        {"z-index", "auto", true},
        {"z-index", "-3", true},
        {"animation-iteration-count", "infinite", true},
        // lengths, percentages and their one-to-four forms
        {"width", "100px", true},
        {"width", "50%", true},
        {"width", "100Px", false},
        {"margin", "1px 2px 3px", true},
        {"margin", "0 auto", false},  // kept as the check has always judged it
        {"margin", "10px", true},
        {"padding", "1px 2px 3px 4px 5px", false},
        {"border-radius", "10% 20%", true},
        {"border-radius", "1px 2px 3px 4px", true},
        {"letter-spacing", "-0.5em", true},
        {"line-height", "1.5", true},
        // times
        {"animation-delay", "2s", true},
        {"transition-duration", "150ms", true},
        {"transition-duration", "2", false},
        // colours
        {"text-decoration-color", "red", true},
        {"color", "#fff", true},
        {"color", "rgb(255,0,0)", true},
        {"color", "rgba(0,0,0,0.5)", true},
        {"color", "transparent", false},
        {"background-color", "transparent", true},
        {"outline-color", "invert", true},
        {"color", "red !important", true},
        // addresses
        {"background-image", "url(a.png)", true},
        {"list-style-image", "url(a.png) x", false},
        // cubic-bezier
        {"transition-timing-function", "cubic-bezier(0.1,0.7,1.0,0.1)", true},
        {"animation-timing-function", "cubic-bezier(0.1,-0.7,1.0,0.1)", false},
        {"transition-timing-function", "cubic-bezier(1,2,3)", false},
        // font lists
        {"font-family", "Arial, serif", true},
        {"font-family", "Arial,serif", false},
        {"font-family", "Times New Roman, serif", false},
        // types that pass nothing in this checker
        {"quotes", "\"a\"", false},
        {"transition-property", "width", false},
        {"transition-property", "all", true},
        {"content", "\"x\"", false},
        {"counter-reset", "none", true},
        {"counter-reset", "item 1", false},  // "name number" names no entry
        // sequences, and every sub-grammar reached through one
        {"border", "1px solid red", true},
        {"border", "solid 1px red", false},
        {"border", "2", true},
        {"border-top", "1px solid red", true},
        {"outline", "red solid thin", true},
        {"column-rule", "thin solid red", true},
        {"columns", "100px 3", true},
        {"flex", "1 1 auto", true},
        {"flex-flow", "row wrap", true},
        {"list-style", "square inside none", true},
        {"animation", "spin 2s", false},  // animation-name accepts only its keywords
        {"background", "red 10%/auto", true},
        {"background", "red left/auto", false},  // one token of background-position
        {"font", "italic small-caps bold 12px/30px", true},
        {"font", "italic small-caps bold 12px", true},
        {"background-position", "left top", true},
        {"background-position", "50%", true},
        {"background-position", "10px 20px 30px", true},
        {"background-position", "middle top", false},
        {"perspective-origin", "left top", true},
        {"perspective-origin", "top left", false},
        {"perspective-origin", "10% center", true},
        {"transform-origin", "left top 5px", true},
        {"transform-origin", "left top 5%", false},
        {"box-shadow", "1px 2px 3px 4px red", true},
        {"text-shadow", "1px 2px 3px red", true},
        {"text-shadow", "1px 2px red", false},
        {"border-image", "none 30 auto 0 round", true},
    };
    RZCSSPropertyCatalog catalog;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.value);
        EXPECT_EQ(catalog.CheckProperty(c.name, c.value), c.expected);
        // CreateProperty gives null for names that are no property, so only known properties take
        // the second check.
        if (catalog.IsProperty(c.name)) {
            EXPECT_EQ(catalog.CreateProperty(c.name)->CheckValue(c.value), c.expected);
        }
    }
}

// Sub-grammars such as blur are invisible to IsProperty, CheckProperty and CreateProperty.
// CreateGrammar alone builds them, with the catalogue as owner, and it returns null for a name it
// does not hold.
TEST(CSSPropertyCatalog, SubGrammarsAreReachedOnlyThroughCreateGrammar) {
    RZCSSPropertyCatalog catalog;
    EXPECT_FALSE(catalog.IsProperty("blur"));
    EXPECT_FALSE(catalog.CheckProperty("blur", "1px"));
    EXPECT_EQ(catalog.CreateProperty("blur"), nullptr);
    auto blur = catalog.CreateGrammar("blur");
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->GetGrammar(), "length|");
    EXPECT_EQ(blur->GetOwner(), &catalog);
    EXPECT_EQ(catalog.CreateGrammar("missing"), nullptr);
    struct {
        const char* name;
        const char* value;
        bool expected;
    } cases[] = {
        {"verbpos", "center", true}, {"verbpos", "10px", false}, {"length", "3em", true},
        {"%", "20%", true},          {"%", "20px", false},       {"width", "auto", true},
    };
    // Every name in this table, including the property name width, is one CreateGrammar builds, so
    // its result is used directly.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.value);
        EXPECT_EQ(catalog.CreateGrammar(c.name)->CheckValue(c.value), c.expected);
    }
}

// ErrorText returns the given message unless the name is listed as unfinished or contains a vendor
// prefix; in that case it returns the future text. "x-webkit-y" shows that the prefix need not
// start the name.
TEST(CSSPropertyCatalog, ErrorTextSoftensUnfinishedAndVendorNames) {
    RZCSSPropertyCatalog catalog;
    struct {
        const char* name;
        const std::string& expected;
    } cases[] = {
        {"color", kMessage},
        {"colour", kMessage},
        {"", kMessage},
        {"border-top", kFuture},
        {"animation", kFuture},
        {"box-shadow", kFuture},
        {"-webkit-transform", kFuture},
        {"-moz-box-sizing", kFuture},
        {"-o-transition", kFuture},
        {"x-webkit-y", kFuture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(catalog.ErrorText(c.name, kMessage), c.expected);
    }
    // For an ordinary name, any message passes through unchanged, not only kMessage.
    EXPECT_EQ(catalog.ErrorText("color", "other"), "other");
}

// Oversized values must still yield a plain true or false. The cases are arbitrary bytes, a
// megabyte-long word, a hundred thousand comments before a colour, and a hundred thousand tokens.
// They also include five-thousand-digit numbers that overflow a double as a plain number, an rgb
// component and a cubic-bezier argument.
TEST(CSSPropertyCatalog, HostileValuesGiveAnswersNotExceptions) {
    RZCSSPropertyCatalog catalog;
    std::string binary("\0\xff\x80;\x01 \x7f}", 9);
    std::string huge(1 << 20, 'x');
    std::string manyComments;
    for (int i = 0; i < 100000; ++i) manyComments += "/**/";
    std::string manyTokens;
    for (int i = 0; i < 100000; ++i) manyTokens += "1px ";
    std::string longNumber(5000, '9');
    struct {
        const char* name;
        std::string value;
        bool expected;
    } cases[] = {
        {"color", binary, false},
        {"font-family", binary, false},
        {"color", huge, false},
        {"font-family", huge, true},  // one name
        {"color", manyComments + "red", true},
        {"margin", manyTokens, false},
        {"border", manyTokens, false},
        {"opacity", longNumber, false},  // beyond double range
        {"color", "rgb(" + longNumber + ",0,0)", false},
        {"transition-timing-function", "cubic-bezier(" + longNumber + ",0,0,0)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(catalog.CheckProperty(c.name, c.value), c.expected);
    }
    // A name made of arbitrary bytes is simply unknown, so ErrorText passes the message through.
    EXPECT_FALSE(catalog.IsProperty(binary));
    EXPECT_EQ(catalog.ErrorText(binary, kMessage), kMessage);
}

// RZCSSGlobalCatalog returns the same object on every call, and properties it creates name it as
// their owner. The colour table holds 140 names, without grey or transparent; transparent passes
// only where a grammar lists it as a keyword.
TEST(CSSPropertyCatalog, GlobalCatalogueIsOneInstance) {
    EXPECT_EQ(&RZCSSGlobalCatalog(), &RZCSSGlobalCatalog());
    auto property = RZCSSGlobalCatalog().CreateProperty("color");
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->GetOwner(), &RZCSSGlobalCatalog());
    EXPECT_TRUE(property->CheckValue("blue"));
    EXPECT_EQ(RZCSSColorNames().size(), 140u);
    EXPECT_EQ(RZCSSColorNames().count("grey"), 0u);
    EXPECT_EQ(RZCSSColorNames().count("transparent"), 0u);
}

}  // namespace
