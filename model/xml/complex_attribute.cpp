/*
 * Implements the attribute value kinds. Each typed kind pairs a value with an isSet flag. The two
 * SetValue overloads decide both the flag and the value from the text, and Write prints nothing
 * while the flag is clear. The generic kind always counts as set, the base kind stores nothing,
 * and the proxy forwards every call to its target when it has one.
 */
#include "model/xml/complex_attribute.h"

#include <cerrno>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "core/text.h"

const std::string RZXMLEmptyString;

bool RZXMLComplexAttribute2::IsSet() { return true; }

void RZXMLComplexAttribute2::Write(std::ostream&) {}

const char* RZXMLComplexAttribute2::SetValue(const char* text) { return text; }

const std::string& RZXMLComplexAttribute2::SetValue(const std::string&) { return RZXMLEmptyString; }

bool RZXMLGenericAttribute::IsSet() { return true; }

void RZXMLGenericAttribute::Write(std::ostream& out) { out << value; }

const char* RZXMLGenericAttribute::SetValue(const char* text) {
    // A null text stores an empty value, yet the attribute still counts as set.
    value = text ? text : "";
    return text;
}

const std::string& RZXMLGenericAttribute::SetValue(const std::string& text) {
    value = text;
    return value;
}

bool RZXMLStringRZAttribute::IsSet() { return isSet; }

void RZXMLStringRZAttribute::Write(std::ostream& out) {
    if (isSet) out << value;
}

const char* RZXMLStringRZAttribute::SetValue(const char* text) {
    // Only null unsets; an empty text sets the attribute to an empty value.
    isSet = text != nullptr;
    value = text ? text : "";
    return text;
}

const std::string& RZXMLStringRZAttribute::SetValue(const std::string& text) {
    value = text;
    isSet = true;
    return value;
}

std::string& RZXMLStringRZAttribute::GetValue() { return value; }

bool RZXMLBoolRZAttribute::IsSet() { return isSet; }

void RZXMLBoolRZAttribute::Write(std::ostream& out) {
    if (isSet) out << (value ? "1" : "0");
}

const char* RZXMLBoolRZAttribute::SetValue(const char* text) {
    if (!text) {
        isSet = false;
        value = false;
    } else if (*text == '\0') {
        isSet = true;
        value = false;
    } else {
        SetValue(std::string(text));
    }
    return text;
}

const std::string& RZXMLBoolRZAttribute::SetValue(const std::string& text) {
    isSet = true;
    // strtoll is the conversion std::stoll wraps: leading blanks and a sign are
    // taken, trailing characters ignored.
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long number = std::strtoll(begin, &end, 10);
    // Examples: " 12abc" reads 12 and gives true, "-0" gives false, "99999999999999999999"
    // overflows with ERANGE and falls to the word test, "TRUE" gives true, "yes" gives false.
    if (end != begin && errno != ERANGE) {
        value = number != 0;
    } else {
        value = zorbel::AsciiLower(text) == "true";
    }
    return text;
}

void RZXMLBoolRZAttribute::Set(bool newValue) {
    value = newValue;
    isSet = true;
}

bool RZXMLDoubleRZAttribute::IsSet() { return isSet; }

void RZXMLDoubleRZAttribute::Write(std::ostream& out) {
    if (!isSet) return;
    // A stream of its own, so the caller's precision, flags and locale do not
    // change the text.
    std::ostringstream text;
    // The classic locale keeps "." as the decimal point; default formatting writes 1.5 as "1.5"
    // and 1234567.0 as "1.23457e+06".
    text.imbue(std::locale::classic());
    text << value;
    out << text.str();
}

const char* RZXMLDoubleRZAttribute::SetValue(const char* text) {
    if (!text) {
        isSet = false;
        value = 0.0;
        return text;
    }
    isSet = true;
    // The value is reset before parsing, so an empty text leaves the attribute set to 0.
    value = 0.0;
    if (*text == '\0') return text;
    try {
        // stod reads a leading number, so "2.5px" gives 2.5; "px" throws std::invalid_argument,
        // which the catch turns into 0.
        value = std::stod(text);
    } catch (const std::exception&) {
        value = 0.0;
    }
    return text;
}

const std::string& RZXMLDoubleRZAttribute::SetValue(const std::string& text) {
    isSet = true;
    value = std::stod(text);
    // Returns the argument, since this kind keeps no text.
    return text;
}

void RZXMLDoubleRZAttribute::Set(double newValue) {
    value = newValue;
    isSet = true;
}

// A proxy bound to no member is an attribute that is never set.
bool RZXMLComplexAttributeProxy2::IsSet() { return target && target->IsSet(); }

void RZXMLComplexAttributeProxy2::Write(std::ostream& out) {
    if (target) target->Write(out);
}

const char* RZXMLComplexAttributeProxy2::SetValue(const char* text) {
    // With no target, the text is returned and nothing is stored.
    return target ? target->SetValue(text) : text;
}

const std::string& RZXMLComplexAttributeProxy2::SetValue(const std::string& text) {
    return target ? target->SetValue(text) : text;
}
