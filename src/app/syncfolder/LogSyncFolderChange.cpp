#include "app/syncfolder/LogSyncFolderChange.h"

#include <ctime>

#include "store/CLocalDb.h"
#include "store/OpLogRecord.h"
#include "store/ProgramPaths.h"

bool LogSyncFolderChange(const std::string& before, const std::string& after, const std::string& userName) {
    OpLogRecord record;
    record.path = before;
    record.newpath = after;
    record.user = userName;
    record.type = 0;
    record.action = 2;  // a change of the sync folder
    record.time = std::time(nullptr);
    // The user database is opened at start-up; naming its folder here keeps
    // the call right even when it runs first.
    return GetUserDb(GetProgramPath("config")).AddLog(record);
}
