#pragma once

// Direct SQLite access for tests: lets a test look at a database file as it
// is on disk, change it beside the code under test, build an old-format
// file, or hold a lock, without going through the code under test.

#include <sqlite3.h>

#include <string>
#include <vector>

namespace tavlo::test {

class RawDb {
public:
    explicit RawDb(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    ~RawDb() { sqlite3_close_v2(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Runs statements; true on success.
    bool Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    // The rows of a query, each row's columns joined with "|" (null as "<null>").
    std::vector<std::string> Rows(const std::string& sql) {
        std::vector<std::string> rows;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            rows.push_back("<prepare failed>");
            return rows;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i > 0) row += "|";
                const unsigned char* t = sqlite3_column_text(st, i);
                row += t ? reinterpret_cast<const char*>(t) : "<null>";
            }
            rows.push_back(row);
        }
        sqlite3_finalize(st);
        return rows;
    }
    // The single value of a query, or "<none>".
    std::string Value(const std::string& sql) {
        const std::vector<std::string> rows = Rows(sql);
        return rows.empty() ? "<none>" : rows.front();
    }
    // Column names of a table in order, joined with ",".
    std::string Columns(const std::string& table) {
        std::string names;
        for (const std::string& row : Rows("select name from pragma_table_info('" + table + "')")) {
            names += (names.empty() ? "" : ",") + row;
        }
        return names;
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace tavlo::test
