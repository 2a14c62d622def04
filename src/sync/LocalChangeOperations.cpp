#include "sync/LocalChangeOperations.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "net/CNetProxy.h"
#include "net/FileNode.h"
#include "platform/Trace.h"
#include "store/DbText.h"
#include "store/FileState.h"
#include "store/Fingerprint.h"
#include "store/FolderLink.h"
#include "store/HelperFiles.h"
#include "store/HelperPaths.h"
#include "store/HelperText.h"
#include "sync/BatchTask.h"
#include "sync/BusyGuard.h"
#include "sync/CCorvBaseService.h"
#include "sync/CMyFilesHandler.h"
#include "sync/CSyncHandler.h"
#include "sync/EngineNotice.h"
#include "sync/FileInfoMap.h"
#include "sync/KeptLocalItems.h"
#include "sync/PathClassifier.h"
#include "sync/RowTransition.h"
#include "sync/SyncArg.h"
#include "sync/SyncDenyList.h"
#include "sync/Task.h"
#include "sync/TaskQueue.h"
#include "sync/TaskType.h"

namespace {

// The server version a local move of the row's item carries: none when
// nothing of the item was ever here (a file the server listed whose first
// download has not come down, so whatever stands here is another file). The
// operation service then moves the server's item only when it holds the
// moved file's bytes, and otherwise sends the file up under its new name.
std::string MovedVersionOf(const FileState& row) { return row.awaitsFirstDownload() ? std::string() : row.svrVer; }

// "/others share" directly in the sync root: the folder of the shares of
// others, which the client makes itself.
constexpr char kOthersShareName[] = "/others share";
// Server paths of the shares of others begin with this folder.
constexpr char kOthersSharePrefix[] = "/others share/";

std::string WithoutTrailingSeparator(const std::string& path) {
    if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
    return path;
}

// Whether the folder is a place of a space an item can be moved into or out
// of: a share's folder or a folder below it, or a folder of the user's own
// space outside the folder of the shares of others.
bool IsPlaceInASpace(const PathInfo& folder) {
    if (folder.spaceType == SPACE_OTHERS_SHARE) return true;
    const std::string& path = folder.serverPath;
    return path != kOthersShareName && path.rfind(kOthersSharePrefix, 0) != 0;
}

// Whether the item is one a move between spaces may carry: an item below a
// share's folder (never the share's folder itself), or an item of the
// user's own space outside the folder of the shares of others.
bool IsItemOfASpace(const PathInfo& item) {
    if (item.spaceType != SPACE_OTHERS_SHARE) return IsPlaceInASpace(item);
    const std::string prefix = kOthersSharePrefix;
    if (item.serverPath.rfind(prefix, 0) != 0) return false;
    const std::string below = item.serverPath.substr(prefix.size());
    return WithoutTrailingSeparator(below).find('/') != std::string::npos;
}

// Whether both paths lead (through links) to the same folder.
bool IsSameDirectory(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string WithTrailingSlash(const std::string& path) {
    if (!path.empty() && path.back() == '/') return path;
    return path + "/";
}

// `path` with its leading `from` replaced by `to` when it begins with it
// (both are folder prefixes ending with "/"); else `path` unchanged. Only
// the leading folder is replaced, never a later occurrence of the same text.
std::string ReplaceLeadingFolder(const std::string& path, const std::string& from, const std::string& to) {
    if (path.size() < from.size() || ComparePaths(path.substr(0, from.size()), from) != 0) return path;
    return to + path.substr(from.size());
}

// The name of an item beside `localPath` whose name differs from its name
// only in case and that is older: written earlier, or at the same time and
// first in the order of names (the check's walk takes them in that order);
// empty when there is none.
std::string OlderCaseTwinBeside(const std::string& localPath) {
    const std::size_t slash = localPath.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string folder = slash == 0 ? std::string("/") : localPath.substr(0, slash);
    const std::string name = localPath.substr(slash + 1);
    const std::string folded = ToLowerAscii(name);
    struct stat mine {};
    if (::stat(localPath.c_str(), &mine) != 0) return {};
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return {};
    std::string older;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string other = entry->d_name;
        if (other == name || other.size() != name.size() || ToLowerAscii(other) != folded) continue;
        struct stat theirs {};
        if (::stat((folder + "/" + other).c_str(), &theirs) != 0) continue;
        const timespec& a = theirs.st_mtim;
        const timespec& b = mine.st_mtim;
        const bool earlier = a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
        const bool same = a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        if (earlier || (same && other < name)) {
            older = other;
            break;
        }
    }
    ::closedir(dir);
    return older;
}

// The row when its stored spelling is exactly the path's. The state table
// keys paths without regard to case while this file system tells "a.txt"
// from "A.txt": a row spelt otherwise belongs to the other name, which the
// change must not touch.
std::unique_ptr<FileState> ExactRow(FileInfoMap& map, const std::string& serverPath) {
    std::unique_ptr<FileState> row = map.getFileInfo(serverPath);
    if (row && row->path != serverPath) {
        platform::Trace("Local change left alone: " + serverPath + " differs from " + row->path + " only in case\n");
        return nullptr;
    }
    return row;
}

// Whether the file now at `movedTo` can be the known item `row` that went
// away: a move found by name alone (a deletion and an addition of the same
// name) is only a move when the bytes are the same. An unrelated new file of
// that name is a new file, and the old one a deletion, so the old content
// goes to the server's recycle bin instead of becoming a version of the new
// file. The bytes are those the row records as synced, or those of an edit
// noticed at the old name that may not have gone up yet (`noticedEdit`): the
// row never takes an edit before the server has it. Folders and items
// without a known digest are taken as moved.
bool SameFileMoved(const FileState& row, const std::string& noticedEdit, const std::string& movedTo) {
    if (row.isDir != 0) return true;
    std::int64_t mtime = -1;
    std::int64_t size = -1;
    if (!GetFileSizeAndMTime(movedTo, mtime, size)) return true;  // gone again: the move decides
    const bool sameSize = static_cast<std::uint64_t>(size) == row.size;
    if (sameSize && row.sha256.empty()) return true;
    if (!sameSize && noticedEdit.empty()) return false;
    // The row's form of the digest: the sampled one of a large file never
    // equals it.
    const std::string digest = Sha256OfWholeFile(movedTo);
    if (digest.empty()) return false;
    return (sameSize && digest == row.sha256) || digest == noticedEdit;
}

// Whether the deletion here of the row's item is sent to the server. A row
// waiting for its download (still to fetch, or failed) holds the server
// version of another device, which never came down here: the user did not
// delete that version, so the server keeps it. A waiting download brings
// it down by itself; a failed download's row is forgotten, and the next
// check brings the item down as new.
bool DeletionReachesServer(FileInfoMap& map, const FileState& row) {
    if (row.is(SyncState::RemoteNew)) return false;
    if (row.is(SyncState::DownloadFailed)) {
        map.deleteFileInfo(row.path);
        return false;
    }
    return true;
}

}  // namespace

LocalChangeOperations::LocalChangeOperations(SyncArg& context, FileInfoMap& fileInfoMap, SyncDenyList& denyList,
                                             TaskQueue& operationQueue, CoreHooks hooks)
    : context_(context),
      fileInfoMap_(fileInfoMap),
      denyList_(denyList),
      operationQueue_(operationQueue),
      hooks_(std::move(hooks)) {}

bool LocalChangeOperations::classifyLocal(const std::string& localPath, PathInfo& out) const {
    PathClassifier classifier(context_);
    return classifier.classify(localPath, out) && !out.serverPath.empty();
}

bool LocalChangeOperations::belowCaseTwin(const std::string& serverPath) const {
    for (std::size_t cut = serverPath.find('/', 1); cut != std::string::npos; cut = serverPath.find('/', cut + 1)) {
        const std::string folder = serverPath.substr(0, cut);
        const std::unique_ptr<FileState> row = fileInfoMap_.getFileInfo(folder);
        if (!row || row->path == folder) continue;
        // Without the other spelling here, the folder was renamed by case.
        // The other spelling may be a file: a folder beside a synced file
        // whose name differs only in case is as much a second name, and
        // the server can no more hold it (a left-alone file twin replaced
        // by a folder stays here alone too).
        PathInfo other;
        if (PathClassifier(context_).classifyServerPath(row->path, other) && FileExists(other.localPath)) {
            // The server holds a folder at this very spelling too (made
            // there beside the other one, its files fetched into it here):
            // no second name of this client's own, so what is made in it
            // goes up there.
            if (serverHoldsFolder(folder)) continue;
            platform::Trace("Local change left alone: " + serverPath + " is below " + folder + ", which differs from " +
                            row->path + " only in case\n");
            return true;
        }
    }
    return false;
}

bool LocalChangeOperations::serverHoldsFolder(const std::string& serverPath) const {
    std::shared_ptr<CNetProxy> proxy = hooks_.fileProxy ? hooks_.fileProxy() : nullptr;
    PathInfo info;
    if (!proxy || !PathClassifier(context_).classifyServerPath(serverPath, info)) return false;
    FileNode node;
    if (proxy->getFileProperties(info.remotePath, info.ownerId, &node) != 0 || !node.folder) return false;
    // The answer's own spelling of the name: a server that folds case
    // answers for the other spelling too.
    const std::string listed = ToServerPath(ReplaceAll(node.diskPath, "\\/", "/"));
    return !listed.empty() && TextAfterLast(listed, "/") == TextAfterLast(ToServerPath(info.remotePath), "/");
}

bool LocalChangeOperations::landsBesideCaseTwin(const FileState& row, const std::string& movedTo) const {
    PathInfo target;
    if (!classifyLocal(movedTo, target)) return false;
    const std::unique_ptr<FileState> there = fileInfoMap_.getFileInfo(target.serverPath);
    // The row itself under another spelling is a rename by case, no twin.
    return there && there->path != target.serverPath && ComparePaths(there->path, row.path) != 0;
}

void LocalChangeOperations::onLocalFolderCreated(const std::string& path) {
    const std::string root = hooks_.rootPath();
    if (!root.empty() && path == WithoutTrailingSeparator(root) + kOthersShareName) return;
    hooks_.noteLocalChange();
    PathInfo info;
    if (!classifyLocal(path, info)) {
        KeptLocalItems::instance().tell(context_, path);
        return;
    }
    if (denyList_.isDenied(info.serverPath)) return;
    if (std::unique_ptr<FileState> row = fileInfoMap_.getFileInfo(info.serverPath)) {
        // The file the row knows was deleted and a folder made at its name.
        // Its queued download, if any, meets the folder and does the same.
        if (row->isDir == 0 && row->path == info.serverPath && IsDirectory(path)) {
            BusyGuard busy(context_.busyFlag(), SyncArg::kBusyLimitMs);
            CSyncHandler::folderInPlaceOfFile(context_, *row, info);
        }
        return;
    }
    if (!info.writable || belowCaseTwin(info.serverPath)) return;
    context_.addTask(TASK_MAKEDIR, info, PathInfo::none());
    FileState folder = RowTransition::newLocalFolder(info.serverPath, info.spaceType, GetFileMTime(path));
    fileInfoMap_.addFileInfo(folder);
}

void LocalChangeOperations::onLocalFileCreated(const std::string& path) {
    PathInfo info;
    if (!classifyLocal(path, info)) {
        KeptLocalItems::instance().tell(context_, path);
        return;
    }
    // The shortcut the client keeps for a linked folder ("/.name.lnk").
    if (fileInfoMap_.isLinkShortcutName(info.serverPath)) return;
    hooks_.noteLocalChange();
    if (denyList_.isDenied(info.serverPath)) return;
    // A row exists: the file is known (for example the client downloaded
    // it itself, and then nothing is sent), or an editor wrote it anew after
    // renaming the old one away (then it is a change of the known file), or
    // it is a second name that differs only in case (left alone).
    if (fileInfoMap_.getFileInfo(info.serverPath)) {
        onLocalFileModified(path);
        return;
    }
    if (belowCaseTwin(info.serverPath)) return;
    if (const std::string older = OlderCaseTwinBeside(path); !older.empty()) {
        // Of names that differ only in case, the oldest takes the name, as
        // in the check's walk: the older one has no row yet (its own report
        // is still to come, or a folder's removal here kept it and took its
        // row), and this one is the second name, left alone. The older one
        // goes up by its report or by the next walk.
        platform::Trace("Local item left alone: " + info.serverPath + " differs only in case from the older " + older +
                        " beside it\n");
        return;
    }
    BusyGuard busy(context_.busyFlag(), SyncArg::kBusyLimitMs);
    CSyncHandler::newLocalFileAs(context_, path, info, false);
}

void LocalChangeOperations::onLocalFileModified(const std::string& path) {
    hooks_.noteLocalChange();
    PathInfo info;
    if (!classifyLocal(path, info)) return;
    if (denyList_.isDenied(info.serverPath)) return;
    std::unique_ptr<FileState> any = fileInfoMap_.getFileInfo(info.serverPath);
    if (!any) {
        onLocalFileCreated(path);
        return;
    }
    std::unique_ptr<FileState> row = ExactRow(fileInfoMap_, info.serverPath);
    if (!row || row->isDir != 0) return;
    // Times are whole seconds: an equal time shows the file unchanged only
    // when the row was written after that second had passed (a download and
    // an edit in the same second have equal times but different bytes).
    std::int64_t mtime = -1;
    std::int64_t size = -1;
    if (!GetFileSizeAndMTime(path, mtime, size)) return;
    // The row's time is compared in its stored form (its local-time text
    // reads the repeated daylight-saving hour back as one instant); the
    // write time is an epoch value and meets the file's own time.
    if (StoredTimeOf(mtime) == row->mtime && static_cast<std::uint64_t>(size) == row->size && row->stime > mtime) {
        return;
    }
    // While a download of the item is still to come (to fetch, running or
    // failed), the row keeps the digest of the content last synced: the
    // download compares the local file with it, so that an edit is kept
    // under a conflict name instead of being taken for the synced content.
    if (row->awaitsDownload()) return;
    const std::string digest = Sha256OfWholeFile(path);
    if (digest.empty()) return;
    if (digest == row->sha256) {
        noteEdit(info.serverPath, std::string());
        return;
    }
    // The row keeps the digest, size and time of the content the server
    // holds at its version: they are the proof of that content (a copy
    // source, a download's "no conflict when the disk holds it", a remote
    // deletion's "the local file is the synced one"). The transfer that
    // sends the edit sets them; until then only the digest of the edit is
    // noted, for a move of the edited file.
    noteEdit(info.serverPath, digest);
    if (row->is(SyncState::InSync) && info.writable) context_.addTask(TASK_UPDATE, info, PathInfo::none());
}

namespace {
// Above this many noted edits the oldest knowledge is dropped at once: a
// move found by name then falls back to the row's own bytes.
constexpr std::size_t kNoticedEditsLimit = 4096;
}  // namespace

std::string LocalChangeOperations::noticedEdit(const std::string& serverPath) {
    std::lock_guard<std::mutex> guard(editsLock_);
    const auto it = noticedEdits_.find(serverPath);
    return it == noticedEdits_.end() ? std::string() : it->second;
}

void LocalChangeOperations::noteEdit(const std::string& serverPath, const std::string& digest) {
    std::lock_guard<std::mutex> guard(editsLock_);
    if (digest.empty()) {
        noticedEdits_.erase(serverPath);
        return;
    }
    if (noticedEdits_.size() >= kNoticedEditsLimit) noticedEdits_.clear();
    noticedEdits_[serverPath] = digest;
}

void LocalChangeOperations::followMove(const std::string& oldServerPath, const std::string& newServerPath) {
    std::lock_guard<std::mutex> guard(editsLock_);
    const auto it = noticedEdits_.find(oldServerPath);
    if (it == noticedEdits_.end()) return;
    std::string digest = std::move(it->second);
    noticedEdits_.erase(it);
    noticedEdits_[newServerPath] = std::move(digest);
}

void LocalChangeOperations::onLocalDeleted(const std::string& path, std::int64_t time) {
    hooks_.noteLocalChange();
    PathInfo info;
    if (!classifyLocal(path, info)) return;
    if (denyList_.isDenied(info.serverPath)) return;
    std::unique_ptr<FileState> row = ExactRow(fileInfoMap_, info.serverPath);
    if (!row) return;
    if (time < row->stime) return;  // the row is newer than the deletion
    if (!DeletionReachesServer(fileInfoMap_, *row)) return;
    const std::string root = hooks_.rootPath();
    const std::string signature = row->feature.empty() ? std::string() : GetDataFolderPath(root, row->feature);
    const std::string version = row->svrVer;
    const Task* task = context_.addTask(TASK_REMOVE, info, PathInfo::none(), [&](Task& made) {
        if (!signature.empty()) made.setSignaturePath(signature);
        made.setVersion(version);
    });
    if (task == nullptr) return;
    RowTransition::enter(*row, SyncState::Pending, "deleted locally: pending server delete");
    fileInfoMap_.updateFileInfo(*row);
}

void LocalChangeOperations::onLocalRenamed(const std::string& oldPath, const std::string& newPath) {
    hooks_.noteLocalChange();
    PathInfo from;
    PathInfo to;
    if (!classifyLocal(oldPath, from) || !classifyLocal(newPath, to)) return;
    if (from.spaceType == SPACE_LINK_ROOT) {
        // A linked folder itself was renamed: the link follows the new name.
        to.localPath = from.localPath;
        to.spaceType = SPACE_LINK_ROOT;
    }
    // Nothing to tell the server when the server path stays byte for byte
    // the same. A change of letter case alone is a real rename here and is
    // sent like any other.
    if (from.serverPath == to.serverPath) return;
    if (denyList_.isDenied(from.serverPath)) return;
    if (!fileInfoMap_.getFileInfo(from.serverPath)) {
        // Nothing known was renamed: an item the client never saw (a
        // temporary file an editor renames over the file it saves, or an
        // item moved in from elsewhere) now stands at the new name.
        if (to.isFolder) {
            onLocalFolderCreated(newPath);
        } else {
            onLocalFileModified(newPath);
        }
        return;
    }
    std::unique_ptr<FileState> row = ExactRow(fileInfoMap_, from.serverPath);
    if (!row) return;
    if (from.ownerId != to.ownerId && IsItemOfASpace(from) && IsItemOfASpace(to)) {
        // Into or out of a folder another user shares: the server moves
        // nothing between two spaces. The item goes up at its new place as a
        // new one (a server copy where the old one holds its bytes), and the
        // old one then goes as a deletion here does: only while the server
        // holds the version this client had. An item of a read-only share
        // is not deleted there; the next check brings it back.
        if (to.isFolder) {
            onLocalFolderCreated(newPath);
        } else {
            onLocalFileCreated(newPath);
        }
        if (from.writable) deleteIfGone(oldPath);
        return;
    }
    // A new name beside another known item whose name differs from it only
    // in case: the server and the state table cannot hold both. The item
    // stays here alone at its new name (its creation leaves it alone) and
    // leaves the server at its old one, as in a batch move.
    if (landsBesideCaseTwin(*row, newPath)) {
        deleteIfGone(oldPath);
        if (IsDirectory(newPath)) {
            onLocalFolderCreated(newPath);
        } else {
            onLocalFileCreated(newPath);
        }
        return;
    }
    if (ComparePaths(from.serverPath, to.serverPath) != 0 && !to.isFolder && fileInfoMap_.getFileInfo(to.serverPath)) {
        // Renamed over a file the client knows: the old name is gone and
        // the known file has new content. A move would meet the existing
        // server item and two rows would claim one path.
        onLocalDeleted(oldPath, static_cast<std::int64_t>(std::time(nullptr)));
        onLocalFileModified(newPath);
        return;
    }

    // The rows stand at their new paths before the server move is queued,
    // and both happen under the places lock: the operation service may run
    // the move at once, and may be running work on a row below it (a rename
    // or a deletion queued a moment before). It finds each row where this
    // move put it (following the queued move), and never writes one back at
    // the path it left, where the row would be lost and the row at the new
    // path would stay pending (a move the next check sends again).
    const auto places = fileInfoMap_.holdRowPlaces();
    row = ExactRow(fileInfoMap_, from.serverPath);
    if (!row) return;
    const std::string version = MovedVersionOf(*row);
    row->newPath = to.serverPath;
    // The row keeps the size and time of the content the server has (the
    // move carries that content): an edit made before the move shows as one
    // when the move is done, and to the next check's walk.
    RowTransition::enter(*row, SyncState::Pending, "moved locally: pending server move");
    fileInfoMap_.updateFileInfo(*row);
    // The rows below change only their paths, in one statement: the rest of
    // each is as the other threads left it.
    fileInfoMap_.renameFolder(from.serverPath, to.serverPath);

    auto task = std::make_unique<Task>(TASK_MOVE, from, to);
    task->setVersion(version);
    operationQueue_.push(std::move(task));
    followMove(from.serverPath, to.serverPath);
}

// A move that turned out to be another file: the old path's item is
// deleted on the server only when nothing stands there any more (a file that
// is there again is sent by its own change).
void LocalChangeOperations::deleteIfGone(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return;
    onLocalDeleted(path, static_cast<std::int64_t>(std::time(nullptr)));
}

void LocalChangeOperations::onLocalMoved(const std::string& oldPath, const std::string& newPath) {
    PathInfo from;
    if (classifyLocal(oldPath, from)) {
        const std::unique_ptr<FileState> row = ExactRow(fileInfoMap_, from.serverPath);
        if (row && !SameFileMoved(*row, noticedEdit(from.serverPath), newPath)) {
            deleteIfGone(oldPath);
            onLocalFileCreated(newPath);
            return;
        }
    }
    onLocalRenamed(oldPath, newPath);
}

void LocalChangeOperations::classifyBatch(const std::vector<std::string>& paths, std::vector<PathInfo>& classified,
                                          std::vector<std::string>& serverPaths) {
    for (const std::string& path : paths) {
        PathInfo info;
        if (!classifyLocal(path, info)) continue;
        if (fileInfoMap_.isLinkPath(info.serverPath)) {
            info.spaceType = SPACE_LINK_ROOT;
        } else {
            serverPaths.push_back(info.serverPath);
        }
        classified.push_back(info);
    }
}

void LocalChangeOperations::onLocalBatchDeleted(const std::vector<std::string>& paths, const std::string& folder) {
    if (paths.empty()) return;
    hooks_.noteLocalChange();
    PathInfo parent;
    if (!classifyLocal(WithoutTrailingSeparator(folder), parent)) return;
    if (denyList_.isDenied(parent.serverPath) || !parent.writable) return;
    std::vector<PathInfo> classified;
    std::vector<std::string> serverPaths;
    classifyBatch(paths, classified, serverPaths);
    // Each item as a single deletion would take it: an item whose server
    // version never came down here stays on the server, and an item without
    // a row (the engine's own deletion of a file the server removed, seen
    // after its row went) sends nothing: its removal would carry no version
    // and take whatever the server holds at that path when it runs.
    std::vector<PathInfo> sent;
    std::vector<std::string> pending;
    std::vector<std::string> versions;
    for (const PathInfo& info : classified) {
        const std::unique_ptr<FileState> row = fileInfoMap_.getFileInfo(info.serverPath);
        if (!row || !DeletionReachesServer(fileInfoMap_, *row)) continue;
        if (info.spaceType != SPACE_LINK_ROOT) pending.push_back(info.serverPath);
        sent.push_back(info);
        // The version each item had when it was deleted: the server loses an
        // item only at that version, never another device's newer one.
        versions.push_back(row->svrVer);
    }
    if (!pending.empty() && !fileInfoMap_.setSyncStateForPaths(pending, SyncState::Pending)) return;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::string& version = versions[i];
        context_.addTask(TASK_REMOVE, sent[i], PathInfo::none(), [&](Task& made) { made.setVersion(version); });
    }
}

void LocalChangeOperations::onLocalBatchMoved(const std::vector<std::string>& oldPaths, const std::string& fromFolder,
                                              const std::string& toFolder) {
    if (oldPaths.empty()) return;
    PathInfo from;
    PathInfo to;
    if (!classifyLocal(WithoutTrailingSeparator(fromFolder), from) ||
        !classifyLocal(WithoutTrailingSeparator(toFolder), to)) {
        return;
    }
    std::vector<std::string> batch = dropItemsTheServerLacks(oldPaths, from);
    hooks_.noteLocalChange();
    const std::string fromText = WithTrailingSlash(fromFolder);
    const std::string toText = WithTrailingSlash(toFolder);
    // Items whose new file is not the known one are a deletion and a new file.
    // So is an item that lands beside another known item whose name differs
    // from its new name only in case: the server and the state table cannot
    // hold both, so the new name stays here alone (the creation leaves it
    // alone) and the item leaves the server as a single move there would.
    // An item that was a second name left alone here (the state table knows
    // only its namesake's spelling) was never sent, so it has no part in the
    // server's move: where its namesake moves along, the namesake takes the
    // name at the new place and it stays a second name beside it; else it
    // is a new item there. A namesake that has left its own place too (moved
    // or deleted in the same moment, its notice forwarded in another pass)
    // may be on its way to stand beside it again: the item stays here alone
    // until then, and the check's walk sends it if it stands alone.
    const auto movesAlong = [&](const std::string& serverPath) {
        return std::any_of(oldPaths.begin(), oldPaths.end(), [&](const std::string& path) {
            PathInfo other;
            return classifyLocal(path, other) && other.serverPath == serverPath;
        });
    };
    const auto leftBehind = [&](const std::string& namesakePath) {
        PathInfo namesake;
        return PathClassifier(context_).classifyServerPath(namesakePath, namesake) && FileExists(namesake.localPath) &&
               !FileExists(toText + TextAfterLast(namesakePath, "/"));
    };
    for (auto it = batch.begin(); it != batch.end();) {
        PathInfo item;
        const std::string moved = ReplaceLeadingFolder(*it, fromText, toText);
        const bool classified = classifyLocal(*it, item);
        const std::unique_ptr<FileState> row = classified ? ExactRow(fileInfoMap_, item.serverPath) : nullptr;
        const std::unique_ptr<FileState> namesake =
            classified && !row && moved != *it ? fileInfoMap_.getFileInfo(item.serverPath) : nullptr;
        if (namesake) {
            if (!movesAlong(namesake->path) && leftBehind(namesake->path)) {
                if (IsDirectory(moved)) {
                    onLocalFolderCreated(moved);
                } else {
                    onLocalFileCreated(moved);
                }
            }
            it = batch.erase(it);
        } else if (row && moved != *it && landsBesideCaseTwin(*row, moved)) {
            deleteIfGone(*it);
            if (IsDirectory(moved)) {
                onLocalFolderCreated(moved);
            } else {
                onLocalFileCreated(moved);
            }
            it = batch.erase(it);
        } else if (row && moved != *it && !SameFileMoved(*row, noticedEdit(item.serverPath), moved)) {
            deleteIfGone(*it);
            onLocalFileCreated(moved);
            it = batch.erase(it);
        } else {
            ++it;
        }
    }
    if (batch.empty()) return;
    if (denyList_.isDenied(from.serverPath) || denyList_.isDenied(to.serverPath)) return;

    if (!to.writable) return;
    const bool acrossSpaces = from.ownerId != to.ownerId && IsPlaceInASpace(from) && IsPlaceInASpace(to);
    if (!from.writable || acrossSpaces) {
        // Items moved out of a read-only share into a writable place reach
        // the server as new files. Between two spaces (into or out of a
        // folder another user shares) the server moves nothing: the items go
        // up at their new place, and the old ones then go as deletions here
        // do, each only while the server holds the version this client had.
        for (const std::string& path : batch) {
            const std::string moved = ReplaceLeadingFolder(path, fromText, toText);
            if (moved == path) continue;
            if (IsDirectory(moved)) {
                onLocalFolderCreated(moved);
            } else if (FileExists(moved)) {
                onLocalFileCreated(moved);
            }
            if (from.writable) deleteIfGone(path);
        }
        return;
    }

    std::vector<PathInfo> classified;
    std::vector<std::string> serverPaths;
    classifyBatch(batch, classified, serverPaths);
    std::vector<std::string> remotePaths;
    for (const PathInfo& info : classified) {
        if (info.spaceType != SPACE_LINK_ROOT) remotePaths.push_back(info.remotePath);
    }
    std::vector<std::string> versions;
    if (!fileInfoMap_.getVersions(serverPaths, versions)) return;
    for (std::size_t i = 0; i < versions.size() && i < serverPaths.size(); ++i) {
        if (versions[i].empty()) continue;
        if (std::unique_ptr<FileState> row = fileInfoMap_.getFileInfo(serverPaths[i]))
            versions[i] = MovedVersionOf(*row);
    }
    // The rows stay pending at their old paths until the move has run: a
    // row "in sync" whose local file is gone would be taken as a local
    // deletion by a check that runs before the move.
    if (!serverPaths.empty() && !fileInfoMap_.setSyncStateForPaths(serverPaths, SyncState::Pending)) return;

    auto task = std::make_unique<BatchTask>(TASK_MOV_BATCH);
    task->setServerPaths(serverPaths);
    task->setRemotePaths(remotePaths);
    task->setVersions(versions);
    task->setFromServerPath(from.serverPath);
    task->setFromOwnerId(from.ownerId);
    task->setToServerPath(to.serverPath);
    task->setToRemotePath(to.remotePath);
    task->setToOwnerId(to.ownerId);
    operationQueue_.push(std::move(task));
    for (const PathInfo& info : classified) {
        followMove(info.serverPath, WithTrailingSlash(to.serverPath) + TextAfterLast(info.serverPath, "/"));
    }

    repairMovedLinks(classified, toText);
}

std::vector<std::string> LocalChangeOperations::dropItemsTheServerLacks(const std::vector<std::string>& paths,
                                                                        const PathInfo& from) {
    std::shared_ptr<CNetProxy> proxy = hooks_.fileProxy();
    FileNodeList listing;
    if (!proxy || proxy->listAllDir(from.serverPath, listing, "-1") != 0 || listing.empty()) return paths;
    std::vector<std::string> kept;
    for (const std::string& path : paths) {
        PathInfo info;
        const bool known = classifyLocal(path, info) && [&] {
            // The listed path with "\/" read as "/", as the check reads it.
            for (const FileNode& node : listing) {
                if (ComparePaths(ToServerPath(ReplaceAll(node.diskPath, "\\/", "/")), info.serverPath) == 0)
                    return true;
            }
            return false;
        }();
        if (known) {
            kept.push_back(path);
        } else {
            // The server does not hold the item where the client thinks it
            // is: the next check lists the whole tree to learn where it is.
            CMyFilesHandler::requestFullListing();
        }
    }
    return kept;
}

void LocalChangeOperations::repairMovedLinks(const std::vector<PathInfo>& moved, const std::string& toFolder) {
    const std::string root = hooks_.rootPath();
    for (const PathInfo& item : moved) {
        if (item.serverPath.empty() || item.serverPath.rfind(kOthersSharePrefix, 0) == 0) continue;
        if (!fileInfoMap_.isLinkPath(item.serverPath)) continue;
        LinkInfo link;
        if (!fileInfoMap_.findLink(item.serverPath, false, link)) continue;
        const std::string name = TextAfterLast(item.serverPath, "/");
        const std::string place = toFolder + name;
        // A moved symbolic link keeps its target; the link is made again
        // only when what stands at the new place does not show the linked
        // folder.
        if (IsDirectory(place) && IsSameDirectory(place, link.locPath)) continue;
        RemoveFolderLink(place);
        std::string subfolder = LocalToServerPath(root, WithoutTrailingSeparator(toFolder));
        if (subfolder == "/") subfolder.clear();
        CreateFolderJunction(root, link.locPath, name, subfolder);
    }
}

void LocalChangeOperations::onLocalChangesLost(const std::string& folder) {
    platform::Trace("Local changes lost below " + folder + ": the next check compares the whole tree");
    compareWholeTreeNext();
    hooks_.postNotice(kNoticeLocalChangesLost, folder);
}

void LocalChangeOperations::onForwardingStarted() {
    platform::Trace("Forwarding local changes: the next check compares the whole tree for changes made unseen");
    compareWholeTreeNext();
}

void LocalChangeOperations::compareWholeTreeNext() {
    hooks_.noteLocalChange();
    CMyFilesHandler::requestFullListing();
}
