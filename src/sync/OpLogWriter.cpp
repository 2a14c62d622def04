/*
 * Builds rows of the operation log and inserts them through the user database's AddLog. Each
 * public function starts from NewRecord, which sets the user and the current time in seconds. It
 * then fills in the action and paths and passes the row to write. makeTaskRecord maps a task's
 * type to an action through ActionOfTaskType, and logTaskDone and logTaskResult both use it. The
 * functions keep no state of their own.
 */
#include "sync/OpLogWriter.h"

#include <ctime>

#include "store/CLocalDb.h"
#include "sync/Task.h"
#include "sync/TaskType.h"

namespace OpLogWriter {

namespace {

// A row of the user with the current time; other fields as the record's
// constructor leaves them.
OpLogRecord NewRecord(const std::string& user) {
    OpLogRecord record;
    record.user = user;
    record.time = static_cast<int64_t>(std::time(nullptr));
    return record;
}

// The action of a task type; `ownAction` tells whether the type has an
// action of its own (and so a data text "0" or "1").
int ActionOfTaskType(int type, bool& ownAction) {
    // Set first so that only the default branch clears it; e.g. TASK_COPY_LOCAL falls to default
    // and yields kActionDownload with ownAction false, so its row gets no data text.
    ownAction = true;
    switch (type) {
    case TASK_MAKEDIR:
    case TASK_UPLOAD: return kActionUpload;
    case TASK_UPDATE: return kActionUpdate;
    case TASK_MOVE: return kActionMove;
    case TASK_REMOVE:
    case TASK_DELETE_LOCAL_DIR:
    case TASK_DELETE_LOCAL_FILE: return kActionDelete;
    case TASK_DOWNLOAD:
    case TASK_DOWNLOAD_DIR: return kActionDownload;
    case TASK_DOWNLOAD_NOTIFY: return kActionDownloadNotify;
    default: ownAction = false; return kActionDownload;
    }
}

}  // namespace

bool write(const OpLogRecord& record) { return GetUserDb(std::string()).AddLog(record); }

void logSession(const std::string& user, bool login) {
    OpLogRecord record = NewRecord(user);
    record.action = login ? kActionLogin : kActionLogout;
    write(record);
}

OpLogRecord makeTaskRecord(const std::string& user, const Task& task, int value) {
    OpLogRecord record = NewRecord(user);
    bool ownAction = false;
    record.action = ActionOfTaskType(task.type(), ownAction);
    // The data is one character while type keeps the full value: value 0 gives "0", value 2 gives
    // "1" with type 2.
    if (ownAction) {
        record.data.assign(1, value == 0 ? '0' : '1');
    }
    // Only moves fill newpath; for other types it stays as the record's constructor left it.
    if (task.type() == TASK_MOVE) {
        record.newpath = task.destination().serverPath;
    }
    record.path = task.source().serverPath;
    record.type = value;
    return record;
}

void logTaskDone(const std::string& user, const Task& task) { write(makeTaskRecord(user, task, 0)); }

void logTaskResult(const std::string& user, const Task& task, int value) { write(makeTaskRecord(user, task, value)); }

void logBackupFile(const std::string& user, const std::string& path, bool flag) {
    OpLogRecord record = NewRecord(user);
    record.path = path;
    record.action = flag ? kActionBackupUpload : kActionBackupRun;
    write(record);
}

void logUnpack(const std::string& user, const std::string& archivePath, const std::string& targetFolder, bool flag) {
    OpLogRecord record = NewRecord(user);
    record.path = archivePath;
    record.newpath = targetFolder;
    record.action = flag ? kActionUnpackFlagged : kActionUnpack;
    write(record);
}

}  // namespace OpLogWriter
