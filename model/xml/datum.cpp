/*
 * Reads and writes RZDatum values. Parse first tries the written form "seconds fraction [flag]"
 * with signs allowed. Otherwise it reads a date split on dots, slashes or dashes through
 * ParseDate, or an unsigned blank-separated form through ParseWritten. Every successful path ends
 * by refreshing brokenDown from seconds with LocalTime, which refuses seconds outside
 * kRZDatumMinSeconds..kRZDatumMaxSeconds. SetValue wraps Parse and records the outcome in parsedOk
 * instead of throwing.
 */
#include "model/xml/datum.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/exception.h"
#include "core/text.h"
#include "model/limits.h"

namespace {

// A decimal integer the way the standard conversions read one (leading white
// space, a sign, trailing characters ignored), but checked against [min, max]
// instead of wrapping or overflowing.
std::int64_t ReadNumber(const std::string& text, std::int64_t min, std::int64_t max) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        throw std::invalid_argument("no number in date text");
    // Accumulated as a negative number, whose range is the larger one.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        int digit = text[i] - '0';
        // This is the exact test for value * 10 - digit >= lowest: division truncates toward zero,
        // which for this negative numerator rounds up as the check needs.
        if (value < (lowest + digit) / 10) throw std::out_of_range("number in date text");
        value = value * 10 - digit;
    }
    if (!negative) {
        // "9223372036854775808" fits only as a negative number, so unsigned it is one past the
        // largest value and cannot be negated.
        if (value == lowest) throw std::out_of_range("number in date text");
        value = -value;
    }
    if (value < min || value > max) throw std::out_of_range("number in date text");
    return value;
}

bool LocalTime(std::int64_t seconds, std::tm& out) {
    // Seconds outside the datum range give false before the conversion to time_t.
    if (seconds < kRZDatumMinSeconds || seconds > kRZDatumMaxSeconds) return false;
    std::time_t t = static_cast<std::time_t>(seconds);
    return localtime_r(&t, &out) != nullptr;
}

// The written form "seconds fraction [flag]", signs allowed, nothing else.
bool IsWrittenForm(const std::vector<std::string>& pieces) {
    if (pieces.size() != 2 && pieces.size() != 3) return false;
    for (const std::string& piece : pieces) {
        // A leading minus is skipped only when something follows it; "-" alone then fails on the
        // digit test, and an empty piece fails on the next line.
        std::size_t i = piece.size() > 1 && piece[0] == '-' ? 1 : 0;
        if (i == piece.size()) return false;
        for (; i < piece.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(piece[i]))) return false;
    }
    return true;
}

}  // namespace

RZDatum::RZDatum() {
    seconds = static_cast<std::int64_t>(std::time(nullptr));
    LocalTime(seconds, brokenDown);
}

// A default-built datum has setFlag 1, so it counts as set without any parse.
bool RZDatum::IsSet() { return parsedOk || setFlag != 0; }

void RZDatum::Write(std::ostream& out) { out << seconds << ' ' << fraction << ' ' << setFlag; }

const char* RZDatum::SetValue(const char* text) {
    try {
        if (!text) throw std::invalid_argument("no date text");
        Parse(text);
        parsedOk = true;
    } catch (...) {
        parsedOk = false;
    }
    // The pointer is returned as given, null included.
    return text;
}

const std::string& RZDatum::SetValue(const std::string& text) {
    try {
        Parse(text);
        parsedOk = true;
    } catch (...) {
        parsedOk = false;
    }
    return text;
}

void RZDatum::ParseWritten(const std::string& secondsText, const std::string& fractionText,
                           const std::string* flagText, bool allowSign) {
    constexpr std::int64_t maxInt64 = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t maxInt32 = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t minInt32 = std::numeric_limits<std::int32_t>::min();
    std::int64_t newSeconds =
        ReadNumber(secondsText, allowSign ? kRZDatumMinSeconds : 0, kRZDatumMaxSeconds);
    // Assigned before the fraction and flag are read, so a failure in those reads leaves the new
    // seconds beside the old brokenDown.
    seconds = newSeconds;
    fraction = ReadNumber(fractionText, allowSign ? std::numeric_limits<std::int64_t>::min() : 0,
                          maxInt64);
    setFlag =
        flagText
            ? static_cast<std::int32_t>(ReadNumber(*flagText, allowSign ? minInt32 : 0, maxInt32))
            : 1;
    if (!LocalTime(seconds, brokenDown)) throw std::out_of_range("date out of range");
}

void RZDatum::ParseDate(const std::string& p0, const std::string& p1, const std::string& p2) {
    constexpr std::int64_t maxInt64 = std::numeric_limits<std::int64_t>::max();
    std::int64_t day = ReadNumber(p0, 0, maxInt64);
    std::int64_t month = ReadNumber(p1, 0, maxInt64);
    std::int64_t year = 0;
    if (!p2.empty()) {
        year = ReadNumber(p2, 0, maxInt64);
        // Year first (2017-04-17): the pieces come in the other order.
        if (day > 31 && year < 32) std::swap(day, year);
        if (year > kRZDatumMaxYear) throw std::out_of_range("year of date text");
    } else {
        // Day and month alone: the year is the current local one; seconds is overwritten again by
        // mktime below.
        seconds = static_cast<std::int64_t>(std::time(nullptr));
        fraction = 0;
        std::tm now{};
        if (!LocalTime(seconds, now)) throw std::out_of_range("current time");
        year = now.tm_year + 1900;
    }
    std::tm local{};
    local.tm_sec = 0;
    local.tm_min = 0;
    local.tm_hour = 12;
    // Out-of-range fields are clamped: day 0 becomes 1, day 40 becomes 31, month 13 becomes
    // December; mktime then normalizes days past the month's end, so 31.2.2023 becomes 3 March.
    local.tm_mday = day <= 0 ? 1 : day >= 32 ? 31 : static_cast<int>(day);
    local.tm_mon = month < 1 ? 0 : month > 12 ? 11 : static_cast<int>(month) - 1;
    // Two-digit years: 49 becomes 2049, 50 becomes 1950.
    if (year < 50)
        year += 2000;
    else if (year < 100)
        year += 1900;
    local.tm_year = static_cast<int>(year) - 1900;
    // The flag is forced on, so a date outside daylight-saving time comes out an
    // hour before noon; kept so stored dates keep their meaning.
    local.tm_isdst = 1;
    // Sentinels that mktime overwrites only on success, checked below.
    local.tm_wday = -1;
    local.tm_yday = -1;
    std::time_t t = std::mktime(&local);
    // -1 is also a valid time (one second before 1970); mktime fills the weekday
    // only on success.
    if (local.tm_wday == -1) throw RZException("date cannot be converted");
    seconds = static_cast<std::int64_t>(t);
}

void RZDatum::Parse(const std::string& text) {
    std::vector<std::string> spaces = RZSplit(text, " ");
    // The written form first: a negative number of seconds (a date before 1970)
    // would otherwise be taken for a date with dashes.
    if (IsWrittenForm(spaces)) {
        ParseWritten(spaces[0], spaces[1], spaces.size() > 2 ? &spaces[2] : nullptr, true);
        return;
    }
    std::vector<std::string> dots = RZSplit(text, ".");
    std::vector<std::string> slashes = RZSplit(text, "/");
    std::vector<std::string> dashes = RZSplit(text, "-");
    const std::vector<std::string>* date = nullptr;
    // Dots win over slashes and slashes over dashes, so "1/2.3" is split on its dot.
    if (dots.size() != 1)
        date = &dots;
    else if (slashes.size() != 1)
        date = &slashes;
    else if (dashes.size() != 1)
        date = &dashes;
    if (date) {
        ParseDate(RZElementOrEmpty(*date, 0), RZElementOrEmpty(*date, 1),
                  RZElementOrEmpty(*date, 2));
    } else if (spaces.size() < 2) {
        // A single piece without separators is the current time; fraction is reset below.
        seconds = static_cast<std::int64_t>(std::time(nullptr));
    } else {
        // The unsigned form reads each piece with ReadNumber, so "12abc 5" gives seconds 12;
        // pieces after the third are ignored.
        ParseWritten(spaces[0], spaces[1], spaces.size() > 2 ? &spaces[2] : nullptr, false);
        return;
    }
    fraction = 0;
    if (!LocalTime(seconds, brokenDown)) throw std::out_of_range("date out of range");
}

std::string RZDatum::ToString() const {
    char text[64];
    // The longest possible output, with 11-digit int fields, fits the 64 bytes.
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", brokenDown.tm_year + 1900,
                  brokenDown.tm_mon + 1, brokenDown.tm_mday, brokenDown.tm_hour, brokenDown.tm_min,
                  brokenDown.tm_sec);
    return text;
}

int RZDatum::SetTime(const std::int64_t* newSeconds) {
    std::int64_t value = newSeconds ? *newSeconds : seconds;
    std::tm local{};
    // EOVERFLOW leaves seconds, brokenDown and fraction untouched.
    if (!LocalTime(value, local)) return EOVERFLOW;
    seconds = value;
    brokenDown = local;
    // Recomputing from the stored seconds keeps the fraction; new seconds reset it.
    if (newSeconds) fraction = 0;
    return 0;
}
