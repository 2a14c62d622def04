#include "sync/OperationService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/PathWithin.h"
#include "net/CFileActionProxy.h"
#include "net/PartialDownload.h"
#include "net/FileNode.h"
#include "net/ResultCodes.h"
#include "net/TransferInfo.h"
#include "platform/LocalFileReplace.h"
#include "platform/Trace.h"
#include "store/FileState.h"
#include "store/Fingerprint.h"
#include "store/HelperFiles.h"
#include "store/HelperPaths.h"
#include "store/HelperText.h"
#include "store/HelperTime.h"
#include "sync/BatchTask.h"
#include "sync/BusyGuard.h"
#include "sync/CSyncHandler.h"
#include "sync/CSyncClient.h"
#include "sync/CSyncClientImpl.h"
#include "sync/FileInfoMap.h"
#include "sync/FoldedKeyIndex.h"
#include "sync/LocalConflict.h"
#include "sync/OpLogWriter.h"
#include "sync/PathClassifier.h"
#include "sync/RefusedUploads.h"
#include "sync/RowTransition.h"
#include "sync/SyncArg.h"
#include "sync/Task.h"
#include "sync/TaskQueue.h"

namespace {

// Whether the local file still holds what its row knows as synced, so a
// remote delete may remove it. A folder made here in the file's place holds
// nothing of the file: it is new local work.
bool LocalFileIsSynced(const FileState* row, const std::string& localPath) {
    if (!FileExists(localPath)) return true;
    if (row == nullptr || IsDirectory(localPath)) return false;
    if (!row->sha256.empty()) return !HasUnsyncedChange(row, localPath);
    std::int64_t mtime = -1;
    std::int64_t size = -1;
    return GetFileSizeAndMTime(localPath, mtime, size) && StoredTimeOf(mtime) == row->mtime &&
           static_cast<std::uint64_t>(size) == row->size;
}

// The rows of a folder's subtree that vouch for a local item as the
// server's content, by the item's local path (no trailing slash): rows of
// folders, and rows of files that record content once in sync here (see
// VouchesForSyncedContent).
using SeenRows = std::map<std::string, FileState>;

// Whether a file's row records content that was in sync with the server
// here, so that a file still holding it is no change made here: a row in
// sync or waiting for this delete at a server version; a row waiting for
// the server's newer version of content it had (its digest and stamps are of
// that older version); a row in sync whose server version went (its download
// was refused for good: the digest of the last synced content stays).
bool VouchesForSyncedContent(const FileState& row) {
    if (row.is(SyncState::InSync) || row.is(SyncState::Pending)) {
        return !row.svrVer.empty() || (row.is(SyncState::InSync) && !row.sha256.empty());
    }
    return row.awaitsNewerVersionOfSynced();
}

// Removes below `folder` each file that still holds the content of its
// seen row and each folder with a seen row once it is empty. Anything else
// stays and sets `kept`: a file or folder made or moved in, or a file
// edited, since the check that queued the delete (no row vouches for it),
// a link, and what the engine never sends (dot files). A partial download
// is the engine's own and goes. False when a removal failed.
bool RemoveSeenBelow(const std::string& folder, const SeenRows& seen, int depth, bool& kept) {
    constexpr int kMaxDepth = 128;
    if (depth > kMaxDepth) {
        kept = true;
        return true;
    }
    std::error_code error;
    std::vector<std::filesystem::directory_entry> entries;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    if (error) {
        if (error == std::errc::no_such_file_or_directory) return true;
        kept = true;
        return false;
    }
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::string path = folder + "/" + name;
        std::error_code kindError;
        const std::filesystem::file_status status = entry.symlink_status(kindError);
        if (kindError) continue;  // gone meanwhile
        const auto row = seen.find(path);
        const bool seenFolder = row != seen.end() && row->second.isDir != 0;
        const bool seenFile = row != seen.end() && row->second.isDir == 0;
        if (std::filesystem::is_directory(status)) {
            if (!RemoveSeenBelow(path, seen, depth + 1, kept)) return false;
            if (!seenFolder) {
                kept = true;
            } else if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
                if (errno != ENOTEMPTY && errno != EEXIST) return false;
                kept = true;
            }
        } else if (std::filesystem::is_regular_file(status) &&
                   (IsPartialDownloadPath(name) || (seenFile && LocalFileIsSynced(&row->second, path)))) {
            if (!DeleteFileForce(path)) return false;
        } else {
            kept = true;
        }
    }
    return true;
}

// Where an item of the sync root stands here when its own path stands
// nowhere: renamed by case here (the item itself or a folder above it) by a
// rename no check has followed yet (it waits for a removal queued below it,
// or the server no longer lists the item it would move). Each part of the
// path that stands nowhere at its own spelling is taken at the one other
// spelling of its name in its folder. Empty when the path stands here as it
// is, lies outside the root, or a part of it stands nowhere here or in two
// other spellings.
std::string RespelledByCaseHere(const std::string& root, const std::string& localPath) {
    const std::string base = platform::WithoutTrailingSlashes(root);
    const std::string path = platform::WithoutTrailingSlashes(localPath);
    if (base.empty() || path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 ||
        path[base.size()] != '/') {
        return {};
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return {};
    std::string found = base;
    bool respelled = false;
    for (std::size_t start = base.size() + 1; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        if (::lstat((found + "/" + name).c_str(), &st) == 0) {
            found += "/" + name;
            continue;
        }
        std::string other;
        std::error_code error;
        for (std::filesystem::directory_iterator it(found, error), last; !error && it != last; it.increment(error)) {
            const std::string entry = it->path().filename().string();
            if (entry == name || !FoldedKeyIndex::foldedEqual(entry, name)) continue;
            if (!other.empty()) return {};  // two other spellings: no single item
            other = entry;
        }
        if (error || other.empty()) return {};
        found += "/" + other;
        respelled = true;
    }
    return respelled ? found : std::string();
}

// The server path a batch move gives one of its items: the target folder
// and the item's name.
std::string batchTargetOf(const BatchTask& batch, const std::string& serverPath) {
    std::string folder = batch.toServerPath();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder + serverPath.substr(serverPath.rfind('/') + 1);
}

std::string FolderPrefix(const std::string& path) { return !path.empty() && path.back() == '/' ? path : path + '/'; }

// Whether a row's item was ever here: not one the server listed that has
// not come down yet (a deletion here cannot have meant it).
bool HadHere(const FileState& row) { return !row.awaitsDownload(); }

// The items of a batch that one request moves, in step.
struct BatchItems {
    std::vector<std::string> serverPaths;
    std::vector<std::string> remotePaths;
    std::vector<std::string> versions;
    // Where they are now (those the classifier names), and where they were.
    std::vector<PathInfo> destinations;
    std::vector<PathInfo> sources;
};

}  // namespace

OperationService::OperationService(SyncArg* arg, const std::string& token) : QueueService(arg, token, 50, 1000) {}

OperationService::~OperationService() {
    if (TaskQueue* failed = arg().failedQueue()) failed->clear();
}

void OperationService::stop() {
    for (int i = 0; i < 2; ++i) {
        TaskQueue* tasks = queue();
        if (tasks == nullptr || tasks->empty()) break;
        pause(1000);
    }
    QueueService::stop();
}

void OperationService::onProgress(TransferInfo* info) {
    if (info != nullptr) forwardStatus(*info, true);
}

void OperationService::setClock(Clock clock) { clock_ = std::move(clock); }

std::int64_t OperationService::now() const { return clock_ ? clock_() : Now(); }

TaskQueue* OperationService::queue() const { return arg().operationQueue(); }

bool OperationService::countsAsWork(const Task& task) const { return task.type() != TASK_MARKER; }

void OperationService::markRunning(Task& task) {
    if (task.type() == TASK_MARKER) return;
    markFileState(task, TaskMark::Running);
    if (task.retryCount() == 0) task.setTimeStamp(now());
}

void OperationService::failTask(Task& task) {
    // A batch move given up before it was sent: its rows follow the local
    // items as new ones.
    auto* batch = dynamic_cast<BatchTask*>(&task);
    FileInfoMap* map = stateMap();
    if (task.type() == TASK_MOV_BATCH && batch != nullptr && map != nullptr && !batch->serverPaths().empty()) {
        PathInfo target;
        PathClassifier(arg()).classify(batch->toServerPath(), target);
        map->updateRecords(batch->serverPaths(), batch->fromServerPath(), batch->toServerPath(), SyncState::LocalNew,
                           target.spaceType);
    }
    markFileState(task, TaskMark::Failed);
    // A folder or move the server never got must not look in sync.
    if (task.type() == TASK_MAKEDIR) markSubtreeNew(task.source().serverPath);
    if (task.type() == TASK_MOVE) markSubtreeNew(task.destination().serverPath);
    // The rows tell the end before the task leaves its queue (see
    // QueueService::moveToFailed).
    moveToFailed(task, true);
}

void OperationService::execute(Task& task) {
    switch (task.type()) {
    case TASK_MAKEDIR: makeDir(task); break;
    case TASK_MOVE: move(task); break;
    case TASK_REMOVE: removeRemote(task); break;
    case TASK_DELETE_LOCAL_DIR: deleteLocalDir(task); break;
    case TASK_DELETE_LOCAL_FILE: deleteLocalFile(task); break;
    case TASK_DOWNLOAD_DIR: makeLocalDir(task); break;
    case TASK_COPY_LOCAL: copyLocal(task); break;
    case TASK_COPY_REMOTE: copyRemote(task); break;
    case TASK_DEL_BATCH: deleteBatch(task); break;
    case TASK_MOV_BATCH: moveBatch(task); break;
    case TASK_LOCAL_MOVE: moveLocal(task); break;
    case TASK_MARKER: finishTask(task, false); break;
    default: break;  // no handler: the task stays where it is
    }
}

namespace {

// Whether the moved file's row holds the content of an older version than
// the one the server moved: a listing took in the server's newer version
// (the row names it, while its digest and signature are still those of the
// version synced here) before it came down. Rows that do not record the
// version of their content fall back to: a signature of the content once
// synchronised is kept, and the file still holds that content (its digest).
bool LacksServerContent(const FileState& row, const std::string& moved, const std::string& localPath) {
    if (row.isDir != 0 || row.svrVer.empty() || row.svrVer != moved || row.sha256.empty()) return false;
    if (!row.locVer.empty()) return row.awaitsServerVersion();
    if (row.feature.empty()) return false;
    return Sha256OfWholeFile(localPath) == row.sha256;
}

}  // namespace

bool OperationService::markFileState(Task& task, TaskMark mark) {
    const int type = task.type();
    // Unpacks, local copies, batches, local moves and markers have no row
    // of their own to mark.
    if (type == TASK_DOWNLOAD_UNPACK || type == TASK_COPY_LOCAL || type == TASK_DEL_BATCH || type == TASK_MOV_BATCH ||
        type == TASK_LOCAL_MOVE || type == TASK_MARKER) {
        return true;
    }
    const bool byDestination = type == TASK_MOVE || type == TASK_COPY_REMOTE;
    const PathInfo& item = byDestination ? task.destination() : task.source();
    FileInfoMap* map = stateMap();
    if (map == nullptr) return false;
    // The row is read and written back with no local move in between.
    const auto places = map->holdRowPlaces();
    std::unique_ptr<FileState> row = map->getFileInfo(item.serverPath);
    // A server operation at the item's old path whose row a queued move of
    // a folder above it already carried: the move takes the result along.
    const bool serverSide = type == TASK_MOVE || type == TASK_COPY_REMOTE || type == TASK_MAKEDIR;
    if (!row && serverSide) row = map->getFileInfo(rowPathOf(item.serverPath));
    if (row) {
        // A move or a server-side copy carries the content the server
        // already has: the row keeps the size and time of that content (a
        // copy's were noted when it was decided), so an edit the server has
        // not got yet still shows as one (after the operation, and to the
        // walk of the next check).
        const bool keepsStamps = type == TASK_MOVE || type == TASK_COPY_REMOTE;
        if (mark == TaskMark::Done && type == TASK_MOVE && LacksServerContent(*row, task.version(), item.localPath)) {
            // Moved while the server's newer version was on its way down:
            // the server moved that version, the file here still holds the
            // content before it (or an edit of it). The row waits for that
            // version at the new name (the mover queues its download)
            // instead of vouching for content this client never had; its
            // digest keeps an edit as a conflict copy, and its signature,
            // made of the older content, is no basis of a delta.
            RowTransition::enter(*row, SyncState::RemoteNew, "moved before the server's newer version came down");
            row->svrVer = task.version();
        } else if (mark == TaskMark::Done) {
            if (!keepsStamps) row->mtime = GetFileMTime(item.localPath);
            RowTransition::enter(*row, SyncState::InSync, "server operation done");
            // The signature stays only when it was made of the version the
            // row now names: a delta against another would not fit it.
            const bool signatureFits = row->signatureIsOf(task.version());
            row->locVer = task.version();
            row->svrVer = task.version();
            if (!task.signaturePath().empty()) {
                row->feature = task.signaturePath();
            } else if (!signatureFits) {
                row->feature.clear();
            }
        } else if (mark == TaskMark::Running && type != TASK_COPY_REMOTE) {
            RowTransition::enter(*row, SyncState::OperationRunning, "server operation starts");
        }
        return keepsStamps ? map->updateFileInfo(*row) : map->saveFileInfo(row.get());
    }
    if (mark == TaskMark::Done && type == TASK_MAKEDIR) {
        FileState folder;
        folder.path = item.serverPath;
        folder.isDir = 1;
        folder.size = 0;
        RowTransition::enter(folder, SyncState::InSync, "folder made on the server");
        folder.from = item.spaceType;
        folder.mtime = GetFileMTime(item.localPath);
        map->addFileInfo(folder);
    }
    return false;
}

void OperationService::refuse(Task& task, const std::string& serverPath) {
    if (FileInfoMap* map = stateMap()) {
        if (std::unique_ptr<FileState> row = map->getFileInfo(serverPath)) {
            RowTransition::uploadRefused(*map, *row, "the server refused the operation");
        }
    }
    OpLogWriter::logTaskResult(userName(), task, 2);
    finishTask(task, false);
    notice(serverPath, 2);
}

void OperationService::markSubtreeNew(const std::string& serverPath) {
    FileInfoMap* map = stateMap();
    if (map == nullptr || serverPath.empty()) return;
    std::vector<FileState> rows;
    map->LoadSubtreeStates(serverPath, rows);
    std::vector<std::string> paths;
    for (const FileState& row : rows) paths.push_back(row.path);
    if (!paths.empty()) map->setSyncStateForPaths(paths, SyncState::LocalNew);
}

std::string OperationService::signatureFile(const Task& task) const {
    const std::string& sig = task.signaturePath();
    if (sig.empty()) return {};
    return sig.front() == '/' ? sig : GetDataFolderPath(rootPath(), sig);
}

void OperationService::removeLinkOfDeletedFolder(const std::string& localPath, const std::string& serverPath) {
    if (CSyncClient* client = arg().client()) client->removeLinkOfDeletedFolder(localPath, serverPath, false);
}

void OperationService::makeDir(Task& task) {
    if (FileInfoMap* map = stateMap()) {
        // The row is spelt otherwise than the task: a folder above it was
        // renamed by case after the making was queued, on the server (and
        // followed here) or here with its move sent. Sent at the old
        // spelling, the making would put that folder on the server again
        // beside the renamed one. A move of the folder or of one above it
        // that is still queued goes after the making and carries the folder
        // made at the old spelling along: the making keeps its spelling then.
        const std::unique_ptr<FileState> row = map->getFileInfo(task.source().serverPath);
        PathInfo followed;
        if (row && row->path != task.source().serverPath && !queue()->movedPathOf(task.source().serverPath) &&
            PathClassifier::instance().classifyServerPath(row->path, followed) &&
            followed.spaceType == task.source().spaceType) {
            platform::Trace("Folder " + task.source().serverPath +
                            " made on the server where its row is: " + row->path + "\n");
            followed.isFolder = task.source().isFolder;
            task.setSource(followed);
        }
    }
    const PathInfo source = task.source();
    int result = proxy().makeDir(source.remotePath, source.ownerId);
    if (result > SERVER_FINAL_CODE_FLOOR && IsDirectory(source.localPath)) {
        // Refused: a file may hold the name on the server. The folder is
        // made once that name is free; until then (a read or a removal that
        // failed, the file changed meanwhile) the task is tried again, and
        // its next try reads the server's file again. Refusing the task
        // here would lose the version this client had: a later try would
        // take the file for another device's and keep it as a conflict copy.
        const int cleared = clearFileForFolder(source, task.version());
        if (cleared != 0 && cleared != SERVER_NOT_FOUND) {
            requeue(task, true);
            return;
        }
        // Nothing at the name: the refusal was about something else, and
        // stands.
        if (cleared == 0) result = proxy().makeDir(source.remotePath, source.ownerId);
    }
    if (result == 0 || result == SERVER_FOLDER_EXISTS) {
        RefusedUploads::instance().forgetBelow(source.serverPath);
        task.setVersion(std::string());  // the file's, which the folder does not take
        markFileState(task, TaskMark::Done);
        OpLogWriter::logTaskDone(userName(), task);
        finishTask(task, false);
    } else if (result == SERVER_OPERATION_REFUSED) {
        refuse(task, source.serverPath);
    } else {
        requeue(task, true);
    }
}

int OperationService::clearFileForFolder(const PathInfo& folder, const std::string& hadHere) {
    FileNode node;
    const int read = proxy().getFileProperties(folder.remotePath, folder.ownerId, &node);
    if (read != 0) return read;
    if (node.folder) return 0;
    if (!hadHere.empty() && node.vsesionNumber == hadHere) {
        // The file deleted here, still as this client had it.
        return proxy().remove(folder.remotePath, hadHere, folder.ownerId);
    }
    // Another version than the one had here (or a file never had here):
    // the file takes a conflict name, the folder may hold many items. The
    // name is free here; one the server holds refuses the move, which is
    // tried again under the next second's name.
    PathInfo aside;
    if (!PathClassifier(arg()).classify(
            platform::ConflictName(platform::WithoutTrailingSlashes(folder.localPath), Now()), aside))
        return SERVER_OPERATION_REFUSED;
    platform::Trace("File " + folder.serverPath + " moves aside to " + aside.serverPath +
                    ": a folder takes its name\n");
    const int moved = proxy().moveFile(folder.remotePath, aside.remotePath, node.vsesionNumber, folder.ownerId);
    return moved > SERVER_FINAL_CODE_FLOOR ? -1 : moved;
}

void OperationService::move(Task& task) {
    const PathInfo source = task.source();
    const PathInfo destination = task.destination();
    int result = -1;
    if (source.spaceType == SPACE_LINK_ROOT) {
        FileInfoMap* map = stateMap();
        LinkInfo link;
        const bool known = map != nullptr && map->findLink(source.serverPath, false, link);
        const std::string target = known ? link.locPath : source.localPath;
        std::string localText;
        if (!LocalToMydocPath(target, localText)) localText = target;
        std::string clientId;
        if (CSyncClient* client = arg().client()) client->getClientId(clientId);
        result = proxy().updateLink(source.serverPath, localText, destination.serverPath, localText, clientId);
        if (result == 0 && map != nullptr) map->updateLink("", source.serverPath, target, destination.serverPath);
    } else {
        if (waitsForUploadBelow(source.serverPath)) return;
        const Sameness held = serverHoldsMovedFile(source, task.version(), destination.localPath);
        if (held == Sameness::Unknown) {
            requeue(task, true);
            return;
        }
        if (held == Sameness::Different) {
            // Nothing of this file is on the server: a move would carry off
            // whatever another device put at the old name. The file goes up
            // under its new name as a new one.
            platform::Trace("Move of " + source.serverPath + " not sent: the server's item there is another\n");
            finishTask(task, false);
            BusyGuard busy(arg().busyFlag(), SyncArg::kBusyLimitMs);
            markSubtreeNew(destination.serverPath);
            uploadAsNew(destination);
            return;
        }
        result = proxy().moveFile(source.remotePath, destination.remotePath, task.version(), source.ownerId);
    }
    if (result == 0) {
        markFileState(task, TaskMark::Done);
        // After the row's mark: a row left waiting for the server's newer
        // version has no edit to send.
        std::vector<PathInfo> edited = editedBeforeDone(destination);
        OpLogWriter::logTaskDone(userName(), task);
        finishTask(task, false);
        followQueuedWork(source, destination);
        // The server moved a newer version than the one here: it comes down
        // (an edit made here goes beside it as a conflict copy), and nothing
        // is sent over it.
        if (fetchAwaitedVersion(destination)) edited.clear();
        // The server moved the bytes it had; an edit made before the move was
        // done goes up now.
        for (const PathInfo& item : edited) arg().addTask(TASK_UPDATE, item, PathInfo::none());
    } else if (result == SERVER_OPERATION_REFUSED) {
        refuse(task, destination.serverPath);
    } else if (result == SERVER_MOVE_ACROSS_SPACES && FileExists(destination.localPath) &&
               !IsDirectory(destination.localPath)) {
        // The server moves no file between two spaces: the file goes up at
        // its new place as a new one (the row already stands there), and the
        // old one is removed as a deletion here is, only while the server
        // holds the version this client had. The local file keeps the bytes
        // until the upload has them.
        platform::Trace("Move of " + source.serverPath + " refused across spaces: sent as a new file and a deletion\n");
        int refusedLook = 0;  // a refused look keeps the old file: nothing is lost
        if (removeSeenFile(source, task.version(), refusedLook) < 0) {
            requeue(task, true);  // the server could not be asked: the move is tried again
            return;
        }
        finishTask(task, false);
        BusyGuard busy(arg().busyFlag(), SyncArg::kBusyLimitMs);
        uploadAsNew(destination);
    } else if (result < 0) {
        requeue(task, true);  // not carried out (transport): try again
    } else {
        // The server keeps the old name: the items under the new name are
        // new local items for the next check, never "in sync". Their rows
        // are marked where they stand now: a move of a folder above, queued
        // behind this one, has already carried them (left "running" with
        // the server's version, a check would take the file for one the
        // server deleted and remove it here).
        const std::string rowPath = rowPathOf(destination.serverPath);
        finishTask(task, false);
        markSubtreeNew(rowPath);
    }
}

namespace {

// Whether the file differs from the size and time its row recorded for the
// content last synced.
bool DiffersFromRow(const FileState& row, const std::string& localPath) {
    if (row.isDir != 0 || row.mtime < 0) return false;
    std::int64_t mtime = -1;
    std::int64_t size = -1;
    if (!GetFileSizeAndMTime(localPath, mtime, size)) return false;
    // The stored time went through its local-time text: compare the file's
    // time in the same form.
    return StoredTimeOf(mtime) != row.mtime || static_cast<std::uint64_t>(size) != row.size;
}

}  // namespace

QueueService::Sameness OperationService::serverHoldsMovedFile(const PathInfo& source, const std::string& version,
                                                              const std::string& movedTo) {
    // The group space is never sent to, so its versions say nothing of this;
    // a folder's row has no version of its own.
    if (!version.empty() || source.spaceType == SPACE_GROUP || IsDirectory(movedTo)) return Sameness::Same;
    FileNode node;
    const int result = proxy().getFileProperties(source.remotePath, source.ownerId, &node);
    if (result > SERVER_FINAL_CODE_FLOOR) return Sameness::Different;  // no such item
    if (result != 0) return Sameness::Unknown;
    if (node.folder) return Sameness::Different;
    std::int64_t mtime = -1;
    std::int64_t size = -1;
    if (!GetFileSizeAndMTime(movedTo, mtime, size)) return Sameness::Different;
    PathInfo moved = source;
    moved.localPath = movedTo;
    std::string digest;
    return sameAsServerFile(moved, node, size, digest);
}

bool OperationService::waitsForUploadBelow(const std::string& serverPath) {
    // The upload of the item, or of a file below the folder, is under way
    // at the item's old place: moved first, the server would make the old
    // folder again for it (or keep the file at its old name). The move waits
    // at the front of the queue, without counting an attempt, and the
    // upload waits for a move queued before it began.
    const TaskQueue* uploads = arg().uploadQueue();
    if (uploads == nullptr || !uploads->sendsAtOrBelow(serverPath)) return false;
    pause(kUploadWaitMs);
    return true;
}

void OperationService::uploadAsNew(const PathInfo& item) {
    // Refused (and then resumed by the next check, which finds the row new)
    // when the file cannot be read or its upload is already queued.
    if (FileExists(item.localPath) && !IsDirectory(item.localPath))
        CSyncHandler::newLocalFileAs(arg(), item.localPath, item, true);
}

void OperationService::makeFolderAsNew(const PathInfo& folder) {
    FileInfoMap* map = stateMap();
    if (map == nullptr) return;
    // As a folder noticed here: the task is queued before its pending row
    // is written, so a check never meets that row without its task.
    const auto places = map->holdRowPlaces();
    if (map->getFileInfo(folder.serverPath) || arg().addTask(TASK_MAKEDIR, folder, PathInfo::none()) == nullptr) return;
    FileState row = RowTransition::newLocalFolder(folder.serverPath, folder.spaceType, GetFileMTime(folder.localPath));
    map->addFileInfo(row);
}

bool OperationService::fetchAwaitedVersion(const PathInfo& destination) {
    FileInfoMap* map = stateMap();
    std::unique_ptr<FileState> row = map != nullptr ? map->getFileInfo(destination.serverPath) : nullptr;
    if (!row || row->isDir != 0 || row->svrVer.empty()) return false;
    if (!row->is(SyncState::RemoteNew) && !row->awaitsServerVersion()) return false;
    if (!row->is(SyncState::RemoteNew)) {
        // A batch move marks its rows in sync: this one still waits.
        RowTransition::enter(*row, SyncState::RemoteNew, "moved before the server's newer version came down");
        if (!map->updateFileInfo(*row)) return true;  // the next check fetches it
    }
    // The row's size is that of the content here; the download takes the
    // awaited version's from the server. Not known (or the server holds
    // another version by now): the next check fetches what it lists.
    FileNode there;
    if (proxy().getFileProperties(destination.remotePath, destination.ownerId, &there) != 0 || there.folder ||
        there.vsesionNumber != row->svrVer) {
        return true;
    }
    // Refused while the path is queued: the next check then fetches it.
    arg().addTask(TASK_DOWNLOAD, destination, PathInfo::none(), [&](Task& made) {
        made.setTransferFlag(0);
        made.setVersion(row->svrVer);
        made.setSize(there.size < 0 ? 0 : there.size);
    });
    return true;
}

std::vector<PathInfo> OperationService::editedBeforeDone(const PathInfo& destination) {
    std::vector<PathInfo> edited;
    FileInfoMap* map = stateMap();
    if (map == nullptr) return edited;
    std::unique_ptr<FileState> row = map->getFileInfo(destination.serverPath);
    if (!row) return edited;
    if (row->isDir == 0) {
        // A row waiting for the server's newer version has no edit to send:
        // an edit here is kept beside the file by that version's download,
        // never sent over it.
        if (!row->is(SyncState::RemoteNew) && DiffersFromRow(*row, destination.localPath)) {
            edited.push_back(destination);
        }
        return edited;
    }
    // The files of a moved folder kept their rows' stamps when their paths
    // followed the folder's; those in sync whose files differ were edited.
    std::vector<FileState> below;
    map->LoadSubtreeStates(destination.serverPath, below);
    for (const FileState& item : below) {
        if (!item.is(SyncState::InSync) || ComparePaths(item.path, destination.serverPath) == 0) continue;
        PathInfo info;
        if (!PathClassifier::instance().classifyServerPath(item.path, info)) continue;
        if (DiffersFromRow(item, info.localPath)) edited.push_back(info);
    }
    return edited;
}

void OperationService::removeBackupItem(Task& task) {
    const PathInfo source = task.source();
    const int result = proxy().remove(source.remotePath, task.version(), source.ownerId);
    if (result == 0) {
        finishTask(task, true);
    } else {
        requeue(task, true);
    }
}

std::string OperationService::rowPathOf(const std::string& serverPath) const {
    FileInfoMap* map = stateMap();
    if (map == nullptr || map->getFileInfo(serverPath)) return serverPath;
    return queue()->movedPathOf(serverPath).value_or(serverPath);
}

bool OperationService::movedItselfTo(const std::string& serverPath, const std::string& rowPath) const {
    if (rowPath == serverPath) return false;
    // Where a move of the folders above alone would have taken the item.
    const std::string parent = platform::ParentFolder(serverPath);
    const std::string name = serverPath.substr(FolderPrefix(parent).size());
    const std::optional<std::string> parentTo = queue()->movedPathOf(parent);
    const std::string withFolder = parentTo ? FolderPrefix(*parentTo) + name : serverPath;
    return rowPath != withFolder;
}

void OperationService::followQueuedWork(const PathInfo& from, const PathInfo& to) {
    FileInfoMap* map = stateMap();
    if (map == nullptr) return;
    const auto places = map->holdRowPlaces();
    // Only the work whose row the local move already carried: work queued
    // after it for a new item at the old place stays there.
    queue()->followMove(from, to, [map](const std::string& oldPath, const std::string& newPath) {
        return map->getFileInfo(oldPath) == nullptr && map->getFileInfo(newPath) != nullptr;
    });
}

void OperationService::removeRemote(Task& task) {
    // The rows follow the item to where a folder moved after the deletion
    // puts it; the server item is removed at its path before that move.
    PathInfo source = task.source();
    if (source.spaceType == SPACE_BACKUP) {
        removeBackupItem(task);
        return;
    }
    FileInfoMap* map = stateMap();
    if (map == nullptr) {
        finishTask(task, false);
        return;
    }
    // One read: the row may go (another thread's work on it) at any moment.
    std::unique_ptr<FileState> row;
    bool movedItself = false;
    {
        const auto places = map->holdRowPlaces();
        source.serverPath = rowPathOf(task.source().serverPath);
        movedItself = movedItselfTo(task.source().serverPath, source.serverPath);
        row = map->getFileInfo(source.serverPath);
    }
    if (!row) {
        finishTask(task, false);
        return;
    }
    if (movedItself) {
        // The item was moved here after this deletion was noticed: the
        // deletion's notice was of an earlier item at the name (a file a
        // download set aside as a conflict copy before it put the server's
        // file there). The queued move carries the row and the server item
        // to the new name; removing it here first would leave the move
        // nothing to carry.
        platform::Trace("Delete of " + task.source().serverPath + " not sent: the item was moved to " +
                        source.serverPath + " since\n");
        finishTask(task, false);
        return;
    }
    if (source.spaceType == SPACE_GROUP) {
        // The group folder is not synchronised: nothing of it went up, so its
        // deletions take nothing from the server (whatever the server holds
        // at that path, this client never had it).
        map->deleteFileInfo(source.serverPath);
        finishTask(task, false);
        return;
    }
    // A folder, a linked folder itself included, goes with only what this
    // client has seen below it; a file only at the version deleted here.
    const bool plainFolder =
        row->isDir != 0 || source.spaceType == SPACE_LINK_ROOT || map->isLinkPath(source.serverPath);
    const std::string version = task.version().empty() ? row->svrVer : task.version();
    int refusedLook = 0;
    const int result = plainFolder ? removeSeenOfFolder(source, task.version(), refusedLook)
                                   : removeSeenFile(source, version, refusedLook);
    if (refusedLook != 0) {
        keepRefusedDelete(task, refusedLook);
        return;
    }
    if (result != 0 && result != SERVER_ALREADY_REMOVED) {
        requeue(task, true);
        return;
    }
    if (source.spaceType != SPACE_LINK_ROOT && !map->isLinkPath(source.serverPath)) {
        {
            // A folder above may have moved here while the request ran: the
            // rows are removed where that move put them.
            const auto places = map->holdRowPlaces();
            source.serverPath = rowPathOf(task.source().serverPath);
            map->deleteFileInfo(source.serverPath);
            map->DeleteLocalUrlStartWith(source.serverPath);
        }
        if (const std::string sig = signatureFile(task); !sig.empty()) DeleteFileForce(sig);
        if (plainFolder && FileExists(source.localPath) && !IsDirectory(source.localPath)) {
            // A file made here in the folder's place goes up now that the
            // folder's row is gone; a folder the server kept (items of
            // another device) moves it aside to a conflict name.
            OpLogWriter::logTaskDone(userName(), task);
            finishTask(task, false);
            PathInfo file = source;
            file.isFolder = false;
            BusyGuard busy(arg().busyFlag(), SyncArg::kBusyLimitMs);
            uploadAsNew(file);
            return;
        }
        if (!plainFolder && IsDirectory(source.localPath)) {
            // A folder made here in the file's place whose notice came while
            // this removal was queued (and was left to it): it goes up now
            // that the file's row is gone. A file another device put at the
            // name meanwhile moves aside to a conflict name.
            OpLogWriter::logTaskDone(userName(), task);
            finishTask(task, false);
            PathInfo folder = source;
            folder.isFolder = true;
            BusyGuard busy(arg().busyFlag(), SyncArg::kBusyLimitMs);
            makeFolderAsNew(folder);
            return;
        }
    } else {
        PathInfo classified;
        if (PathClassifier::instance().classify(source.serverPath, classified) &&
            classified.spaceType == SPACE_LINK_ROOT) {
            removeLinkOfDeletedFolder(classified.localPath, source.serverPath);
        }
    }
    OpLogWriter::logTaskDone(userName(), task);
    finishTask(task, false);
}

void OperationService::keepRefusedDelete(Task& task, int code) {
    const PathInfo source = task.source();
    platform::Trace("Delete of " + source.serverPath + " not sent: the server refused to show what it holds there (" +
                    std::to_string(code) + "); the item stays on the server and comes down again\n");
    // Without rows the next check brings the item down again; a row left
    // below a folder would read as a local deletion of its file.
    if (FileInfoMap* map = stateMap()) {
        map->deleteFileInfo(source.serverPath);
        map->DeleteLocalUrlStartWith(source.serverPath);
    }
    OpLogWriter::logTaskResult(userName(), task, 2);
    finishTask(task, false);
    notice(source.serverPath, 2);
}

int OperationService::removeSeenFile(const PathInfo& file, const std::string& version, int& refusedLook) {
    FileNode node;
    const int read = proxy().getFileProperties(file.remotePath, file.ownerId, &node);
    // Gone already: nothing to remove.
    if (read == SERVER_NOT_FOUND) return 0;
    // Any other refusal says nothing of what the server holds there.
    if (read > SERVER_FINAL_CODE_FLOOR) refusedLook = read;
    if (read != 0) return read;
    if (node.folder || version.empty() || node.vsesionNumber != version) {
        // Another version than the one deleted here (another device's edit
        // since this client's last check), or an item this client never
        // had: it stays, and with the row gone the next check brings it down.
        platform::Trace("File " + file.serverPath + " not removed: the server holds another version than " + version +
                        "\n");
        return 0;
    }
    return proxy().remove(file.remotePath, version, file.ownerId);
}

int OperationService::removeSeenOfFolder(const PathInfo& folder, const std::string& version, int& refusedLook) {
    FileInfoMap* map = stateMap();
    FileNodeList listing;
    const int listed = proxy().listAllDir(folder.remotePath, listing, folder.ownerId.empty() ? "-1" : folder.ownerId);
    // Gone already: nothing to remove. Any other refusal to list says
    // nothing of what the folder holds: it stays. A failure to reach the
    // server is tried again.
    if (listed == SERVER_NOT_FOUND) return 0;
    if (listed > SERVER_FINAL_CODE_FLOOR) refusedLook = listed;
    if (listed != 0) return listed;
    // Nothing to compare with: the folder goes as one item.
    if (map == nullptr) return proxy().remove(folder.remotePath, version, folder.ownerId);
    std::vector<FileState> rows;
    map->LoadSubtreeStates(folder.serverPath, rows);
    std::unordered_map<std::string, const FileState*> rowAt;
    for (const FileState& row : rows) rowAt.emplace(row.path, &row);
    struct Item {
        std::string serverPath;
        std::string remotePath;
        std::string localPath;
        std::string version;
        bool folder = false;
        bool seen = false;
    };
    std::vector<Item> items;
    std::vector<std::string> unseen;
    // An item that is in the deleted folder's place here now was not
    // deleted here: a download that ran while this deletion waited in the
    // queue (an item another device added or renamed) brought it, and its
    // row then reads as seen. It stays on the server with what holds it.
    // A linked folder is not looked at: the deletion of the link leaves its
    // target with the files, and still takes them on the server.
    const bool linked = folder.spaceType == SPACE_LINK_ROOT || (map != nullptr && map->isLinkPath(folder.serverPath));
    const auto presentHere = [&](const std::string& localPath) {
        struct stat st;
        return !linked && !folder.localPath.empty() && ::lstat(localPath.c_str(), &st) == 0;
    };
    const std::string remoteBelow = FolderPrefix(folder.remotePath);
    for (const FileNode& node : listing) {
        // The listed path as the check reads it: a server may write "/" in
        // its JSON texts as "\/".
        const std::string listed = ToServerPath(ReplaceAll(node.diskPath, "\\/", "/"));
        if (listed.size() <= remoteBelow.size() || listed.compare(0, remoteBelow.size(), remoteBelow) != 0) continue;
        Item item;
        item.remotePath = listed;
        item.serverPath = FolderPrefix(folder.serverPath) + listed.substr(remoteBelow.size());
        item.localPath = FolderPrefix(folder.localPath) + listed.substr(remoteBelow.size());
        item.version = node.vsesionNumber;
        item.folder = node.folder;
        const auto row = rowAt.find(item.serverPath);
        item.seen =
            row != rowAt.end() && HadHere(*row->second) &&
            (item.folder ? row->second->isDir != 0 : row->second->isDir == 0 && row->second->svrVer == item.version) &&
            !presentHere(item.localPath);
        if (!item.seen) unseen.push_back(item.serverPath);
        items.push_back(std::move(item));
    }
    if (unseen.empty()) return proxy().remove(folder.remotePath, version, folder.ownerId);
    const auto holdsUnseen = [&](const std::string& serverPath) {
        return std::any_of(unseen.begin(), unseen.end(),
                           [&](const std::string& path) { return IsSameOrBelow(path, serverPath); });
    };
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.serverPath < b.serverPath; });
    // What goes: the subfolders where everything below was seen here, each
    // whole (so it stays one item in the recycle bin), and the seen files
    // outside them. The folders on the way to the unseen items stay. The
    // files go together in one batch removal, each at its listed version;
    // the requests grow with the folders kept, not with the files removed.
    std::vector<const Item*> wholeFolders;
    std::vector<std::string> filePaths;
    std::vector<std::string> fileVersions;
    for (const Item& item : items) {
        if (!item.seen || (item.folder && holdsUnseen(item.serverPath))) continue;
        // Sorted by path: a folder comes before everything below it.
        const bool inWhole = std::any_of(wholeFolders.begin(), wholeFolders.end(), [&](const Item* whole) {
            return IsSameOrBelow(item.serverPath, whole->serverPath);
        });
        if (inWhole) continue;
        if (item.folder) {
            wholeFolders.push_back(&item);
        } else {
            filePaths.push_back(item.remotePath);
            fileVersions.push_back(item.version);
        }
    }
    if (!filePaths.empty()) {
        const int result = proxy().delBatch(filePaths, fileVersions, folder.ownerId);
        if (result != 0 && result != SERVER_ALREADY_REMOVED) return result;
    }
    for (const Item* whole : wholeFolders) {
        // A folder is looked at again right before it goes: this listing
        // may be old by now.
        PathInfo below = folder;
        below.serverPath = whole->serverPath;
        below.remotePath = whole->remotePath;
        below.localPath = whole->localPath;
        const int result = removeSeenOfFolder(below, std::string(), refusedLook);
        if (result != 0 && result != SERVER_ALREADY_REMOVED) return result;
    }
    platform::Trace("Folder " + folder.serverPath + " not removed: the server holds " + unseen.front() +
                    (unseen.size() > 1 ? " and more" : "") + ", not seen here\n");
    return 0;
}

bool OperationService::removeSyncedTree(const PathInfo& folder, bool& kept) {
    // A folder renamed by case here (itself or one above it) by a rename no
    // check has followed stands at its new spelling, and so do the items
    // below it: they go from there, as they would from the old one. Left,
    // they would stay here without rows, beside the old spelling that
    // another device may make again on the server.
    const std::string asListed = platform::WithoutTrailingSlashes(folder.localPath);
    std::string local = asListed;
    if (std::string respelled = RespelledByCaseHere(rootPath(), asListed); !respelled.empty()) {
        platform::Trace("Local delete of " + folder.serverPath + ": the folder stands renamed by case at " + respelled +
                        "\n");
        local = std::move(respelled);
    }
    // The check that queued this delete found nothing unsynced below the
    // folder, but the user may have made, moved in or edited items there
    // since: a server delete never takes what the client has not seen. The
    // rows say what it has seen; the rest stays, and without its rows
    // (dropped by the caller) the next check's walk sends it up as new.
    SeenRows seen;
    if (FileInfoMap* map = stateMap()) {
        std::vector<FileState> rows;
        map->LoadSubtreeStates(folder.serverPath, rows);
        const TaskQueue* operations = arg().operationQueue();
        for (FileState& row : rows) {
            // A file whose own removal here waits behind this one (the check
            // found it unchanged since it was synced, and the server deleted
            // it too) goes as that removal would take it: by its row's digest
            // or stamps. Its row names no server version when its last
            // download was refused for good (the server's file went while its
            // newer version was on its way); kept, it would go up again.
            const bool ownRemovalQueued = row.is(SyncState::Pending) && operations != nullptr &&
                                          operations->typeByPath(row.path) == TASK_DELETE_LOCAL_FILE;
            if (row.isDir == 0 && !VouchesForSyncedContent(row) && !ownRemovalQueued) continue;
            PathInfo info;
            if (!PathClassifier::instance().classifyServerPath(row.path, info)) continue;
            std::string at = platform::WithoutTrailingSlashes(info.localPath);
            if (local != asListed && at.size() >= asListed.size() && at.compare(0, asListed.size(), asListed) == 0 &&
                (at.size() == asListed.size() || at[asListed.size()] == '/')) {
                at.replace(0, asListed.size(), local);
            }
            seen.emplace(std::move(at), std::move(row));
        }
    }
    struct stat st;
    if (::lstat(local.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) {
        // Not the folder the row knew (a file or a link now has its name).
        kept = true;
        return true;
    }
    if (!RemoveSeenBelow(local, seen, 0, kept)) return false;
    if (kept) return true;
    if (::rmdir(local.c_str()) == 0 || errno == ENOENT) return true;
    if (errno != ENOTEMPTY && errno != EEXIST) return false;
    kept = true;  // an item came in after the walk
    return true;
}

void OperationService::deleteLocalDir(Task& task) {
    const PathInfo source = task.source();
    if (source.spaceType == SPACE_LINK_ROOT) removeLinkOfDeletedFolder(source.localPath, source.serverPath);
    const std::string root = rootPath();
    const bool isRoot = source.localPath.empty() || source.localPath == root || source.localPath + "/" == root;
    bool kept = false;
    if (isRoot || !removeSyncedTree(source, kept)) {
        requeue(task, true);
        return;
    }
    if (source.spaceType != SPACE_LINK_ROOT) {
        if (FileInfoMap* map = stateMap()) {
            map->deleteFileInfo(source.serverPath);
            // The rows below went with the folder: none may look like a
            // local deletion to send to the server. What stayed is new to
            // the next check's walk.
            map->DeleteLocalUrlStartWith(source.serverPath);
        }
        if (const std::string sig = signatureFile(task); !sig.empty()) DeleteFileForce(sig);
        if (kept) {
            platform::Trace("Local delete of " + source.serverPath + ": items the client had not seen stay");
            if (CSyncClient* client = arg().client()) client->core().noteLocalChange();
        }
    }
    OpLogWriter::logTaskDone(userName(), task);
    finishTask(task, false);
}

void OperationService::deleteLocalFile(Task& task) {
    PathInfo source = task.source();
    // Renamed by case here (the file or a folder above it) by a rename no
    // check has followed: the file goes from where it stands. Left, it would
    // stay here without a row, a second spelling never sent.
    if (std::string respelled = RespelledByCaseHere(rootPath(), source.localPath); !respelled.empty()) {
        platform::Trace("Local delete of " + source.serverPath + ": the file stands renamed by case at " + respelled +
                        "\n");
        source.localPath = std::move(respelled);
    }
    FileInfoMap* map = stateMap();
    std::unique_ptr<FileState> row = map != nullptr ? map->getFileInfo(source.serverPath) : nullptr;
    if (!LocalFileIsSynced(row.get(), source.localPath)) {
        // Changed here since it was synced, or replaced here by a folder:
        // the server's delete does not take the user's work. Without its row
        // the item is a new local one for the next check.
        if (map != nullptr) map->deleteFileInfo(source.serverPath);
        finishTask(task, false);
        return;
    }
    if (!DeleteFileForce(source.localPath)) {
        requeue(task, true);
        return;
    }
    if (map != nullptr) map->deleteFileInfo(source.serverPath);
    if (const std::string sig = signatureFile(task); !sig.empty()) DeleteFileForce(sig);
    OpLogWriter::logTaskDone(userName(), task);
    finishTask(task, false);
}

void OperationService::makeLocalDir(Task& task) {
    PathInfo source = task.source();
    if (FileInfoMap* map = stateMap()) {
        // The row is spelt otherwise than the task: a folder above it was
        // renamed by case here after the making was queued. The folder is
        // made where its row now places it, not as the old spelling again
        // beside the renamed folder.
        const std::unique_ptr<FileState> row = map->getFileInfo(source.serverPath);
        PathInfo followed;
        if (row && row->path != source.serverPath &&
            PathClassifier::instance().classifyServerPath(row->path, followed) &&
            followed.spaceType == source.spaceType) {
            platform::Trace("Folder " + source.serverPath + " made where its row is: " + row->path + "\n");
            source.serverPath = row->path;
            source.localPath = followed.localPath;
            task.setSource(source);  // the row's time is read there when it is done
        }
    }
    if (CharacterCount(source.localPath) > kMaxLocalPathChars) {
        notice(source.serverPath, 2);
        OpLogWriter::logTaskResult(userName(), task, 1);
        finishTask(task, false);
        if (FileInfoMap* map = stateMap()) map->deleteFileInfo(source.serverPath);
        return;
    }
    if (!CreateOneDirectory(source.localPath)) {
        requeue(task, true);
        return;
    }
    markFileState(task, TaskMark::Done);
    OpLogWriter::logTaskDone(userName(), task);
    finishTask(task, false);
}

void OperationService::copyLocal(Task& task) {
    if (CopyOneFile(task.source().localPath, task.destination().localPath)) {
        finishTask(task, false);
    } else {
        requeue(task, true);
    }
}

void OperationService::copyRemote(Task& task) {
    const PathInfo source = task.source();
    const PathInfo destination = task.destination();
    int result = -1;
    const int retries = task.retryCount();
    FileNode node;
    bool known = false;  // node holds the copy's properties
    if (retries == 0) {
        // A copy replaces what stands at its name on the server. An item put
        // there since this client's last look (another device's) is not its
        // to replace: the file goes up instead, and the upload keeps both.
        FileNode there;
        const int found = proxy().getFileProperties(destination.remotePath, destination.ownerId, &there);
        if (found == 0 && !destinationIsKnownAt(destination, there)) {
            sendOverCopy(task, std::string());
            return;
        }
        if (found != 0 && found < SERVER_FINAL_CODE_FLOOR) {
            requeue(task, true);
            return;
        }
        result = proxy().copyFile(source.remotePath, destination.remotePath, task.version(), source.ownerId,
                                  destination.ownerId);
    } else {
        const std::int64_t elapsed = now() - task.timeStamp();
        if (elapsed < retries * kCopyWaitSeconds) {
            if (queue()->size() == 1) {
                pause(1000);  // the only task: wait at the front
            } else {
                requeue(task, false);
            }
            return;
        }
        const int found = proxy().getFileProperties(destination.remotePath, destination.ownerId, &node);
        result = found == 0 && node.diskPath.size() >= 2 ? 0 : -1;
        known = result == 0;
    }
    if (result == 0) {
        // The copy's reply names no version. The row takes the one the
        // server gave the copy, so the next check does not fetch the file
        // again and an edit before it is not taken for a change on the
        // server; "1" when it cannot be read.
        if (!known) known = proxy().getFileProperties(destination.remotePath, destination.ownerId, &node) == 0;
        task.setVersion(known && !node.vsesionNumber.empty() ? node.vsesionNumber : "1");
        if (!known || !copyHoldsDecidedContent(destination, node)) {
            // A retry only looks at the name: its item is this client's copy
            // only with the content decided for it. The first attempt may
            // have failed before the server did the work, and another device
            // may have put a file there since, which is not this client's to
            // replace: the file goes up as a new one would, and the upload
            // keeps both.
            const bool ownCopy = known && retries == 0;
            sendOverCopy(task, ownCopy ? node.vsesionNumber : std::string(), ownCopy ? &node : nullptr);
            return;
        }
        const std::vector<PathInfo> edited = editedBeforeDone(destination);
        markFileState(task, TaskMark::Done);
        finishTask(task, true);
        // The server copied the bytes it had; an edit made while the copy
        // was under way goes up now.
        for (const PathInfo& item : edited) arg().addTask(TASK_UPDATE, item, PathInfo::none());
    } else {
        requeue(task, true);
    }
}

bool OperationService::destinationIsKnownAt(const PathInfo& destination, const FileNode& node) {
    FileInfoMap* map = stateMap();
    std::unique_ptr<FileState> row = map != nullptr ? map->getFileInfo(destination.serverPath) : nullptr;
    return row && !node.folder && !row->svrVer.empty() && row->svrVer == node.vsesionNumber;
}

bool OperationService::copyHoldsDecidedContent(const PathInfo& destination, const FileNode& node) {
    FileInfoMap* map = stateMap();
    std::unique_ptr<FileState> row = map != nullptr ? map->getFileInfo(destination.serverPath) : nullptr;
    // Nothing recorded to compare with: the copy stands as it is.
    if (!row || row->sha256.empty()) return true;
    if (node.folder || node.size < 0 || static_cast<std::uint64_t>(node.size) != row->size) return false;
    // The server keeps no digest of an empty file: equal sizes say it all.
    if (node.size == 0) return true;
    const std::string theirs = proxy().getFileDigest(destination.remotePath, destination.ownerId);
    return !theirs.empty() && theirs == row->sha256;
}

void OperationService::sendOverCopy(Task& task, const std::string& version, const FileNode* copied) {
    const PathInfo destination = task.destination();
    platform::Trace("Copy to " + destination.serverPath + " holds other content than decided: the file goes up\n");
    if (const std::string sig = signatureFile(task); !sig.empty()) DeleteFileForce(sig);
    if (FileInfoMap* map = stateMap()) {
        if (std::unique_ptr<FileState> row = map->getFileInfo(destination.serverPath)) {
            // The copy is this client's own item: its version is the basis
            // of the upload, so the upload replaces it instead of taking it
            // for another device's change. An unknown version leaves the
            // upload to compare the bytes (and keep both where they differ).
            row->svrVer = version;
            row->locVer.clear();
            row->feature.clear();
            row->sha256.clear();
            if (copied != nullptr && !copied->folder && copied->size >= 0) {
                // The stamps of the content the server holds at that
                // version, not those of the file here: a move's end, where
                // the file still differs from them, sends it.
                row->size = static_cast<std::uint64_t>(copied->size);
                row->mtime = ParseTimeText(copied->modifyTime);
            }
            RowTransition::enter(*row, SyncState::LocalNew, "server copy holds other content: sent whole");
            map->updateFileInfo(*row);
        }
    }
    finishTask(task, true);
    arg().addTask(TASK_UPDATE, destination, PathInfo::none());
}

void OperationService::deleteBatch(Task& task) {
    auto* batch = dynamic_cast<BatchTask*>(&task);
    if (batch != nullptr && proxy().delBatch(batch->remotePaths(), batch->versions(), batch->fromOwnerId()) == 0) {
        if (FileInfoMap* map = stateMap()) map->delRecords(batch->serverPaths());
    }
    finishTask(task, false);
}

void OperationService::moveBatch(Task& task) {
    auto* batch = dynamic_cast<BatchTask*>(&task);
    FileInfoMap* map = stateMap();
    if (batch == nullptr || map == nullptr) {
        finishTask(task, false);
        return;
    }
    const std::vector<std::string> paths = batch->serverPaths();
    for (const std::string& path : paths) {
        if (waitsForUploadBelow(path)) return;
    }
    const std::vector<std::string> remotePaths = batch->remotePaths();
    const std::vector<std::string> versions = batch->versions();
    const PathClassifier classifier(arg());
    PathInfo target;
    classifier.classify(batch->toServerPath(), target);
    // Each item moved before any version of it went up from here is moved
    // only when the server's item at its old name is this file; the others
    // go up under their new names as new files. The rest keep their order
    // in one request.
    BatchItems moved;
    std::vector<std::string> newPaths;
    std::vector<PathInfo> asNew;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string version = i < versions.size() ? versions[i] : std::string();
        const std::string remotePath = i < remotePaths.size() ? remotePaths[i] : paths[i];
        PathInfo source;
        PathInfo destination;
        const bool classified = classifier.classifyServerPath(paths[i], source) &&
                                classifier.classifyServerPath(batchTargetOf(*batch, paths[i]), destination);
        if (classified) source.remotePath = remotePath;
        const Sameness held =
            classified ? serverHoldsMovedFile(source, version, destination.localPath) : Sameness::Same;
        if (held == Sameness::Unknown) {
            // Not known what stands at the old name: nothing is sent, the
            // whole batch is tried again.
            requeue(task, true);
            return;
        }
        if (held == Sameness::Different) {
            platform::Trace("Move of " + paths[i] + " not sent: the server's item there is another\n");
            newPaths.push_back(paths[i]);
            asNew.push_back(destination);
            continue;
        }
        moved.serverPaths.push_back(paths[i]);
        moved.remotePaths.push_back(remotePath);
        moved.versions.push_back(version);
        if (classified) {
            moved.destinations.push_back(destination);
            moved.sources.push_back(source);
        }
    }
    int result = -1;
    if (!moved.serverPaths.empty()) {
        result = proxy().movBatch(moved.remotePaths, moved.versions, batch->toRemotePath(), batch->fromOwnerId(),
                                  batch->toOwnerId());
        // A failed move leaves the server's items where they were: the rows
        // follow the local items as new ones, never "in sync" at a place the
        // server lacks.
        map->updateRecords(moved.serverPaths, batch->fromServerPath(), batch->toServerPath(),
                           result == 0 ? SyncState::InSync : SyncState::LocalNew, target.spaceType);
    }
    if (!newPaths.empty()) {
        BusyGuard busy(arg().busyFlag(), SyncArg::kBusyLimitMs);
        map->updateRecords(newPaths, batch->fromServerPath(), batch->toServerPath(), SyncState::LocalNew,
                           target.spaceType);
        for (const PathInfo& item : asNew) uploadAsNew(item);
    }
    finishTask(task, false);  // `task` and `batch` are gone from here on
    if (result != 0) return;
    for (std::size_t i = 0; i < moved.sources.size(); ++i) followQueuedWork(moved.sources[i], moved.destinations[i]);
    // The server moved the bytes it had; an edit made before the move was
    // done goes up now. A file whose server version is newer than the
    // content here comes down instead.
    for (const PathInfo& destination : moved.destinations) {
        if (fetchAwaitedVersion(destination)) continue;
        for (const PathInfo& item : editedBeforeDone(destination)) arg().addTask(TASK_UPDATE, item, PathInfo::none());
    }
}

void OperationService::moveLocal(Task& task) {
    const PathInfo source = task.source();
    const PathInfo destination = task.destination();
    FileInfoMap* map = stateMap();
    if (!MovePath(source.localPath, destination.localPath) || map == nullptr ||
        !map->renameFolder(source.serverPath, destination.serverPath)) {
        requeue(task, true);
        return;
    }
    finishTask(task, false);
}
