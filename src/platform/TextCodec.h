#pragma once

#include <string>

// Text conversions between the "wide", UTF-8 and ANSI forms that the
// engine's interfaces name. Text is UTF-8 in std::string throughout and the
// ANSI code page of a Linux desktop is UTF-8, so each is the identity up to
// the text's first NUL character (the text is read as a C string). Every
// layer above uses these; none keeps a copy of its own.

inline std::string WideToUtf8(const std::string& text) { return std::string(text.c_str()); }
inline std::string Utf8ToWide(const std::string& text) { return std::string(text.c_str()); }
inline std::string WideToAnsi(const std::string& text) { return std::string(text.c_str()); }
inline std::string AnsiToWide(const std::string& text) { return std::string(text.c_str()); }
