/*
 * Creates and upgrades the tables of the sync root's database file and of the policy table.
 * EnsureSyncDbSchema opens the file on its own connection and runs RunSchemaSteps, where
 * EnsureTable either creates a missing table from its CREATE text or adds the listed columns that
 * the stored CREATE text lacks; UpgradePolicyTable does the same for policy through a
 * CFenwixDbBase's connection. TableExists and ColumnPresent read sqlite_master, and AddColumn runs
 * ALTER TABLE.
 */
#include "store/DbSchema.h"

#include <sqlite3.h>

#include "store/CFenwixDbBase.h"
#include "store/DbStatements.h"

// path is the key with NOCASE collation, so paths that differ only in ASCII letter case share one
// row.
const char kSyncStateCreateSql[] =
    "CREATE TABLE [syncState]("
    "\t\t\t\t[path] nvarchar(256) PRIMARY KEY COLLATE NOCASE"
    "\t\t\t\t,[isDir] bit"
    "\t\t\t\t,[size] integer"
    "\t\t\t\t,[svrVer] nvarchar(10)"
    "\t\t\t\t,[locVer] nvarchar(10)"
    "\t\t\t\t,[mtime] datetime"
    "\t\t\t\t,[from] int"
    "\t\t\t\t,[state] int"
    "\t\t\t\t,[feature] nvarchar(256)"
    "\t\t\t\t,[stime] bigint"
    "\t\t\t\t,[sha256] char(64));";

// syncGroup has the same columns as syncState and gets the same column upgrades.
const char kSyncGroupCreateSql[] =
    "CREATE TABLE [syncGroup]("
    "\t\t\t\t\t\t\t\t\t\t[path] nvarchar(256) PRIMARY KEY COLLATE NOCASE"
    "\t\t\t\t\t\t\t\t\t\t,[isDir] bit"
    "\t\t\t\t\t\t\t\t\t\t,[size] integer"
    "\t\t\t\t\t\t\t\t\t\t,[svrVer] nvarchar(10)"
    "\t\t\t\t\t\t\t\t\t\t,[locVer] nvarchar(10)"
    "\t\t\t\t\t\t\t\t\t\t,[mtime] datetime"
    "\t\t\t\t\t\t\t\t\t\t,[from] int"
    "\t\t\t\t\t\t\t\t\t\t,[state] int"
    "\t\t\t\t\t\t\t\t\t\t,[feature] nvarchar(256)"
    "\t\t\t\t\t\t\t\t\t\t,[stime] bigint"
    "\t\t\t\t\t\t\t\t\t\t,[sha256] char(64));";

// The key (user, shareName) fails a conflicting insert; shareName compares without ASCII case,
// user with case.
const char kShareCreateSql[] =
    "CREATE TABLE [share]("
    "\t\t\t[user] nvarchar(30)"
    "\t\t\t,[shareName] nvarchar(50) NOT NULL COLLATE NOCASE"
    "\t\t\t,[path] nvarchar(256) COLLATE NOCASE"
    "\t\t\t,[userId] nvarchar(32)"
    "\t\t\t,[shareId] nvarchar(32)"
    "\t\t\t,[attr] int"
    "\t\t\t,[type] int"
    "\t\t\t,[continue] int"
    "\t\t\t,Primary Key(user,shareName) ON CONFLICT Fail"
    "\t\t\t);";

const char kLinkCreateSql[] =
    "CREATE TABLE [link] ("
    "\t\t\t[linkUrl] NVARCHAR(256) PRIMARY KEY  NOT NULL"
    "\t\t\t,[linkId] NVARCHAR(32)"
    "\t\t\t,[linkName] NVARCHAR(256) NOT NULL"
    "\t\t\t,[locPath] NVARCHAR(256) NOT NULL"
    "\t\t\t);";

namespace {

// Finalizes a prepared statement when it goes out of scope.
struct StatementFinalizer {
    // sqlite3_finalize accepts null, so the guard is harmless when the prepare failed.
    sqlite3_stmt* statement = nullptr;
    ~StatementFinalizer() { sqlite3_finalize(statement); }
};

// Only A to Z are changed; other bytes, UTF-8 included, stay as they are.
std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Runs a statement of the program's own text; the error text is freed.
bool RunOwnStatement(sqlite3* connection, const std::string& sql) {
    // The error text is not reported; only the result code decides.
    char* error = nullptr;
    const int rc = sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &error);
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

// A table that is missing is created; one that exists gets each missing
// column of `columns` (pairs of tested text and definition) in order.
enum class StepResult { Done, CreateFailed, AddFailed };

// tested is searched for in the stored CREATE text; definition follows ADD COLUMN when the search
// fails.
struct ColumnUpgrade {
    const char* tested;
    const char* definition;
};

// A freshly created table is taken as complete: columns are checked only for a table that already
// existed. The first failed addition stops the loop, so later columns are not tried.
template <std::size_t N>
StepResult EnsureTable(sqlite3* connection, const char* table, const char* createSql,
                       const ColumnUpgrade (&columns)[N]) {
    if (!TableExists(connection, table)) {
        return RunOwnStatement(connection, createSql) ? StepResult::Done : StepResult::CreateFailed;
    }
    for (const ColumnUpgrade& column : columns) {
        if (!ColumnPresent(connection, table, column.tested) && !AddColumn(connection, table, column.definition)) {
            return StepResult::AddFailed;
        }
    }
    return StepResult::Done;
}

// One list serves both syncState and syncGroup.
const ColumnUpgrade kStateColumns[] = {{"[sha256]", "[sha256] char(64)"}};
const ColumnUpgrade kShareColumns[] = {{"[shareId]", "[shareId] nvarchar(32)"}, {"[continue]", "[continue] int"}};
const ColumnUpgrade kPolicyColumns[] = {{"[ReserveCount]", "[ReserveCount] int"},
                                        {"[ServerUrl]", "[ServerUrl] nvarchar(256)"},
                                        {"[CurrentCount]", "[CurrentCount] int"}};

// Example: a failed syncState step stops before syncGroup; a share table that cannot be created
// still lets link be made, but the result is false.
bool RunSchemaSteps(sqlite3* connection) {
    if (EnsureTable(connection, "syncState", kSyncStateCreateSql, kStateColumns) != StepResult::Done) {
        return false;
    }
    if (EnsureTable(connection, "syncGroup", kSyncGroupCreateSql, kStateColumns) != StepResult::Done) {
        return false;
    }
    const StepResult share = EnsureTable(connection, "share", kShareCreateSql, kShareColumns);
    if (share == StepResult::AddFailed) {
        return false;
    }
    // A share table that could not be made does not keep link from being made.
    bool linkDone = true;
    if (!TableExists(connection, "link")) {
        linkDone = RunOwnStatement(connection, kLinkCreateSql);
    }
    return share == StepResult::Done && linkDone;
}

}  // namespace

// Any sqlite_master row of type table with that name means the table exists; a null connection or
// a failed prepare gives false.
bool TableExists(sqlite3* connection, const std::string& table) {
    if (connection == nullptr) {
        return false;
    }
    StatementFinalizer guard;
    if (sqlite3_prepare_v2(connection, "select * from sqlite_master where type='table' and name=?1;", -1,
                           &guard.statement, nullptr) != SQLITE_OK ||
        !BindSqlValues(guard.statement, {SqlValue(table)})) {
        return false;
    }
    return sqlite3_step(guard.statement) == SQLITE_ROW;
}

bool ColumnPresent(sqlite3* connection, const std::string& table, const std::string& column) {
    if (connection == nullptr) {
        return false;
    }
    StatementFinalizer guard;
    if (sqlite3_prepare_v2(connection, "select name,sql from sqlite_master where type='table' and name=?1;", -1,
                           &guard.statement, nullptr) != SQLITE_OK ||
        !BindSqlValues(guard.statement, {SqlValue(table)})) {
        return false;
    }
    // A missing table counts as a missing column.
    if (sqlite3_step(guard.statement) != SQLITE_ROW) {
        return false;
    }
    // Example: tested "[ShareId]" and stored text "...,[shareId] nvarchar(32)..." match once both
    // are lowered; the brackets are part of the searched text.
    const std::string createText = LowerAscii(ColumnText(guard.statement, 1));
    return createText.find(LowerAscii(column)) != std::string::npos;
}

bool AddColumn(sqlite3* connection, const std::string& table, const std::string& definition) {
    // The name goes between brackets, so one containing "]" is refused; definition is used as
    // given.
    if (connection == nullptr || table.find(']') != std::string::npos) {
        return false;
    }
    return RunOwnStatement(connection, "ALTER TABLE [" + table + "] ADD COLUMN " + definition + ";");
}

bool EnsureSyncDbSchema(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    sqlite3* connection = nullptr;
    // sqlite3_open_v2 can return a handle even when it fails, so it is closed on that path too.
    if (sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(connection);
        return false;
    }
    const bool done = RunSchemaSteps(connection);
    // Write-ahead logging: a commit appends to the log instead of syncing
    // the database file and its journal, so the engine's one-row writes are
    // cheap, and readers never wait for a writer. The mode is kept in the
    // file; a failure leaves the default journal, which works the same.
    sqlite3_exec(connection, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    sqlite3_close_v2(connection);
    return done;
}

bool UpgradePolicyTable(CFenwixDbBase& table) {
    if (!table.OpenDb()) {
        return false;
    }
    // Each column is tried on its own: one failed addition does not keep
    // the others from being added.
    bool allPresent = true;
    // The policy table itself is not created here; when it is missing, every column counts as
    // absent and each addition fails.
    for (const ColumnUpgrade& column : kPolicyColumns) {
        if (!ColumnPresent(table.Connection(), "policy", column.tested) &&
            !AddColumn(table.Connection(), "policy", column.definition)) {
            allPresent = false;
        }
    }
    table.CloseDb();
    return allPresent;
}
