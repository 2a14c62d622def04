// The installation tables when another connection holds the file: which
// statements fail at once, which wait, and that a failure keeps the data.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "InstallTablesFixture.h"
#include "store/BackupPolicy.h"
#include "store/CBackupPolicyTable.h"
#include "store/CLocalDb.h"
#include "store/OpLogRecord.h"
#include "store/TaskInfoRecord.h"
#include "store/UserRecord.h"

namespace {

using installtables::InstallTablesTest;
using installtables::RawDb;
using namespace std::chrono_literals;

// Restores the policy retry bound after a test that shortens it.
class RetryLimitScope {
public:
    explicit RetryLimitScope(std::chrono::milliseconds limit) : saved_(CBackupPolicyTable::LockRetryLimit()) {
        CBackupPolicyTable::SetLockRetryLimit(limit);
    }
    ~RetryLimitScope() { CBackupPolicyTable::SetLockRetryLimit(saved_); }

private:
    std::chrono::milliseconds saved_;
};

BackupPolicy MakePlan(const std::string& name) {
    BackupPolicy plan;
    plan.user = "alice";
    plan.folder = "/d";
    plan.period = "day";
    plan.PolicyName = name;
    return plan;
}

// Runs `operation` on another thread while `raw` holds an exclusive lock,
// and releases the lock shortly after, while the operation is waiting.
template <typename Operation>
bool RunWhileLockIsReleasedSoon(RawDb& raw, Operation operation) {
    EXPECT_TRUE(raw.Exec("begin exclusive"));
    auto result = std::async(std::launch::async, operation);
    // Long enough for the operation to meet the lock, far below its bound.
    EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
    EXPECT_TRUE(raw.Exec("commit"));
    return result.get();
}

TEST_F(InstallTablesTest, StatementsWithoutRetryFailAtOnceOnALockedFile) {
    CLocalDb db(configFolder(), DB_USER);
    ASSERT_TRUE(db.SaveUser({"alice", "old"}));
    BackupPolicy plan = MakePlan("Docs");
    ASSERT_TRUE(db.AddPolicy(plan));

    RawDb raw(userDbPath());
    ASSERT_TRUE(raw.Exec("begin exclusive"));
    std::vector<UserRecord> users;
    EXPECT_FALSE(db.SaveUser({"alice", "new"}));
    EXPECT_FALSE(db.LoadUsers(users));
    EXPECT_FALSE(db.AddLog(OpLogRecord{}));
    EXPECT_FALSE(db.UpdatePolicy(plan));
    EXPECT_FALSE(db.DeletePolicy(1));
    EXPECT_FALSE(db.SetPolicyLastRun(1, 0));
    EXPECT_FALSE(db.SetPolicyCurrentCount(1, 3));
    ASSERT_TRUE(raw.Exec("commit"));

    EXPECT_EQ(raw.Value("select password from users where name='alice'"), "old");
    EXPECT_EQ(raw.Value("select count(*) from log"), "0");
}

TEST_F(InstallTablesTest, SaveUserWhoseInsertFailsKeepsTheEarlierPassword) {
    CLocalDb db(configFolder(), DB_USER);
    ASSERT_TRUE(db.SaveUser({"alice", "old"}));
    RawDb raw(userDbPath());
    // The delete of the old row works, the insert of the new one fails.
    ASSERT_TRUE(
        raw.Exec("create trigger refuse before insert on users"
                 " begin select raise(fail, 'refused'); end;"));
    EXPECT_FALSE(db.SaveUser({"alice", "new"}));
    EXPECT_EQ(raw.Value("select password from users where name='alice'"), "old");
}

TEST_F(InstallTablesTest, PolicyInsertAndQueryFailOnceTheRetryBoundHasPassed) {
    RetryLimitScope limit(30ms);
    CLocalDb db(configFolder(), DB_USER);
    BackupPolicy stored = MakePlan("Docs");
    ASSERT_TRUE(db.AddPolicy(stored));

    RawDb raw(userDbPath());
    ASSERT_TRUE(raw.Exec("begin exclusive"));
    BackupPolicy plan = MakePlan("Photos");
    std::vector<BackupPolicy> plans;
    EXPECT_FALSE(db.AddPolicy(plan));
    EXPECT_EQ(plan.id, 0);
    EXPECT_FALSE(db.LoadPolicies("alice", plans));
    EXPECT_TRUE(plans.empty());
    ASSERT_TRUE(raw.Exec("commit"));
    EXPECT_EQ(raw.Value("select count(*) from policy"), "1");
}

TEST_F(InstallTablesTest, PolicyInsertAndQueryWaitForALockReleasedInTime) {
    RetryLimitScope limit(5000ms);
    CLocalDb db(configFolder(), DB_USER);
    RawDb raw(userDbPath());

    BackupPolicy plan = MakePlan("Docs");
    EXPECT_TRUE(RunWhileLockIsReleasedSoon(raw, [&] { return db.AddPolicy(plan); }));

    std::vector<BackupPolicy> plans;
    EXPECT_TRUE(RunWhileLockIsReleasedSoon(raw, [&] { return db.LoadPolicies("alice", plans); }));
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].PolicyName, "Docs");

    // The name check also waits, so a lock never lets a second "Docs" in.
    BackupPolicy again = MakePlan("Docs");
    EXPECT_FALSE(RunWhileLockIsReleasedSoon(raw, [&] { return db.AddPolicy(again); }));
    EXPECT_EQ(again.id, plans[0].id);
    EXPECT_EQ(raw.Value("select count(*) from policy"), "1");
}

TEST_F(InstallTablesTest, PolicyInsertWaitsForAWriterThatHoldsTheFile) {
    RetryLimitScope limit(5000ms);
    CLocalDb db(configFolder(), DB_USER);
    RawDb raw(userDbPath());
    // A writer with a reserved lock: reading (and preparing) still works,
    // only the insert's write must wait.
    ASSERT_TRUE(raw.Exec("begin immediate; insert into log(user) values('w');"));
    BackupPolicy plan = MakePlan("Docs");
    auto result = std::async(std::launch::async, [&] { return db.AddPolicy(plan); });
    EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
    ASSERT_TRUE(raw.Exec("commit"));
    EXPECT_TRUE(result.get());
    EXPECT_EQ(raw.Value("select count(*) from policy"), "1");
}

TEST_F(InstallTablesTest, TaskInfoInsertWaitsForALockReleasedWithinItsTimeOut) {
    CLocalDb db(configFolder(), DB_TASKINFO);
    RawDb raw(taskDbPath());
    TaskInfoRecord task;
    task.FileName = "a.txt";
    task.LocalPath = "/l/a.txt";
    task.ServicePath = "/a.txt";
    task.TaskType = 2;
    EXPECT_TRUE(RunWhileLockIsReleasedSoon(raw, [&] { return db.AddTaskInfo(task, "alice"); }));
    EXPECT_GE(task.id, 1);

    // The duplicate check waits too: no second row for the same paths.
    TaskInfoRecord again = task;
    again.id = 0;
    EXPECT_FALSE(RunWhileLockIsReleasedSoon(raw, [&] { return db.AddTaskInfo(again, "alice"); }));
    EXPECT_EQ(again.id, task.id);
    EXPECT_EQ(raw.Value("select count(*) from TaskInfo"), "1");
}

TEST_F(InstallTablesTest, TaskInfoStatementsFailOnALockHeldTooLong) {
    CLocalDb db(configFolder(), DB_TASKINFO);
    RawDb raw(taskDbPath());
    ASSERT_TRUE(raw.Exec("begin exclusive"));
    std::vector<TaskInfoRecord> tasks;
    EXPECT_FALSE(db.DeleteTaskInfoOfType(2));  // no waiting
    EXPECT_FALSE(db.LoadTaskInfos(2, tasks, "alice"));
    TaskInfoRecord task;
    task.LocalPath = "/l/a.txt";
    task.ServicePath = "/a.txt";
    EXPECT_FALSE(db.AddTaskInfo(task, "alice"));  // after its time-out of 3000 ms
    ASSERT_TRUE(raw.Exec("commit"));
    EXPECT_EQ(raw.Value("select count(*) from TaskInfo"), "0");
}

}  // namespace
