/*
 * Checks RZDatum, which keeps a moment as seconds since the epoch plus a fraction and a set flag.
 * SetValue reads either a calendar date in several separator styles or the written "seconds
 * fraction [flag]" form and records success in parsedOk; ToString shows the moment in local time,
 * and SetTime takes seconds directly. A fixture pins TZ for each test and restores it afterwards,
 * so local times and daylight-saving shifts come out the same on every machine.
 */
#include "model/xml/datum.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>

namespace {

// Central European rules, so daylight-saving shifts are the same on every machine.
class DatumTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old TZ is saved before setenv overwrites it; tzset makes the C library's local-time
        // calls use the new rules.
        if (const char* tz = std::getenv("TZ")) saved = tz;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override {
        // Restores the saved TZ, or removes it when there was none, so later tests see the
        // environment as before.
        if (saved)
            setenv("TZ", saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Empty when TZ was not set at all, which tells TearDown to unset instead of restore.
    std::optional<std::string> saved;
};

std::string Written(RZDatum& datum) {
    std::ostringstream out;
    datum.Write(out);
    return out.str();
}

// A date given without a year takes the current local year, so the expected text needs it.
int CurrentYear() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

}  // namespace

TEST_F(DatumTest, ParsesDatesAtNoonWithForcedDaylightSaving) {
    // Dates are read as noon with daylight saving assumed, which is 10:00 UTC here: 12:00 in
    // summer, 11:00 in winter. Day comes before month for dots, dashes and slashes unless the year
    // leads; two-digit years 30, 70 and 99 land in 2030, 1970 and 1999. February 31 of 2017 rolls
    // on to March 3, as that February has 28 days.
    const std::string year = std::to_string(CurrentYear());
    struct {
        std::string text;
        std::string local;
    } cases[] = {
        {"17.04.2017", "2017-04-17 12:00:00"},
        {"17.01.2017", "2017-01-17 11:00:00"},  // winter: one hour before noon
        {"2017-04-17", "2017-04-17 12:00:00"},
        {"17-04-2017", "2017-04-17 12:00:00"},
        {"4/5", year + "-05-04 12:00:00"},
        {"1/2/30", "2030-02-01 11:00:00"},
        {"1/2/70", "1970-02-01 11:00:00"},
        {"0.13.99", "1999-12-01 11:00:00"},
        {"31.2.2017", "2017-03-03 11:00:00"},
        {"1.2.1950", "1950-02-01 11:00:00"},
        {"1.1.100", "100-01-01 11:00:00"}  // the year is not padded,
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RZDatum datum;
        datum.SetValue(c.text);
        EXPECT_TRUE(datum.parsedOk);
        EXPECT_EQ(datum.fraction, 0);
        EXPECT_EQ(datum.ToString(), c.local);
    }
    RZDatum april;
    april.SetValue("17.04.2017");
    // 1492423200 is 2017-04-17 10:00:00 UTC, which is noon in CEST at UTC+2.
    EXPECT_EQ(april.seconds, 1492423200);
    RZDatum before1970;
    before1970.SetValue("1.2.1950");
    // 1950-02-01 is 7274 days before the epoch, so its midnight UTC is -628473600; ten hours later
    // gives -628437600, shown as 11:00 CET.
    EXPECT_EQ(before1970.seconds, -628437600);
}

TEST_F(DatumTest, ReadsTheWrittenForm) {
    // The written form is seconds, fraction and an optional set flag separated by spaces; a
    // missing flag reads as 1 and letters after the fraction are ignored. Shown times add the one
    // hour of CET, so 100 seconds reads as 01:01:40.
    struct {
        std::string text;
        std::int64_t seconds;
        std::int64_t fraction;
        std::int32_t setFlag;
        std::string local;
    } cases[] = {
        {"1000000000 0", 1000000000, 0, 1, "2001-09-09 03:46:40"},
        {"100 200 0", 100, 200, 0, "1970-01-01 01:01:40"},
        {"-86400 5 1", -86400, 5, 1, "1969-12-31 01:00:00"},
        {"12 34abc", 12, 34, 1, "1970-01-01 01:00:12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RZDatum datum;
        datum.SetValue(c.text);
        EXPECT_TRUE(datum.parsedOk);
        EXPECT_EQ(datum.seconds, c.seconds);
        EXPECT_EQ(datum.fraction, c.fraction);
        EXPECT_EQ(datum.setFlag, c.setFlag);
        EXPECT_EQ(datum.ToString(), c.local);
        // IsSet is expected true even when the flag read was 0, as in "100 200 0".
        EXPECT_TRUE(datum.IsSet());
    }
}

TEST_F(DatumTest, WrittenDatesReadBackUnchanged) {
    // Moments on both sides of the epoch, up to 253402300799, which SetTime accepts while the
    // tooLate value one second later is refused.
    const std::int64_t moments[] = {0, -1, 1492423200, -628437600, -2208988800, 253402300799};
    for (std::int64_t moment : moments) {
        SCOPED_TRACE(moment);
        RZDatum original;
        ASSERT_EQ(original.SetTime(&moment), 0);
        // The flag is cleared before writing so the copy proves a 0 flag survives the round trip.
        original.setFlag = 0;
        RZDatum copy;
        copy.SetValue(Written(original));
        EXPECT_TRUE(copy.parsedOk);
        EXPECT_EQ(copy.seconds, original.seconds);
        EXPECT_EQ(copy.fraction, original.fraction);
        EXPECT_EQ(copy.setFlag, 0);
        EXPECT_EQ(copy.ToString(), original.ToString());
        // Writing the copy again must give identical text.
        EXPECT_EQ(Written(copy), Written(original));
    }
}

TEST_F(DatumTest, UnreadableTextsFailWithoutThrowing) {
    // Each text fails: empty text, words, a year or second count out of range, a negative month,
    // or a flag beyond the int32 range. The call must not throw, parsedOk ends false and the set
    // flag stays 1.
    const char* texts[] = {"",    "x.y.z",     "1.2.99999",      "99999999999999999999 0",
                           "a b", "1.-2.2000", "999999999999 0", "1 2 99999999999"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        RZDatum datum;
        EXPECT_NO_THROW(datum.SetValue(text));
        EXPECT_FALSE(datum.parsedOk);
        EXPECT_TRUE(datum.IsSet());  // setFlag is still 1
    }
    RZDatum null;
    // A null C string is returned as null and leaves parsedOk false.
    EXPECT_EQ(null.SetValue(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_FALSE(null.parsedOk);
}

TEST_F(DatumTest, TextWithoutSeparatorIsNow) {
    // Text with no date separator is read as the current time, so seconds must fall between the
    // clock readings taken around the call.
    RZDatum datum;
    std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    datum.SetValue("abc");
    std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_TRUE(datum.parsedOk);
    EXPECT_GE(datum.seconds, before);
    EXPECT_LE(datum.seconds, after);
}

TEST_F(DatumTest, SetTimeAndToString) {
    RZDatum datum;
    std::int64_t moment = 1492405509;  // 2017-04-17 05:05:09 UTC
    // SetTime returns 0 on success; ToString adds the two hours of CEST, so 05:05:09 UTC shows as
    // 07:05:09.
    EXPECT_EQ(datum.SetTime(&moment), 0);
    EXPECT_EQ(datum.ToString(), "2017-04-17 07:05:09");
    datum.seconds = 0;
    // After seconds is zeroed, SetTime(nullptr) still succeeds and the datum shows the epoch in
    // CET.
    EXPECT_EQ(datum.SetTime(nullptr), 0);
    EXPECT_EQ(datum.ToString(), "1970-01-01 01:00:00");
    std::int64_t tooLate = 253402300800;
    // A moment past the accepted range returns nonzero and leaves seconds at its earlier 0.
    EXPECT_NE(datum.SetTime(&tooLate), 0);
    EXPECT_EQ(datum.seconds, 0);
}
