/*
 * Runs the policy-table statements of user.db3 through the base class's open, step and close
 * calls. The insert's name check and the plan query go through RunRetrying, which repeats a
 * prepare or a row-less step on a locked file until a deadline; updates and deletes use RunChange
 * and stop at the first error. ReadPolicyRow maps one selected row onto a BackupPolicy, so its
 * column order must follow the select list in LoadPolicies.
 */
#include "store/CBackupPolicyTable.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "store/DbStatements.h"
#include "store/DbText.h"

namespace {

// Atomic because the limit is set and read from different threads; each RunRetrying call reads it
// once, when it starts.
std::atomic<std::int64_t> g_lockRetryLimitMs{5000};

// Decides whether a statement that failed on `connection` is tried again:
// only while SQLite reports "database is locked" and the limit has not
// passed; then it waits 1 ms.
class LockRetry {
public:
    // The deadline is fixed once per statement, so the limit bounds the whole retry, prepare and
    // steps together.
    explicit LockRetry(std::chrono::milliseconds limit) : deadline_(std::chrono::steady_clock::now() + limit) {}

    bool Again(sqlite3* connection) const {
        const char* message = sqlite3_errmsg(connection);
        if (message == nullptr || std::strstr(message, "database is locked") == nullptr ||
            std::chrono::steady_clock::now() >= deadline_) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }

private:
    std::chrono::steady_clock::time_point deadline_;
};

// Raw column text, null for a NULL column; ParseTimeText receives it as is.
const char* ColumnCText(sqlite3_stmt* row, int column) {
    return reinterpret_cast<const char*>(sqlite3_column_text(row, column));
}

void ReadPolicyRow(sqlite3_stmt* row, BackupPolicy& policy) {
    policy.id = sqlite3_column_int(row, 0);
    policy.user = ColumnText(row, 1);
    policy.folder = ColumnText(row, 2);
    policy.filter = ColumnText(row, 3);
    policy.period = ColumnText(row, 4);
    policy.stime = ParseTimeText(ColumnCText(row, 5));
    policy.day = sqlite3_column_int(row, 6);
    policy.last = ParseTimeText(ColumnCText(row, 7));  // null or empty: -1
    policy.ReserveCount = sqlite3_column_int(row, 8);
    policy.ServerUrl = ColumnText(row, 9);
    policy.CurrentCount = sqlite3_column_int(row, 10);
    policy.PolicyType = sqlite3_column_int(row, 11);
    policy.PolicyName = ColumnText(row, 12);
}

}  // namespace

CBackupPolicyTable::~CBackupPolicyTable() = default;

void CBackupPolicyTable::SetLockRetryLimit(std::chrono::milliseconds limit) { g_lockRetryLimitMs.store(limit.count()); }

std::chrono::milliseconds CBackupPolicyTable::LockRetryLimit() {
    return std::chrono::milliseconds(g_lockRetryLimitMs.load());
}

CFenwixDbBase::QueryResult CBackupPolicyTable::RunRetrying(const std::string& sql, const std::vector<SqlValue>& params,
                                                           const RowReader& reader) {
    QueryResult result;
    if (!OpenDb()) {
        return result;
    }
    const LockRetry retry(LockRetryLimit());
    sqlite3_stmt* statement = nullptr;
    while (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK || statement == nullptr) {
        sqlite3_finalize(statement);
        statement = nullptr;
        // Giving up here closes the connection, which also leaves the lock OpenDb entered; the
        // result stays unprepared.
        if (!retry.Again(connection)) {
            CloseDb();
            return result;
        }
    }
    // A bind failure leaves prepared false, so callers that check it treat the statement as not
    // run.
    if (BindSqlValues(statement, params)) {
        result.prepared = true;
        for (;;) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_ROW) {
                if (reader) {
                    reader(statement);
                }
                ++result.rows;
                continue;
            }
            if (rc == SQLITE_DONE) {
                result.completed = true;
                break;
            }
            // A statement that has not yet given a row has done nothing:
            // once reset it can run again from the start.
            if (result.rows == 0 && retry.Again(connection)) {
                // A retry after rows were read would hand those rows to the reader a second time,
                // which is why only a statement that has given no row is reset.
                sqlite3_reset(statement);
                continue;
            }
            break;
        }
    }
    // Finalize and close run on every path past a successful prepare, a bind failure included.
    sqlite3_finalize(statement);
    CloseDb();
    return result;
}

bool CBackupPolicyTable::AddPolicy(BackupPolicy& policy) {
    int existingId = 0;
    // With an empty user no name check runs and the insert goes ahead.
    if (!policy.user.empty()) {
        const QueryResult lookup =
            RunRetrying("select id from policy where user=?1 and PolicyName=?2",
                        {SqlValue(policy.user), SqlValue(policy.PolicyName)},
                        [&existingId](sqlite3_stmt* row) { existingId = sqlite3_column_int(row, 0); });
        // A check that could not finish, for example on a lock that outlasted the limit, refuses
        // the insert.
        if (!lookup.prepared || !lookup.completed) {
            return false;
        }
    }
    // A found row gives an id of 1 or more; existingId stays 0 when the user has no plan of that
    // name.
    if (existingId >= 1) {
        policy.id = existingId;
        return false;
    }
    // Placeholders are numbered by position in the value list, not by column order: PolicyName is
    // ?5, the fifth value, and stime is ?6, the sixth.
    const QueryResult insert = RunRetrying(
        "insert into policy(user,folder,filter,period,stime,day,ReserveCount,ServerUrl,"
        "CurrentCount,PolicyType,PolicyName) values(?1,?2,?3,?4,?6,?7,?8,?9,?10,?11,?5);",
        {SqlValue(policy.user), SqlValue(policy.folder), SqlValue(policy.filter), SqlValue(policy.period),
         SqlValue(policy.PolicyName), SqlValue(FormatTimeText(policy.stime)), SqlValue(policy.day),
         SqlValue(policy.ReserveCount), SqlValue(policy.ServerUrl), SqlValue(policy.CurrentCount),
         SqlValue(policy.PolicyType)},
        nullptr);
    return insert.completed;
}

bool CBackupPolicyTable::UpdatePolicy(const BackupPolicy& policy) {
    // Only 0 is turned into empty text here; every other value, -1 included, goes through
    // FormatTimeText with an empty default.
    const std::string lastText = policy.last == 0 ? std::string() : FormatTimeText(policy.last, "");
    return RunChange(
        "update policy set user=?1,folder=?2,filter=?3,period=?4,stime=?6,day=?7, last=?8,"
        "ReserveCount=?9,ServerUrl=?10,CurrentCount=?11 ,PolicyType=?12,PolicyName=?5 "
        "where id=?13;",
        {SqlValue(policy.user), SqlValue(policy.folder), SqlValue(policy.filter), SqlValue(policy.period),
         SqlValue(policy.PolicyName), SqlValue(FormatTimeText(policy.stime)), SqlValue(policy.day), SqlValue(lastText),
         SqlValue(policy.ReserveCount), SqlValue(policy.ServerUrl), SqlValue(policy.CurrentCount),
         SqlValue(policy.PolicyType), SqlValue(policy.id)});
}

bool CBackupPolicyTable::DeletePolicy(int id) { return RunChange("delete from policy where id=?1", {SqlValue(id)}); }

bool CBackupPolicyTable::LoadPolicies(const std::string& user, std::vector<BackupPolicy>& policies) {
    if (user.empty()) {
        return false;
    }
    const QueryResult result = RunRetrying(
        "select id,user,folder,filter,period,stime,day,last,ReserveCount,ServerUrl,CurrentCount,"
        "PolicyType,PolicyName from policy where user=?1",
        {SqlValue(user)}, [&policies](sqlite3_stmt* row) {
            // Out of memory while one row is handled skips that row only.
            try {
                // The catch sits inside the reader because an exception leaving it would pass
                // through RunRetrying and skip its finalize and close.
                BackupPolicy policy;
                ReadPolicyRow(row, policy);
                policy.editState = 0;
                policies.push_back(policy);
            } catch (const std::bad_alloc&) {}
        });
    // Rows already appended stay in the vector even when the result is false.
    return result.prepared && result.completed;
}

bool CBackupPolicyTable::SetPolicyLastRun(int id, std::int64_t time) {
    return RunChange("update policy set last=?1 where id=?2;", {SqlValue(FormatTimeText(time)), SqlValue(id)});
}

bool CBackupPolicyTable::SetPolicyCurrentCount(int id, int count) {
    return RunChange("update policy set CurrentCount=?1 where id=?2;", {SqlValue(count), SqlValue(id)});
}
