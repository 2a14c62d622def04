#pragma once

#include <string_view>

namespace platform {

// Debugger-style trace output: written to standard error when the
// environment variable TAVLO_TRACE is "1", else dropped. Thread-safe; the
// text is written as given (callers add their own line breaks).
void Trace(std::string_view text);

// Whether traces are written (read once per process).
bool TraceEnabled();

}  // namespace platform
