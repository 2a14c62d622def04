#pragma once

#include <cstdint>
#include <string>

// Window message that hands a heap-made TaskInfoRecord (in wParam, lParam 0)
// to the transfer-task window, which owns and frees it from then on.
constexpr unsigned WM_TASK_NOTICE = 1330;

// One entry of the transfer-task window: a row of the TaskInfo table.
struct TaskInfoRecord {
    std::string FileName;  // the text after the last separator of LocalPath
    std::string LocalPath;
    std::string ServicePath;  // server path
    int Speed = 0;            // transfer speed; -1 when there is none
    int RemainedTime = 0;     // remaining time; -1 when there is none
    // Kind of entry as the transfer-task window groups them (the services
    // send 7 for a refused upload and 8 for a failed download).
    int TaskType = 0;
    float Process = 0.0f;    // progress as a fraction, 0.0 to 1.0
    int64_t bytesDone = 0;   // not stored
    int64_t bytesTotal = 0;  // not stored
    int id = 0;              // row id once stored
};
