#pragma once

#include <cstdint>
#include <ctime>

namespace tavlo::test {

// Epoch seconds of a local date and time (the zone of the machine: a test
// that compares through the same conversion works in any zone).
inline std::int64_t LocalTime(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&fields));
}

}  // namespace tavlo::test
