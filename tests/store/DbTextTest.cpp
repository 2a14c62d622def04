// Local-time texts of the database with explicit time zones, and the text
// helpers of the database boundary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/ScopedEnv.h"
#include "store/DbText.h"

namespace {

// Central European time with its daylight-saving rule, spelled out so that
// no zone database is needed.
const char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";

class TimeZone {
public:
    explicit TimeZone(const char* tz) : env_("TZ", tz) {}

private:
    tavlo::test::ScopedEnv env_;
};

std::int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<std::int64_t>(timegm(&t));
}

}  // namespace

TEST(TimeText, FormatsLocalTimeAndKeepsTheDefaultForUnsetTimes) {
    TimeZone zone(kCentralEurope);
    struct Case {
        std::int64_t time;
        const char* text;
    };
    const Case cases[] = {
        {Utc(2013, 5, 4, 7, 3, 7), "2013-05-04 09:03:07"},     // summer time, UTC+2
        {Utc(2013, 1, 15, 23, 30, 0), "2013-01-16 00:30:00"},  // winter time, UTC+1
        {Utc(1981, 1, 1, 0, 0, 0), "1981-01-01 01:00:00"},
        {-1, "1981-1-1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatTimeText(c.time), c.text) << c.time;
        char buffer[kTimeTextBufferSize] = "1981-1-1";
        FormatTimeText(buffer, sizeof buffer, c.time);
        EXPECT_STREQ(buffer, c.text) << c.time;
    }
    EXPECT_EQ(FormatTimeText(-1, ""), "");
}

TEST(TimeText, TooSmallBufferKeepsItsTextInsteadOfACutOne) {
    TimeZone zone("UTC0");
    char buffer[10] = "1981-1-1";
    FormatTimeText(buffer, sizeof buffer, 0);
    EXPECT_STREQ(buffer, "1981-1-1");
}

TEST(TimeText, ParsesLocalTimeToEpochSeconds) {
    TimeZone zone(kCentralEurope);
    struct Case {
        const char* text;
        std::int64_t time;
    };
    const Case cases[] = {
        {"2013-05-04 09:03:07", Utc(2013, 5, 4, 7, 3, 7)},
        {"2013-01-16 00:30:00", Utc(2013, 1, 15, 23, 30, 0)},
        {"1981-1-1", Utc(1980, 12, 31, 23, 0, 0)},  // midnight, every field set
        {"2013-05-04", Utc(2013, 5, 3, 22, 0, 0)},
        {"", -1},
        {"garbage", -1},
        {"2013-05", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseTimeText(c.text), c.time) << c.text;
    }
    EXPECT_EQ(ParseTimeText(nullptr), -1);
}

TEST(TimeText, RoundTripsAcrossTheYearInTwoZones) {
    for (const char* tz : {kCentralEurope, "UTC0", "EST5EDT,M3.2.0,M11.1.0"}) {
        TimeZone zone(tz);
        // Every 13 days and 7 hours over two years: summer and winter times.
        for (std::int64_t t = Utc(2023, 1, 1, 0, 0, 1); t < Utc(2025, 1, 1, 0, 0, 0); t += (13 * 24 + 7) * 3600 + 61) {
            const std::string text = FormatTimeText(t);
            EXPECT_EQ(ParseTimeText(text.c_str()), t) << tz << " " << text;
        }
    }
}

TEST(TimeText, RepeatedHourReadsBackAsItsStoredTime) {
    TimeZone zone(kCentralEurope);
    // 02:30 on 29 October 2023 happens twice: at 00:30 and at 01:30 UTC.
    const std::int64_t first = Utc(2023, 10, 29, 0, 30, 0);
    const std::int64_t second = first + 3600;
    EXPECT_EQ(FormatTimeText(first), FormatTimeText(second));
    const std::int64_t stored = ParseTimeText(FormatTimeText(first).c_str());
    EXPECT_EQ(StoredTimeOf(first), stored);
    EXPECT_EQ(StoredTimeOf(second), stored);
    EXPECT_EQ(StoredTimeOf(-1), ParseTimeText("1981-1-1"));
}

TEST(DbText, ConversionsKeepTheBytes) {
    EXPECT_EQ(WideToUtf8("年报 😀"), "年报 😀");
    EXPECT_EQ(WideToUtf8(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(ColumnTextToWide(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(ColumnTextToWide(reinterpret_cast<const unsigned char*>("é")), "é");
}
