// The TaskInfo table (entries of the transfer-task window) through CLocalDb,
// against real files made as on start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InstallTablesFixture.h"
#include "store/CLocalDb.h"
#include "store/TaskInfoRecord.h"

namespace {

using installtables::AwkwardTexts;
using installtables::InstallTablesTest;
using installtables::RawDb;

// Builds a record with fixed numbers so read-back fields can be compared exactly. FileName is the
// part after the last '/', so "/home/u/Sync/report.doc" gives "report.doc". If there is no '/',
// rfind returns npos, npos + 1 wraps to 0, and the whole string is used. bytesDone and bytesTotal
// are non-zero so the round trip can show they come back as 0.
TaskInfoRecord MakeTask(const std::string& local, const std::string& server, int type) {
    TaskInfoRecord task;
    task.FileName = local.substr(local.rfind('/') + 1);
    task.LocalPath = local;
    task.ServicePath = server;
    task.Speed = 1024;
    task.RemainedTime = 17;
    task.TaskType = type;
    task.Process = 0.5f;
    task.bytesDone = 10;
    task.bytesTotal = 20;
    return task;
}

// EXPECT_TRUE is not fatal, so a failed load still returns the vector, and the caller's size
// assertion reports the failure.
std::vector<TaskInfoRecord> Load(CLocalDb& db, int type, const std::string& user) {
    std::vector<TaskInfoRecord> tasks;
    EXPECT_TRUE(db.LoadTaskInfos(type, tasks, user));
    return tasks;
}

// AddTaskInfo writes the new row's id back into the record it was given. The load must then return
// that same id with every stored field.
TEST_F(InstallTablesTest, TaskInfoRoundTripSetsTheNewId) {
    CLocalDb db(configFolder(), DB_TASKINFO);
    TaskInfoRecord task = MakeTask("/home/u/Sync/report.doc", "/report.doc", 3);
    ASSERT_TRUE(db.AddTaskInfo(task, "alice"));
    EXPECT_GE(task.id, 1);

    const auto tasks = Load(db, 3, "alice");
    ASSERT_EQ(tasks.size(), 1u);
    const TaskInfoRecord& got = tasks[0];
    EXPECT_EQ(got.id, task.id);
    EXPECT_EQ(got.FileName, "report.doc");
    EXPECT_EQ(got.LocalPath, task.LocalPath);
    EXPECT_EQ(got.ServicePath, task.ServicePath);
    EXPECT_EQ(got.Speed, 1024);
    EXPECT_EQ(got.RemainedTime, 17);
    EXPECT_EQ(got.TaskType, 3);
    EXPECT_FLOAT_EQ(got.Process, 0.5f);
    EXPECT_EQ(got.bytesDone, 0);  // not stored
    EXPECT_EQ(got.bytesTotal, 0);
    // RawDb reads the file directly, apart from CLocalDb, so these checks see the columns as they
    // are stored: the user lands in User and Process is an SQLite real.
    RawDb raw(taskDbPath());
    EXPECT_EQ(raw.Value("select User from TaskInfo"), "alice");
    EXPECT_EQ(raw.Value("select typeof(Process) from TaskInfo"), "real");
}

// Progress is kept to two decimals: 0.333 becomes 0.33 and 0.126 becomes 0.13. EXPECT_FLOAT_EQ
// then compares the read-back float with 0.33f or 0.13f within a few ULPs.
TEST_F(InstallTablesTest, TaskProgressIsStoredWithTwoDecimals) {
    CLocalDb db(configFolder(), DB_TASKINFO);
    struct Case {
        float process;
        float stored;
    } cases[] = {{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}, {0.333f, 0.33f}, {0.126f, 0.13f}};
    int n = 0;
    for (const Case& c : cases) {
        // Each task gets its own pair of paths ("/l/0", "/s/0", ...), so the duplicate-pair check
        // never refuses a later case.
        TaskInfoRecord task = MakeTask("/l/" + std::to_string(n), "/s/" + std::to_string(n), 1);
        ++n;
        task.Process = c.process;
        ASSERT_TRUE(db.AddTaskInfo(task, "alice"));
    }
    const auto tasks = Load(db, 1, "alice");  // newest first
    ASSERT_EQ(tasks.size(), std::size(cases));
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        // Load returns the newest first, so tasks[i] matches cases[4 - i]: tasks[0] is the 0.126
        // case and tasks[4] the 0.0 case.
        EXPECT_FLOAT_EQ(tasks[i].Process, cases[std::size(cases) - 1 - i].stored) << i;
    }
}

// A duplicate is the same LocalPath and ServicePath pair, whatever the type or user. The refused
// add by bob with type 4 still gets the stored row's id copied into same.id.
TEST_F(InstallTablesTest, AddTaskInfoRefusesAStoredPairOfPaths) {
    CLocalDb db(configFolder(), DB_TASKINFO);
    TaskInfoRecord first = MakeTask("/l/a.txt", "/a.txt", 6);
    ASSERT_TRUE(db.AddTaskInfo(first, "alice"));

    TaskInfoRecord same = MakeTask("/l/a.txt", "/a.txt", 4);
    EXPECT_FALSE(db.AddTaskInfo(same, "bob"));
    EXPECT_EQ(same.id, first.id);

    // Another local path for the same server path is another entry.
    TaskInfoRecord otherLocal = MakeTask("/m/a.txt", "/a.txt", 6);
    EXPECT_TRUE(db.AddTaskInfo(otherLocal, "alice"));
    EXPECT_NE(otherLocal.id, first.id);

    // Without a server path there is no check: always a new row.
    TaskInfoRecord noServer = MakeTask("/l/n.txt", "", 6);
    EXPECT_TRUE(db.AddTaskInfo(noServer, "alice"));
    EXPECT_TRUE(db.AddTaskInfo(noServer, "alice"));
    // The four rows are first, otherLocal and the two noServer adds. The refused one added no row.
    EXPECT_EQ(Load(db, 6, "alice").size(), 4u);
}

// Of the four rows, only a and d are alice's type 2. Bob's c and alice's type-5 b are left out,
// and d has the higher id, so it comes first.
TEST_F(InstallTablesTest, LoadTaskInfosGivesTheUsersEntriesOfOneKindNewestFirst) {
    CLocalDb db(configFolder(), DB_TASKINFO);
    struct Row {
        const char* name;
        int type;
        const char* user;
    } rows[] = {{"a", 2, "alice"}, {"b", 5, "alice"}, {"c", 2, "bob"}, {"d", 2, "alice"}};
    for (const Row& row : rows) {
        TaskInfoRecord task = MakeTask(std::string("/l/") + row.name, std::string("/") + row.name, row.type);
        ASSERT_TRUE(db.AddTaskInfo(task, row.user));
    }
    const auto tasks = Load(db, 2, "alice");
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].FileName, "d");
    EXPECT_EQ(tasks[1].FileName, "a");
    EXPECT_GT(tasks[0].id, tasks[1].id);

    // The vector starts with one default element. LoadTaskInfos appends without clearing, so "b"
    // lands at index 1.
    std::vector<TaskInfoRecord> appended(1);
    EXPECT_TRUE(db.LoadTaskInfos(5, appended, "alice"));
    ASSERT_EQ(appended.size(), 2u);
    EXPECT_EQ(appended[1].FileName, "b");
}

// Deleting by type ignores the user: alice's a and bob's c both go, and b and d stay in id order.
TEST_F(InstallTablesTest, DeleteTaskInfoOfTypeRemovesThatKindOfEveryUser) {
    CLocalDb db(configFolder(), DB_TASKINFO);
    struct Row {
        const char* name;
        int type;
        const char* user;
    } rows[] = {{"a", 6, "alice"}, {"b", 3, "alice"}, {"c", 6, "bob"}, {"d", 5, "alice"}};
    for (const Row& row : rows) {
        TaskInfoRecord task = MakeTask(std::string("/l/") + row.name, std::string("/") + row.name, row.type);
        ASSERT_TRUE(db.AddTaskInfo(task, row.user));
    }
    ASSERT_TRUE(db.DeleteTaskInfoOfType(6));
    RawDb raw(taskDbPath());
    EXPECT_EQ(raw.Value("select group_concat(FileName) from (select FileName from TaskInfo order by id)"), "b,d");
    // A deleted pair can be added again.
    TaskInfoRecord again = MakeTask("/l/a", "/a", 6);
    // With the row gone, the pair check no longer finds "/l/a" with "/a", so the add succeeds.
    EXPECT_TRUE(db.AddTaskInfo(again, "alice"));
}

// Each awkward text goes into the paths, the file name and the user. The repeated pair is refused.
// Loading per user then isolates that text's single row.
TEST_F(InstallTablesTest, TaskTextsOfEveryKindRoundTrip) {
    CLocalDb db(configFolder(), DB_TASKINFO);
    for (const std::string& text : AwkwardTexts()) {
        TaskInfoRecord task = MakeTask("/l/" + text, "/s/" + text, 9);
        task.FileName = text;
        ASSERT_TRUE(db.AddTaskInfo(task, "user " + text)) << text;
        TaskInfoRecord duplicate = task;
        EXPECT_FALSE(db.AddTaskInfo(duplicate, "user " + text)) << text;
        const auto tasks = Load(db, 9, "user " + text);
        ASSERT_EQ(tasks.size(), 1u) << text;
        EXPECT_EQ(tasks[0].FileName, text);
        EXPECT_EQ(tasks[0].LocalPath, "/l/" + text);
        EXPECT_EQ(tasks[0].ServicePath, "/s/" + text);
    }
}

TEST_F(InstallTablesTest, TaskInfoIsAllowedOnTheUserDatabaseToo) {
    {
        // The inner scope closes RawDb before CLocalDb opens the same file. The user database is
        // given a TaskInfo table with the same create statement.
        RawDb raw(userDbPath());
        raw.Exec(kTaskInfoCreateSql);
    }
    // A DB_USER database that has the table accepts add, load and delete of tasks.
    CLocalDb db(configFolder(), DB_USER);
    TaskInfoRecord task = MakeTask("/l/x", "/x", 1);
    ASSERT_TRUE(db.AddTaskInfo(task, "alice"));
    EXPECT_EQ(Load(db, 1, "alice").size(), 1u);
    EXPECT_TRUE(db.DeleteTaskInfoOfType(1));
    EXPECT_TRUE(Load(db, 1, "alice").empty());
}

// The file holds only an unrelated table. Both adds fail, so the failure does not come only from
// the duplicate check that runs when a server path is set. The id stays 0 and nothing is loaded.
TEST(TaskInfoMissingTest, OperationsFailWithoutTheTable) {
    tavlo::test::TempDir dir;
    {
        RawDb raw(dir.file("taskinfo.db3"));
        raw.Exec("create table other(x int)");
    }
    CLocalDb db(dir.str(), DB_TASKINFO);
    TaskInfoRecord withServer = MakeTask("/l/a", "/a", 1);
    TaskInfoRecord withoutServer = MakeTask("/l/a", "", 1);
    std::vector<TaskInfoRecord> tasks;
    EXPECT_FALSE(db.AddTaskInfo(withServer, "alice"));
    EXPECT_FALSE(db.AddTaskInfo(withoutServer, "alice"));
    EXPECT_EQ(withServer.id, 0);
    EXPECT_FALSE(db.DeleteTaskInfoOfType(1));
    EXPECT_FALSE(db.LoadTaskInfos(1, tasks, "alice"));
    EXPECT_TRUE(tasks.empty());
}

}  // namespace
