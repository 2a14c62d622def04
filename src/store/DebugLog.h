#pragma once

#include <string>
#include <vector>

// The debug-log switch: off at start; the sync start turns it on when the
// settings ask for the debug log. A single word read and written by any
// thread.
void SetDebugLogSwitch(bool on);
bool DebugLogSwitch();

// When the switch is on, queues one debug-log record per path, in order,
// with the path as text; otherwise nothing.
void DebugLogPathList(const std::vector<std::string>& paths);
