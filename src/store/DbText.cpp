#include "store/DbText.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// How long the loaded time zone is trusted before it is read again: a zone
// changed on a running machine shows within this time, and a long check
// reads the zone once instead of once per stored time.
constexpr std::chrono::seconds kTimeZoneRecheck{60};

// Reads the time zone again (tzset) when TZ changed since this thread last
// looked, else at most once per kTimeZoneRecheck. With TZ unset, tzset
// looks at /etc/localtime and loads it again when it changed; localtime_r
// on its own never looks again once the zone is loaded.
void KeepTimeZoneCurrent() {
    thread_local std::chrono::steady_clock::time_point next{};
    thread_local bool seenSet = false;
    thread_local std::string seen;
    const char* tz = std::getenv("TZ");
    const bool changed = (tz != nullptr) != seenSet || (tz != nullptr && seen != tz);
    const auto now = std::chrono::steady_clock::now();
    if (!changed && now < next) {
        return;
    }
    tzset();
    seenSet = tz != nullptr;
    seen = tz != nullptr ? tz : "";
    next = now + kTimeZoneRecheck;
}

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar
// (month 1 to 12).
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The local clock reading of the fields as seconds on a UTC scale. Fields
// out of their range carry over the way mktime carries them: months into
// years, then days, hours, minutes and seconds counted on from there.
std::int64_t LocalSeconds(const std::tm& fields, int second) {
    std::int64_t year = static_cast<std::int64_t>(fields.tm_year) + 1900;
    int month = fields.tm_mon;
    year += month / 12;
    month %= 12;
    if (month < 0) {
        month += 12;
        year -= 1;
    }
    const std::int64_t days = DaysFromCivil(year, month + 1, 1) + fields.tm_mday - 1;
    return ((days * 24 + fields.tm_hour) * 60 + fields.tm_min) * 60 + second;
}

// The zone's offset from UTC (seconds east) at the instant `t`, and
// whether daylight-saving time is in force then.
struct ZoneState {
    long offset = 0;
    bool dst = false;
};

bool StateAt(std::int64_t t, ZoneState& state) {
    const std::time_t value = static_cast<std::time_t>(t);
    std::tm local{};
    if (localtime_r(&value, &local) == nullptr) {
        return false;
    }
    state.offset = local.tm_gmtoff;
    state.dst = local.tm_isdst > 0;
    return true;
}

// Whether the instant `local - offset` reads `local` on the zone's clock.
bool Reads(std::int64_t local, long offset) {
    ZoneState actual;
    return StateAt(local - offset, actual) && actual.offset == offset;
}

constexpr std::int64_t kDay = 24 * 60 * 60;

// The instant at which the zone's clock reads `local`, as mktime with
// tm_isdst -1 gives it, without reading the zone again. Offsets lie within
// a day of UTC, so the offsets a day before and a day after the reading
// are the ones that can apply:
// - one of them reads `local`: that instant;
// - both do (the hour that repeats when the clocks go back): the earlier
//   one, the first time the clock showed it; mktime picks either,
//   depending on its previous call, so one fixed choice keeps a stored
//   time and a file's time comparable;
// - neither does (the clocks skipped the reading): like mktime, the one
//   of the two instants that lies in daylight-saving time, which moves
//   the reading by the size of the gap; when both or neither do (a change
//   of standard offset), mktime's answer again depends on its previous
//   call, and this takes the offset in force before the change, which
//   moves the reading forward.
// Anything else (more than one change within two days) goes to mktime.
std::int64_t LocalToInstant(std::tm fields) {
    // mktime finds the offset with the seconds held to 0..59 and adds the
    // rest afterwards (room for a leap second); so does this.
    const int second = fields.tm_sec < 0 ? 0 : (fields.tm_sec > 59 ? 59 : fields.tm_sec);
    const std::int64_t carried = static_cast<std::int64_t>(fields.tm_sec) - second;
    const std::int64_t local = LocalSeconds(fields, second);
    ZoneState before;
    ZoneState after;
    if (StateAt(local - kDay, before) && StateAt(local + kDay, after)) {
        const bool readsBefore = Reads(local, before.offset);
        const bool readsAfter = before.offset != after.offset && Reads(local, after.offset);
        if (readsBefore && readsAfter) {
            return std::min(local - before.offset, local - after.offset) + carried;
        }
        if (readsBefore) {
            return local - before.offset + carried;
        }
        if (readsAfter) {
            return local - after.offset + carried;
        }
        // A gap: each of the two instants lies on the other side of the
        // change, so reads with the other offset.
        ZoneState late;   // at local - before.offset, after the change
        ZoneState early;  // at local - after.offset, before it
        if (before.offset < after.offset && StateAt(local - before.offset, late) && late.offset == after.offset &&
            StateAt(local - after.offset, early) && early.offset == before.offset) {
            const bool takeEarly = early.dst && !late.dst;
            return local - (takeEarly ? after.offset : before.offset) + carried;
        }
    }
    fields.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&fields));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int Digits(const char* text, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "YYYY-MM-DD HH:MM:SS", the form every stored time is written in, read
// without sscanf; false for any other text.
bool ReadStoredForm(const char* text, std::tm& fields) {
    static constexpr char kShape[] = "9999-99-99 99:99:99";
    for (std::size_t i = 0; i + 1 < sizeof kShape; ++i) {
        if (kShape[i] == '9' ? !IsDigit(text[i]) : text[i] != kShape[i]) {
            return false;
        }
    }
    fields.tm_year = Digits(text, 4);
    fields.tm_mon = Digits(text + 5, 2);
    fields.tm_mday = Digits(text + 8, 2);
    fields.tm_hour = Digits(text + 11, 2);
    fields.tm_min = Digits(text + 14, 2);
    fields.tm_sec = Digits(text + 17, 2);
    return true;
}

}  // namespace

std::string ColumnTextToWide(const char* text) { return text == nullptr ? std::string() : std::string(text); }

std::string ColumnTextToWide(const unsigned char* text) {
    return ColumnTextToWide(reinterpret_cast<const char*>(text));
}

void FormatTimeText(char* buffer, std::size_t size, std::int64_t time) {
    if (buffer == nullptr || size == 0 || time == -1) {
        return;
    }
    KeepTimeZoneCurrent();
    const std::time_t value = static_cast<std::time_t>(time);
    std::tm local{};
    if (localtime_r(&value, &local) == nullptr) {
        return;
    }
    // Formatted aside first: strftime leaves its buffer undefined when the
    // text does not fit, and the caller's default must then stay.
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    if (length == 0 || length >= size) {
        return;
    }
    std::memcpy(buffer, text, length + 1);
}

std::string FormatTimeText(std::int64_t time, const std::string& fallback) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", fallback.c_str());
    FormatTimeText(buffer, sizeof buffer, time);
    return buffer;
}

std::int64_t ParseTimeText(const char* text) {
    if (text == nullptr) {
        return -1;
    }
    std::tm fields{};
    if (!ReadStoredForm(text, fields)) {
        const int read = std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                                     &fields.tm_hour, &fields.tm_min, &fields.tm_sec);
        if (read < 3) {
            return -1;
        }
    }
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    KeepTimeZoneCurrent();
    return LocalToInstant(fields);
}

std::int64_t StoredTimeOf(std::int64_t time) {
    const std::string text = FormatTimeText(time);
    return ParseTimeText(text.c_str());
}
