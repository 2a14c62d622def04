#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/TextCodec.h"

// Text at the database boundary. All text is UTF-8 already, so the
// conversions to and from the database's UTF-8 keep the bytes; times are
// stored as local-time text.

// The text as it is stored (the bytes up to the first zero character):
// WideToUtf8 of platform/TextCodec.h.

// The UTF-8 text of a column; a null text gives "".
std::string ColumnTextToWide(const char* text);
std::string ColumnTextToWide(const unsigned char* text);

// Stored for a time that is not set (-1) or cannot be converted.
inline constexpr char kUnsetTimeText[] = "1981-1-1";
// The buffer size every caller of the buffer form uses.
inline constexpr std::size_t kTimeTextBufferSize = 26;

// When `time` is not -1 and converts to local time, writes it as
// "%Y-%m-%d %H:%M:%S" into the buffer; otherwise (and when the text would
// not fit) the buffer keeps what the caller put there ("1981-1-1").
void FormatTimeText(char* buffer, std::size_t size, std::int64_t time);
// The same, starting from `fallback`.
std::string FormatTimeText(std::int64_t time, const std::string& fallback = kUnsetTimeText);

// Reads "%Y-%m-%d %H:%M:%S" as local time and returns the epoch seconds,
// as mktime reads the fields. Fields that the text lacks are zero
// ("1981-1-1" is that day's midnight); a null, empty or unreadable text (no
// year, month and day) gives -1. A reading the clock showed twice (when
// daylight saving ends) is its first instant, every time; a reading the
// clock skipped is moved by the size of the gap, as mktime moves it. The
// zone is loaded again when TZ changes and otherwise at most once a minute,
// not for every text. Callers compare the epoch values, never the texts.
std::int64_t ParseTimeText(const char* text);

// The time as a row gives it back after storing `time`: ParseTimeText of
// its FormatTimeText. In the hour that repeats when daylight saving ends,
// one text stands for two instants and reads back as one of them, so a
// caller that compares a file's time with a stored one compares
// StoredTimeOf(file time) with the stored value, both epoch seconds.
std::int64_t StoredTimeOf(std::int64_t time);
