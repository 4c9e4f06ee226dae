// RZDatum, a point in time kept as seconds since 1970-01-01 00:00:00 UTC with its
// local calendar fields. It is an attribute kind (written as "seconds fraction
// flag", which reads back unchanged) and a plain value of the request records.
#pragma once

#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>

#include "model/xml/complex_attribute.h"

class RZDatum : public RZXMLComplexAttribute2 {
  public:
    // The current time.
    RZDatum();
    RZDatum(const RZDatum&) = default;
    RZDatum& operator=(const RZDatum&) = default;

    bool IsSet() override;
    // seconds, a blank, fraction, a blank, setFlag.
    void Write(std::ostream& out) override;
    // Parse; parsedOk tells whether it succeeded. Never throws.
    const char* SetValue(const char* text) override;
    const std::string& SetValue(const std::string& text) override;

    // Reads "d.m.y", "d/m/y", "y-m-d" (or d-m-y), a day and month alone (current
    // year), or the written form; a text without any of these is the current
    // time. A date is taken at 12:00 local daylight-saving time. Throws
    // std::invalid_argument or std::out_of_range (or RZException) on a text it
    // cannot read; fields changed until then stay changed.
    void Parse(const std::string& text);
    // YYYY-MM-DD HH:MM:SS in local time.
    std::string ToString() const;
    // Null: recomputes the local fields from seconds. Otherwise takes the given
    // seconds with fraction 0. 0 on success, else an errno value (nothing changed).
    int SetTime(const std::int64_t* newSeconds);

    std::int64_t seconds = 0;
    std::int64_t fraction = 0;
    std::tm brokenDown{};
    std::int32_t setFlag = 1;
    bool parsedOk = false;

  private:
    void ParseWritten(const std::string& secondsText, const std::string& fractionText,
                      const std::string* flagText, bool allowSign);
    void ParseDate(const std::string& p0, const std::string& p1, const std::string& p2);
};
