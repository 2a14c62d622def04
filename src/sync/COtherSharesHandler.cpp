#include "sync/COtherSharesHandler.h"

#include <algorithm>

#include "platform/PathWithin.h"
#include "net/CNetProxy.h"
#include "store/HelperFiles.h"
#include "store/HelperPaths.h"
#include "store/HelperText.h"
#include "sync/CheckPasses.h"
#include "sync/FileInfoMap.h"
#include "sync/PathClassifier.h"
#include "sync/RowTransition.h"
#include "sync/SyncArg.h"
#include "sync/Task.h"
#include "sync/TaskType.h"

namespace {

// The reply reader undid JSON's escapes: a backslash left in the name is one
// the name holds.
std::string ShareListingServerPath(const std::string& name) { return ToServerPath(name); }

bool IsReadOnly(const ShareInfo& share) { return share.limit == 0; }

}  // namespace

COtherSharesHandler::COtherSharesHandler(SyncArg* arg) : CSyncHandler(arg) {}

void COtherSharesHandler::start() { check(); }

void COtherSharesHandler::check() {
    if (!isReady() || !beginCheck()) return;
    loadDenySet();
    storedShares.clear();
    if (FileInfoMap* map = syncArg->fileInfoMap()) map->GetOthersShareInfo(storedShares);
    // Denied shares stay among the stored ones: they are known, so a share
    // the user takes off the deny list is synchronised, not denied again.
    syncShares();
    ownShares();
    storedShares.clear();
    freshShares.clear();
    spareListA.clear();
    spareListB.clear();
    endCheck();
}

bool COtherSharesHandler::isShareDenied(const ShareInfo& share) const {
    const std::string prefix = PathClassifier::shareFolderServerPrefix(share);
    return !denySet.empty() && !prefix.empty() && isDeniedByCopy(platform::WithoutTrailingSlashes(prefix));
}

const ShareInfo* COtherSharesHandler::storedShareOf(const ShareInfo& share) const {
    for (const ShareInfo& stored : storedShares) {
        if (stored.owner == share.owner && stored.path == share.path) return &stored;
    }
    return nullptr;
}

void COtherSharesHandler::syncShares() {
    FileInfoMap* map = syncArg->fileInfoMap();
    if (map == nullptr || shareProxy == nullptr) return;
    freshShares.clear();
    if (shareProxy->getOtherSharedList(freshShares) != 0) {
        report(NoticeKind::kFailedListing, "shares");
        return;
    }
    std::erase_if(freshShares, [](const ShareInfo& share) { return share.fileType != 0; });
    for (ShareInfo& share : freshShares) share.path = ToServerPath(share.path);
    if (freshShares.empty() && !storedShares.empty()) {
        // Every known share gone at once is far more often a server fault
        // than a decision of every owner: nothing is withdrawn.
        report(NoticeKind::kEmptiedListing, "shares");
        return;
    }
    // Every listed share's record is written at once, before any share is
    // synced: a share whose record went missing (a stop or crash between
    // clearing the records and writing them again) would be taken for a new
    // one at the next start and denied, which drops its local copy and
    // leaves its rows to read as local deletions once it is let through.
    // Paused and denied shares keep their record too (see the class note).
    const std::vector<ShareInfo> listed = freshShares;
    reconcile();
    if (!map->ReplaceOthersShareRecords(listed)) return;
    for (ShareInfo& share : freshShares) {
        if (syncArg->isStopping()) break;
        if (share.pauseFlag != 0 || isShareDenied(share)) continue;
        const bool isNew = !share.owner.empty() && !share.shareName.empty() && storedShareOf(share) == nullptr;
        if (isNew) {
            const std::string folder = platform::WithoutTrailingSlashes(PathClassifier::shareFolderServerPrefix(share));
            if (folder.empty()) {
                report(NoticeKind::kUnsafeName, share.shareName + ".." + share.owner);
                continue;
            }
            if (client_.addDenyPath && client_.addDenyPath(folder)) continue;
        }
        const std::string local = PathClassifier::instance().shareLocalFolder(share);
        if (local.empty()) {
            report(NoticeKind::kUnsafeName, share.shareName + ".." + share.owner);
            continue;
        }
        CreateDirectoryTree(local);
        syncOneShare(share);
        addMarker(local, IsReadOnly(share));
    }
    freshShares.clear();
}

void COtherSharesHandler::reconcile() {
    FileInfoMap* map = syncArg->fileInfoMap();
    for (const ShareInfo& stored : storedShares) {
        if (syncArg->isStopping()) return;
        if (stored.owner.empty() || stored.shareName.empty()) continue;
        auto fresh = std::find_if(freshShares.begin(), freshShares.end(), [&](const ShareInfo& share) {
            return share.owner == stored.owner && share.path == stored.path;
        });
        if (fresh == freshShares.end()) {
            withdraw(stored);
            continue;
        }
        if (fresh->shareName == stored.shareName) continue;
        onMoved(PathClassifier::shareFolderServerPrefix(stored), PathClassifier::shareFolderServerPrefix(*fresh), true);
        if (map != nullptr) map->AddShare(*fresh, std::string());
        if (fresh->limit != stored.limit) addMarker(stored.path, IsReadOnly(*fresh));
        freshShares.erase(fresh);
    }
}

void COtherSharesHandler::withdraw(const ShareInfo& share) {
    FileInfoMap* map = syncArg->fileInfoMap();
    const std::string prefix = PathClassifier::shareFolderServerPrefix(share);
    if (map == nullptr || prefix.empty()) return;
    rows.clear();
    map->LoadSubtreeStates(prefix, rows);
    indexRows();
    for (FileState& row : rows) {
        if (syncArg->isStopping()) break;
        PathInfo info;
        if (PathClassifier::instance().classifyServerPath(row.path, info) && FileExists(info.localPath)) {
            // A file the server never had (new here, its upload refused
            // or still to come) is work of this user, unchanged or not.
            const bool localWork = row.isDir != 0 ? holdsUnsyncedItems(info.localPath)
                                                  : row.svrVer.empty() || changedSinceSync(row, info.localPath);
            if (localWork) {
                // The share is gone, so the work cannot be sent; it stays on disk.
                report(NoticeKind::kLocalEditKept, row.path);
                continue;
            }
        }
        onRemoteDeleted(row);
    }
    rows.clear();
    rowIndex_.clear();
}

bool COtherSharesHandler::listShare(const ShareInfo& share) {
    clearListing();
    rows.clear();
    heartbeatTime = now();
    const int result = fileProxy->listAllDir(share.path, listing, share.userId);
    if (FileInfoMap* map = syncArg->fileInfoMap()) {
        map->LoadSubtreeStates(PathClassifier::shareFolderServerPrefix(share), rows);
    }
    if (result != 0) {
        clearListing();
        report(NoticeKind::kFailedListing, share.path);
        return false;
    }
    // Entries are compared by their client path ("/others share/Docs..alice/x");
    // one that does not lie in the shared folder, or would leave the sync
    // root, is dropped.
    std::erase_if(listing, [&](FileNode& entry) {
        std::string client;
        if (!PathClassifier::shareToClientPath(ShareListingServerPath(entry.name), share, client) ||
            !IsSafeServerPath(client)) {
            report(NoticeKind::kUnsafeName, entry.name);
            return true;
        }
        entry.name = platform::WithoutTrailingSlashes(client);
        return false;
    });
    return true;
}

void COtherSharesHandler::syncOneShare(const ShareInfo& share) {
    syncArg->collectQueuedPaths(queuedAtLoad);
    if (!listShare(share)) {
        rows.clear();
        return;
    }
    indexRows();
    indexListing();
    std::size_t inSync = 0;
    for (const FileState& row : rows) inSync += row.is(SyncState::InSync) ? 1 : 0;
    // The items are read in the owner's space; only rows below the share's
    // folder are asked about (the shared folder itself is the share, not an
    // item of its listing).
    const std::string prefix = PathClassifier::shareFolderServerPrefix(share);
    const auto ownerItem = [&share, &prefix](const FileState& row, std::string& path, std::string& ownerId) {
        if (prefix.empty() || row.path.size() <= prefix.size() || row.path.compare(0, prefix.size(), prefix) != 0)
            return false;
        PathClassifier::clientToSharePath(row.path, share, path);
        ownerId = share.userId;
        return platform::WithoutTrailingSlashes(path) != platform::WithoutTrailingSlashes(share.path);
    };
    if (CheckPasses::IsImplausiblyEmptied(listing.size(), inSync) && !serverConfirmsEmptied(ownerItem)) {
        report(NoticeKind::kEmptiedListing, share.path);
    } else {
        resumePendingRows(true);
        passNewAndChanged();
        passDeletedOnServer(share);
        passDeletedLocally(share);
        walkLocal(PathClassifier::instance().shareLocalFolder(share));
    }
    clearListing();
    rows.clear();
    rowIndex_.clear();
    queuedAtLoad.clear();
    queuedAtResume.clear();
    handledPaths.clear();
}

void COtherSharesHandler::passNewAndChanged() {
    walkNewAndChanged(CheckPasses::DecideSharedEntry, [this](const FileNode& entry, PathInfo& info, bool rowExists) {
        onRemoteItem(entry, info, rowExists, false);
    });
}

void COtherSharesHandler::passDeletedOnServer(const ShareInfo& share) {
    GoneFromServerRules rules;
    // The shared folder itself is the share, not an item of its listing.
    rules.skip = [&share](const FileState& row) {
        std::string ownerPath;
        PathClassifier::clientToSharePath(row.path, share, ownerPath);
        return ownerPath == share.path;
    };
    // Each check lists every share again: rows passed over are compared at
    // the next one.
    passGoneFromServer(rules);
}

void COtherSharesHandler::passDeletedLocally(const ShareInfo& share) {
    passGoneLocally(
        [](const FileState& row) {
            PathInfo info;
            return PathClassifier::instance().classifyServerPath(row.path, info) ? info.localPath : std::string();
        },
        [this, &share](FileState& row) {
            std::string ownerPath;
            PathClassifier::clientToSharePath(row.path, share, ownerPath);
            row.remotePath = ownerPath;
            if (!IsReadOnly(share)) {
                onLocalDeleted(row);
                return;
            }
            // The user may not delete in this share: the item comes back.
            PathInfo info;
            if (!PathClassifier::instance().classifyServerPath(row.path, info)) return;
            info.isFolder = row.isDir != 0;
            syncArg->addTask(row.isDir ? TASK_DOWNLOAD_DIR : TASK_DOWNLOAD, info, PathInfo::none(), [&](Task& task) {
                task.setVersion(row.svrVer);
                task.setSize(static_cast<std::int64_t>(row.size));
            });
        });
}

void COtherSharesHandler::ownShares() {
    FileInfoMap* map = syncArg->fileInfoMap();
    if (map == nullptr || shareProxy == nullptr) return;
    std::vector<ShareInfo> mine;
    if (shareProxy->getMySharedList(mine) != 0) return;
    map->RemoveAllShareRecords(1);
    for (ShareInfo& share : mine) {
        if (share.pauseFlag == 0) map->AddShare(share, share.path);
    }
}
