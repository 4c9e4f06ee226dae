// The value objects an element's attribute map holds. Each kind says whether it
// is set (only set attributes are written), writes its value as text and takes a
// value from a C text or a byte string. The element owns the objects in its map;
// a proxy stands in the map for an attribute member of an element class and
// never owns or frees its target.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

// Returned by the base byte-string setter, which stores nothing.
extern const std::string RZXMLEmptyString;

class RZXMLComplexAttribute2 {
  public:
    RZXMLComplexAttribute2() = default;
    virtual ~RZXMLComplexAttribute2() = default;

    virtual bool IsSet();
    // The value as it goes between the quotes of the markup, unescaped.
    virtual void Write(std::ostream& out);
    // Overriding kinds override both setters; the C-text form always returns its
    // argument, the byte-string form the stored text or its argument.
    virtual const char* SetValue(const char* text);
    virtual const std::string& SetValue(const std::string& text);

  protected:
    // Kinds that are plain values (the date) may be copied; an element's map
    // never copies.
    RZXMLComplexAttribute2(const RZXMLComplexAttribute2&) = default;
    RZXMLComplexAttribute2& operator=(const RZXMLComplexAttribute2&) = default;
};

// Made for every attribute that arrives as text and is not a member of a class.
class RZXMLGenericAttribute : public RZXMLComplexAttribute2 {
  public:
    explicit RZXMLGenericAttribute(std::string value_ = std::string()) : value(std::move(value_)) {}

    bool IsSet() override;
    void Write(std::ostream& out) override;
    const char* SetValue(const char* text) override;
    const std::string& SetValue(const std::string& text) override;

    std::string value;
};

class RZXMLStringRZAttribute : public RZXMLComplexAttribute2 {
  public:
    RZXMLStringRZAttribute() = default;

    bool IsSet() override;
    void Write(std::ostream& out) override;
    // A null text unsets the attribute.
    const char* SetValue(const char* text) override;
    const std::string& SetValue(const std::string& text) override;
    virtual std::string& GetValue();

    std::string value;
    bool isSet = false;
};

class RZXMLBoolRZAttribute : public RZXMLComplexAttribute2 {
  public:
    RZXMLBoolRZAttribute() = default;

    bool IsSet() override;
    // "1" or "0" when set.
    void Write(std::ostream& out) override;
    // A null text unsets, the empty text sets false; otherwise as the byte string.
    const char* SetValue(const char* text) override;
    // A leading decimal integer decides (not 0 is true); without one, only the
    // word "true" in any case is true. Never fails.
    const std::string& SetValue(const std::string& text) override;
    void Set(bool newValue);

    bool value = false;
    bool isSet = false;
};

class RZXMLDoubleRZAttribute : public RZXMLComplexAttribute2 {
  public:
    RZXMLDoubleRZAttribute() = default;

    bool IsSet() override;
    // The default stream form: general notation, six significant digits.
    void Write(std::ostream& out) override;
    // Never fails: unreadable text gives 0. A null text unsets.
    const char* SetValue(const char* text) override;
    // Throws std::invalid_argument or std::out_of_range for unreadable text; the
    // attribute is then set and keeps its old number.
    const std::string& SetValue(const std::string& text) override;
    void Set(double newValue);

    double value = 0.0;
    bool isSet = false;
};

// Lets the map reach an attribute member of an element class; everything is
// passed to the target, which the proxy does not own.
class RZXMLComplexAttributeProxy2 : public RZXMLComplexAttribute2 {
  public:
    explicit RZXMLComplexAttributeProxy2(RZXMLComplexAttribute2* target_) : target(target_) {}

    bool IsSet() override;
    void Write(std::ostream& out) override;
    const char* SetValue(const char* text) override;
    const std::string& SetValue(const std::string& text) override;

    RZXMLComplexAttribute2* target;
};
