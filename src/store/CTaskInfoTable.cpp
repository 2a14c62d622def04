/*
 * Stores the entries of the transfer-task window in TaskInfo. AddTaskInfo holds one connection
 * open for a lookup, an insert and a second lookup, with FindId and InsertRow running on it; the
 * other methods open and close their own through RunChange or RunQuery.
 */
#include "store/CTaskInfoTable.h"

#include <sqlite3.h>

#include <charconv>

#include "store/DbStatements.h"

namespace {

// The progress as stored: rounded to two decimals, as the window shows it.
// Done with to_chars so that no locale can change the decimal point.
double ProgressToStore(float process) {
    // Example: 0.456f is written as "0.46" and read back as 0.46; a to_chars or from_chars failure
    // stores the unrounded value.
    char text[64];
    const auto written =
        std::to_chars(text, text + sizeof text, static_cast<double>(process), std::chars_format::fixed, 2);
    double value = 0.0;
    if (written.ec != std::errc() || std::from_chars(text, written.ptr, value).ec != std::errc()) {
        return static_cast<double>(process);
    }
    return value;
}

// Indexes follow the column list of the select in LoadTaskInfos.
void ReadTaskInfoRow(sqlite3_stmt* row, TaskInfoRecord& record) {
    record.id = sqlite3_column_int(row, 0);
    record.FileName = ColumnText(row, 1);
    record.LocalPath = ColumnText(row, 2);
    record.ServicePath = ColumnText(row, 3);
    record.Speed = sqlite3_column_int(row, 4);
    record.RemainedTime = sqlite3_column_int(row, 5);
    record.TaskType = sqlite3_column_int(row, 6);
    record.Process = static_cast<float>(sqlite3_column_double(row, 7));
}

}  // namespace

CTaskInfoTable::~CTaskInfoTable() = default;

bool CTaskInfoTable::FindId(const TaskInfoRecord& record, int& id) {
    // id is reset first, so it is 0 whenever no row matches; with several matches it ends as the
    // last row's id.
    id = 0;
    if (record.ServicePath.empty()) {
        // An empty ServicePath is never looked up and counts as a successful lookup with id 0,
        // which makes AddTaskInfo always insert it.
        return true;
    }
    const QueryResult lookup = StepQuery("select id from TaskInfo where ServicePath=?1 and LocalPath=?2",
                                         {SqlValue(record.ServicePath), SqlValue(record.LocalPath)},
                                         [&id](sqlite3_stmt* row) { id = sqlite3_column_int(row, 0); });
    return lookup.prepared && lookup.completed;
}

bool CTaskInfoTable::InsertRow(const TaskInfoRecord& record, const std::string& user) {
    sqlite3_stmt* statement = nullptr;
    bool done = false;
    // Seven values go through BindSqlValues; the progress is bound on its own as a double at index
    // 8.
    if (sqlite3_prepare_v2(connection,
                           "insert into TaskInfo(FileName, LocalPath, ServicePath,User,Speed, "
                           "RemainedTime, TaskType, Process) values (?1,?2,?3,?4,?5,?6,?7,?8);",
                           -1, &statement, nullptr) == SQLITE_OK &&
        statement != nullptr &&
        BindSqlValues(statement, {SqlValue(record.FileName), SqlValue(record.LocalPath), SqlValue(record.ServicePath),
                                  SqlValue(user), SqlValue(record.Speed), SqlValue(record.RemainedTime),
                                  SqlValue(record.TaskType)}) &&
        sqlite3_bind_double(statement, 8, ProgressToStore(record.Process)) == SQLITE_OK) {
        done = sqlite3_step(statement) == SQLITE_DONE;
    }
    // Finalizing runs on every path; sqlite3_finalize accepts a null statement.
    sqlite3_finalize(statement);
    return done;
}

bool CTaskInfoTable::AddTaskInfo(TaskInfoRecord& record, const std::string& user) {
    if (!OpenDb()) {
        return false;
    }
    // The whole operation waits for a locked file: a name check that failed
    // on a lock must not let a second entry for the same paths in.
    sqlite3_busy_timeout(connection, kInsertBusyTimeoutMs);
    int id = 0;
    bool inserted = false;
    // Example: a first lookup that fails gives false with nothing inserted; an id of 7 is copied
    // into record and gives false; id 0 leads to the insert, then a second lookup fetches the new
    // id.
    if (FindId(record, id)) {
        if (id >= 1) {
            record.id = id;
        } else if (InsertRow(record, user)) {
            inserted = true;
            if (FindId(record, id) && id >= 1) {
                record.id = id;
            }
        }
    }
    CloseDb();
    return inserted;
}

bool CTaskInfoTable::DeleteTaskInfoOfType(int taskType) {
    return RunChange("delete from TaskInfo where TaskType=?1", {SqlValue(taskType)});
}

bool CTaskInfoTable::LoadTaskInfos(int taskType, std::vector<TaskInfoRecord>& records, const std::string& user) {
    // ?1 is the user and ?2 the task type, matching the bind order below rather than their order
    // in the text.
    const QueryResult result = RunQuery(
        "select id, FileName, LocalPath, ServicePath, Speed, RemainedTime, TaskType, Process "
        "from TaskInfo where TaskType=?2 and User=?1 order by Id desc;",
        {SqlValue(user), SqlValue(taskType)}, [&records](sqlite3_stmt* row) {
            TaskInfoRecord record;
            ReadTaskInfoRow(row, record);
            records.push_back(std::move(record));
        });
    return result.prepared && result.completed;
}
