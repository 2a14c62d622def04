/*
 * Wall-clock helpers built on time(), localtime_r and strftime; ToLocal and FormatNow turn the
 * current second into local fields and text for the stamp functions. MakeStampName keeps one
 * process-wide last key, guarded by a mutex, so that names handed out to concurrent callers
 * strictly increase.
 */
#include "store/HelperTime.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

// localtime_r fills the caller's tm rather than a shared buffer, so threads can convert at the
// same time; false when the value cannot be converted.
bool ToLocal(std::int64_t t, std::tm& out) {
    const std::time_t value = static_cast<std::time_t>(t);
    return ::localtime_r(&value, &out) != nullptr;
}

std::string FormatNow(const char* format) {
    std::tm tm{};
    if (!ToLocal(Now(), tm)) return {};
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

constexpr long long kMsPerDay = 24LL * 3600 * 1000;

}  // namespace

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

int SecondsSince(std::int32_t t) {
    // Both sides are cut to 32 bits and subtracted unsigned, so the difference stays correct
    // across wraparound: now with low bits 5 and t = -3 (0xFFFFFFFD) gives 8.
    const auto now = static_cast<std::uint32_t>(Now());
    return static_cast<int>(now - static_cast<std::uint32_t>(t));
}

void SleepMs(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

int WeekdayOf(std::int64_t t) {
    std::tm tm{};
    if (!ToLocal(t == -1 ? Now() : t, tm)) return -1;
    return tm.tm_wday;
}

std::string DateStampYYMMDD() { return FormatNow("%y%m%d"); }

std::string TimeStampFull() { return FormatNow("%Y%m%d%H%M%S"); }

std::string MakeStampName() {
    // Several threads make signature names at once; a name that repeated
    // within a day folder would let one signature overwrite another.
    static std::mutex lock;
    static long long lastKey = -1;

    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::tm tm{};
    ToLocal(static_cast<std::int64_t>(ms / 1000), tm);
    const long long msOfDay = ((tm.tm_hour * 60LL + tm.tm_min) * 60 + tm.tm_sec) * 1000 + ms % 1000;
    // Not a real day count: tm_year * 400 + tm_yday only has to grow with each new local day,
    // which holds because tm_yday stays below 400. The key then orders every millisecond.
    const long long day = tm.tm_year * 400LL + tm.tm_yday;

    long long key = day * kMsPerDay + msOfDay;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (key <= lastKey) key = lastKey + 1;
        lastKey = key;
    }
    long long inDay = key % kMsPerDay;
    const int milli = static_cast<int>(inDay % 1000);
    inDay /= 1000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d_%03d.f", static_cast<int>(inDay / 3600),
                  static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60), milli);
    return buf;
}
