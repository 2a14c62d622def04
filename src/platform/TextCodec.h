#pragma once

#include <string>
#include <string_view>

// Text conversions between the "wide", UTF-8 and ANSI forms that the
// engine's interfaces name. Text is UTF-8 in std::string throughout and the
// ANSI code page of a Linux desktop is UTF-8, so each is the identity up to
// the text's first NUL character (the text is read as a C string). Every
// layer above uses these; none keeps a copy of its own.

inline std::string WideToUtf8(const std::string& text) { return std::string(text.c_str()); }
inline std::string Utf8ToWide(const std::string& text) { return std::string(text.c_str()); }
inline std::string WideToAnsi(const std::string& text) { return std::string(text.c_str()); }
inline std::string AnsiToWide(const std::string& text) { return std::string(text.c_str()); }

// Whether the bytes are well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates (U+D800 to U+DFFF), nothing above U+10FFFF.
inline bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
        }
        i += length;
    }
    return true;
}
