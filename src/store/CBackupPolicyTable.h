#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "store/BackupPolicy.h"
#include "store/CFenwixDbBase.h"

// Statements of the policy table of user.db3 (the backup plans).
//
// The policy statements run on the main thread (backup windows) and on the
// backup service's thread at once, each on its own connection. The insert
// with its name check and the plan query therefore wait for a file that
// another connection has locked: they retry in steps of 1 ms while SQLite
// reports "database is locked", for at most LockRetryLimit() in all, and
// fail after that. The other statements fail at once on a locked file.
class CBackupPolicyTable : public CFenwixDbBase {
public:
    CBackupPolicyTable() = default;
    ~CBackupPolicyTable() override;

    // Inserts a new plan (last is not written, the new id is not read
    // back). When the user already has a plan of that name, stores that
    // plan's id in policy.id and returns false; a failed name check also
    // gives false, so that a lock cannot produce a second plan of one name.
    bool AddPolicy(BackupPolicy& policy);
    // Writes every stored field of the plan with id policy.id. A last of 0
    // (a changed plan that must run again) or -1 is written as empty text.
    bool UpdatePolicy(const BackupPolicy& policy);
    bool DeletePolicy(int id);
    // Appends the user's plans with editState 0. False for an empty user or
    // when the query cannot run to its end (e.g. no policy table).
    bool LoadPolicies(const std::string& user, std::vector<BackupPolicy>& policies);
    // Stores the time of the last run ("1981-1-1" for -1).
    bool SetPolicyLastRun(int id, std::int64_t time);
    bool SetPolicyCurrentCount(int id, int count);

    // Bound of the retry on a locked file, process-wide (5000 ms unless
    // changed; tests shorten it).
    static void SetLockRetryLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds LockRetryLimit();

private:
    // The statement pattern with the retry: open, prepare, bind, step every
    // row into `reader`, finalize, close. A prepare or a first step that
    // meets a locked file is repeated until the retry limit has passed.
    QueryResult RunRetrying(const std::string& sql, const std::vector<SqlValue>& params, const RowReader& reader);
};
