#pragma once

// Utilities of the user-interface side that need no window library.

#include <string>

// The file of a small (16x16) icon for a file type, looked up in the
// freedesktop shared MIME database and icon themes: the extension (with its
// dot, compared without regard to case) gives a MIME type through the
// "globs2" files, the type gives an icon name ("icons", the type itself with
// "/" as "-", "generic-icons", then "<media>-x-generic"), and the name gives
// a PNG in the "hicolor" or "Adwaita" theme's 16x16 "mimetypes" folder. Data
// folders are $XDG_DATA_HOME and $XDG_DATA_DIRS with their XDG defaults.
// Empty (no icon) for an empty extension, an unknown type or no icon file.
std::string GetFileTypeSmallIcon(const std::string& extension);

// The name of the running system: PRETTY_NAME of os-release ("Debian
// GNU/Linux 12 (bookworm)"), else the kernel's name and version ("Linux
// 6.1"); empty when neither is known.
std::string GetOsProductName();

// Writes "\r\n 企业网盘--" and the format text itself (the arguments are not
// put into it) to the debugger-trace output.
void DebugTraceA(const char* format, ...);
