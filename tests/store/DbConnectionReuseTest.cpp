// Table objects give their connection back when an operation ends, and the
// next operation on the same file takes it again. These tests pin that a kept
// connection never outlives the file it was opened on, and that what one
// operation set on it does not reach the next.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "StoreTestDb.h"
#include "store/CFenwixDbBase.h"

using tavlo::test::RawDb;
using tavlo::test::TempDir;

namespace {

std::string ReadName(const std::string& file) {
    CFenwixDbBase table;
    table.dbPath = file;
    std::string name = "<none>";
    table.RunQuery("select name from t", {},
                   [&](sqlite3_stmt* row) { name = reinterpret_cast<const char*>(sqlite3_column_text(row, 0)); });
    return name;
}

bool InsertName(const std::string& file, const std::string& name) {
    CFenwixDbBase table;
    table.dbPath = file;
    return table.RunChange("insert into t(name) values(?1)", {name});
}

TEST(DbConnectionReuse, AReplacedFileIsOpenedAfresh) {
    TempDir dir;
    const std::string file = dir.file("a.db3");
    RawDb(file).Exec("create table t(name text); insert into t values('old');");
    EXPECT_EQ(ReadName(file), "old");  // leaves a kept connection behind

    const std::string other = dir.file("b.db3");
    RawDb(other).Exec("create table t(name text); insert into t values('new');");
    ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0);
    EXPECT_EQ(ReadName(file), "new");
}

TEST(DbConnectionReuse, ARemovedFileIsNotWrittenThroughAnOldConnection) {
    TempDir dir;
    const std::string file = dir.file("a.db3");
    RawDb(file).Exec("create table t(name text);");
    ASSERT_TRUE(InsertName(file, "x"));
    std::filesystem::remove(file);
    // As with a connection opened per statement: a new empty file, no table.
    EXPECT_FALSE(InsertName(file, "y"));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(RawDb(file).Value("select count(*) from sqlite_master"), "0");
}

TEST(DbConnectionReuse, ABusyTimeOutOfOneOperationDoesNotReachTheNext) {
    TempDir dir;
    const std::string file = dir.file("a.db3");
    RawDb(file).Exec("create table t(name text);");
    {
        CFenwixDbBase table;
        table.dbPath = file;
        ASSERT_TRUE(table.OpenDb());
        sqlite3_busy_timeout(table.Connection(), 60000);
        table.CloseDb();
    }
    RawDb other(file);
    ASSERT_TRUE(other.Exec("begin immediate;"));
    // The lock stays held while the write runs. A write that kept the
    // 60-second time-out would still be waiting long after 20 seconds; one
    // that fails at once is done. However slow the machine, only the kept
    // time-out makes this fail.
    std::promise<bool> inserted;
    std::future<bool> result = inserted.get_future();
    std::thread writer([&] { inserted.set_value(InsertName(file, "late")); });
    const bool finished = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    ASSERT_TRUE(other.Exec("commit;"));
    writer.join();
    EXPECT_TRUE(finished) << "the write waited with the earlier operation's busy time-out";
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(InsertName(file, "now"));
}

TEST(DbConnectionReuse, AnOpenTransactionIsNeverHandedOn) {
    TempDir dir;
    const std::string file = dir.file("a.db3");
    RawDb(file).Exec("create table t(name text);");
    {
        CFenwixDbBase table;
        table.dbPath = file;
        ASSERT_TRUE(table.OpenDb());
        ASSERT_TRUE(table.StepChange("begin;", {}));
        ASSERT_TRUE(table.StepChange("insert into t(name) values('uncommitted')", {}));
        table.CloseDb();  // closing the connection rolls the transaction back
    }
    EXPECT_EQ(ReadName(file), "<none>");
    EXPECT_TRUE(InsertName(file, "next"));
    EXPECT_EQ(RawDb(file).Value("select group_concat(name) from t"), "next");
}

}  // namespace
