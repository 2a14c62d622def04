/*
 * Gives each database kind a file path under one folder and lets each operation run only on the
 * kind it belongs to. An allowed operation builds a table object for that single call, points it
 * at dbPath and returns the table method's result. Function-local statics hold the process-wide
 * access objects and one dummy connection, which the first sync-root object opens.
 */
#include "store/CLocalDb.h"

#include <memory>
#include <mutex>

#include "store/CDummyTable.h"
#include "store/CLinkTable.h"
#include "store/CShareTable.h"
#include "store/CSyncStateTable.h"
#include "store/CUserTable.h"
#include "store/DbSchema.h"
#include "store/InstallationDatabases.h"
#include "store/StoreNames.h"

namespace {

// The file name of each kind of database; unknown values name the state
// database.
std::string DbFileName(DbFileType type) {
    // Types not listed fall to the default, which puts the state database inside the hidden data
    // folder below `folder` rather than directly in it.
    switch (type) {
    case DB_CONFIG: return "config.db3";
    case DB_USER: return "user.db3";
    case DB_TASKINFO: return "taskinfo.db3";
    default: return std::string(kHiddenDataFolder) + "/" + kStateDbFileName;
    }
}

// Characters (code points) of a UTF-8 text.
std::size_t CharCount(const std::string& text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "é" is two bytes, 0xC3
    // 0xA9, but counts as 1.
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// The process-wide dummy connection; destroyed (and closed) at exit.
std::unique_ptr<CDummyTable>& DummyTable() {
    // Built on first use and destroyed at exit with the other statics, which closes the
    // connection.
    static std::unique_ptr<CDummyTable> dummy;
    return dummy;
}

void OpenDummyConnectionOnce(const std::string& path) {
    // Only the first call's path is used; a later sync-root object on another folder opens no
    // second dummy connection, and concurrent first calls wait for the one that runs.
    static std::once_flag once;
    std::call_once(once, [&path] { DummyTable() = std::make_unique<CDummyTable>(path); });
}

// Runs one statement method on a fresh table object of the file.
template <typename Table, typename Method>
auto WithTable(const std::string& dbPath, Method method) {
    // The table lives on the stack, so it is destroyed as soon as the method returns; the return
    // type follows the method, bool or string.
    Table table;
    table.dbPath = dbPath;
    return method(table);
}

}  // namespace

// In the initialiser, `folder` and `type` name the parameters, so dbPath does not depend on member
// order.
CLocalDb::CLocalDb(const std::string& folder, DbFileType type)
    : folder(folder), dbPath(MakeDbPath(folder, type)), type(type) {
    if (type == DB_SYNCROOT) {
        OpenDummyConnectionOnce(dbPath);
    }
}

std::string CLocalDb::MakeDbPath(const std::string& folder, DbFileType type) {
    // A folder of 0 or 1 characters, such as "/", gives "", and every later OpenDb on it fails.
    if (CharCount(folder) < 2) {
        return std::string();
    }
    std::string path = folder;
    // back() is safe here because the count of at least 2 means the text is not empty.
    if (path.back() != '/') {
        path += '/';
    }
    // Example: "/data" with DB_USER gives "/data/user.db3".
    return path + DbFileName(type);
}

bool CLocalDb::EnsureSchema() { return EnsureSyncDbSchema(dbPath); }

bool CLocalDb::UpgradePolicySchema() {
    if (!IsUserDb()) {
        return false;
    }
    // The upgrade runs through a CUserTable on this file.
    CUserTable table;
    table.dbPath = dbPath;
    return UpgradePolicyTable(table);
}

// --- syncState ---

bool CLocalDb::AddFileState(FileState& rec) {
    if (!IsSyncRootDb()) {
        return false;
    }
    // Every syncState, share and link operation follows this shape: check the type, then run on a
    // fresh table that opens and closes the file.
    return WithTable<CSyncStateTable>(dbPath, [&](CSyncStateTable& t) { return t.AddFileState(rec); });
}

bool CLocalDb::ReplaceFileState(FileState& rec) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CSyncStateTable>(dbPath, [&](CSyncStateTable& t) { return t.ReplaceFileState(rec); });
}

bool CLocalDb::UpdateFileState(FileState& rec) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CSyncStateTable>(dbPath, [&](CSyncStateTable& t) { return t.UpdateFileState(rec); });
}

bool CLocalDb::GetFileState(FileState& rec) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CSyncStateTable>(dbPath, [&](CSyncStateTable& t) { return t.GetFileState(rec); });
}

bool CLocalDb::DeleteFileState(const std::string& path) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CSyncStateTable>(dbPath, [&](CSyncStateTable& t) { return t.DeleteFileState(path); });
}

bool CLocalDb::LoadStatesWithOrigin5(std::vector<FileState>& states) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CSyncStateTable>(dbPath, [&](CSyncStateTable& t) {
        // Only these three loaders copy the folder to the table; the other operations leave it
        // empty.
        t.folder = folder;
        return t.LoadStatesWithOrigin5(states);
    });
}

bool CLocalDb::LoadStatesWithOrigin0Or3(std::vector<FileState>& states) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CSyncStateTable>(dbPath, [&](CSyncStateTable& t) {
        t.folder = folder;
        return t.LoadStatesWithOrigin0Or3(states);
    });
}

bool CLocalDb::LoadSubtreeStates(const std::string& path, std::vector<FileState>& states) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CSyncStateTable>(dbPath, [&](CSyncStateTable& t) {
        t.folder = folder;
        return t.LoadSubtreeStates(path, states);
    });
}

std::string CLocalDb::FindPathBySha256(const std::string& digest) {
    if (!IsSyncRootDb()) {
        return std::string();
    }
    return WithTable<CSyncStateTable>(dbPath, [&](CSyncStateTable& t) { return t.FindPathBySha256(digest); });
}

bool CLocalDb::DeleteSubtree(const std::string& path) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CSyncStateTable>(dbPath, [&](CSyncStateTable& t) { return t.DeleteSubtree(path); });
}

bool CLocalDb::DeleteSubtrees(const std::vector<std::string>& paths) {
    if (!IsSyncRootDb()) {
        return false;
    }
    // Each path opens the file on its own. A failed delete is not reported, and the later paths
    // still run.
    for (const std::string& path : paths) {
        DeleteSubtree(path);
    }
    return true;
}

bool CLocalDb::SetOriginForSubtree(const std::string& path, const std::string& value) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CSyncStateTable>(dbPath, [&](CSyncStateTable& t) { return t.SetOriginForSubtree(path, value); });
}

bool CLocalDb::SetStateForPaths(const std::vector<std::string>& paths, const std::string& value) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CSyncStateTable>(dbPath, [&](CSyncStateTable& t) { return t.SetStateForPaths(paths, value); });
}

bool CLocalDb::MoveSubtree(const std::string& oldPath, const std::string& newPath) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CSyncStateTable>(dbPath, [&](CSyncStateTable& t) { return t.MoveSubtree(oldPath, newPath); });
}

bool CLocalDb::MoveSubtrees(const std::vector<std::string>& paths, const std::string& oldRoot,
                            const std::string& newRoot, const std::string& stateValue, int from) {
    if (!IsSyncRootDb()) {
        return false;
    }
    // The state change and the move are separate openings of the file. When the move fails, the
    // states already set stay.
    if (!SetStateForPaths(paths, stateValue)) {
        return false;
    }
    return WithTable<CSyncStateTable>(
        dbPath, [&](CSyncStateTable& t) { return t.MoveListedSubtrees(paths, oldRoot, newRoot, from); });
}

bool CLocalDb::GetServerVersions(const std::vector<std::string>& paths, std::vector<std::string>& versions) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CSyncStateTable>(dbPath, [&](CSyncStateTable& t) { return t.GetServerVersions(paths, versions); });
}

// --- share ---

bool CLocalDb::AddShare(const ShareInfo& share) {
    if (!IsSyncRootDb()) {
        return false;
    }
    bool known = false;
    // The existence test and the insert run on two separate connections, one after the other.
    const bool exists = WithTable<CShareTable>(dbPath, [&](CShareTable& t) { return t.ShareExists(share, known); });
    if (exists) {
        return true;
    }
    // When the test could not run, the insert is tried all the same.
    return WithTable<CShareTable>(dbPath, [&](CShareTable& t) { return t.InsertShare(share); });
}

bool CLocalDb::GetShare(const std::string& owner, const std::string& name, ShareInfo& share) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CShareTable>(dbPath, [&](CShareTable& t) { return t.GetShare(owner, name, share); });
}

bool CLocalDb::LoadOthersShares(std::vector<ShareInfo>& shares) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CShareTable>(dbPath, [&](CShareTable& t) { return t.LoadOthersShares(shares); });
}

bool CLocalDb::DeleteSharesOfType(int shareType) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CShareTable>(dbPath, [&](CShareTable& t) { return t.DeleteSharesOfType(shareType); });
}

bool CLocalDb::ReplaceOthersShares(const std::vector<ShareInfo>& shares) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CShareTable>(dbPath, [&](CShareTable& t) { return t.ReplaceOthersShares(shares); });
}

bool CLocalDb::DeleteLocalShare(const std::string& path) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CShareTable>(dbPath, [&](CShareTable& t) { return t.DeleteLocalShare(path); });
}

// --- link ---

bool CLocalDb::LoadLinks(LinkMap& links) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CLinkTable>(dbPath, [&](CLinkTable& t) { return t.LoadLinks(links); });
}

bool CLocalDb::AddLink(const LinkInfo& link) {
    if (!IsSyncRootDb()) {
        return false;
    }
    return WithTable<CLinkTable>(dbPath, [&](CLinkTable& t) { return t.AddLink(link); });
}

bool CLocalDb::DeleteLink(const std::string& linkUrl) {
    if (!IsSyncRootDb()) {
        return false;
    }
    // Links are deleted before the file rows. When that fails, the file rows are not touched.
    if (!WithTable<CLinkTable>(dbPath, [&](CLinkTable& t) { return t.DeleteLinksUnder(linkUrl); })) {
        return false;
    }
    return WithTable<CLinkTable>(dbPath, [&](CLinkTable& t) { return t.DeleteLinkedRowsUnder(linkUrl); });
}

bool CLocalDb::UpdateLink(const std::string& /*unused*/, const std::string& oldUrl, const std::string& newLocalPath,
                          const std::string& newUrl) {
    if (!IsSyncRootDb() || newUrl.empty()) {
        return false;
    }
    // The name is the text after the last '/': "h/a/b" gives "b", a URL ending in "/" gives "",
    // and a URL without '/' also gives "".
    const std::size_t slash = newUrl.rfind('/');
    const std::string name = slash == std::string::npos ? std::string() : newUrl.substr(slash + 1);
    const bool updated = WithTable<CLinkTable>(
        dbPath, [&](CLinkTable& t) { return t.UpdateLinkRow(oldUrl, newLocalPath, newUrl, name); });
    // An unchanged URL leaves the file rows where they are. A failed link update skips the move
    // and returns false.
    if (!updated || oldUrl == newUrl) {
        return updated;
    }
    return WithTable<CLinkTable>(dbPath, [&](CLinkTable& t) { return t.MoveLinkedRows(oldUrl, newUrl); });
}

// --- process-wide access objects ---

CLocalDb& GetConfigDb(const std::string& folder) {
    // The language makes the first-call initialisation thread-safe; other callers wait until it
    // finishes.
    static CLocalDb db(folder, DB_CONFIG);
    return db;
}

CLocalDb& GetSyncRootDb(const std::string& folder) {
    static CLocalDb db(folder, DB_SYNCROOT);
    return db;
}

// user.db3 and taskinfo.db3 come with an installation elsewhere; here the
// first use of either accessor makes the files and their missing tables.
CLocalDb& GetUserDb(const std::string& folder) {
    // The lambda runs once. A first call with "" skips the installation step and leaves dbPath ""
    // for the rest of the process. Initialising from the returned prvalue needs C++17 elision,
    // because CLocalDb cannot be copied or moved.
    static CLocalDb db = [&folder] {
        if (!folder.empty()) EnsureInstallationDatabases(folder);
        return CLocalDb(folder, DB_USER);
    }();
    return db;
}

CLocalDb& GetTaskInfoDb(const std::string& folder) {
    // Each accessor calls EnsureInstallationDatabases from its own lambda, so when both are used
    // it runs twice.
    static CLocalDb db = [&folder] {
        if (!folder.empty()) EnsureInstallationDatabases(folder);
        return CLocalDb(folder, DB_TASKINFO);
    }();
    return db;
}
