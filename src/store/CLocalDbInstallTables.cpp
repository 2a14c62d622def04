// The CLocalDb operations of user.db3 and taskinfo.db3: users, policy and
// log are allowed on the user database only, TaskInfo on the user database
// or the task database. Each allowed operation runs on a table object of its
// own, made for this one call; any other type gives false at once and opens
// no file.
#include "store/BackupPolicy.h"
#include "store/CBackupPolicyTable.h"
#include "store/CLocalDb.h"
#include "store/CLogTable.h"
#include "store/CTaskInfoTable.h"
#include "store/CUserTable.h"
#include "store/OpLogRecord.h"
#include "store/TaskInfoRecord.h"
#include "store/UserRecord.h"

namespace {

// Runs `operation` on a fresh table object of `Table` on the given file.
template <typename Table, typename Operation>
bool OnTable(const std::string& dbPath, Operation operation) {
    Table table;
    table.dbPath = dbPath;
    return operation(table);
}

}  // namespace

bool CLocalDb::SaveUser(const UserRecord& record) {
    return IsUserDb() && OnTable<CUserTable>(dbPath, [&](CUserTable& t) { return t.SaveUser(record); });
}

bool CLocalDb::LoadUsers(std::vector<UserRecord>& users) {
    return IsUserDb() && OnTable<CUserTable>(dbPath, [&](CUserTable& t) { return t.LoadUsers(users); });
}

bool CLocalDb::AddPolicy(BackupPolicy& policy) {
    return IsUserDb() &&
           OnTable<CBackupPolicyTable>(dbPath, [&](CBackupPolicyTable& t) { return t.AddPolicy(policy); });
}

bool CLocalDb::UpdatePolicy(const BackupPolicy& policy) {
    return IsUserDb() &&
           OnTable<CBackupPolicyTable>(dbPath, [&](CBackupPolicyTable& t) { return t.UpdatePolicy(policy); });
}

bool CLocalDb::DeletePolicy(int id) {
    return IsUserDb() && OnTable<CBackupPolicyTable>(dbPath, [&](CBackupPolicyTable& t) { return t.DeletePolicy(id); });
}

bool CLocalDb::LoadPolicies(const std::string& user, std::vector<BackupPolicy>& policies) {
    return IsUserDb() &&
           OnTable<CBackupPolicyTable>(dbPath, [&](CBackupPolicyTable& t) { return t.LoadPolicies(user, policies); });
}

bool CLocalDb::SetPolicyLastRun(int id, std::int64_t time) {
    return IsUserDb() &&
           OnTable<CBackupPolicyTable>(dbPath, [&](CBackupPolicyTable& t) { return t.SetPolicyLastRun(id, time); });
}

bool CLocalDb::SetPolicyCurrentCount(int id, int count) {
    return IsUserDb() && OnTable<CBackupPolicyTable>(
                             dbPath, [&](CBackupPolicyTable& t) { return t.SetPolicyCurrentCount(id, count); });
}

bool CLocalDb::AddLog(const OpLogRecord& record) {
    return IsUserDb() && OnTable<CLogTable>(dbPath, [&](CLogTable& t) { return t.AddLog(record); });
}

bool CLocalDb::AddTaskInfo(TaskInfoRecord& record, const std::string& user) {
    return AllowsTaskInfo() &&
           OnTable<CTaskInfoTable>(dbPath, [&](CTaskInfoTable& t) { return t.AddTaskInfo(record, user); });
}

bool CLocalDb::DeleteTaskInfoOfType(int taskType) {
    return AllowsTaskInfo() &&
           OnTable<CTaskInfoTable>(dbPath, [&](CTaskInfoTable& t) { return t.DeleteTaskInfoOfType(taskType); });
}

bool CLocalDb::LoadTaskInfos(int taskType, std::vector<TaskInfoRecord>& records, const std::string& user) {
    return AllowsTaskInfo() &&
           OnTable<CTaskInfoTable>(dbPath, [&](CTaskInfoTable& t) { return t.LoadTaskInfos(taskType, records, user); });
}
