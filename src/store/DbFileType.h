#pragma once

// Which database file an access object (CLocalDb) works on. Any value other
// than DB_CONFIG, DB_USER and DB_TASKINFO names the sync root's state
// database file.
enum DbFileType : int {
    DB_CONFIG = 0,    // "config.db3" in the program's "config" folder; no statement runs on it
    DB_USER = 1,      // "user.db3": users, policy, log (TaskInfo allowed too)
    DB_SYNCROOT = 2,  // ".Fenwix/fenwix.db3" in the sync root: syncState, syncGroup, share, link
    DB_TASKINFO = 3,  // "taskinfo.db3": TaskInfo
};
