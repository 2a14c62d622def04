/*
 * Makes the two SQLite files of the configuration folder and each of their tables that is missing.
 * EnsureInstallationDatabases checks the folder, builds both file paths and calls EnsureTables
 * once for each, with that file's list of table names and CREATE texts. EnsureTables opens the
 * file, creating it when needed, runs the CREATE text of each listed table TableExists does not
 * report, and closes the connection. A table that is found is skipped whatever its columns.
 */
#include "store/InstallationDatabases.h"

#include <sqlite3.h>

#include "platform/ProgramFolders.h"
#include "store/DbSchema.h"

// Column names are written in brackets: the column test of the policy
// upgrade looks for "[ReserveCount]" and the like in the stored CREATE text.
// Times are stored as local-time text, so their columns are text.
const char kUsersCreateSql[] = "CREATE TABLE [users]([name] nvarchar(64) PRIMARY KEY, [password] blob, [date] text);";

const char kPolicyCreateSql[] =
    "CREATE TABLE [policy]([id] integer PRIMARY KEY AUTOINCREMENT, [user] nvarchar(64),"
    " [folder] nvarchar(256), [filter] nvarchar(256), [period] nvarchar(10), [stime] text,"
    " [day] int, [last] text, [ReserveCount] int, [ServerUrl] nvarchar(256),"
    " [CurrentCount] int, [PolicyType] int, [PolicyName] nvarchar(64));";

const char kLogCreateSql[] =
    "CREATE TABLE [log]([id] integer PRIMARY KEY AUTOINCREMENT, [user] nvarchar(64),"
    " [action] int, [type] int, [path] nvarchar(256), [newpath] nvarchar(256), [data] text,"
    " [otime] text);";

const char kTaskInfoCreateSql[] =
    "CREATE TABLE [TaskInfo]([id] integer PRIMARY KEY AUTOINCREMENT, [FileName] nvarchar(256),"
    " [LocalPath] nvarchar(256), [ServicePath] nvarchar(256), [User] nvarchar(64),"
    " [Speed] int, [RemainedTime] int, [TaskType] int, [Process] real);";

namespace {

struct TableSchema {
    const char* name;
    const char* createSql;
};

const TableSchema kUserDbTables[] = {{"users", kUsersCreateSql}, {"policy", kPolicyCreateSql}, {"log", kLogCreateSql}};
const TableSchema kTaskInfoDbTables[] = {{"TaskInfo", kTaskInfoCreateSql}};

// Opens (creating when missing) the file and creates each missing table.
template <std::size_t N>
bool EnsureTables(const std::string& path, const TableSchema (&tables)[N]) {
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // A failed open can still hand back a connection, which must be closed; closing a null one
        // does nothing.
        sqlite3_close_v2(connection);
        return false;
    }
    // A failed CREATE does not stop the loop: the remaining tables are still tried, and the result
    // becomes false.
    bool complete = true;
    for (const TableSchema& table : tables) {
        if (TableExists(connection, table.name)) {
            continue;
        }
        char* error = nullptr;
        if (sqlite3_exec(connection, table.createSql, nullptr, nullptr, &error) != SQLITE_OK) {
            complete = false;
        }
        // Freed after success and failure alike: the message is null when there is none, and
        // freeing null does nothing.
        sqlite3_free(error);
    }
    sqlite3_close_v2(connection);
    return complete;
}

}  // namespace

bool EnsureInstallationDatabases(const std::string& configFolder) {
    if (configFolder.empty() || !platform::EnsureFolder(configFolder)) {
        return false;
    }
    // Adds the separator only when it is missing: "/a/cfg" and "/a/cfg/" both give
    // "/a/cfg/user.db3".
    const std::string base = configFolder.back() == '/' ? configFolder : configFolder + "/";
    // Both files are always tried, so taskinfo.db3 is still made when user.db3 fails.
    const bool userDb = EnsureTables(base + "user.db3", kUserDbTables);
    const bool taskDb = EnsureTables(base + "taskinfo.db3", kTaskInfoDbTables);
    return userDb && taskDb;
}
