#include "sync/UploadService.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <optional>

#include "net/CFileActionProxy.h"
#include "net/FileNode.h"
#include "net/ResultCodes.h"
#include "net/TransferInfo.h"
#include "platform/LocalFileReplace.h"
#include "platform/PathWithin.h"
#include "platform/Trace.h"
#include "store/FileState.h"
#include "store/Fingerprint.h"
#include "store/HelperFiles.h"
#include "store/HelperPaths.h"
#include "store/HelperText.h"
#include "store/HelperTime.h"
#include "store/SignatureFiles.h"
#include "sync/BusyGuard.h"
#include "sync/CSyncHandler.h"
#include "sync/FoldedKeyIndex.h"
#include "sync/FileInfoMap.h"
#include "sync/OpLogWriter.h"
#include "sync/PathClassifier.h"
#include "sync/RowTransition.h"
#include "sync/RefusedUploads.h"
#include "sync/SyncArg.h"
#include "sync/Task.h"
#include "sync/TaskNoticeSink.h"
#include "sync/TaskQueue.h"
#include "sync/UploadResumeProof.h"

namespace {

// An upload of a new file whose preparation on the server took longer than
// this looks at its path again before it sends its bytes.
constexpr auto kSlowPreparation = std::chrono::seconds(2);

// Operation-log value and notice code of a refusal above 60000.
struct Refusal {
    int logValue;
    int noticeCode;
};

Refusal RefusalOf(int code) {
    switch (code) {
    case SERVER_UPLOAD_REFUSED: return {1, 1};
    case SERVER_UPLOAD_DENIED: return {2, 2};
    case SERVER_UPLOAD_TOO_LARGE: return {3, 10};
    case SERVER_QUOTA_EXCEEDED: return {4, 11};
    default: return {0, -1};
    }
}

bool SameLocalDay(std::int64_t a, std::int64_t b) {
    const std::time_t ta = static_cast<std::time_t>(a);
    const std::time_t tb = static_cast<std::time_t>(b);
    std::tm la{};
    std::tm lb{};
    localtime_r(&ta, &la);
    localtime_r(&tb, &lb);
    return la.tm_year == lb.tm_year && la.tm_mon == lb.tm_mon && la.tm_mday == lb.tm_mday;
}

}  // namespace

UploadService::UploadService(SyncArg* arg, const std::string& token) : QueueService(arg, token, 200, 2000) {}

UploadService::~UploadService() = default;

void UploadService::onProgress(TransferInfo* info) {
    if (info == nullptr) return;
    if (!deltaInFlight_.empty() && info->name == deltaInFlight_) {
        // A delta is sent: the window shows the user's file, not the delta
        // in the data folder.
        TransferInfo shown = *info;
        shown.name = fileInFlight_;
        forwardStatus(shown, false);
        return;
    }
    forwardStatus(*info, false);
}

void UploadService::setClock(Clock clock) { clock_ = std::move(clock); }

std::int64_t UploadService::now() const { return clock_ ? clock_() : Now(); }

TaskQueue* UploadService::queue() const { return arg().uploadQueue(); }

// The row keeps the size and time of the content the server holds while the
// file goes up (or after it failed): a move of the file meanwhile carries that
// content, and the move's end compares the file with them to send the edit.
//
// A row of a file the server listed whose content never came here (its
// download waits, runs or failed) keeps that state, also over retries: it is
// what tells the upload that the server's file there is one this client has
// not seen, so that nothing is sent over it.
void UploadService::markRunning(Task& task) {
    if (task.source().spaceType == SPACE_BACKUP) return;
    if (FileInfoMap* map = stateMap()) {
        const std::unique_ptr<FileState> row = map->getFileInfo(task.source().serverPath);
        if (row && row->awaitsFirstDownload()) return;
    }
    markTransferState(task, TaskMark::Running, TASK_UPLOAD, TASK_UPDATE, SyncState::Uploading, SyncState::UploadFailed,
                      true);
}

void UploadService::failTask(Task& task) {
    // The row tells the end before the task leaves its queue (see
    // QueueService::moveToFailed).
    markTransferState(task, TaskMark::Failed, TASK_UPLOAD, TASK_UPDATE, SyncState::Uploading, SyncState::UploadFailed,
                      true);
    moveToFailed(task, true);
}

void UploadService::execute(Task& task) {
    if (task.type() == TASK_UPLOAD || task.type() == TASK_UPDATE) upload(task);
}

UploadService::Stamp UploadService::stampOf(const std::string& path) {
    Stamp stamp;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return stamp;
    stamp.ok = true;
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    return stamp;
}

void UploadService::followRowSpelling(Task& task) {
    const PathInfo source = task.source();
    if (source.spaceType == SPACE_BACKUP || source.spaceType == SPACE_GROUP || FileExists(source.localPath)) return;
    FileInfoMap* map = stateMap();
    const std::unique_ptr<FileState> row = map != nullptr ? map->getFileInfo(source.serverPath) : nullptr;
    if (!row || row->path == source.serverPath) return;
    // The row is spelt otherwise than the task, and the file is gone from
    // the task's spelling: the file, or a folder above it, was renamed by
    // case here after the upload was queued. The file goes up from where
    // its row now is (after the queued move of its folder, which the checks
    // below wait for), not failed for a file that is still here.
    PathInfo followed;
    if (!PathClassifier::instance().classifyServerPath(row->path, followed) || followed.spaceType != source.spaceType ||
        !FileExists(followed.localPath)) {
        return;
    }
    platform::Trace("Upload of " + source.serverPath + " follows its row to " + row->path + "\n");
    followed.isFolder = source.isFolder;
    task.setSource(followed);
}

void UploadService::upload(Task& task) {
    followRowSpelling(task);
    const PathInfo source = task.source();
    if (source.spaceType == SPACE_BACKUP) {
        uploadBackup(task);
        return;
    }
    // A file in a folder whose move from here has not reached the server yet
    // waits for that move (no attempt counted). Sent first, it would make the
    // folder at its new name on the server, which then refuses the move (its
    // destination taken): the folder's synced items stay at the old name.
    if (const TaskQueue* operations = arg().operationQueue();
        operations != nullptr && operations->movesIntoFolderAbove(source.serverPath)) {
        requeueTask(task, true, false);
        return;
    }
    FileInfoMap* map = stateMap();
    std::unique_ptr<FileState> row = map != nullptr ? map->getFileInfo(source.serverPath) : nullptr;
    if (!FileExists(source.localPath) || !row) {
        failTask(task);
        return;
    }
    if (IsDirectory(source.localPath)) {
        // A folder made here in place of the file after this task was
        // queued (the folder's notice left the row to the task): nothing is
        // sent for the file, whose bytes are gone. The folder's row and task
        // take its place now that the task is gone, as for a folder noticed
        // with nothing queued; a refusal leaves it to the next check's walk.
        BusyGuard busy(arg().busyFlag(), SyncArg::kBusyLimitMs);
        const FileState file = *row;
        queue()->removeAndDelete(&task);
        CSyncHandler::folderInPlaceOfFile(arg(), file, source);
        return;
    }
    if (waitsForFolderInPlaceOfFile(source.serverPath)) {
        requeueTask(task, false, false);
        return;
    }
    // A folder made on the server from here on may lift a refusal of this
    // upload: such a refusal is not remembered.
    const std::uint64_t refusalEpoch = RefusedUploads::instance().epoch();
    if (handOverServerChange(task, *row)) return;
    // From here to its end the transfer is noted as under way: a move of the
    // file or of a folder above it waits for its end (the server would
    // otherwise make the moved folder again at its old name for the file, or
    // keep the file at its old name beside the moved one). A move queued
    // already (during the read) goes first: the file waits for it, and the
    // move's end sends an edit it carried.
    TaskQueue* operations = arg().operationQueue();
    if (source.spaceType != SPACE_GROUP && operations != nullptr &&
        !queue()->startSending(source.serverPath, [&] { return operations->movesItemAtOrAbove(source.serverPath); })) {
        requeueTask(task, false, false);
        return;
    }
    struct SendingEnd {
        TaskQueue* queue;
        ~SendingEnd() { queue->endSending(); }
    } sendingEnd{queue()};
    int result = -1;
    if (tryDelta(task, *row, result)) return;

    // Whole file: sign and hash what is about to be sent.
    const std::string root = rootPath();
    std::string version = task.version();
    std::string signature;
    std::string digest;
    const Stamp before = stampOf(source.localPath);
    if (source.spaceType != SPACE_GROUP) {
        signature = MakeSignatureFile(root, source.localPath);
        digest = Sha256OfWholeFile(source.localPath);
        result = sendWhole(task, version, static_cast<std::uint64_t>(before.size), digest);
    }
    if (result == 0 && version == "-1") result = -1;
    if (result == 0 || result > SERVER_FINAL_CODE_FLOOR) UploadResumeProof::Forget(root, source.serverPath);
    if (result == 0) {
        finishSent(task, *row, version, signature, digest, before, false);
        return;
    }
    if (!signature.empty()) DeleteFileForce(GetDataFolderPath(root, signature));
    if (result <= SERVER_FINAL_CODE_FLOOR) {
        if (result == ERR_NETWORK) OpLogWriter::logTaskResult(userName(), task, 5);
        requeueTask(task, true, true);
        return;
    }
    RowTransition::uploadRefused(*map, *row, "the server refused the upload for good");
    // Not sent again at each check while the file stays as it is, when the
    // name itself is refused: the server holds nothing there. An item that
    // stands there now (another device's, made meanwhile) may be what the
    // refusal was about: the next check's attempt meets it and keeps both.
    FileNode there;
    if (proxy().getFileProperties(source.remotePath, source.ownerId, &there) == SERVER_NOT_FOUND) {
        RefusedUploads::instance().note(row->path, source.localPath, refusalEpoch);
    }
    reportRefusal(task, result);
    finishTask(task, false);
}

bool UploadService::waitsForFolderInPlaceOfFile(const std::string& serverPath) {
    // Read under the operation queue's lock: its thread ends and deletes its
    // tasks meanwhile.
    TaskQueue* operations = arg().operationQueue();
    return operations != nullptr && operations->makesFolderInPlaceOfFileAbove(serverPath);
}

int UploadService::sendWhole(Task& task, std::string& version, std::uint64_t size, const std::string& digest) {
    const PathInfo source = task.source();
    const std::string root = rootPath();
    const std::string basis = version;
    // Bytes the server holds of this path, version and size continue only
    // when they are shown to be of this very content (see UploadResumeProof);
    // a record of other content goes before any byte is sent.
    const bool proven =
        task.transferFlag() != 0 && UploadResumeProof::Proves(root, source.serverPath, basis, size, digest);
    if (!proven) UploadResumeProof::Forget(root, source.serverPath);
    // A new file names no version: the server puts it over whatever stands
    // there. The upload looked at its path just before; when the server took
    // long to prepare it, another device may have put a file there since,
    // which this upload would replace unseen: it looks again, and sends
    // nothing when the path is no longer free (its next try meets the file).
    const auto began = std::chrono::steady_clock::now();
    const auto stillFree = [&] {
        if (!basis.empty() || std::chrono::steady_clock::now() - began < kSlowPreparation) return true;
        FileNode node;
        const int read = proxy().getFileProperties(source.remotePath, source.ownerId, &node);
        if (read == SERVER_NOT_FOUND) return true;
        platform::Trace("Upload of " + source.serverPath + " not sent: the server's item there may have come since\n");
        return false;
    };
    return proxy().uploadFile(
        source.localPath, source.remotePath, version, size, source.ownerId,
        [&](std::uint64_t held) {
            if (held == 0) UploadResumeProof::Note(root, source.serverPath, basis, size, digest);
            return proven;
        },
        stillFree);
}

bool UploadService::handOverServerChange(Task& task, FileState& row) {
    PathInfo source = task.source();
    // The group space is never sent to.
    if (source.spaceType == SPACE_GROUP) return false;
    FileNode node;
    int result = proxy().getFileProperties(source.remotePath, source.ownerId, &node);
    if (result == SERVER_NOT_FOUND) {
        bool renamed = false;
        const int listed = followRenameByCase(task, row, renamed);
        if (renamed) {
            source = task.source();
            result = proxy().getFileProperties(source.remotePath, source.ownerId, &node);
        } else if (listed != 0 && listed <= SERVER_FINAL_CODE_FLOOR) {
            // Unknown whether the file took another spelling: tried again.
            result = listed;
        }
    }
    // The server has no such item: the file goes up (a known one as a new
    // file), and a refusal of that upload is answered by the refusal table.
    if (result > SERVER_FINAL_CODE_FLOOR) return false;
    if (result != 0 || (!node.folder && node.vsesionNumber.empty())) {
        // Unknown what stands on the server: nothing is sent blind, the task
        // is tried again like a failed transfer.
        if (result == ERR_NETWORK) OpLogWriter::logTaskResult(userName(), task, 5);
        requeueTask(task, true, true);
        return true;
    }
    if (node.folder) return keepBesideServerFolder(task);
    // A row that waits for the server's newer version (listed, not yet
    // here): the content here is older than what the server holds, and an
    // upload would replace a version this client never had.
    const bool awaiting = row.awaitsServerVersion() || row.awaitsDownload();
    // The row's version, or the one this task itself sent when its row could
    // not take it: the server holds what this client last knew of.
    if (!awaiting && (node.vsesionNumber == task.version() || node.vsesionNumber == row.svrVer)) return false;
    // A new file here meets a file another device put at its name since the
    // last check: the same bytes make the two one file.
    if (row.svrVer.empty() && !awaiting) {
        const Stamp before = stampOf(source.localPath);
        std::string digest;
        const Sameness same = before.ok ? sameAsServerFile(source, node, before.size, digest) : Sameness::Unknown;
        if (same == Sameness::Unknown) {
            requeueTask(task, true, true);
            return true;
        }
        if (same == Sameness::Same) return adoptServerFile(task, node, before, digest);
    }

    // Both sides changed (or made a file of one name). The download service
    // fetches the server's version to the file's name; the row's digest is
    // emptied, so it takes the local file for an unsynced change and first
    // gives it a conflict name beside the file (dropped again when both hold
    // the same bytes). The conflict copy then reaches the server as a new
    // file. A row that waits for the server's version keeps the digest and
    // version of the content synced here: the download keeps only an edit of
    // it. The row and both queues change under the busy flag, so no check
    // sees the item between them.
    FileInfoMap* map = stateMap();
    BusyGuard busy(arg().busyFlag(), SyncArg::kBusyLimitMs);
    std::unique_ptr<FileState> current = rowStillAt(task, true);
    if (!current) return true;
    current->svrVer = node.vsesionNumber;
    if (!awaiting) {
        current->locVer.clear();
        current->sha256.clear();
    }
    RowTransition::enter(*current, SyncState::RemoteNew,
                         awaiting ? "waits for the server's newer version: nothing sent over it"
                                  : "changed on the server since the last check: local copy kept aside");
    if (!map->updateFileInfo(*current)) {
        requeueTask(task, false, true);
        return true;
    }
    const std::int64_t size = node.size < 0 ? 0 : node.size;
    queue()->removeAndDelete(&task);
    // Refused only when the item is queued under another spelling: the row,
    // left to fetch, is then resumed by the next check.
    arg().addTask(TASK_DOWNLOAD, source, PathInfo::none(), [&](Task& made) {
        made.setTransferFlag(0);
        made.setVersion(node.vsesionNumber);
        made.setSize(size);
    });
    return true;
}

int UploadService::followRenameByCase(Task& task, const FileState& row, bool& renamed) {
    renamed = false;
    const PathInfo source = task.source();
    if (row.isDir != 0) return 0;
    if (row.svrVer.empty()) return followFolderRenameByCase(task, false, renamed);
    const std::size_t slash = source.remotePath.rfind('/');
    if (slash == std::string::npos) return 0;
    const std::string folder = slash == 0 ? std::string("/") : source.remotePath.substr(0, slash);
    FileNodeList listing;
    const int listed = proxy().listDir(folder, source.ownerId.empty() ? "-1" : source.ownerId, listing);
    if (listed == SERVER_NOT_FOUND && folder != "/") return followFolderRenameByCase(task, true, renamed);
    if (listed != 0) return listed;
    for (const FileNode& node : listing) {
        // The listed path as the check reads it: a server may write "/" in
        // its JSON texts as "\/".
        const std::string path = ToServerPath(ReplaceAll(node.diskPath, "\\/", "/"));
        if (node.folder || path == source.remotePath || node.vsesionNumber != row.svrVer ||
            !FoldedKeyIndex::foldedEqual(path, source.remotePath)) {
            continue;
        }
        platform::Trace("Upload of " + source.serverPath + " goes to " + path +
                        ": the server renamed the file by case\n");
        PathInfo moved = source;
        moved.remotePath = path;
        task.setSource(moved);
        renamed = true;
        return 0;
    }
    return 0;
}

int UploadService::followFolderRenameByCase(Task& task, bool folderMissing, bool& renamed) {
    renamed = false;
    const PathInfo source = task.source();
    // The personal space only: its server paths are the check's, and its
    // root is listed.
    if (source.spaceType != SPACE_PERSONAL || !source.ownerId.empty()) return 0;
    std::string missing = platform::ParentFolder(source.remotePath);
    if (missing == "/") return 0;
    if (!folderMissing) {
        // Asked only when the server held the folder at this very spelling
        // (its row is in sync): a folder made here and not sent yet is
        // missing there for that reason alone, and the upload makes it.
        FileInfoMap* map = stateMap();
        const std::unique_ptr<FileState> folder = map != nullptr ? map->getFileInfo(missing) : nullptr;
        if (!folder || folder->isDir == 0 || folder->path != missing || !folder->is(SyncState::InSync)) return 0;
        FileNode node;
        const int read = proxy().getFileProperties(missing, source.ownerId, &node);
        if (read != SERVER_NOT_FOUND) return read > SERVER_FINAL_CODE_FLOOR ? 0 : read;
    }
    // Up to the nearest folder the server holds; its listing tells whether
    // the missing one stands there in another spelling.
    for (;;) {
        const std::string folder = platform::ParentFolder(missing);
        FileNodeList listing;
        const int listed = proxy().listDir(folder, "-1", listing);
        if (listed == SERVER_NOT_FOUND && folder != "/") {
            missing = folder;
            continue;
        }
        if (listed != 0) return listed > SERVER_FINAL_CODE_FLOOR ? 0 : listed;
        for (const FileNode& node : listing) {
            const std::string path = ToServerPath(ReplaceAll(node.diskPath, "\\/", "/"));
            if (!node.folder || path == missing || !FoldedKeyIndex::foldedEqual(path, missing)) continue;
            PathInfo moved = source;
            moved.remotePath = path + source.remotePath.substr(missing.size());
            platform::Trace("Upload of " + source.serverPath + " goes to " + moved.remotePath +
                            ": the server renamed its folder by case\n");
            task.setSource(moved);
            renamed = true;
            return 0;
        }
        return 0;
    }
}

std::unique_ptr<FileState> UploadService::rowStillAt(Task& task, bool keepLocalAside) {
    const PathInfo source = task.source();
    FileInfoMap* map = stateMap();
    if (map == nullptr) {
        requeueTask(task, false, true);
        return nullptr;
    }
    std::unique_ptr<FileState> row = map->getFileInfo(source.serverPath);
    if (row) {
        if (FileExists(source.localPath)) return row;
        // Gone before its deletion or move was handed over: the next attempt
        // decides.
        requeueTask(task, false, true);
        return nullptr;
    }
    // Renamed or moved here (or deleted) while the server was asked: the row
    // already stands at its new path, and the queued move takes the server's
    // file there. Nothing is fetched to the old name. When the server's file
    // is not the local content, the row at the new name forgets the local
    // content's digest, so that the server's version, once fetched there,
    // keeps the local content beside it as a conflict copy.
    TaskQueue* operations = arg().operationQueue();
    const std::optional<std::string> moved = operations ? operations->movedPathOf(source.serverPath) : std::nullopt;
    if (keepLocalAside && moved) {
        if (std::unique_ptr<FileState> there = map->getFileInfo(*moved)) {
            there->sha256.clear();
            map->updateFileInfo(*there);
        }
    }
    queue()->removeAndDelete(&task);
    return nullptr;
}

bool UploadService::adoptServerFile(Task& task, const FileNode& node, const Stamp& before, const std::string& digest) {
    // The row takes the server's version of the bytes already here, and
    // nothing is sent. The signature is made of the local file, which must
    // still be what was compared (an edit meanwhile goes round again).
    const std::string local = task.source().localPath;
    const std::string root = rootPath();
    const std::string signature = MakeSignatureFile(root, local);
    FileInfoMap* map = stateMap();
    BusyGuard busy(arg().busyFlag(), SyncArg::kBusyLimitMs);
    std::unique_ptr<FileState> current = rowStillAt(task, false);
    bool adopted = false;
    if (current && !signature.empty() && stampOf(local) == before) {
        current->svrVer = node.vsesionNumber;
        current->locVer = node.vsesionNumber;
        current->sha256 = digest;
        current->feature = signature;
        current->size = static_cast<std::uint64_t>(before.size);
        current->mtime = before.mtimeNs / 1000000000LL;
        adopted = RowTransition::change(*map, *current, SyncState::InSync, "the server holds the same file");
    }
    if (!adopted && !signature.empty()) DeleteFileForce(GetDataFolderPath(root, signature));
    if (!current) return true;
    if (!adopted) {
        requeueTask(task, false, true);
        return true;
    }
    queue()->removeAndDelete(&task);
    return true;
}

bool UploadService::keepBesideServerFolder(Task& task) {
    // Nothing is sent over a folder. The local file moves aside to a
    // conflict name and goes up as a new file from there; the name is left
    // to the folder, which the next check brings down.
    const std::string local = task.source().localPath;
    FileInfoMap* map = stateMap();
    BusyGuard busy(arg().busyFlag(), SyncArg::kBusyLimitMs);
    std::unique_ptr<FileState> current = rowStillAt(task, false);
    if (!current) return true;
    // A free name only: a file that took the name meanwhile is never replaced.
    const std::string aside = platform::MoveToConflictName(local);
    PathInfo info;
    if (aside.empty() || !PathClassifier(arg()).classify(aside, info)) {
        // Not moved: tried again. Moved but not classified: the watcher's
        // report of the rename sends it as a new file.
        requeueTask(task, false, true);
        return true;
    }
    if (!current->feature.empty()) DeleteFileForce(GetDataFolderPath(rootPath(), current->feature));
    map->deleteFileInfo(current->path);
    queue()->removeAndDelete(&task);
    // The copy's own row and upload task: the watcher's report of the rename
    // then finds nothing it knows under the old name.
    CSyncHandler::newLocalFileAs(arg(), aside, info, false);
    return true;
}

bool UploadService::tryDelta(Task& task, FileState& row, int& result) {
    // The delta names the server's version as its basis: only a signature
    // made of that version's content fits it. Another goes whole.
    if (!row.signatureIsOf(row.svrVer)) return false;
    const std::string root = rootPath();
    const std::string sig = GetDataFolderPath(root, row.feature);
    if (sig.empty() || !FileExists(sig)) return false;
    const std::string local = task.source().localPath;
    const std::string delta = sig + ".delta";

    const Stamp before = stampOf(local);
    const std::string digest = Sha256OfWholeFile(local);
    const std::string newSig = MakeSignatureFile(root, local);
    const int made = newSig.empty() ? -1 : MakeDelta(sig, local, delta);
    auto dropBoth = [&] {
        if (!newSig.empty()) DeleteFileForce(GetDataFolderPath(root, newSig));
        DeleteFileForce(delta);
    };
    if (made != 0 || !(stampOf(local) == before)) {
        // No delta, or the file changed while it was made: one attempt spent.
        dropBoth();
        requeueTask(task, true, true);
        return true;
    }
    if (GetFileSize64(delta) == 0) {
        // No well-formed delta is empty: send the whole file instead.
        dropBoth();
        return false;
    }
    std::string version = row.svrVer;
    deltaInFlight_ = delta;
    fileInFlight_ = local;
    result = proxy().patchFile(task.source().remotePath, delta, version, task.source().ownerId);
    deltaInFlight_.clear();
    fileInFlight_.clear();
    DeleteFileForce(delta);
    if (result == 0 && version != "-1") {
        // The old signature goes only once the row names the new one.
        if (finishSent(task, row, version, newSig, digest, before, true)) DeleteFileForce(sig);
        return true;
    }
    return false;  // the new signature stays until the clean-up finds it unnamed
}

bool UploadService::finishSent(Task& task, FileState& row, const std::string& version, const std::string& signature,
                               const std::string& digest, const Stamp& before, bool delta) {
    FileInfoMap* map = stateMap();
    const std::string local = task.source().localPath;
    const Stamp after = stampOf(local);
    row.locVer = version;
    row.svrVer = version;
    OpLogWriter::logTaskResult(userName(), task, 0);
    if (!after.ok || after == before) {
        row.feature = signature;
        if (!digest.empty()) row.sha256 = digest;
        if (!RowTransition::change(*map, row, SyncState::InSync, "uploaded")) {
            // The row cannot vouch for what the server now holds: the task is
            // not finished but goes round again (and fails after its third
            // attempt), and the signature nothing names goes.
            if (!signature.empty()) DeleteFileForce(GetDataFolderPath(rootPath(), signature));
            // The task carries the version it put on the server, so that
            // the next attempt does not take it for someone else's change.
            task.setVersion(version);
            requeueTask(task, true, true);
            return false;
        }
        finishTask(task, !delta);
        return true;
    }
    // Edited while it was sent: the server holds the new version of content
    // the row cannot vouch for, so nothing is marked in sync and the task
    // goes round again as an update of that version. A whole upload's
    // signature may not match what arrived: the next send is whole.
    if (!delta && !signature.empty()) DeleteFileForce(GetDataFolderPath(rootPath(), signature));
    row.feature = delta ? signature : std::string();
    row.sha256 = delta ? digest : std::string();
    RowTransition::enter(row, SyncState::Uploading, "edited while it was sent: sent again");
    row.mtime = before.mtimeNs / 1000000000LL;
    row.size = static_cast<std::uint64_t>(before.size);
    // The task carries the new server version, so it goes round even when
    // the row could not take it.
    const bool saved = map->updateFileInfo(row);
    task.setType(TASK_UPDATE);
    task.setVersion(version);
    requeueTask(task, true, false);
    return saved;
}

void UploadService::reportRefusal(Task& task, int result) {
    const std::string serverPath = task.source().serverPath;
    if (result == SERVER_QUOTA_EXCEEDED && !refusalNoticeAllowed(serverPath)) return;
    const Refusal refusal = RefusalOf(result);
    OpLogWriter::logTaskResult(userName(), task, refusal.logValue);
    notice(serverPath, refusal.noticeCode);
}

void UploadService::uploadBackup(Task& task) {
    const PathInfo source = task.source();
    std::string version = task.version();
    const int result = proxy().uploadFile(source.localPath, source.remotePath, version,
                                          static_cast<std::uint64_t>(GetFileSize64(source.localPath)), source.ownerId,
                                          task.transferFlag() != 0);
    if (result == 0 && version != "-1") {
        OpLogWriter::logTaskResult(userName(), task, 0);
        finishTask(task, true);
        const std::size_t blank = source.localPath.rfind(' ');
        if (blank != std::string::npos) OpLogWriter::logBackupFile(userName(), source.localPath.substr(0, blank), true);
        return;
    }
    if (result <= SERVER_FINAL_CODE_FLOOR) {
        if (result == ERR_NETWORK) OpLogWriter::logTaskResult(userName(), task, 5);
        requeueTask(task, true, true);
        return;
    }
    TaskNoticeSink::post(source.localPath, source.remotePath, 7);
    reportRefusal(task, result);
    finishTask(task, false);
}

bool UploadService::refusalNoticeAllowed(const std::string& serverPath) {
    if (serverPath.empty()) return false;
    const std::int64_t t = now();
    auto it = refusals_.find(serverPath);
    if (it == refusals_.end()) {
        refusals_[serverPath] = {t, 1};
        return true;
    }
    NoticeCount& entry = it->second;
    if (t - entry.first >= 86400) {
        entry = {t, 1};
        return true;
    }
    if (entry.count >= 3 || !SameLocalDay(t, entry.first)) return false;
    ++entry.count;
    return true;
}
