#pragma once

// Shared set-up of the tests of the users, policy, log and TaskInfo tables:
// a fresh "config" folder with user.db3 and taskinfo.db3 made as on start-up,
// and a plain SQLite connection to look at the files from outside.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/CLocalDb.h"
#include "store/InstallationDatabases.h"
#include "support/LocalTime.h"
#include "support/TempDir.h"

namespace installtables {

// A second connection to a database file, as another thread or process has.
class RawDb {
public:
    explicit RawDb(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path;
        }
        // Its commits wait for the readers of the other connection, as any
        // writer's would; under load a read may still hold the file.
        sqlite3_busy_timeout(db_, 5000);
    }
    ~RawDb() { sqlite3_close_v2(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    bool Exec(const std::string& sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
        if (rc != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (error ? error : "?");
        }
        sqlite3_free(error);
        return rc == SQLITE_OK;
    }

    // Every row of a query, each column as text ("<null>" for null).
    std::vector<std::vector<std::string>> Rows(const std::string& sql) {
        std::vector<std::vector<std::string>> rows;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return rows;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* text = sqlite3_column_text(statement, i);
                row.push_back(text
                                  ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, i))
                                  : std::string("<null>"));
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return rows;
    }

    // The first column of the first row, or "<none>".
    std::string Value(const std::string& sql) {
        const auto rows = Rows(sql);
        return rows.empty() || rows[0].empty() ? std::string("<none>") : rows[0][0];
    }

    std::string CreateText(const std::string& table) {
        return Value("select sql from sqlite_master where type='table' and name='" + table + "'");
    }

private:
    sqlite3* db_ = nullptr;
};

using tavlo::test::LocalTime;

// Texts that must reach the files unchanged and change no statement.
inline const std::vector<std::string>& AwkwardTexts() {
    static const std::vector<std::string> texts = {
        "it's",        "\"double\"", "100%", "a_b", "中文名字", "emoji 😀🎉", "x'); drop table policy; --",
        "back\\slash", "tab\there",  "",
    };
    return texts;
}

class InstallTablesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureInstallationDatabases(configFolder())); }

    std::string configFolder() const { return dir.file("config"); }
    std::string userDbPath() const { return dir.file("config/user.db3"); }
    std::string taskDbPath() const { return dir.file("config/taskinfo.db3"); }

    tavlo::test::TempDir dir;
};

}  // namespace installtables
