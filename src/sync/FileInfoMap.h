#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/FileState.h"
#include "store/LinkInfo.h"
#include "store/ShareInfo.h"
#include "sync/PathInfo.h"
#include "sync/PauseHook.h"

// The engine's only door to the sync root's state database: the syncState
// rows, the share rows and the link rows. Every operation runs one operation
// of the sync root's CLocalDb under this object's lock and keeps no rows in
// memory. Beside it lives the process-wide link map, the in-memory copy of
// the link table that the path classifier and the link operations search.
//
// Locks: the map's lock and the link map's lock are leaf locks. Each is held
// around one statement (or one search of the link map) and no other lock is
// taken while either is held; a write that is tried again pauses with the
// lock released, and the file-manager refresh after a change runs after the
// lock is released too. The places lock (holdRowPlaces) is taken outside
// both, never while either is held.
class FileInfoMap {
public:
    explicit FileInfoMap(const std::string& root = std::string());
    FileInfoMap(const FileInfoMap&) = delete;
    FileInfoMap& operator=(const FileInfoMap&) = delete;

    // The sync root. The database object is the process-wide one of the
    // first root used (GetSyncRootDb); later roots only change the local
    // paths this object builds. A copy is returned: other threads may set it.
    void setRoot(const std::string& root);
    std::string root() const;
    // Replaces the pause between two attempts of a write (tests).
    void setSleeper(PauseHook::Sleeper sleeper);

    // --- rows of syncState ---

    // The row of `path`, or null when there is none (or the path is empty,
    // which touches no database). A URL ("scheme://host:port/a/b") is looked
    // up by its path part ("/a/b").
    std::unique_ptr<FileState> getFileInfo(const std::string& path);
    // Inserts the row (up to 3 attempts, 20 ms apart); refreshes the path.
    bool addFileInfo(FileState& rec);
    // Puts the row in place of the one of its path in one statement (retried
    // as an insert is), and deletes the user's own share row of the item:
    // an item that changed its kind. No reader meets the path without a row.
    bool replaceFileInfo(FileState& rec);
    // Builds a row from a classified path (state given, sizes and times from
    // the local file) and inserts it as above.
    bool addFileInfo(const PathInfo& path, SyncState state);
    // Takes the local file's size and time into the row, then updates it (up
    // to 3 attempts); false for a null record.
    bool saveFileInfo(FileState* rec);
    // Updates the row as it is (up to 3 attempts); false when the row could
    // not be written, so the caller does not go on as if it were.
    bool updateFileInfo(FileState& rec);
    // Sets the state of the row of the local path; true when the row exists
    // and had the state already or the save succeeded.
    bool setSyncState(const std::string& localPath, SyncState state);
    // Deletes the row of `path` and the user's own share row of it.
    bool deleteFileInfo(const std::string& path);
    // Rows of the personal space and items below links (from 0 or 3).
    bool LoadFilesState(std::vector<FileState>& states);
    // Rows of the group space (from 5).
    bool LoadGroupFilesState(std::vector<FileState>& states);
    // The row of `path` and every row below it, appended.
    void LoadSubtreeStates(const std::string& path, std::vector<FileState>& states);
    // The path of a row in sync with that digest, or "".
    std::string getPathBySha256(const std::string& digest);
    // Deletes the rows of `path` and everything below it.
    bool DeleteLocalUrlStartWith(const std::string& path);
    // Sets the origin of the rows of `path` and everything below it to the
    // decimal value `from`.
    bool DeleteLocalUrlStartWith(const std::string& path, const std::string& from);
    // Sets the state of the rows of the listed paths (not below them).
    bool setSyncStateForPaths(const std::vector<std::string>& paths, SyncState state);
    bool delRecords(const std::vector<std::string>& paths);
    bool updateRecords(const std::vector<std::string>& paths, const std::string& oldRoot, const std::string& newRoot,
                       SyncState state, int from);
    bool getVersions(const std::vector<std::string>& paths, std::vector<std::string>& versions);
    bool renameFolder(const std::string& oldPath, const std::string& newPath);

    // Held by a local move while it carries an item's rows to their new
    // paths and queues the server move, by a folder made in place of a file
    // while it queues its task and replaces the row (under the busy flag its
    // callers hold), and by a server operation while it
    // finds its row (following queued moves) and writes it back: the
    // operation never writes a row at a path a move has just left, and a
    // move's task is never run, nor followed, before its rows stand at their
    // new paths. Taken before any other lock; the holder takes no busy flag.
    std::unique_lock<std::recursive_mutex> holdRowPlaces();

    // --- share rows ---

    // Stores the share with its path made a server path (written back into
    // the record); refreshes `path` when it is not empty.
    bool AddShare(ShareInfo& share, const std::string& path);
    bool RemoveAllShareRecords(int type);
    // The records of others' shares become `shares` (paths in server form),
    // all at once: a stop or crash half-way keeps the known shares known.
    bool ReplaceOthersShareRecords(std::vector<ShareInfo> shares);
    bool GetOthersShareInfo(std::vector<ShareInfo>& shares);
    bool GetShareInfoByAlias(const std::string& owner, const std::string& name, ShareInfo& share);

    // --- links ---

    // Replaces the process-wide link map with the link table (also when the
    // load fails, with whatever it delivered) and returns a copy of it.
    LinkMap loadLinkTable();
    // Stores a link and, when the link's URL has no row yet, a row for the
    // linked folder; reloads the link map in every case.
    bool addLink(const std::string& linkUrl, const std::string& linkId, const std::string& linkName,
                 const std::string& localFolder);
    // Re-points the link oldUrl; `unused` is passed through to the store.
    bool updateLink(const std::string& unused, const std::string& oldUrl, const std::string& newLocalFolder,
                    const std::string& newUrl);
    // Deletes the link (and the links and rows below it); reloads the map.
    bool unLink(const std::string& linkUrl);
    // Whether a link has exactly this server path.
    bool isLinkPath(const std::string& serverPath);
    // Whether the text is the shortcut name "/." + name + ".lnk" that the
    // client keeps for the link "/" + name.
    bool isLinkShortcutName(const std::string& text);
    // The link whose place is this folder directly in the sync root.
    bool findLinkByRootPath(const std::string& localPath, LinkInfo& out);
    // The link that holds the path: a server path at or below its URL, or a
    // local path at or below its target folder or its place in the root.
    bool findLink(const std::string& path, bool isLocal, LinkInfo& out);
    // The link whose target folder holds the local path.
    bool findLinkContaining(const std::string& path, std::string& localFolder, std::string& linkUrl);

private:
    // Sets the local file's size and modification time into the row.
    static void fillFileTimes(FileState& rec);
    enum class Write { kInsert, kUpdate, kReplace };
    // Runs one insert, update or replace, retried as described above; each
    // attempt holds the lock, the pauses between them do not.
    bool writeWithRetry(FileState& rec, Write write);
    // Whether `localPath` lies at or below the place of link `url` in the root.
    static bool isAtLinkPlace(const std::string& root, const std::string& url, const std::string& localPath);
    static bool isStopping();
    // Runs op(database) under the lock; `failure` before a root is known.
    template <typename Result, typename Op>
    Result runLocked(Result failure, Op op);

    mutable std::mutex lock;
    std::recursive_mutex placesLock;
    std::string rootPath;
    PauseHook retryPause;
};
