// Start-up creation of user.db3 and taskinfo.db3.
#include "store/InstallationDatabases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "InstallTablesFixture.h"
#include "store/CLocalDb.h"
#include "support/TempDir.h"

namespace {

using installtables::RawDb;

// Names of the user tables, skipping SQLite's own "sqlite…" tables, sorted and joined with commas,
// for example "log,policy,users".
std::string Tables(RawDb& raw) {
    return raw.Value(
        "select group_concat(name) from (select name from sqlite_master where type='table'"
        " and name not like 'sqlite%' order by name)");
}

TEST(InstallationDatabasesTest, CreatesMissingFolderFilesAndTables) {
    tavlo::test::TempDir dir;
    // Neither "data" nor "config" exists yet, so the call must create the whole folder chain.
    const std::string config = dir.file("data/config");
    ASSERT_TRUE(EnsureInstallationDatabases(config));

    RawDb user(config + "/user.db3");
    EXPECT_EQ(Tables(user), "log,policy,users");
    RawDb tasks(config + "/taskinfo.db3");
    EXPECT_EQ(Tables(tasks), "TaskInfo");

    // The policy table already has every column, so the upgrade adds none.
    const std::string policy = user.CreateText("policy");
    for (const char* column : {"[ReserveCount]", "[ServerUrl]", "[CurrentCount]", "[PolicyType]", "[PolicyName]"}) {
        EXPECT_NE(policy.find(column), std::string::npos) << column;
    }
    // The CREATE text is compared before and after the upgrade; any added column would change it.
    CLocalDb db(config, DB_USER);
    EXPECT_TRUE(db.UpgradePolicySchema());
    EXPECT_EQ(user.CreateText("policy"), policy);
}

// user.db3 already holds users and a policy table without ReserveCount, ServerUrl and
// CurrentCount; only the missing log table and taskinfo.db3 may be added.
TEST(InstallationDatabasesTest, LeavesExistingTablesAndRowsAlone) {
    tavlo::test::TempDir dir;
    const std::string config = dir.str();
    const std::string oldPolicy =
        "CREATE TABLE policy(id integer primary key, user text, folder text, filter text,"
        " period text, stime text, day int, last text, PolicyType int, PolicyName text)";
    {
        RawDb user(config + "/user.db3");
        user.Exec(
            "CREATE TABLE users(name text, password blob, date text);"
            "insert into users values('alice', x'00ff', '1989-5-4');" +
            oldPolicy + ";insert into policy(user, PolicyName) values('alice', 'Old');");
    }
    ASSERT_TRUE(EnsureInstallationDatabases(config));
    ASSERT_TRUE(EnsureInstallationDatabases(config));  // a second run changes nothing

    RawDb user(config + "/user.db3");
    EXPECT_EQ(Tables(user), "log,policy,users");
    EXPECT_EQ(user.CreateText("users"), "CREATE TABLE users(name text, password blob, date text)");
    // The older policy table keeps its exact CREATE text, so ensuring the databases adds no
    // columns.
    EXPECT_EQ(user.CreateText("policy"), oldPolicy);
    EXPECT_EQ(user.Value("select hex(password) from users where name='alice'"), "00FF");
    EXPECT_EQ(user.Value("select PolicyName from policy"), "Old");
    RawDb tasks(config + "/taskinfo.db3");
    EXPECT_EQ(Tables(tasks), "TaskInfo");
}

// user.db3 holds plain text; the call reports failure, leaves those bytes unchanged and still
// creates taskinfo.db3, so one bad file does not stop the other.
TEST(InstallationDatabasesTest, AFileThatIsNoDatabaseIsReportedAndKept) {
    tavlo::test::TempDir dir;
    const std::string junk = "this is not a database file, and it must stay as it is.";
    ASSERT_TRUE(tavlo::test::WriteFile(dir.file("user.db3"), junk));
    EXPECT_FALSE(EnsureInstallationDatabases(dir.str()));
    EXPECT_EQ(tavlo::test::ReadFile(dir.file("user.db3")), junk);
    EXPECT_TRUE(std::filesystem::exists(dir.file("taskinfo.db3")));
    // An empty folder path is also reported as a failure.
    EXPECT_FALSE(EnsureInstallationDatabases(""));
}

}  // namespace
