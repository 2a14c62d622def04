// Time helpers: stored local-time texts and the epoch values they compare as.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/HelperTime.h"

namespace {

// Whether `text` has the shape of `pattern`: "9" stands for any digit,
// every other character for itself.
bool HasShape(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool ok = pattern[i] == '9' ? (text[i] >= '0' && text[i] <= '9') : text[i] == pattern[i];
        if (!ok) return false;
    }
    return true;
}

class HelperTimeTest : public ::testing::Test {
protected:
    // Central European time, with its daylight-saving changes.
    void SetUp() override {
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
};

TEST_F(HelperTimeTest, TextAndEpochValues) {
    struct Row {
        const char* text;
        std::int64_t epoch;
    };
    const Row rows[] = {
        {"2013-05-04 09:03:07", 1367650987},  // summer time
        {"1981-1-1", 347151600},              // no time of day: midnight
        {"1981-01-01 00:00:00", 347151600},
        {"2013-03-31 01:59:59", 1364691599},  // the last second before the change
        {"2013-03-31 03:00:00", 1364691600},  // one second later, one hour on
    };
    for (const Row& r : rows) EXPECT_EQ(ParseTimeText(std::string(r.text)), r.epoch) << r.text;
    EXPECT_EQ(ParseTimeText(std::string("")), -1);
    EXPECT_EQ(ParseTimeText(std::string("yesterday")), -1);
    EXPECT_EQ(ParseTimeText(std::string("2013-05")), -1);
}

TEST_F(HelperTimeTest, FormatRoundTrip) {
    EXPECT_EQ(FormatTimeText(1367650987, ""), "2013-05-04 09:03:07");
    EXPECT_EQ(ParseTimeText(FormatTimeText(1367650987, "")), 1367650987);
    EXPECT_EQ(FormatTimeText(-1, ""), "") << "no time";
    EXPECT_EQ(FormatTimeText(-1), "1981-1-1") << "the stored default";
}

TEST_F(HelperTimeTest, WeekdayInLocalTime) {
    EXPECT_EQ(WeekdayOf(1367650987), 6);  // Saturday 4 May 2013
    EXPECT_EQ(WeekdayOf(0), 4);           // Thursday 1 January 1970
    // 22:30 UTC on Sunday 5 May 2013 is already Monday in Central Europe.
    EXPECT_EQ(WeekdayOf(1367793000), 1);
    const int today = WeekdayOf();
    EXPECT_GE(today, 0);
    EXPECT_LE(today, 6);
}

TEST_F(HelperTimeTest, SecondsSince) {
    const std::int64_t now = Now();
    const int elapsed = SecondsSince(static_cast<std::int32_t>(now - 100));
    EXPECT_GE(elapsed, 100);
    EXPECT_LT(elapsed, 160);
}

TEST_F(HelperTimeTest, StampFormats) {
    EXPECT_TRUE(HasShape(DateStampYYMMDD(), "999999"));
    EXPECT_TRUE(HasShape(TimeStampFull(), "20999999999999"));
    const std::string name = MakeStampName();
    EXPECT_TRUE(HasShape(name, "999999_999.f")) << name;
    EXPECT_LT(name.substr(0, 2), "24");
}

TEST_F(HelperTimeTest, StampNamesFromManyThreadsNeverRepeat) {
    std::mutex lock;
    std::set<std::string> names;
    std::vector<std::thread> threads;
    constexpr int kThreads = 4, kEach = 500;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                const std::string name = MakeStampName();
                std::lock_guard<std::mutex> guard(lock);
                names.insert(name);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
