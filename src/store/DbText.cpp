#include "store/DbText.h"

#include <cstdio>
#include <cstring>
#include <ctime>

std::string ColumnTextToWide(const char* text) { return text == nullptr ? std::string() : std::string(text); }

std::string ColumnTextToWide(const unsigned char* text) {
    return ColumnTextToWide(reinterpret_cast<const char*>(text));
}

void FormatTimeText(char* buffer, std::size_t size, std::int64_t time) {
    if (buffer == nullptr || size == 0 || time == -1) {
        return;
    }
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
    const int read = std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                                 &fields.tm_hour, &fields.tm_min, &fields.tm_sec);
    if (read < 3) {
        return -1;
    }
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    fields.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&fields));
}

std::int64_t StoredTimeOf(std::int64_t time) {
    const std::string text = FormatTimeText(time);
    return ParseTimeText(text.c_str());
}
