#pragma once

#include <string>
#include <string_view>

namespace platform {

// Debugger-style trace output: written to standard error when the
// environment variable TAVLO_TRACE is "1", else dropped. Thread-safe. Every
// call writes one record of one line (see TraceRecord), so a caller's text
// never runs into the next one, whatever line breaks it carries.
void Trace(std::string_view text);

// The record Trace writes for a text: the text without the line breaks and
// blanks around it, each line break inside it (CR, LF or CR LF) turned into
// one blank, and exactly one "\n" at the end. Empty for a text that holds
// nothing else (nothing is written then).
std::string TraceRecord(std::string_view text);

// Whether traces are written (read once per process).
bool TraceEnabled();

}  // namespace platform
