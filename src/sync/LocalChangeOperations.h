#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sync/PathInfo.h"

class CNetProxy;
struct FileState;
class FileInfoMap;
class SyncArg;
class SyncDenyList;
class TaskQueue;

// The local change operations: each turns one change the change collector
// forwards (a folder or file made, changed, renamed, moved or deleted in the
// sync folder) into state-row updates and tasks. The client core owns one
// and forwards the facade's local-change calls to it.
//
// They run on the posting thread, one change at a time, and stop quietly at
// the first failed test (a denied path, a missing row, a refused task, a
// failed statement): nothing is reported to the user. The check service is
// told of every change it should follow with a local walk.
class LocalChangeOperations {
public:
    // What the operations need of the client core besides its state.
    struct CoreHooks {
        // Tells the check service that the local tree changed.
        std::function<void()> noteLocalChange;
        // The file proxy of the current login (may be null).
        std::function<std::shared_ptr<CNetProxy>()> fileProxy;
        // The sync root.
        std::function<std::string()> rootPath;
        // A notice of the engine about itself (EngineNotice code) to the window.
        std::function<void(int code, const std::string& path)> postNotice;
    };

    LocalChangeOperations(SyncArg& context, FileInfoMap& fileInfoMap, SyncDenyList& denyList, TaskQueue& operationQueue,
                          CoreHooks hooks);
    LocalChangeOperations(const LocalChangeOperations&) = delete;
    LocalChangeOperations& operator=(const LocalChangeOperations&) = delete;

    // One operation per kind of local change. Folder arguments end with "/".
    void onLocalFolderCreated(const std::string& path);
    void onLocalFileCreated(const std::string& path);
    void onLocalFileModified(const std::string& path);
    void onLocalRenamed(const std::string& oldPath, const std::string& newPath);
    void onLocalDeleted(const std::string& path, std::int64_t time);
    void onLocalMoved(const std::string& oldPath, const std::string& newPath);
    void onLocalBatchDeleted(const std::vector<std::string>& paths, const std::string& folder);
    void onLocalBatchMoved(const std::vector<std::string>& oldPaths, const std::string& fromFolder,
                           const std::string& toFolder);
    // The watcher lost changes below the folder: the next check lists the
    // whole server tree and walks the local one; the window is told.
    void onLocalChangesLost(const std::string& folder);
    // Forwarding went on: the changes made while it was off were never
    // seen, so the next check lists the whole server tree and walks the
    // local one (nobody is told: nothing went wrong).
    void onForwardingStarted();

private:
    // The next check lists the whole server tree and walks the local one.
    void compareWholeTreeNext();
    void deleteIfGone(const std::string& path);
    bool classifyLocal(const std::string& localPath, PathInfo& out) const;
    // Whether a folder above the item is the second of two names that
    // differ only in case (the state table knows the other spelling, a
    // folder or a file, which stands here too): such a folder stays here
    // alone, with all it holds.
    bool belowCaseTwin(const std::string& serverPath) const;
    // Whether the server holds a folder at exactly this spelling.
    bool serverHoldsFolder(const std::string& serverPath) const;
    // Whether the row's item, moved to the local path `movedTo`, lands at a
    // name that differs only in case from another item the state table
    // knows there.
    bool landsBesideCaseTwin(const FileState& row, const std::string& movedTo) const;
    // Classifies the items of a batch; the server paths of all but linked
    // folders (marked SPACE_LINK_ROOT) go to `serverPaths`.
    void classifyBatch(const std::vector<std::string>& paths, std::vector<PathInfo>& classified,
                       std::vector<std::string>& serverPaths);
    // The batch without the items the server listing below `from` lacks.
    std::vector<std::string> dropItemsTheServerLacks(const std::vector<std::string>& paths, const PathInfo& from);
    // Gives linked folders among moved items a working link at their new place.
    void repairMovedLinks(const std::vector<PathInfo>& moved, const std::string& toFolder);
    // The digest of the last edit noticed at the server path that may not
    // have gone up yet ("" when none is known); noteEdit records one ("" to
    // forget it) and followMove carries one to the item's new path.
    std::string noticedEdit(const std::string& serverPath);
    void noteEdit(const std::string& serverPath, const std::string& digest);
    void followMove(const std::string& oldServerPath, const std::string& newServerPath);

    SyncArg& context_;
    FileInfoMap& fileInfoMap_;
    SyncDenyList& denyList_;
    TaskQueue& operationQueue_;
    CoreHooks hooks_;
    // Edits noticed and not known to be on the server, by server path: the
    // digest the file had then. The state row keeps what the server holds
    // (its digest, size and time are the proof of it for copies, downloads
    // and moves), so an edit's digest is kept here until it goes up. Only a
    // move found by name reads it, to know the edited file when it moves.
    std::mutex editsLock_;
    std::unordered_map<std::string, std::string> noticedEdits_;
};
