// Local-time texts of the database with explicit time zones, and the text
// helpers of the database boundary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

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

namespace {

// mktime's answer for a clock reading, with tm_isdst -1. glibc's mktime
// starts its search from the offset of its previous answer, so in the hour
// that repeats it gives either instant: `previous` is the reading it is
// given first.
std::int64_t MktimeAfter(const std::tm& previous, const std::tm& reading) {
    std::tm first = previous;
    first.tm_isdst = -1;
    std::mktime(&first);
    std::tm copy = reading;
    copy.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&copy));
}

std::tm UtcFields(std::int64_t seconds) {
    const std::time_t value = static_cast<std::time_t>(seconds);
    std::tm fields{};
    gmtime_r(&value, &fields);
    return fields;
}

long OffsetAt(std::int64_t t) {
    const std::time_t value = static_cast<std::time_t>(t);
    std::tm local{};
    localtime_r(&value, &local);
    return local.tm_gmtoff;
}

// The instants in [from, to) at which the loaded zone's offset changes.
std::vector<std::int64_t> Changes(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> changes;
    long offset = OffsetAt(from);
    for (std::int64_t t = from; t < to; t += 3600) {
        const long next = OffsetAt(t + 3600);
        if (next == offset) continue;
        std::int64_t low = t;  // still the old offset
        std::int64_t high = t + 3600;
        while (high - low > 1) {
            const std::int64_t mid = low + (high - low) / 2;
            (OffsetAt(mid) == offset ? low : high) = mid;
        }
        changes.push_back(high);
        offset = next;
    }
    return changes;
}

}  // namespace

// Every reading near each change of offset (both edges of the skipped hour
// and of the repeated one, fields out of their range, the stored form and
// the short one) reads as mktime reads it, under rule zones and, where the
// zone files are installed, zones with odd histories (a skipped day, half
// hours, winter time ahead of summer time, changes at midnight). In the
// repeated hour mktime itself gives either instant depending on its previous
// call; the reading is then always the earlier of the two.
TEST(TimeText, ReadsEveryClockReadingAsMktimeDoes) {
    struct Zone {
        const char* tz;
        int fromYear;
        int toYear;
        bool file;  // a zone file, tried only where it is installed
    };
    const Zone zones[] = {
        {kCentralEurope, 2022, 2025, false},
        {"EST5EDT,M3.2.0,M11.1.0", 2022, 2025, false},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", 2022, 2025, false},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 2022, 2025, false},
        {"IST-1GMT0,M10.5.0,M3.5.0/1", 2022, 2025, false},
        {"UTC0", 2022, 2023, false},
        {"Europe/Berlin", 1890, 2026, true},
        {"America/Sao_Paulo", 1985, 2020, true},
        {"Pacific/Apia", 2009, 2022, true},
        {"Australia/Lord_Howe", 2005, 2025, true},
        {"America/St_Johns", 1985, 2025, true},
        {"Europe/Dublin", 1965, 2025, true},
    };
    int compared = 0;
    int repeated = 0;
    for (const Zone& zone : zones) {
        if (zone.file && !std::filesystem::exists(std::string("/usr/share/zoneinfo/") + zone.tz)) continue;
        TimeZone tz(zone.tz);
        const std::vector<std::int64_t> changes =
            Changes(Utc(zone.fromYear, 1, 1, 0, 0, 0), Utc(zone.toYear, 1, 1, 0, 0, 0));
        EXPECT_TRUE(zone.tz == std::string("UTC0") || !changes.empty()) << zone.tz;
        std::vector<std::int64_t> readings = {Utc(zone.fromYear, 6, 15, 12, 0, 0)};
        for (const std::int64_t change : changes) {
            for (const long offset : {OffsetAt(change - 1), OffsetAt(change)}) {
                const std::int64_t edge = change + offset;  // the clock's reading at the change
                for (const std::int64_t d :
                     {-7200L, -3601L, -3600L, -1801L, -61L, -1L, 0L, 1L, 59L, 1799L, 1800L, 3599L, 3600L, 7199L}) {
                    readings.push_back(edge + d);
                }
            }
        }
        for (const std::int64_t local : readings) {
            std::tm fields = UtcFields(local);
            std::vector<std::tm> forms = {fields};
            std::tm carried = fields;  // the same reading with its seconds out of range
            if (carried.tm_sec <= 39) {
                carried.tm_sec += 60;
                carried.tm_min -= 1;
                forms.push_back(carried);
            }
            std::tm lateHour = fields;  // 24 hours on from the day before
            lateHour.tm_mday -= 1;
            lateHour.tm_hour += 24;
            forms.push_back(lateHour);
            for (const std::tm& f : forms) {
                char text[64];
                std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1,
                              f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
                char shortText[64];
                std::snprintf(shortText, sizeof shortText, "%d-%d-%d %d:%d:%d", f.tm_year + 1900, f.tm_mon + 1,
                              f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
                const std::int64_t afterEarlier = MktimeAfter(UtcFields(local - 2 * 86400), f);
                const std::int64_t afterLater = MktimeAfter(UtcFields(local + 2 * 86400), f);
                const std::int64_t parsed = ParseTimeText(text);
                EXPECT_EQ(ParseTimeText(shortText), parsed) << zone.tz << " " << shortText;
                ++compared;
                if (afterEarlier == afterLater) {
                    EXPECT_EQ(parsed, afterEarlier) << zone.tz << " " << text;
                    continue;
                }
                // mktime's answer depends on its previous call: one of its
                // answers, and in the repeated hour the earlier instant.
                EXPECT_TRUE(parsed == afterEarlier || parsed == afterLater) << zone.tz << " " << text;
                const bool bothRead =
                    afterEarlier + OffsetAt(afterEarlier) == local && afterLater + OffsetAt(afterLater) == local;
                if (bothRead) {
                    EXPECT_EQ(parsed, std::min(afterEarlier, afterLater)) << zone.tz << " " << text;
                    ++repeated;
                }
            }
        }
    }
    EXPECT_GT(compared, 1000);
    EXPECT_GT(repeated, 10) << "the repeated hours were not reached";
}

// The zone is read again when TZ changes, without tzset from the caller.
TEST(TimeText, FollowsAChangedTimeZone) {
    TimeZone restored("UTC0");
    EXPECT_EQ(ParseTimeText("2013-05-04 09:03:07"), Utc(2013, 5, 4, 9, 3, 7));
    EXPECT_EQ(FormatTimeText(Utc(2013, 5, 4, 9, 3, 7)), "2013-05-04 09:03:07");
    setenv("TZ", kCentralEurope, 1);
    EXPECT_EQ(ParseTimeText("2013-05-04 09:03:07"), Utc(2013, 5, 4, 7, 3, 7));
    EXPECT_EQ(FormatTimeText(Utc(2013, 5, 4, 7, 3, 7)), "2013-05-04 09:03:07");
}

TEST(DbText, ConversionsKeepTheBytes) {
    EXPECT_EQ(WideToUtf8("年报 😀"), "年报 😀");
    EXPECT_EQ(WideToUtf8(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(ColumnTextToWide(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(ColumnTextToWide(reinterpret_cast<const unsigned char*>("é")), "é");
}
