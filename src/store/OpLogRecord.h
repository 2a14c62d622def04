#pragma once

#include <cstdint>
#include <string>

// One row of the operation log (table log of user.db3).
struct OpLogRecord {
    std::string path;
    std::string newpath;
    std::string user;
    std::string data;  // extra text of the entry
    int reserved = 0;  // kept for the record's layout; nothing reads it
    int type = 0;      // qualifies action
    int action = 0;    // what was done; 2 is a change of the sync folder
    int64_t time = 0;  // when it was done
};
