/*
 * Keeps the owner row in a sync folder's state database and the incomplete-copy mark in its hidden
 * data folder. Check looks at the mark first, then at the database: a missing file, table or row
 * reads as Free, a read failure as Unknown, and a matching user (ASCII case ignored) and server
 * identity as Mine. Read and Check open the database read-only. Claim replaces the row inside an
 * immediate transaction. The mark is written atomically and removed with unlink, and each step is
 * followed by a flush of the enclosing folder.
 */
#include "app/syncfolder/SyncFolderOwner.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>

#include "platform/AtomicFile.h"
#include "store/CLocalDb.h"
#include "store/HelperText.h"
#include "store/StoreNames.h"

namespace {

std::string DbPathOf(const std::string& syncFolder) { return CLocalDb::MakeDbPath(syncFolder, DB_SYNCROOT); }

// Trailing slashes are stripped, so "/s/" and "/s" give the same data-folder path.
std::string DataFolderOf(const std::string& syncFolder) {
    std::string folder = syncFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/" + kHiddenDataFolder;
}

// The mark of a copy that is not known to be complete, beside the state
// database it makes untrustworthy.
std::string IncompleteMarkOf(const std::string& syncFolder) { return DataFolderOf(syncFolder) + "/copy-incomplete"; }

// Closes the connection when it goes out of scope.
struct Connection {
    // sqlite3_close_v2 accepts null, and a handle that sqlite3_open_v2 returns even on failure is
    // still closed here, so every early return is covered.
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close_v2(db); }
};

struct Statement {
    // sqlite3_finalize accepts null, so a failed prepare leaves nothing to clean up.
    sqlite3_stmt* st = nullptr;
    ~Statement() { sqlite3_finalize(st); }
};

// IF NOT EXISTS lets Claim run again on a database that already has the table.
constexpr const char* kCreateOwner =
    "CREATE TABLE IF NOT EXISTS [owner]([user] TEXT NOT NULL, [server] TEXT NOT NULL);";

// 1 when a row was read, 0 when there is no table or row, -1 on failure.
int ReadRow(const std::string& dbPath, std::string& user, std::string& server) {
    Connection c;
    if (sqlite3_open_v2(dbPath.c_str(), &c.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
    // Waits up to 2000 ms for another connection's lock instead of failing at once.
    sqlite3_busy_timeout(c.db, 2000);
    Statement table;
    // Looking up the table first makes a database without it read as 0 rather than as a prepare
    // failure (-1).
    if (sqlite3_prepare_v2(c.db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='owner';", -1, &table.st,
                           nullptr) != SQLITE_OK)
        return -1;
    const int rc = sqlite3_step(table.st);
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    Statement row;
    if (sqlite3_prepare_v2(c.db, "SELECT [user],[server] FROM [owner] LIMIT 1;", -1, &row.st, nullptr) != SQLITE_OK)
        return -1;
    const int step = sqlite3_step(row.st);
    // An owner table with no rows also reads as 0.
    if (step == SQLITE_DONE) return 0;
    if (step != SQLITE_ROW) return -1;
    const unsigned char* u = sqlite3_column_text(row.st, 0);
    const unsigned char* s = sqlite3_column_text(row.st, 1);
    // A NULL column reads as an empty string.
    user = u ? reinterpret_cast<const char*>(u) : "";
    server = s ? reinterpret_cast<const char*>(s) : "";
    return 1;
}

}  // namespace

std::string SyncFolderOwner::ServerIdentity(const std::string& ipServer) {
    std::string text = ToLowerAscii(ipServer);
    for (const char* scheme : {"https://", "http://"}) {
        const std::string s = scheme;
        if (text.compare(0, s.size(), s) == 0) {
            text.erase(0, s.size());
            break;
        }
    }
    while (!text.empty() && (text.back() == '/' || std::isspace(static_cast<unsigned char>(text.back()))))
        text.pop_back();
    return text;
}

// False both when no row is recorded and when the database cannot be read; the incomplete mark is
// not consulted.
bool SyncFolderOwner::Read(const std::string& syncFolder, std::string& user, std::string& server) {
    const std::string path = DbPathOf(syncFolder);
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) return false;
    return ReadRow(path, user, server) == 1;
}

SyncFolderOwner::Verdict SyncFolderOwner::Check(const std::string& syncFolder, const std::string& user,
                                                const std::string& server) {
    // The mark comes first, so a copy is refused even when its copied owner row names this
    // account.
    if (IsIncompleteCopy(syncFolder)) return Verdict::Incomplete;
    const std::string path = DbPathOf(syncFolder);
    std::error_code error;
    // Any error from exists reads as false, so the folder counts as Free.
    if (path.empty() || !std::filesystem::exists(path, error)) return Verdict::Free;
    std::string recordedUser, recordedServer;
    const int read = ReadRow(path, recordedUser, recordedServer);
    if (read < 0) return Verdict::Unknown;
    if (read == 0) return Verdict::Free;
    // Both sides go through ServerIdentity, so a stored identity and a raw endpoint with a scheme
    // compare equal.
    if (ToLowerAscii(recordedUser) == ToLowerAscii(user) && ServerIdentity(recordedServer) == ServerIdentity(server))
        return Verdict::Mine;
    return Verdict::Other;
}

// SQLITE_OPEN_CREATE makes the database file but not its folder. The user is stored as given, the
// server as its identity. BEGIN IMMEDIATE takes the write lock before the delete, so the delete
// and insert land together; on any failure ROLLBACK keeps the earlier row.
bool SyncFolderOwner::Claim(const std::string& syncFolder, const std::string& user, const std::string& server) {
    const std::string path = DbPathOf(syncFolder);
    if (path.empty()) return false;
    Connection c;
    if (sqlite3_open_v2(path.c_str(), &c.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return false;
    sqlite3_busy_timeout(c.db, 2000);
    if (sqlite3_exec(c.db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    bool ok = sqlite3_exec(c.db, kCreateOwner, nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(c.db, "DELETE FROM [owner];", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok) {
        Statement insert;
        ok = sqlite3_prepare_v2(c.db, "INSERT INTO [owner]([user],[server]) VALUES(?,?);", -1, &insert.st, nullptr) ==
                 SQLITE_OK &&
             sqlite3_bind_text(insert.st, 1, user.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_bind_text(insert.st, 2, ServerIdentity(server).c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_step(insert.st) == SQLITE_DONE;
    }
    sqlite3_exec(c.db, ok ? "COMMIT;" : "ROLLBACK;", nullptr, nullptr, nullptr);
    return ok;
}

std::string SyncFolderOwner::OtherOwnerMessage(const std::string& syncFolder) {
    return "文件夹\"" + syncFolder + "\"已是另一个账号或服务器的同步目录，不能用于当前账号。请选择另一个文件夹。";
}

// Returns false when the data folder cannot be made. The parent of the data folder is the sync
// folder, which is flushed after the mark is written.
bool SyncFolderOwner::MarkCopyIncomplete(const std::string& syncFolder) {
    std::error_code error;
    std::filesystem::create_directories(DataFolderOf(syncFolder), error);
    if (error) return false;
    // Written (and flushed) before anything of the copy, so no copied
    // database can stand on disk without it.
    return platform::WriteFileAtomically(IncompleteMarkOf(syncFolder), "") &&
           platform::FlushToDisk(std::filesystem::path(DataFolderOf(syncFolder)).parent_path().string());
}

bool SyncFolderOwner::ClearCopyIncomplete(const std::string& syncFolder) {
    // A missing mark (ENOENT) counts as cleared, so clearing twice succeeds; the data folder is
    // flushed so the removal is recorded on disk.
    if (::unlink(IncompleteMarkOf(syncFolder).c_str()) != 0 && errno != ENOENT) return false;
    return platform::FlushToDisk(DataFolderOf(syncFolder));
}

std::string SyncFolderOwner::IncompleteMarkPath(const std::string& syncFolder) { return IncompleteMarkOf(syncFolder); }

bool SyncFolderOwner::IsIncompleteCopy(const std::string& syncFolder) {
    std::error_code error;
    // symlink_status makes even a dangling symlink at the mark's path count as a mark.
    return std::filesystem::exists(std::filesystem::symlink_status(IncompleteMarkOf(syncFolder), error));
}

std::string SyncFolderOwner::IncompleteCopyMessage(const std::string& syncFolder) {
    return "文件夹\"" + syncFolder +
           "\"是一次未完成的同步目录复制，其中的文件和同步记录不完整，不能用作同步目录。请删除它或选择另一个文件夹。";
}
