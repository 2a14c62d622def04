/*
 * Checks that one sync folder change logs exactly one row in the log table of config/user.db3, by
 * creating the installation databases, calling the logger once and reading the row back through a
 * read-only SQLite handle.
 */
#include "app/syncfolder/LogSyncFolderChange.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <string>

#include "store/InstallationDatabases.h"
#include "store/ProgramPaths.h"

namespace {

TEST(LogSyncFolderChange, WritesOneRowWithBothFoldersActionTwoAndTheUser) {
    // The databases must exist before the call, so the logger has a log table to write into.
    ASSERT_TRUE(EnsureInstallationDatabases(GetProgramPath("config")));
    // Taken before the call, so the year compared below comes from the moment of logging.
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(LogSyncFolderChange("/home/u/A", "/data/B", "alice"));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(GetProgramPath("config/user.db3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select user,action,type,path,newpath,data,otime from log", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    auto text = [&](int col) {
        const unsigned char* t = sqlite3_column_text(st, col);
        // A NULL column reads as an empty string, so the check on column 5 passes for NULL or
        // empty data.
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    EXPECT_EQ(text(0), "alice");
    EXPECT_EQ(sqlite3_column_int(st, 1), 2);
    EXPECT_EQ(sqlite3_column_int(st, 2), 0);
    EXPECT_EQ(text(3), "/home/u/A");
    EXPECT_EQ(text(4), "/data/B");
    EXPECT_EQ(text(5), "");
    // The time is written as local-time text of the moment of the call.
    char year[8];
    std::strftime(year, sizeof year, "%Y", std::localtime(&before));
    // rfind from position 0 can only match at the start, so this checks that the time text begins
    // with the year.
    EXPECT_EQ(text(6).rfind(year, 0), 0u) << text(6);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);  // exactly one row
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace
