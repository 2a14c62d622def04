#pragma once

#include <string>

#include "store/OpLogRecord.h"

class Task;

// The engine's rows of the operation log (table log of user.db3): logins and
// logouts, finished and failed tasks, backup runs and uploads, unpacked
// archives. Each function builds one row stamped with the current time and
// inserts it through the user database's process-wide access object (the
// one the start-up made); the functions share no state, so any thread may
// call them.
namespace OpLogWriter {

// Action values the engine writes.
enum Action : int {
    kActionLogin = 0,
    kActionLogout = 1,
    kActionUpload = 3,    // make server folder, upload of a new file
    kActionDownload = 4,  // download, make local folder, and types without an action of their own
    kActionDelete = 5,    // delete on the server, delete a local folder or file
    kActionUpdate = 6,    // upload of a changed file
    kActionMove = 7,      // move or rename on the server
    kActionBackupRun = 13,
    kActionBackupUpload = 14,
    kActionUnpack = 15,
    kActionUnpackFlagged = 16,
    kActionDownloadNotify = 17,  // download with notice
};

// Inserts the row; true when the insert succeeded.
bool write(const OpLogRecord& record);

// A login (flag set) or logout row of the user.
void logSession(const std::string& user, bool login);

// The row of a task that succeeded.
void logTaskDone(const std::string& user, const Task& task);

// The row of a task that ended with `value` (0 success, else the failure
// value, stored as the row's type).
void logTaskResult(const std::string& user, const Task& task, int value);

// A backup row: the upload of a backup copy (flag set) or a plan run.
void logBackupFile(const std::string& user, const std::string& path, bool flag);

// An unpacked archive and the folder it went into.
void logUnpack(const std::string& user, const std::string& archivePath, const std::string& targetFolder, bool flag);

// The row a task gives (not inserted): user, action by the task's type,
// source and (for moves) destination server path, data "0" or "1" for the
// types that have an action of their own, type = value, time now.
OpLogRecord makeTaskRecord(const std::string& user, const Task& task, int value);

}  // namespace OpLogWriter
