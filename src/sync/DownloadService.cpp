#include "sync/DownloadService.h"

#include "net/CFileActionProxy.h"
#include "net/PartialDownload.h"
#include "net/TransferInfo.h"
#include "platform/LocalFileReplace.h"
#include "platform/Trace.h"
#include "store/FileState.h"
#include "store/Fingerprint.h"
#include "store/HelperFiles.h"
#include "store/HelperPaths.h"
#include "store/HelperTime.h"
#include "store/SignatureFiles.h"
#include "sync/BusyGuard.h"
#include "sync/CSyncHandler.h"
#include "sync/FileInfoMap.h"
#include "sync/LocalConflict.h"
#include "sync/OpLogWriter.h"
#include "sync/PathClassifier.h"
#include "sync/RowTransition.h"
#include "sync/SyncArg.h"
#include "sync/Task.h"
#include "sync/TaskNoticeSink.h"
#include "sync/TaskQueue.h"

namespace {

std::string ParentFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

}  // namespace

DownloadService::DownloadService(SyncArg* arg, const std::string& token) : QueueService(arg, token, 200, 2000) {}

DownloadService::~DownloadService() {
    if (TaskQueue* failed = arg().failedQueue()) failed->clear();
}

void DownloadService::onProgress(TransferInfo* info) {
    if (info != nullptr) forwardStatus(*info, false);
}

void DownloadService::onData(const char* data, int length, bool last) {
    std::lock_guard<std::mutex> lock(digestMutex());
    if (length > 0) transferDigest_.add(data, static_cast<std::size_t>(length));
    if (!last) return;
    digestRef() = transferDigest_.finish();
    // Every byte is written: the partial file's stamp is that of the file
    // the download puts in place.
    if (!partialInFlight_.empty()) placed_ = platform::StampOf(partialInFlight_);
}

void DownloadService::startTransferDigest() {
    std::lock_guard<std::mutex> lock(digestMutex());
    transferDigest_.finish();  // whatever an earlier transfer left is dropped
    digestRef().clear();
    partialInFlight_.clear();
    placed_.reset();
}

platform::FileStamp DownloadService::takePlacedStamp(const std::string& localPath) {
    std::optional<platform::FileStamp> placed;
    {
        std::lock_guard<std::mutex> lock(digestMutex());
        placed.swap(placed_);
        partialInFlight_.clear();
    }
    return placed && placed->exists ? *placed : platform::StampOf(localPath);
}

void DownloadService::setUnpackHook(UnpackHook hook) { unpack_ = std::move(hook); }

void DownloadService::setPlacedHook(UnpackHook hook) { placedHook_ = std::move(hook); }

TaskQueue* DownloadService::queue() const { return arg().downloadQueue(); }

void DownloadService::markRunning(Task& task) { markFileState(task, TaskMark::Running); }

void DownloadService::failTask(Task& task) {
    // The row tells the end before the task leaves its queue (see
    // QueueService::moveToFailed).
    markFileState(task, TaskMark::Failed);
    moveToFailed(task, false);
}

void DownloadService::execute(Task& task) {
    switch (task.type()) {
    case TASK_DOWNLOAD: download(task); break;
    case TASK_DOWNLOAD_NOTIFY: downloadWithNotice(task); break;
    case TASK_DOWNLOAD_UNPACK: {
        const std::string localPath = task.source().localPath;
        downloadAndUnpack(task);  // may delete the task
        if (unpack_) unpack_(localPath);
        break;
    }
    default: break;  // no executor: the task stays where it is
    }
}

bool DownloadService::markFileState(Task& task, TaskMark mark) {
    if (mark != TaskMark::Done) {
        return markTransferState(task, mark, TASK_DOWNLOAD, TASK_DOWNLOAD_DIR, SyncState::Downloading,
                                 SyncState::DownloadFailed);
    }
    return markDone(task, nullptr);
}

bool DownloadService::markDone(Task& task, const platform::FileStamp* placed) {
    if (task.type() == TASK_DOWNLOAD_UNPACK || task.type() == TASK_COPY_LOCAL) return true;
    FileInfoMap* map = stateMap();
    std::unique_ptr<FileState> row = map != nullptr ? map->getFileInfo(task.source().serverPath) : nullptr;
    if (!row) return false;
    setRowDone(*row, task);
    const std::string sha = digest();
    if (!sha.empty()) row->sha256 = sha;
    clearDigest();
    if (placed == nullptr) return map->saveFileInfo(row.get());
    row->mtime = placed->mtimeNs / 1000000000LL;
    row->size = static_cast<std::uint64_t>(placed->size);
    return map->updateFileInfo(*row);
}

void DownloadService::clearDigest() { setDigest(std::string()); }

bool DownloadService::refuseLongPath(Task& task, const std::string& noticePath) {
    if (CharacterCount(task.source().localPath) <= kMaxLocalPathChars) return false;
    notice(noticePath, 2);
    OpLogWriter::logTaskResult(userName(), task, 1);
    return true;
}

bool DownloadService::leaveForAFolderGoneHere(Task& task) {
    const PathInfo source = task.source();
    if (source.spaceType == SPACE_GROUP || IsDirectory(ParentFolder(source.localPath))) return false;
    FileInfoMap* map = stateMap();
    if (map == nullptr) return false;
    const std::unique_ptr<FileState> row = map->getFileInfo(source.serverPath);
    if (!row || row->isDir != 0 || FileExists(source.localPath)) return false;
    const bool hadContent = !row->locVer.empty();
    std::string serverFolder = ParentFolder(source.serverPath);
    std::string localFolder = ParentFolder(source.localPath);
    while (!serverFolder.empty() && !localFolder.empty() && !IsDirectory(localFolder)) {
        const std::unique_ptr<FileState> folder = map->getFileInfo(serverFolder);
        // A folder is made before its row turns in sync: one missing before
        // the row was read may have been made since (a new server folder that
        // the operation service makes while this download starts). Only a
        // folder missing once its row in sync is read has gone here.
        if (folder && folder->isDir != 0 && folder->path == serverFolder && folder->is(SyncState::InSync) &&
            !IsDirectory(localFolder)) {
            platform::Trace("Download of " + source.serverPath + " left: its folder " + serverFolder +
                            " was here and is gone\n");
            if (hadContent) {
                // A file that had content here follows its own row's road:
                // the watcher's report of the folder's move takes the row
                // along (and the newer version is fetched at the new place),
                // that of its deletion sends only what was seen here. The
                // row waits for the newer version meanwhile.
                RowTransition::change(*map, *row, SyncState::RemoteNew, "download left: its folder is gone here");
            } else {
                map->deleteFileInfo(source.serverPath);
            }
            finishTask(task, false);
            return true;
        }
        serverFolder = ParentFolder(serverFolder);
        localFolder = ParentFolder(localFolder);
    }
    return false;
}

void DownloadService::makeFoldersFor(const PathInfo& source) {
    std::vector<std::pair<std::string, std::string>> missing;  // server path, local path; deepest first
    std::string serverFolder = ParentFolder(source.serverPath);
    std::string localFolder = ParentFolder(source.localPath);
    while (serverFolder.size() > 1 && !localFolder.empty() && !IsDirectory(localFolder)) {
        missing.emplace_back(serverFolder, localFolder);
        serverFolder = ParentFolder(serverFolder);
        localFolder = ParentFolder(localFolder);
    }
    CreateNestedFolders(ParentFolder(source.localPath));
    FileInfoMap* map = stateMap();
    if (map == nullptr || source.spaceType == SPACE_GROUP) return;
    // A folder made here for the file gets its row in sync: the server holds
    // it (the file comes from inside it). Without one the engine would not
    // know the folder until the next check, and an item the user makes
    // beside it at a name that differs only in case would take that name
    // from it (a server folder that replaced a file of its name is made
    // here only this way: the file's row held the name until its removal).
    // Only below a folder that has its row (or the top of the user's own
    // tree), and never over a row of the name.
    const auto places = map->holdRowPlaces();
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const auto& [server, local] = *it;
        const std::string parent = ParentFolder(server);
        const bool top = parent.empty() && source.spaceType == SPACE_PERSONAL;
        const std::unique_ptr<FileState> above = parent.empty() ? nullptr : map->getFileInfo(parent);
        const bool belowRow = above && above->isDir != 0 && above->path == parent;
        if (!(top || belowRow) || !IsDirectory(local) || map->getFileInfo(server)) return;
        FileState folder;
        folder.path = server;
        folder.serverPath = server;
        folder.isDir = 1;
        folder.size = 0;
        RowTransition::enter(folder, SyncState::InSync, "folder made here for a download");
        folder.from = source.spaceType;
        folder.mtime = GetFileMTime(local);
        if (!map->addFileInfo(folder)) return;
    }
}

bool DownloadService::leaveWithoutRow(Task& task) {
    FileInfoMap* map = stateMap();
    if (map == nullptr || map->getFileInfo(task.source().serverPath)) return false;
    // Every download is queued with its row; a row gone since (a folder
    // deleted here took the rows below it, the server's item being kept)
    // leaves nothing to record the file in. Put in place without a row, the
    // file would read as a new local file and go up again, even after the
    // server moved or deleted its item. The next check fetches the item if
    // the server still lists it.
    platform::Trace("Download of " + task.source().serverPath + " left: its row is gone\n");
    finishTask(task, false);
    return true;
}

void DownloadService::followRowSpelling(PathInfo& source) {
    FileInfoMap* map = stateMap();
    const std::unique_ptr<FileState> row = map != nullptr ? map->getFileInfo(source.serverPath) : nullptr;
    if (!row || row->path == source.serverPath) return;
    // The row is spelt otherwise than the task: the item, or a folder above
    // it, was renamed by case here after the download was queued. The file
    // comes down where its row now places it; at the old spelling it would
    // make that folder again beside the renamed one.
    PathInfo followed;
    if (!PathClassifier::instance().classifyServerPath(row->path, followed) || followed.spaceType != source.spaceType) {
        return;
    }
    platform::Trace("Download of " + source.serverPath + " follows its row to " + row->path + "\n");
    source.serverPath = row->path;
    source.localPath = followed.localPath;
}

void DownloadService::download(Task& task) {
    PathInfo source = task.source();
    if (refuseLongPath(task, source.serverPath)) {
        if (FileInfoMap* map = stateMap()) map->deleteFileInfo(source.serverPath);
        finishTask(task, false);
        return;
    }
    if (leaveForAFolderGoneHere(task)) return;
    if (leaveWithoutRow(task)) return;
    followRowSpelling(source);
    if (source.spaceType != SPACE_GROUP && IsDirectory(source.localPath)) {
        // A folder was made here at the file's name: nothing comes down over
        // it. The folder keeps the name, and its making on the server moves
        // the server's file aside to a conflict name (or takes it away, when
        // it is the version deleted here).
        FileInfoMap* map = stateMap();
        std::unique_ptr<FileState> row = map != nullptr ? map->getFileInfo(source.serverPath) : nullptr;
        finishTask(task, false);
        // What an earlier attempt left beside the folder goes with it.
        DeleteFileForce(PartialDownloadPath(source.localPath));
        if (row && row->isDir == 0 && row->path == source.serverPath) {
            BusyGuard busy(arg().busyFlag(), SyncArg::kBusyLimitMs);
            CSyncHandler::folderInPlaceOfFile(arg(), *row, source);
        }
        return;
    }
    int result = 0;
    std::string conflictCopy;
    // What stands at the target when the download is decided: a change made
    // after this moment (while the file is judged or arrives) is the user's
    // and is kept when the download is put in place.
    const platform::FileStamp decided = platform::StampOf(source.localPath);
    bool localIsSynced = false;
    if (source.spaceType != SPACE_GROUP) {
        // A local change the row does not know keeps a copy of its own.
        FileInfoMap* map = stateMap();
        std::unique_ptr<FileState> row = map != nullptr ? map->getFileInfo(source.serverPath) : nullptr;
        const bool unsynced = HasUnsyncedChange(row.get(), source.localPath);
        localIsSynced = !unsynced && row && !row->sha256.empty() && decided.exists;
        if (unsynced) {
            conflictCopy = KeepConflictCopy(source.localPath, Now());
            if (conflictCopy.empty()) {
                requeueTask(task, false, true);  // never overwrite what could not be kept
                return;
            }
        }
        startTransferDigest();
        {
            std::lock_guard<std::mutex> lock(digestMutex());
            partialInFlight_ = PartialDownloadPath(source.localPath);
        }
        makeFoldersFor(source);
        std::string version = task.version();
        result =
            proxy().downloadFile(source.localPath, source.remotePath, version, static_cast<std::uint64_t>(task.size()),
                                 task.transferFlag() != 0, source.ownerId, &decided);
    }
    if (result == 0) {
        // The row is in sync with the content the server has: the size and
        // time of the file put in place, never those of an edit the user
        // made since (its notice found the row still downloading).
        const platform::FileStamp placed = takePlacedStamp(source.localPath);
        if (placedHook_) placedHook_(source.localPath);
        if (!conflictCopy.empty()) DropConflictCopyIfSame(conflictCopy, source.localPath);
        std::string signature = MakeSignatureFile(rootPath(), source.localPath);
        if (!signature.empty() && !(platform::StampOf(source.localPath) == placed)) {
            // Made of the edited file: no basis for a delta of the server's
            // version.
            DeleteFileForce(GetDataFolderPath(rootPath(), signature));
            signature.clear();
        }
        task.setSignaturePath(signature);
        markDone(task, placed.exists ? &placed : nullptr);
        OpLogWriter::logTaskDone(userName(), task);
        finishTask(task, false);
        // Edited since it was put in place: the edit goes up (never to the
        // group space).
        const platform::FileStamp now = platform::StampOf(source.localPath);
        if (source.spaceType != SPACE_GROUP && placed.exists && now.exists && !(now == placed)) {
            arg().addTask(TASK_UPDATE, source, PathInfo::none());
        }
        return;
    }
    takePlacedStamp(source.localPath);
    clearDigest();
    // The local file was not touched: its conflict copy is not needed.
    if (!conflictCopy.empty()) DeleteFileForce(conflictCopy);
    if (result == kRefusedForGood) {
        // Only the partial download goes; the user's local file stays.
        DeleteFileForce(PartialDownloadPath(source.localPath));
        const bool unchanged = localIsSynced && platform::StampOf(source.localPath) == decided;
        if (!unchanged || !keepRowOfSyncedFile(source.serverPath)) {
            // No local file, or one the row cannot vouch for: the next check
            // sees a local file without a row.
            if (FileInfoMap* map = stateMap()) map->deleteFileInfo(source.serverPath);
        }
        // The row tells the end before the task leaves its queue: a check
        // looks at the queues before it loads the rows, so it never meets
        // the row still downloading without its task. It would take it for
        // an unfinished download of an item gone from the server and drop
        // the row just kept, and the synced file, known to no row, would go
        // up again as a new one (a folder deleted on the server came back).
        finishTask(task, false);
        return;
    }
    requeueTask(task, false, true);
}

bool DownloadService::keepRowOfSyncedFile(const std::string& serverPath) {
    FileInfoMap* map = stateMap();
    std::unique_ptr<FileState> row = map != nullptr ? map->getFileInfo(serverPath) : nullptr;
    if (!row) return false;
    // The local file is the content last synced: the row keeps its digest,
    // so that a later download replaces it without a conflict copy while a
    // real edit (another digest) is still kept. No server version is known
    // to match it, so the next check fetches whatever the server holds then,
    // and its signature goes: a delta against it would not fit the server's
    // current version.
    if (!row->feature.empty()) DeleteFileForce(GetDataFolderPath(rootPath(), row->feature));
    row->feature.clear();
    row->svrVer.clear();
    row->locVer.clear();
    // saved with the size and time of the local file
    return RowTransition::change(*map, *row, SyncState::InSync, "local copy kept: no server version known");
}

void DownloadService::downloadWithNotice(Task& task) {
    const PathInfo source = task.source();
    const std::string target = task.targetPath().empty() ? source.localPath : task.targetPath();
    startTransferDigest();
    std::string version = task.version();
    // The target as it stood when the download was queued, kept through
    // retries: a file that appeared or changed since is kept aside.
    const platform::FileStamp* expected = task.expectedTarget() ? &*task.expectedTarget() : nullptr;
    const int result = proxy().downloadFile(target, source.remotePath, version, static_cast<std::uint64_t>(task.size()),
                                            false, "-1", expected);
    if (result == 0) {
        task.setVersion(version);
        markFileState(task, TaskMark::Done);
        OpLogWriter::logTaskDone(userName(), task);
        finishTask(task, false);
        return;
    }
    clearDigest();
    requeueTask(task, false, true);
    TaskNoticeSink::post(target, source.remotePath, 8);
}

void DownloadService::downloadAndUnpack(Task& task) {
    const PathInfo source = task.source();
    if (refuseLongPath(task, source.remotePath)) {
        finishTask(task, false);
        return;
    }
    startTransferDigest();
    std::string version = task.version();
    const int result = proxy().downloadFile(source.localPath, source.remotePath, version,
                                            static_cast<std::uint64_t>(task.size()), true, "-1");
    FileNodeList thrownAway;
    proxy().listAllDirRoot(thrownAway);
    clearDigest();
    if (result == 0) {
        finishTask(task, false);
    } else {
        requeueTask(task, false, true);
    }
}
