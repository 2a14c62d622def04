/*
 * Byte-wise string utilities shared by the store code: trimming, repeated replacement, ASCII
 * lowering, and number and byte-size formatting. No function keeps state between calls.
 */
#include "store/HelperText.h"

#include <cstdio>

void TrimChar(std::string& text, char c) {
    const std::size_t first = text.find_first_not_of(c);
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    // The first search found a kept character, so this one finds one too, at or after it: "xxabx"
    // with 'x' gives first 2 and last 3, which keeps "ab".
    const std::size_t last = text.find_last_not_of(c);
    text = text.substr(first, last - first + 1);
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    std::string out = text;
    std::size_t pos = 0;
    while (pos < out.size()) {
        pos = out.find(from, pos);
        if (pos == std::string::npos) break;
        out.replace(pos, from.size(), to);
        pos += to.size();
    }
    return out;
}

std::string ToLowerAscii(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string IntToWString(int value) { return std::to_string(value); }

std::string FormatByteSize(std::int64_t bytes) {
    double value = static_cast<double>(bytes);
    char unit = 'B';
    // A further division happens only when the quotient so far has reached 1024: 1536 gives
    // "1.50K", and 1048576 divides twice to give "1.00M".
    if (bytes >= 1024) {
        value /= 1024;
        unit = 'K';
        if (value >= 1024) {
            value /= 1024;
            unit = 'M';
            if (value >= 1024) {
                value /= 1024;
                unit = 'G';
            }
        }
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f%c", value, unit);
    return buf;
}
