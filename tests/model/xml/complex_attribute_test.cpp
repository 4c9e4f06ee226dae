/*
 * Checks the attribute value classes: how each takes text through SetValue, from a C string or a
 * std::string, whether it then counts as set, what the call returns and what Write puts out. The
 * base class stores nothing, the generic and string classes keep text, the bool and double classes
 * parse numbers with rules that differ between the two input paths, and the proxy forwards every
 * call to the attribute it points at.
 */
#include "model/xml/complex_attribute.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Writes one attribute to a fresh stream; with precision 2 the stream would print 1234567 as
// "1.2e+06", so the expected "1.23457e+06" shows Write does not rely on the stream's setting.
std::string Written(RZXMLComplexAttribute2& attribute) {
    std::ostringstream out;
    out.precision(2);  // the caller's stream state must not matter
    attribute.Write(out);
    return out.str();
}

}  // namespace

// The base counts as set but writes nothing; SetValue from a std::string hands back the shared
// RZXMLEmptyString instead of storing, and from a C string it returns the pointer it was given.
TEST(XMLAttributes, BaseStoresNothing) {
    RZXMLComplexAttribute2 base;
    EXPECT_TRUE(base.IsSet());
    EXPECT_EQ(Written(base), "");
    EXPECT_EQ(&base.SetValue(std::string("x")), &RZXMLEmptyString);
    const char* text = "x";
    EXPECT_EQ(base.SetValue(text), text);
}

// A generic attribute given a null C string holds empty text, and SetValue from a std::string
// returns a reference to its own value member.
TEST(XMLAttributes, GenericAndString) {
    RZXMLGenericAttribute generic("v");
    EXPECT_TRUE(generic.IsSet());
    EXPECT_EQ(Written(generic), "v");
    generic.SetValue(static_cast<const char*>(nullptr));
    EXPECT_EQ(Written(generic), "");
    EXPECT_EQ(&generic.SetValue(std::string("w")), &generic.value);

    // A string attribute keeps unset apart from set-to-empty: both write nothing, but only the
    // unset one reports IsSet false, and a null C string returns it to unset with an empty value.
    RZXMLStringRZAttribute text;
    EXPECT_FALSE(text.IsSet());
    EXPECT_EQ(Written(text), "");
    text.SetValue(std::string());
    EXPECT_TRUE(text.IsSet());
    EXPECT_EQ(Written(text), "");
    text.SetValue("abc");
    EXPECT_EQ(text.GetValue(), "abc");
    text.SetValue(static_cast<const char*>(nullptr));
    EXPECT_FALSE(text.IsSet());
    EXPECT_EQ(text.GetValue(), "");
}

// The bool parser reads a leading integer, so "12abc", " +7" and "-3" are true while "yes", "" and
// "0" are false; the three spellings of true shown are accepted, and a number too large to read
// gives false. Set(true) before each pass proves a false result overwrote the old value, and null
// leaves it unset and writing nothing.
TEST(XMLAttributes, BoolFromText) {
    struct {
        const char* text;
        bool isSet;
        bool value;
        std::string written;
    } cases[] = {
        {"1", true, true, "1"},
        {"-3", true, true, "1"},
        {"TRUE", true, true, "1"},
        {"True", true, true, "1"},
        {"true", true, true, "1"},
        {"yes", true, false, "0"},
        {"0", true, false, "0"},
        {"false", true, false, "0"},
        {"", true, false, "0"},
        {"12abc", true, true, "1"},
        {" +7", true, true, "1"},
        {"99999999999999999999", true, false, "0"},  // out of range, not "true"
        {nullptr, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        RZXMLBoolRZAttribute attribute;
        attribute.Set(true);
        // SetValue returns the pointer it was given, null included.
        EXPECT_EQ(attribute.SetValue(c.text), c.text);
        EXPECT_EQ(attribute.IsSet(), c.isSet);
        EXPECT_EQ(attribute.value, c.value);
        EXPECT_EQ(Written(attribute), c.written);
        // The std::string path must reach the same value, and it always leaves the attribute set,
        // even for "".
        if (c.text) {
            RZXMLBoolRZAttribute viaString;
            viaString.SetValue(std::string(c.text));
            EXPECT_TRUE(viaString.IsSet());
            EXPECT_EQ(viaString.value, c.value);
        }
    }
}

// The double parser reads a leading number and ignores the rest, so "12px" gives 12, while text
// with no number or out of range, such as "1e999", gives 0. Write keeps six significant digits, so
// 1234567 becomes "1.23457e+06". Set(42) first shows each result replaces the old value.
TEST(XMLAttributes, DoubleFromText) {
    struct {
        const char* text;
        bool isSet;
        double value;
        std::string written;
    } cases[] = {
        {"12px", true, 12, "12"},  {"px", true, 0, "0"},
        {"", true, 0, "0"},        {" 0.5", true, 0.5, "0.5"},
        {"100", true, 100, "100"}, {"1234567", true, 1234567, "1.23457e+06"},
        {"1e999", true, 0, "0"},   {nullptr, false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        RZXMLDoubleRZAttribute attribute;
        attribute.Set(42);
        attribute.SetValue(c.text);
        EXPECT_EQ(attribute.IsSet(), c.isSet);
        EXPECT_EQ(attribute.value, c.value);
        EXPECT_EQ(Written(attribute), c.written);
    }
}

// Unlike the C string path, the std::string path lets conversion errors escape as
// std::invalid_argument or std::out_of_range, and a failed call keeps the earlier 12 and the set
// state.
TEST(XMLAttributes, DoubleFromStringPassesConversionErrors) {
    RZXMLDoubleRZAttribute attribute;
    attribute.SetValue(std::string("12px"));
    EXPECT_EQ(attribute.value, 12);
    EXPECT_THROW(attribute.SetValue(std::string("px")), std::invalid_argument);
    EXPECT_TRUE(attribute.IsSet());
    EXPECT_EQ(attribute.value, 12);
    EXPECT_THROW(attribute.SetValue(std::string("1e999")), std::out_of_range);
}

TEST(XMLAttributes, ProxyPassesEverythingToItsTarget) {
    RZXMLStringRZAttribute member;
    {
        // The proxy does not own its target: IsSet, SetValue and Write all reach member, and
        // SetValue returns a reference to member's own value.
        RZXMLComplexAttributeProxy2 proxy(&member);
        EXPECT_FALSE(proxy.IsSet());
        EXPECT_EQ(&proxy.SetValue(std::string("x")), &member.value);
        EXPECT_TRUE(proxy.IsSet());
        EXPECT_EQ(Written(proxy), "x");
    }
    EXPECT_EQ(member.value, "x");  // the proxy's end leaves the member alone

    // With a null target the proxy reports unset, writes nothing and returns the string it was
    // given.
    RZXMLComplexAttributeProxy2 unbound(nullptr);
    EXPECT_FALSE(unbound.IsSet());
    EXPECT_EQ(Written(unbound), "");
    std::string text = "y";
    EXPECT_EQ(&unbound.SetValue(text), &text);
}
