#include "sync/FileInfoMap.h"

#include <chrono>
#include <thread>

#include "platform/Trace.h"
#include "store/CLocalDb.h"
#include "store/HelperFiles.h"
#include "store/HelperPaths.h"
#include "sync/PathClassifier.h"
#include "sync/RowTransition.h"
#include "sync/SyncArg.h"

namespace {

// A failed insert or update is tried again after this pause, at most this
// many times in all.
constexpr int kWriteAttempts = 3;
constexpr std::chrono::milliseconds kWriteRetryPause(20);

// The process-wide link map and the lock around every read and replacement
// of it. The map belongs to the process, not to one FileInfoMap, so its lock
// does too; it is a leaf lock like the map's own.
struct SharedLinks {
    std::mutex lock;
    LinkMap links;
};

SharedLinks& Links() {
    static SharedLinks shared;
    return shared;
}

// The folder without trailing "/"; "" for "" and for "/" (which are never a
// link's folder: the whole file system would belong to it).
std::string FolderBase(const std::string& folder) {
    std::string base = folder;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// `path` is the folder itself or lies below it (a separator ends the prefix:
// "/a" holds "/a/b", not "/ab").
bool AtOrBelow(const std::string& path, const std::string& folder) {
    const std::string base = FolderBase(folder);
    return !base.empty() && IsSameOrBelow(path, base);
}

// `path` lies strictly below the folder.
bool StrictlyBelow(const std::string& path, const std::string& folder) {
    const std::string base = FolderBase(folder);
    return !base.empty() && path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 &&
           path[base.size()] == '/';
}

// The key a state row is looked up by. A URL ("scheme://host:port/a/b") is
// cut to its path part ("/a/b"). Only a text that does not begin with "/"
// and holds "://" is a URL: ":" is an ordinary character of file names here,
// so "/x:y/z" stays as it is.
std::string RowKey(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find("://") == std::string::npos) {
        return path;
    }
    std::string key = path;
    for (int cut = 0; cut < 2; ++cut) {
        const std::size_t slash = key.find('/');
        if (slash == std::string::npos) return key;
        key.erase(0, slash + 1);
    }
    const std::size_t slash = key.find('/');
    if (slash != std::string::npos) key.erase(0, slash);
    return key;
}

}  // namespace

FileInfoMap::FileInfoMap(const std::string& root) : rootPath(root) {}

void FileInfoMap::setRoot(const std::string& root) {
    std::lock_guard<std::mutex> guard(lock);
    rootPath = root;
}

std::string FileInfoMap::root() const {
    std::lock_guard<std::mutex> guard(lock);
    return rootPath;
}

bool FileInfoMap::isStopping() { return SyncArg::instance().isStopping(); }

// Runs `op` on the sync root's database under the lock. Before any root is
// known the operation fails without fixing the process-wide database object
// on an empty folder.
template <typename Result, typename Op>
Result FileInfoMap::runLocked(Result failure, Op op) {
    std::lock_guard<std::mutex> guard(lock);
    if (rootPath.empty()) return failure;
    return op(GetSyncRootDb(rootPath));
}

// --- rows of syncState ---

std::unique_ptr<FileState> FileInfoMap::getFileInfo(const std::string& path) {
    if (path.empty()) return nullptr;
    auto rec = std::make_unique<FileState>();
    rec->path = RowKey(path);
    const bool found = runLocked(false, [&](CLocalDb& db) { return db.GetFileState(*rec); });
    if (!found) return nullptr;
    return rec;
}

void FileInfoMap::setSleeper(PauseHook::Sleeper sleeper) { retryPause.set(std::move(sleeper)); }

// Every attempt takes the lock for its one statement; the pause before the
// next attempt runs without it, so other threads' reads and writes go on
// while a write waits for another connection's lock to go.
bool FileInfoMap::writeWithRetry(FileState& rec, Write write) {
    const bool insert = write != Write::kUpdate;
    for (int attempt = 1;; ++attempt) {
        if (runLocked(false, [&](CLocalDb& db) {
                switch (write) {
                case Write::kInsert: return db.AddFileState(rec);
                case Write::kReplace: return db.ReplaceFileState(rec);
                case Write::kUpdate: break;
                }
                return db.UpdateFileState(rec);
            })) {
            return true;
        }
        if (attempt >= kWriteAttempts) {
            platform::Trace("State row of " + rec.path + " not " + (insert ? "added" : "saved") + " after " +
                            std::to_string(kWriteAttempts) + " attempts");
            return false;
        }
        if (!retryPause.run(kWriteRetryPause)) std::this_thread::sleep_for(kWriteRetryPause);
    }
}

bool FileInfoMap::addFileInfo(FileState& rec) {
    const bool ok = writeWithRetry(rec, Write::kInsert);
    if (ok) RefreshShellPath(root(), rec.path);
    return ok;
}

bool FileInfoMap::replaceFileInfo(FileState& rec) {
    const bool ok = writeWithRetry(rec, Write::kReplace);
    if (ok) {
        runLocked(false, [&](CLocalDb& db) { return db.DeleteLocalShare(rec.path); });
        RefreshShellPath(root(), rec.path);
    }
    return ok;
}

bool FileInfoMap::addFileInfo(const PathInfo& path, SyncState state) {
    FileState rec;
    rec.serverPath = path.serverPath;
    rec.isDir = path.isFolder ? 1 : 0;
    rec.size = 0;
    rec.path = path.serverPath;
    RowTransition::enter(rec, state, "new row");
    rec.from = path.spaceType;
    fillFileTimes(rec);
    return addFileInfo(rec);
}

void FileInfoMap::fillFileTimes(FileState& rec) {
    if (rec.path.empty()) return;
    // The row's path is a server path; a path the classifier rejects (one
    // that would lead outside the root) has no local file to read.
    PathInfo info;
    if (!PathClassifier::instance().classifyServerPath(rec.path, info) || info.localPath.empty()) return;
    std::int64_t mtime = -1;
    std::int64_t size = -1;
    if (GetFileSizeAndMTime(info.localPath, mtime, size)) {
        rec.size = static_cast<std::uint64_t>(size);
        rec.mtime = mtime;
    }
}

bool FileInfoMap::saveFileInfo(FileState* rec) {
    if (rec == nullptr) return false;
    fillFileTimes(*rec);
    const bool ok = writeWithRetry(*rec, Write::kUpdate);
    if (ok) RefreshShellPath(root(), rec->path);
    return ok;
}

bool FileInfoMap::updateFileInfo(FileState& rec) {
    const bool ok = writeWithRetry(rec, Write::kUpdate);
    if (ok) RefreshShellPath(root(), rec.path);
    return ok;
}

bool FileInfoMap::setSyncState(const std::string& localPath, SyncState state) {
    std::unique_ptr<FileState> rec = getFileInfo(LocalToServerPath(root(), localPath));
    if (!rec) return false;
    if (rec->is(state)) return true;
    RowTransition::enter(*rec, state, "state set by local path");
    return saveFileInfo(rec.get());
}

bool FileInfoMap::deleteFileInfo(const std::string& path) {
    const bool ok = runLocked(false, [&](CLocalDb& db) {
        const bool deleted = db.DeleteFileState(path);
        db.DeleteLocalShare(path);  // the user's own share of the item, if any
        return deleted;
    });
    if (ok) RefreshShellPath(root(), path);
    return ok;
}

bool FileInfoMap::LoadFilesState(std::vector<FileState>& states) {
    return runLocked(false, [&](CLocalDb& db) { return db.LoadStatesWithOrigin0Or3(states); });
}

bool FileInfoMap::LoadGroupFilesState(std::vector<FileState>& states) {
    return runLocked(false, [&](CLocalDb& db) { return db.LoadStatesWithOrigin5(states); });
}

void FileInfoMap::LoadSubtreeStates(const std::string& path, std::vector<FileState>& states) {
    runLocked(false, [&](CLocalDb& db) { return db.LoadSubtreeStates(path, states); });
}

std::string FileInfoMap::getPathBySha256(const std::string& digest) {
    return runLocked(std::string(), [&](CLocalDb& db) { return db.FindPathBySha256(digest); });
}

bool FileInfoMap::DeleteLocalUrlStartWith(const std::string& path) {
    return runLocked(false, [&](CLocalDb& db) { return db.DeleteSubtree(path); });
}

bool FileInfoMap::DeleteLocalUrlStartWith(const std::string& path, const std::string& from) {
    return runLocked(false, [&](CLocalDb& db) { return db.SetOriginForSubtree(path, from); });
}

bool FileInfoMap::setSyncStateForPaths(const std::vector<std::string>& paths, SyncState state) {
    return runLocked(false, [&](CLocalDb& db) { return db.SetStateForPaths(paths, toText(state)); });
}

bool FileInfoMap::delRecords(const std::vector<std::string>& paths) {
    return runLocked(false, [&](CLocalDb& db) { return db.DeleteSubtrees(paths); });
}

bool FileInfoMap::updateRecords(const std::vector<std::string>& paths, const std::string& oldRoot,
                                const std::string& newRoot, SyncState state, int from) {
    return runLocked(false,
                     [&](CLocalDb& db) { return db.MoveSubtrees(paths, oldRoot, newRoot, toText(state), from); });
}

bool FileInfoMap::getVersions(const std::vector<std::string>& paths, std::vector<std::string>& versions) {
    return runLocked(false, [&](CLocalDb& db) { return db.GetServerVersions(paths, versions); });
}

bool FileInfoMap::renameFolder(const std::string& oldPath, const std::string& newPath) {
    return runLocked(false, [&](CLocalDb& db) { return db.MoveSubtree(oldPath, newPath); });
}

std::unique_lock<std::recursive_mutex> FileInfoMap::holdRowPlaces() {
    return std::unique_lock<std::recursive_mutex>(placesLock);
}

// --- share rows ---

bool FileInfoMap::AddShare(ShareInfo& share, const std::string& path) {
    share.path = ToServerPath(share.path);
    const bool ok = runLocked(false, [&](CLocalDb& db) { return db.AddShare(share); });
    if (ok && !path.empty()) RefreshShellPath(root(), path);
    return ok;
}

bool FileInfoMap::RemoveAllShareRecords(int type) {
    return runLocked(false, [&](CLocalDb& db) { return db.DeleteSharesOfType(type); });
}

bool FileInfoMap::ReplaceOthersShareRecords(std::vector<ShareInfo> shares) {
    for (ShareInfo& share : shares) share.path = ToServerPath(share.path);
    return runLocked(false, [&](CLocalDb& db) { return db.ReplaceOthersShares(shares); });
}

bool FileInfoMap::GetOthersShareInfo(std::vector<ShareInfo>& shares) {
    return runLocked(false, [&](CLocalDb& db) { return db.LoadOthersShares(shares); });
}

bool FileInfoMap::GetShareInfoByAlias(const std::string& owner, const std::string& name, ShareInfo& share) {
    return runLocked(false, [&](CLocalDb& db) { return db.GetShare(owner, name, share); });
}

// --- links ---

LinkMap FileInfoMap::loadLinkTable() {
    LinkMap loaded;
    runLocked(false, [&](CLocalDb& db) { return db.LoadLinks(loaded); });
    SharedLinks& shared = Links();
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.links = std::move(loaded);
    return shared.links;
}

bool FileInfoMap::addLink(const std::string& linkUrl, const std::string& linkId, const std::string& linkName,
                          const std::string& localFolder) {
    LinkInfo link;
    link.linkId = linkId;
    link.linkName = linkName;
    link.locPath = localFolder;
    link.linkUrl = linkUrl;
    bool ok = runLocked(false, [&](CLocalDb& db) { return db.AddLink(link); });
    if (ok && !getFileInfo(linkUrl)) {
        FileState rec;
        rec.path = linkUrl;
        rec.isDir = 1;
        rec.size = 0;
        RowTransition::enter(rec, SyncState::InSync, "linked folder added");
        rec.from = SPACE_LINK_ROOT;
        ok = addFileInfo(rec);
    }
    loadLinkTable();
    return ok;
}

bool FileInfoMap::updateLink(const std::string& unused, const std::string& oldUrl, const std::string& newLocalFolder,
                             const std::string& newUrl) {
    const bool ok =
        runLocked(false, [&](CLocalDb& db) { return db.UpdateLink(unused, oldUrl, newLocalFolder, newUrl); });
    loadLinkTable();
    return ok;
}

bool FileInfoMap::unLink(const std::string& linkUrl) {
    const bool ok = runLocked(false, [&](CLocalDb& db) { return db.DeleteLink(linkUrl); });
    loadLinkTable();
    return ok;
}

bool FileInfoMap::isLinkPath(const std::string& serverPath) {
    SharedLinks& shared = Links();
    std::lock_guard<std::mutex> guard(shared.lock);
    return shared.links.count(serverPath) != 0;
}

bool FileInfoMap::isLinkShortcutName(const std::string& text) {
    // The shortcut of the link "/" + name is "/." + name + ".lnk"; only a
    // text of that form names one, so "/aDocs.txt" is no shortcut of "/Docs".
    static const std::string kPrefix = "/.";
    static const std::string kSuffix = ".lnk";
    if (text.size() <= kPrefix.size() + kSuffix.size()) return false;
    if (text.compare(0, kPrefix.size(), kPrefix) != 0 ||
        text.compare(text.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        return false;
    }
    const std::string url = "/" + text.substr(kPrefix.size(), text.size() - kPrefix.size() - kSuffix.size());
    return isLinkPath(url);
}

bool FileInfoMap::findLinkByRootPath(const std::string& localPath, LinkInfo& out) {
    if (isStopping()) return false;
    const std::string base = FolderBase(root());
    if (base.empty() || !StrictlyBelow(localPath, base)) return false;
    // Only a folder directly in the root is a link's place found here;
    // deeper items are found by findLink.
    const std::string name = localPath.substr(base.size() + 1);
    if (name.find('/') != std::string::npos) return false;
    SharedLinks& shared = Links();
    std::lock_guard<std::mutex> guard(shared.lock);
    if (isStopping()) return false;
    const auto it = shared.links.find("/" + name);
    if (it == shared.links.end()) return false;
    out = it->second;
    return true;
}

bool FileInfoMap::isAtLinkPlace(const std::string& root, const std::string& url, const std::string& localPath) {
    const std::string place = ServerToLocalPath(root, url);
    return !place.empty() && StrictlyBelow(place, root) && AtOrBelow(localPath, place);
}

bool FileInfoMap::findLink(const std::string& path, bool isLocal, LinkInfo& out) {
    if (isStopping()) return false;
    if (isLocal && findLinkByRootPath(path, out)) return true;
    const std::string rootCopy = root();
    SharedLinks& shared = Links();
    std::lock_guard<std::mutex> guard(shared.lock);
    for (const auto& [url, link] : shared.links) {
        if (isStopping()) return false;
        const bool match =
            isLocal ? AtOrBelow(path, link.locPath) || isAtLinkPlace(rootCopy, url, path) : AtOrBelow(path, url);
        if (match) {
            out = link;
            return true;
        }
    }
    return false;
}

bool FileInfoMap::findLinkContaining(const std::string& path, std::string& localFolder, std::string& linkUrl) {
    if (isStopping()) return false;
    SharedLinks& shared = Links();
    std::lock_guard<std::mutex> guard(shared.lock);
    for (const auto& [url, link] : shared.links) {
        if (isStopping()) return false;
        if (StrictlyBelow(path, link.locPath)) {
            localFolder = link.locPath;
            linkUrl = url;
            return true;
        }
    }
    return false;
}
