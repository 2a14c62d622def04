// The users, policy and log tables of user.db3 through CLocalDb, against
// real files made as on start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "InstallTablesFixture.h"
#include "store/BackupPolicy.h"
#include "store/CLocalDb.h"
#include "store/OpLogRecord.h"
#include "store/TaskInfoRecord.h"
#include "store/UserRecord.h"

namespace {

using installtables::AwkwardTexts;
using installtables::InstallTablesTest;
using installtables::LocalTime;
using installtables::RawDb;

// Fills every stored field with fixed values. Only user and name vary, so tests can check the
// per-user and per-name rules. last is left at its default.
BackupPolicy MakePlan(const std::string& user, const std::string& name) {
    BackupPolicy plan;
    plan.user = user;
    plan.folder = "/home/u/Documents";
    plan.filter = "*.txt,*.doc,";
    plan.period = "week";
    plan.stime = LocalTime(2013, 5, 4, 9, 3, 7);
    plan.day = 3;
    plan.ReserveCount = 4;
    plan.ServerUrl = "/home/u/Documents";
    plan.CurrentCount = 2;
    plan.PolicyType = 1;
    plan.PolicyName = name;
    return plan;
}

// The stored fields of two plans are equal (editState is not stored).
void ExpectSamePlan(const BackupPolicy& got, const BackupPolicy& want) {
    EXPECT_EQ(got.user, want.user);
    EXPECT_EQ(got.folder, want.folder);
    EXPECT_EQ(got.filter, want.filter);
    EXPECT_EQ(got.period, want.period);
    EXPECT_EQ(got.stime, want.stime);
    // last is compared too. Callers set want.last to what the store gives back, -1 when no run is
    // stored.
    EXPECT_EQ(got.last, want.last);
    EXPECT_EQ(got.day, want.day);
    EXPECT_EQ(got.ReserveCount, want.ReserveCount);
    EXPECT_EQ(got.ServerUrl, want.ServerUrl);
    EXPECT_EQ(got.CurrentCount, want.CurrentCount);
    EXPECT_EQ(got.PolicyType, want.PolicyType);
    EXPECT_EQ(got.PolicyName, want.PolicyName);
}

// Each call loads into a fresh vector. A failed load is reported by EXPECT_TRUE and gives whatever
// was loaded.
std::vector<BackupPolicy> Plans(CLocalDb& db, const std::string& user) {
    std::vector<BackupPolicy> plans;
    EXPECT_TRUE(db.LoadPolicies(user, plans));
    return plans;
}

// --- users ---

TEST_F(InstallTablesTest, SaveUserKeepsOneRowPerNameWithTheLatestPassword) {
    CLocalDb db(configFolder(), DB_USER);
    // The length is given so the string keeps all 5 bytes; a plain const char* constructor would
    // stop at the first zero byte.
    const std::string withZero("\x01\x00\xff\x00\x7f", 5);
    ASSERT_TRUE(db.SaveUser({"alice", "first"}));
    ASSERT_TRUE(db.SaveUser({"bob", "bobs"}));
    // Saving alice again replaces her row rather than adding one, so two users remain and hers has
    // the newer password.
    ASSERT_TRUE(db.SaveUser({"alice", withZero}));

    std::vector<UserRecord> users;
    ASSERT_TRUE(db.LoadUsers(users));
    ASSERT_EQ(users.size(), 2u);
    for (const UserRecord& user : users) {
        EXPECT_EQ(user.password, user.name == "alice" ? withZero : std::string("bobs"));
    }
    RawDb raw(userDbPath());
    // One row per name. The password is stored as a blob, so bytes after a zero survive. The date
    // column holds the fixed text the store writes.
    EXPECT_EQ(raw.Value("select count(*) from users where name='alice'"), "1");
    EXPECT_EQ(raw.Value("select typeof(password) from users where name='alice'"), "blob");
    EXPECT_EQ(raw.Value("select date from users where name='alice'"), "1989-5-4");
}

// Each password is built from its name, so a match shows every row came back whole and no two were
// mixed.
TEST_F(InstallTablesTest, UserNamesOfEveryKindRoundTrip) {
    CLocalDb db(configFolder(), DB_USER);
    for (const std::string& name : AwkwardTexts()) {
        ASSERT_TRUE(db.SaveUser({name, "pw:" + name})) << name;
    }
    std::vector<UserRecord> users;
    ASSERT_TRUE(db.LoadUsers(users));
    ASSERT_EQ(users.size(), AwkwardTexts().size());
    for (const UserRecord& user : users) {
        EXPECT_EQ(user.password, "pw:" + user.name);
    }
}

// --- policy ---

TEST_F(InstallTablesTest, AddedPlanReadsBackWhole) {
    CLocalDb db(configFolder(), DB_USER);
    BackupPolicy plan = MakePlan("alice", "Docs");
    plan.editState = 3;                          // an editor's marker: never stored
    plan.last = LocalTime(2014, 1, 1, 0, 0, 0);  // not written by the insert
    ASSERT_TRUE(db.AddPolicy(plan));

    const auto plans = Plans(db, "alice");
    ASSERT_EQ(plans.size(), 1u);
    BackupPolicy want = plan;
    // The insert leaves last unwritten, and an unset last reads back as -1.
    want.last = -1;
    ExpectSamePlan(plans[0], want);
    EXPECT_GE(plans[0].id, 1);
    EXPECT_EQ(plans[0].editState, 0);
    RawDb raw(userDbPath());
    // stime is stored as zero-padded "YYYY-MM-DD hh:mm:ss" text.
    EXPECT_EQ(raw.Value("select stime from policy"), "2013-05-04 09:03:07");
    EXPECT_EQ(raw.Value("select last from policy"), "<null>");
}

TEST_F(InstallTablesTest, AddPolicyRefusesANameTheUserHasAndReportsItsId) {
    CLocalDb db(configFolder(), DB_USER);
    BackupPolicy first = MakePlan("alice", "Docs");
    ASSERT_TRUE(db.AddPolicy(first));
    const int existingId = Plans(db, "alice").at(0).id;

    BackupPolicy again = MakePlan("alice", "Docs");
    again.folder = "/elsewhere";
    EXPECT_FALSE(db.AddPolicy(again));
    EXPECT_EQ(again.id, existingId);

    BackupPolicy otherUser = MakePlan("bob", "Docs");
    EXPECT_TRUE(db.AddPolicy(otherUser));
    BackupPolicy otherName = MakePlan("alice", "Photos");
    EXPECT_TRUE(db.AddPolicy(otherName));

    ASSERT_EQ(Plans(db, "alice").size(), 2u);
    // The first plan still has its own folder, so the refused add changed nothing.
    EXPECT_EQ(Plans(db, "alice")[0].folder, "/home/u/Documents");
    EXPECT_EQ(Plans(db, "bob").size(), 1u);
}

TEST_F(InstallTablesTest, AwkwardTextsSurviveInsertUpdateAndLoad) {
    CLocalDb db(configFolder(), DB_USER);
    // A server URL far beyond any 400-byte statement buffer, with quotes.
    const std::string longUrl = "/srv/it's/" + std::string(1200, 'u') + "/'%_";
    int n = 0;
    for (const std::string& text : AwkwardTexts()) {
        SCOPED_TRACE(text);
        // n++ keeps every policy name distinct, so no add is refused as a repeat.
        BackupPolicy plan = MakePlan("user " + text, "name " + text + std::to_string(n++));
        plan.folder = text;
        plan.filter = text;
        plan.period = text;
        plan.ServerUrl = text;
        ASSERT_TRUE(db.AddPolicy(plan));
        auto plans = Plans(db, plan.user);
        ASSERT_EQ(plans.size(), 1u);
        plan.last = -1;
        ExpectSamePlan(plans[0], plan);

        // Starting from the loaded plan gives changed its id, and UpdatePolicy writes the row with
        // that id.
        BackupPolicy changed = plans[0];
        changed.ServerUrl = longUrl + text;
        changed.folder = text + text;
        changed.PolicyName = "renamed " + text;
        ASSERT_TRUE(db.UpdatePolicy(changed));
        plans = Plans(db, plan.user);
        ASSERT_EQ(plans.size(), 1u);
        ExpectSamePlan(plans[0], changed);
    }
    RawDb raw(userDbPath());
    // One row per text: each update rewrote its plan and added none.
    EXPECT_EQ(raw.Value("select count(*) from policy"), std::to_string(AwkwardTexts().size()));
}

// last 0 and -1 both store empty text and read back as -1. A real time is stored as formatted text
// and reads back as the same value.
TEST_F(InstallTablesTest, UpdatePolicyWritesEveryFieldAndTheLastRunText) {
    CLocalDb db(configFolder(), DB_USER);
    BackupPolicy plan = MakePlan("alice", "Docs");
    ASSERT_TRUE(db.AddPolicy(plan));
    BackupPolicy other = MakePlan("alice", "Other");
    ASSERT_TRUE(db.AddPolicy(other));
    // Plans come back in id order, so at(0) is "Docs", the first one added.
    BackupPolicy stored = Plans(db, "alice").at(0);

    struct Case {
        const char* what;
        std::int64_t last;
        const char* storedText;
        std::int64_t readBack;
    } cases[] = {
        {"a changed plan (last 0) runs again", 0, "", -1},
        {"no last run", -1, "", -1},
        {"a real last run", LocalTime(2020, 12, 31, 23, 59, 58), "2020-12-31 23:59:58",
         LocalTime(2020, 12, 31, 23, 59, 58)},
    };
    RawDb raw(userDbPath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BackupPolicy changed = stored;
        changed.folder = "/new";
        changed.filter = "*.jpg,";
        changed.period = "day";
        changed.stime = LocalTime(2015, 6, 7, 8, 9, 10);
        changed.day = 7;
        changed.ReserveCount = 9;
        changed.ServerUrl = "/new";
        changed.CurrentCount = 11;
        changed.PolicyType = 2;
        changed.PolicyName = "Pictures";
        changed.last = c.last;
        ASSERT_TRUE(db.UpdatePolicy(changed));
        // Reads the stored last text of the updated row only.
        EXPECT_EQ(raw.Value("select last from policy where id=" + std::to_string(stored.id)), c.storedText);
        const auto plans = Plans(db, "alice");
        ASSERT_EQ(plans.size(), 2u);
        changed.last = c.readBack;
        ExpectSamePlan(plans[0], changed);
        // After each case the second plan still equals what was added.
        ExpectSamePlan(plans[1], other);  // the other plan is untouched
    }
}

// Both setters pick the plan by id. Plan B keeps last -1 and its original CurrentCount of 2.
TEST_F(InstallTablesTest, LastRunAndCountUpdatesTouchOnlyTheirPlan) {
    CLocalDb db(configFolder(), DB_USER);
    BackupPolicy a = MakePlan("alice", "A");
    BackupPolicy b = MakePlan("alice", "B");
    ASSERT_TRUE(db.AddPolicy(a));
    ASSERT_TRUE(db.AddPolicy(b));
    const int idA = Plans(db, "alice").at(0).id;

    const std::int64_t when = LocalTime(2019, 3, 2, 1, 0, 59);
    ASSERT_TRUE(db.SetPolicyLastRun(idA, when));
    ASSERT_TRUE(db.SetPolicyCurrentCount(idA, 42));
    auto plans = Plans(db, "alice");
    EXPECT_EQ(plans[0].last, when);
    EXPECT_EQ(plans[0].CurrentCount, 42);
    EXPECT_EQ(plans[1].last, -1);
    EXPECT_EQ(plans[1].CurrentCount, b.CurrentCount);

    // A time that is not set is stored as the day without a time.
    ASSERT_TRUE(db.SetPolicyLastRun(idA, -1));
    RawDb raw(userDbPath());
    // The -1 is written as a fixed day text and reads back as that day's midnight, not as -1.
    // UpdatePolicy writes empty text for -1 instead.
    EXPECT_EQ(raw.Value("select last from policy where id=" + std::to_string(idA)), "1981-1-1");
    EXPECT_EQ(Plans(db, "alice")[0].last, LocalTime(1981, 1, 1, 0, 0, 0));
}

TEST_F(InstallTablesTest, DeletePolicyRemovesOnlyThatPlan) {
    CLocalDb db(configFolder(), DB_USER);
    BackupPolicy a = MakePlan("alice", "A");
    BackupPolicy b = MakePlan("alice", "B");
    ASSERT_TRUE(db.AddPolicy(a));
    ASSERT_TRUE(db.AddPolicy(b));
    const auto before = Plans(db, "alice");
    // before[0] is "A", the lower id, so "B" must remain.
    ASSERT_TRUE(db.DeletePolicy(before[0].id));
    const auto after = Plans(db, "alice");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].PolicyName, "B");
    EXPECT_TRUE(db.DeletePolicy(12345));  // no such plan: the statement still runs
}

// An empty user: LoadPolicies refuses it and leaves the one-element vector as it was. With a user
// it appends after the existing element.
TEST_F(InstallTablesTest, LoadPoliciesNeedsAUserAndAppends) {
    CLocalDb db(configFolder(), DB_USER);
    BackupPolicy plan = MakePlan("", "nameless");
    ASSERT_TRUE(db.AddPolicy(plan));  // an empty user skips the name check
    std::vector<BackupPolicy> plans(1);
    EXPECT_FALSE(db.LoadPolicies("", plans));
    EXPECT_EQ(plans.size(), 1u);

    BackupPolicy mine = MakePlan("alice", "Mine");
    ASSERT_TRUE(db.AddPolicy(mine));
    EXPECT_TRUE(db.LoadPolicies("alice", plans));
    ASSERT_EQ(plans.size(), 2u);  // appended after what was there
    EXPECT_EQ(plans[1].PolicyName, "Mine");
    std::vector<BackupPolicy> none;
    // A user with no plans is a successful load that adds nothing.
    EXPECT_TRUE(db.LoadPolicies("nobody", none));
    EXPECT_TRUE(none.empty());
}

// --- a user.db3 without its tables ---

TEST(InstallTablesMissingTest, EveryOperationFailsWithoutItsTable) {
    // user.db3 has only an unrelated table. Every call fails, plan.id stays 0, and both vectors
    // stay empty.
    tavlo::test::TempDir dir;
    {
        RawDb raw(dir.file("user.db3"));
        raw.Exec("create table other(x int)");
    }
    CLocalDb db(dir.str(), DB_USER);

    BackupPolicy plan = MakePlan("alice", "Docs");
    std::vector<BackupPolicy> plans;
    std::vector<UserRecord> users;
    EXPECT_FALSE(db.AddPolicy(plan));
    EXPECT_EQ(plan.id, 0);
    EXPECT_FALSE(db.UpdatePolicy(plan));
    EXPECT_FALSE(db.DeletePolicy(1));
    EXPECT_FALSE(db.LoadPolicies("alice", plans));
    EXPECT_FALSE(db.SetPolicyLastRun(1, 0));
    EXPECT_FALSE(db.SetPolicyCurrentCount(1, 1));
    EXPECT_FALSE(db.SaveUser({"alice", "pw"}));
    EXPECT_FALSE(db.LoadUsers(users));
    EXPECT_FALSE(db.AddLog(OpLogRecord{}));
    EXPECT_TRUE(plans.empty());
    EXPECT_TRUE(users.empty());

    RawDb raw(dir.file("user.db3"));  // nothing was created
    // sqlite_master lists only "other", so no failed call created a table.
    EXPECT_EQ(raw.Value("select group_concat(name) from sqlite_master"), "other");
}

// CLocalDb of kind DB_CONFIG or DB_TASKINFO refuses every user-database operation. DB_CONFIG
// refuses task operations as well.
TEST(InstallTablesTypeTest, OperationsOfAnotherFileKindOpenNothing) {
    tavlo::test::TempDir dir;
    CLocalDb config(dir.str(), DB_CONFIG);
    CLocalDb tasks(dir.str(), DB_TASKINFO);
    BackupPolicy plan = MakePlan("alice", "Docs");
    std::vector<BackupPolicy> plans;
    std::vector<UserRecord> users;
    std::vector<TaskInfoRecord> tasksRead;
    TaskInfoRecord task;
    task.ServicePath = "/a";
    for (CLocalDb* db : {&config, &tasks}) {
        EXPECT_FALSE(db->SaveUser({"alice", "pw"}));
        EXPECT_FALSE(db->LoadUsers(users));
        EXPECT_FALSE(db->AddPolicy(plan));
        EXPECT_FALSE(db->UpdatePolicy(plan));
        EXPECT_FALSE(db->DeletePolicy(1));
        EXPECT_FALSE(db->LoadPolicies("alice", plans));
        EXPECT_FALSE(db->SetPolicyLastRun(1, 0));
        EXPECT_FALSE(db->SetPolicyCurrentCount(1, 1));
        EXPECT_FALSE(db->AddLog(OpLogRecord{}));
        EXPECT_FALSE(db->UpgradePolicySchema());
    }
    EXPECT_FALSE(config.AddTaskInfo(task, "alice"));
    EXPECT_FALSE(config.DeleteTaskInfoOfType(1));
    EXPECT_FALSE(config.LoadTaskInfos(1, tasksRead, "alice"));
    // The directory is still empty, so no refused call created a database file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// --- the policy columns added later ---

TEST(InstallTablesUpgradeTest, UpgradeAddsTheThreeColumnsOnceAndKeepsRows) {
    // The policy table has its older shape without ReserveCount, ServerUrl and CurrentCount, plus
    // one row that must survive the upgrade.
    tavlo::test::TempDir dir;
    {
        RawDb raw(dir.file("user.db3"));
        raw.Exec(
            "CREATE TABLE [policy]([id] integer PRIMARY KEY AUTOINCREMENT, [user] nvarchar(64),"
            " [folder] nvarchar(256), [filter] nvarchar(256), [period] nvarchar(10),"
            " [stime] text, [day] int, [last] text, [PolicyType] int, [PolicyName] nvarchar(64));"
            "insert into policy(user,folder,filter,period,stime,day,last,PolicyType,PolicyName)"
            " values('alice','/d','*.txt,','day','2013-05-04 09:03:07',1,'',1,'Old');");
    }
    CLocalDb db(dir.str(), DB_USER);
    ASSERT_TRUE(db.UpgradePolicySchema());

    RawDb raw(dir.file("user.db3"));
    // The stored create text is searched for each added column definition.
    const std::string upgraded = raw.CreateText("policy");
    for (const char* column : {"[ReserveCount] int", "[ServerUrl] nvarchar(256)", "[CurrentCount] int"}) {
        EXPECT_NE(upgraded.find(column), std::string::npos) << column;
    }
    const auto plans = Plans(db, "alice");
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].PolicyName, "Old");
    EXPECT_EQ(plans[0].stime, LocalTime(2013, 5, 4, 9, 3, 7));
    // The old row reads 0 and an empty string in the added columns.
    EXPECT_EQ(plans[0].ReserveCount, 0);
    EXPECT_EQ(plans[0].ServerUrl, "");

    // The plans can now be written with the new columns; a second run adds nothing.
    BackupPolicy plan = MakePlan("alice", "New");
    ASSERT_TRUE(db.AddPolicy(plan));
    // A second upgrade succeeds and leaves the create text byte for byte the same, so no column is
    // added twice.
    EXPECT_TRUE(db.UpgradePolicySchema());
    EXPECT_EQ(raw.CreateText("policy"), upgraded);
    EXPECT_EQ(Plans(db, "alice").size(), 2u);
}

// --- log ---

TEST_F(InstallTablesTest, AddLogStoresEveryFieldAsGiven) {
    // Every field of the first record is stored as given. The second record sets only action, type
    // and time.
    CLocalDb db(configFolder(), DB_USER);
    OpLogRecord change;
    change.path = "/home/u/Old Sync";
    change.newpath = "/home/u/New Sync";
    change.user = "alice";
    change.action = 2;
    change.type = 0;
    change.time = LocalTime(2013, 5, 4, 9, 3, 7);
    ASSERT_TRUE(db.AddLog(change));

    OpLogRecord unset;
    unset.action = 5;
    unset.type = 1;
    unset.time = -1;
    ASSERT_TRUE(db.AddLog(unset));

    RawDb raw(userDbPath());
    const auto rows = raw.Rows("select user,action,type,path,newpath,data,otime from log order by rowid");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"alice", "2", "0", "/home/u/Old Sync", "/home/u/New Sync", "",
                                                 "2013-05-04 09:03:07"}));
    // Unset strings are stored as empty text. A -1 time becomes the same fixed day text that
    // SetPolicyLastRun(-1) writes.
    EXPECT_EQ(rows[1], (std::vector<std::string>{"", "5", "1", "", "", "", "1981-1-1"}));
}

TEST_F(InstallTablesTest, LogTextsOfEveryKindAreStoredUnchanged) {
    CLocalDb db(configFolder(), DB_USER);
    for (const std::string& text : AwkwardTexts()) {
        OpLogRecord record;
        record.path = record.newpath = record.user = record.data = text;
        ASSERT_TRUE(db.AddLog(record)) << text;
    }
    RawDb raw(userDbPath());
    // rowid order matches the order of AwkwardTexts, so row i holds text i in all four columns.
    const auto rows = raw.Rows("select user,path,newpath,data from log order by rowid");
    ASSERT_EQ(rows.size(), AwkwardTexts().size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i], std::vector<std::string>(4, AwkwardTexts()[i]));
    }
}

}  // namespace
