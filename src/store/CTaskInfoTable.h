#pragma once

#include <string>
#include <vector>

#include "store/CFenwixDbBase.h"
#include "store/TaskInfoRecord.h"

// Statements of the TaskInfo table (taskinfo.db3, or user.db3): the entries
// of the transfer-task window.
class CTaskInfoTable : public CFenwixDbBase {
public:
    // How long the insert waits for a file that another connection has
    // locked (the window's writer thread and its readers on the main thread
    // use separate connections).
    static constexpr int kInsertBusyTimeoutMs = 3000;

    CTaskInfoTable() = default;
    ~CTaskInfoTable() override;

    // Inserts the entry for `user` and stores its id in record.id. When an
    // entry for the same (ServicePath, LocalPath) pair exists, stores that
    // entry's id and returns false; a record with an empty ServicePath is
    // always inserted (and its id is not looked up). True only when a new
    // row was inserted.
    bool AddTaskInfo(TaskInfoRecord& record, const std::string& user);
    // Deletes every entry of that kind, of all users.
    bool DeleteTaskInfoOfType(int taskType);
    // Appends the user's entries of that kind, newest first.
    bool LoadTaskInfos(int taskType, std::vector<TaskInfoRecord>& records, const std::string& user);

private:
    // Id of the entry for the record's pair of paths (0: none or an empty
    // ServicePath) on the open connection; false when the query failed.
    bool FindId(const TaskInfoRecord& record, int& id);
    bool InsertRow(const TaskInfoRecord& record, const std::string& user);
};
