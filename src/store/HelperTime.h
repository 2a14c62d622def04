#pragma once

// Time helpers. Times are 64-bit seconds since 1970-01-01 UTC; -1 means no
// time. Texts are in local time (the stored forms); compare times as these
// epoch values, never as texts, so daylight-saving changes do not matter.
// Every helper is safe to call from any thread.

#include <cstdint>
#include <string>

// FormatTimeText and ParseTimeText live with the database text functions
// (one implementation for the stored texts and for these helpers):
// - FormatTimeText(t, "") is local time as "%Y-%m-%d %H:%M:%S", empty for
//   -1; FormatTimeText(t) gives "1981-1-1" instead, the stored default.
// - ParseTimeText(text) reads "%4d-%2d-%2d %2d:%2d:%2d" as local time
//   (as mktime reads it; the repeated hour reads as its first instant);
//   missing time fields are 0, so "1981-1-1" is that day's midnight; no
//   year, month and day gives -1.
#include "store/DbText.h"

// The current time.
std::int64_t Now();

// The low 32 bits of (now - t), as a signed number.
int SecondsSince(std::int32_t t);

// Blocks the calling thread for the given milliseconds.
void SleepMs(unsigned milliseconds);

// Day of the week of t in local time, 0 = Sunday to 6 = Saturday; t = -1
// means now. -1 when t cannot be converted.
int WeekdayOf(std::int64_t t = -1);

// ParseTimeText for a std::string.
inline std::int64_t ParseTimeText(const std::string& text) { return ParseTimeText(text.c_str()); }

// Local date now as "%y%m%d" (six digits).
std::string DateStampYYMMDD();

// Local time now as "%Y%m%d%H%M%S".
std::string TimeStampFull();

// Local time now with milliseconds as "%H%M%S_mmm.f", for example
// "142503_007.f". Names given out by one process never repeat within a day:
// when the clock has not moved on since the last name (two calls in one
// millisecond, or the clock set back), the next millisecond is used.
std::string MakeStampName();
