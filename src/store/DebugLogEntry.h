#pragma once

#include <string>

// One record waiting in the debug log's queue.
struct DebugLogEntry {
    std::string sourceFile;  // the source file that wrote it
    int line = 0;            // its line there
    std::string text;        // the record's text (UTF-8)
};
