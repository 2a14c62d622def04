#pragma once

// Short text conversions shared by every subsystem. Text is UTF-8 in
// std::string throughout; the "wide" and "ANSI" forms of the names below are
// the same UTF-8 text on this platform.

#include <cstdint>
#include <string>

#include "platform/TextCodec.h"

// Removes `c` from both ends of `text`; a text made only of `c` becomes empty.
void TrimChar(std::string& text, char c);

// Replaces every `from` in `text` by `to`, scanning left to right and going
// on behind each inserted text (so "///" with "//" -> "/" gives "//"). An
// empty `from` leaves the text as it is.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);

// Lowers the letters A to Z only; every other byte (UTF-8 included) stays.
std::string ToLowerAscii(const std::string& text);

// Decimal digits, "-" for negatives, no grouping.
std::string IntToWString(int value);

// Code-page conversions (AnsiToWide, WideToAnsi, ...) come from
// platform/TextCodec.h.

// A byte count as "%.2f" and a unit letter: B, K (from 1024), M, G (no unit
// above G); negative counts stay in B. 1023 -> "1023.00B", 1024 -> "1.00K".
std::string FormatByteSize(std::int64_t bytes);
