#pragma once

#include <cstdint>
#include <string>

// One backup plan: a row of the policy table of user.db3, plus the plan
// editors' change marker, which lives only in memory.
struct BackupPolicy {
    int id = 0;          // row id, assigned by SQLite on insert
    std::string user;    // the account the plan belongs to
    std::string folder;  // the local folder to back up
    std::string filter;  // file-type filter, e.g. "*.txt,*.doc,"
    std::string period;  // "week" or "day"
    // Change marker of the plan editors, never stored: 0 as loaded, 1 new,
    // 2 changed, 3 new and changed, 5 to delete. Loading sets it to 0.
    int editState = 0;
    int64_t stime = 0;       // start date; the schedule uses its hour and minute
    int64_t last = -1;       // time of the last run; -1 none
    int day = 0;             // weekday 1 (Sunday) to 7 (Saturday) for weekly plans
    int ReserveCount = 0;    // number of backup copies to keep
    std::string ServerUrl;   // location text set by the plan editors
    int CurrentCount = 0;    // number of runs so far
    int PolicyType = 0;      // 1 documents, 2 photos, 3 music, 4 video
    std::string PolicyName;  // the plan's name, unique per user
};
