#include "sync/CSyncHandler.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "net/CNetProxy.h"
#include "net/PartialDownload.h"
#include "net/ResultCodes.h"
#include "platform/LocalFileReplace.h"
#include "platform/PathWithin.h"
#include "platform/Trace.h"
#include "store/Fingerprint.h"
#include "store/FolderDecoration.h"
#include "store/HelperFiles.h"
#include "store/HelperPaths.h"
#include "store/HelperTime.h"
#include "store/HelperText.h"
#include "store/SignatureFiles.h"
#include "sync/BusyGuard.h"
#include "sync/CheckPasses.h"
#include "sync/FileInfoMap.h"
#include "sync/FoldedKeyIndex.h"
#include "sync/KeptLocalItems.h"
#include "sync/RefusedUploads.h"
#include "sync/PathClassifier.h"
#include "sync/RowTransition.h"
#include "sync/SyncArg.h"
#include "sync/SyncDenyList.h"
#include "sync/Task.h"
#include "sync/TaskQueue.h"
#include "sync/TaskType.h"

namespace {

// Links inside the tree are followed by the walk (linked folders are
// directory links); this bound ends a walk that a link cycle would make
// endless.
constexpr int kMaxWalkDepth = 128;

const char* NoticeName(CSyncHandler::NoticeKind kind) {
    switch (kind) {
    case CSyncHandler::NoticeKind::kEmptiedListing: return "emptied listing refused";
    case CSyncHandler::NoticeKind::kFailedListing: return "listing failed";
    case CSyncHandler::NoticeKind::kCaseClash: return "name differs only in case, left alone";
    case CSyncHandler::NoticeKind::kUnsafeName: return "name leads outside the sync root, rejected";
    case CSyncHandler::NoticeKind::kLocalEditKept: return "deleted on the server but changed locally, kept";
    case CSyncHandler::NoticeKind::kReadOnlyFileKept: return "new file in a read-only share, kept";
    case CSyncHandler::NoticeKind::kRootMissing: return "sync root missing, local deletions not sent";
    }
    return "";
}

PathClassifier& Classifier() { return PathClassifier::instance(); }

// Whether the local file still holds the content its row records as in sync
// with the server: the same size, time (in the row's stored form) and digest.
bool UnchangedSinceSync(const FileState* row, const std::string& localPath) {
    if (row == nullptr || !row->is(SyncState::InSync) || row->isDir != 0 || row->sha256.empty()) return false;
    std::int64_t mtime = -1;
    std::int64_t size = -1;
    if (!GetFileSizeAndMTime(localPath, mtime, size)) return false;
    if (StoredTimeOf(mtime) != row->mtime || static_cast<std::uint64_t>(size) != row->size) return false;
    return Sha256OfWholeFile(localPath) == row->sha256;
}

// True when `hit` holds for the server path or for a folder above it (the
// root itself is never asked).
template <typename Hit>
bool AnyAtOrAbove(std::string_view path, const Hit& hit) {
    while (path.size() > 1) {
        if (hit(path)) return true;
        const std::size_t slash = path.rfind('/');
        if (slash == std::string_view::npos || slash == 0) break;
        path = path.substr(0, slash);
    }
    return false;
}

}  // namespace

CSyncHandler::CSyncHandler(SyncArg* arg) : syncArg(arg) {}

CSyncHandler::~CSyncHandler() = default;

void CSyncHandler::setClock(Clock clock) { clock_ = std::move(clock); }

std::int64_t CSyncHandler::now() const { return clock_ ? clock_() : Now(); }

void CSyncHandler::report(NoticeKind kind, const std::string& path) {
    platform::Trace(std::string("check: ") + NoticeName(kind) + ": " + path + "\n");
    std::lock_guard<std::mutex> guard(noticeMutex_);
    notices_.push_back({kind, path});
}

std::vector<CSyncHandler::Notice> CSyncHandler::takeNotices() {
    std::lock_guard<std::mutex> guard(noticeMutex_);
    std::vector<Notice> out;
    out.swap(notices_);
    return out;
}

bool CSyncHandler::beginCheck() {
    bool expected = true;
    return idle.compare_exchange_strong(expected, false);
}

void CSyncHandler::endCheck() {
    denySet.clear();
    rows.clear();
    rowIndex_.clear();
    listingIndex_.clear();
    queuedAtLoad.clear();
    queuedAtResume.clear();
    handledPaths.clear();
    idle.store(true);
}

// ---- deny list copy ---------------------------------------------------------

void CSyncHandler::loadDenySet() {
    denySet.clear();
    std::vector<std::string> list;
    if (client_.getDenyList) client_.getDenyList(list);
    denySet.insert(list.begin(), list.end());
}

bool CSyncHandler::isDeniedByCopy(const std::string& serverPath) const {
    for (const std::string& entry : denySet) {
        if (SyncDenyList::isUnderDenyEntry(entry, serverPath)) return true;
    }
    return false;
}

void CSyncHandler::dropDeniedRows() {
    if (denySet.empty()) return;
    std::erase_if(rows, [&](const FileState& row) { return isDeniedByCopy(row.path); });
}

// ---- indexes ----------------------------------------------------------------

void CSyncHandler::indexRows() { rowIndex_.build(rows); }

void CSyncHandler::indexListing() {
    // The rows are indexed first: a spelling a row holds wins its key. Of a
    // key no row holds, a spelling that stands here exactly, as an item of
    // its kind, is the user's own item that no row knows yet (a new file
    // not sent yet): it meets the server's item of its name (a file then
    // goes up as a conflict copy), where fetching the other spelling would
    // leave it a second name here, never sent. Failing that, a file at the
    // version and size of a row's file is that file, moved or renamed here
    // by another device (its row still names the old place, which this
    // check then takes as deleted): the user had it, and a name that
    // differs only in case beside it is the one left alone. Both are read
    // only when a key is listed in two spellings.
    // A spelling whose item the server replaced by another kind counts as
    // held here too: the old item's row went with its removal here, and the
    // server made the new one after a second name beside it, so the creation
    // times would give the key to that second name, which the client never
    // had (and the new item would come down beside it without a row).
    const auto heldHere = [this](const FileNode& entry) {
        if (kindChangedSpellings_.count(entry.name) != 0) return true;
        PathInfo info;
        struct stat here {};
        return Classifier().classifyServerPath(entry.name, info) && !info.localPath.empty() &&
               ::lstat(info.localPath.c_str(), &here) == 0 && S_ISDIR(here.st_mode) == entry.folder;
    };
    std::unordered_set<std::string> rowFiles;
    bool rowFilesRead = false;
    const auto fileKey = [](const std::string& version, std::uint64_t size) {
        return version + '/' + std::to_string(size);
    };
    listingIndex_.build(listing, rowIndex_, heldHere, [&](const FileNode& entry) {
        if (!rowFilesRead) {
            rowFilesRead = true;
            std::unordered_set<std::string_view> listed;
            listed.reserve(listing.size());
            for (const FileNode& other : listing) listed.insert(other.name);
            for (const FileState& row : rows) {
                if (row.isDir == 0 && !row.svrVer.empty() && listed.count(row.path) == 0) {
                    rowFiles.insert(fileKey(row.svrVer, row.size));
                }
            }
        }
        return !entry.vsesionNumber.empty() &&
               rowFiles.count(fileKey(entry.vsesionNumber,
                                      static_cast<std::uint64_t>(std::max<std::int64_t>(entry.size, 0)))) != 0;
    });
    for (const std::string& clash : listingIndex_.caseClashes()) report(NoticeKind::kCaseClash, clash);
    // Such a spelling is kept only while the listing holds it and its key
    // has no row but the old item's own (its removal here not done yet).
    std::erase_if(kindChangedSpellings_, [&](const std::string& path) {
        const FileNode* entry = listingIndex_.findEntry(path);
        const FileState* row = rowIndex_.findRow(path);
        return entry == nullptr || entry->name != path ||
               (row != nullptr && (row->path != path || CheckPasses::SameKind(*entry, *row)));
    });
}

bool CSyncHandler::listsFolderExactly(const std::string& serverPath) const {
    return std::any_of(listing.begin(), listing.end(),
                       [&](const FileNode& entry) { return entry.folder && entry.name == serverPath; });
}

FileState* CSyncHandler::rowOf(const std::string& serverPath, bool& clash) {
    clash = false;
    FileState* row = rowIndex_.findRow(serverPath);
    if (row != nullptr && row->path != serverPath) {
        clash = true;
        report(NoticeKind::kCaseClash, serverPath);
        return nullptr;
    }
    return row;
}

// ---- operations that turn differences into tasks ----------------------------

bool CSyncHandler::isReady() const { return fileProxy != nullptr && shareProxy != nullptr; }

void CSyncHandler::clearListing() {
    // The storage goes too: a listing of many thousand entries is not held
    // while the next one is read.
    FileNodeList().swap(listing);
    listingIndex_.clear();
}

std::string CSyncHandler::groupIdOf(const std::string& localPath) const {
    for (const ShareGroupInfo& group : groups) {
        if (localPath.find(groupFolderPath + "/" + group.displayName) != std::string::npos) {
            return group.shareGroupId;
        }
    }
    return {};
}

bool CSyncHandler::classifyForAdd(const std::string& localPath, PathInfo& info) const {
    return Classifier().classify(localPath, info);
}

void CSyncHandler::onLocalAdded(const std::string& localPath, bool rowExists, bool noServerCopy) {
    PathInfo info;
    if (!classifyForAdd(localPath, info)) {
        report(NoticeKind::kUnsafeName, localPath);
        return;
    }
    FileInfoMap* map = syncArg->fileInfoMap();
    if (map == nullptr || map->isLinkShortcutName(info.serverPath)) return;
    const SyncState state = info.isFolder ? SyncState::Pending : SyncState::LocalNew;
    if (rowExists) {
        // The row is keyed by the server path; it is written only when its
        // state changes, and keeps the size and time of the content the
        // server holds (an unsent edit is not the row's until it went up: a
        // move before that upload compares the file with them at its end).
        std::unique_ptr<FileState> row = map->getFileInfo(info.serverPath);
        if (row && !row->is(state)) {
            RowTransition::enter(*row, state, "new local item");
            map->updateFileInfo(*row);
        }
    } else if (!map->addFileInfo(info, state)) {
        return;
    }
    if (info.isFolder) {
        syncArg->addTask(TASK_MAKEDIR, info, PathInfo::none());
        return;
    }
    BusyGuard busy(syncArg->busyFlag(), SyncArg::kBusyLimitMs);
    newLocalFileAs(*syncArg, localPath, info, noServerCopy);
}

bool CSyncHandler::newLocalFile(const std::string& localPath, bool noServerCopy) {
    if (!CanOpenFile(localPath)) return false;
    PathInfo info;
    if (!Classifier().classify(localPath, info)) return false;
    return newLocalFileAs(SyncArg::instance(), localPath, info, noServerCopy);
}

const Task* CSyncHandler::queueServerCopy(SyncArg& arg, const std::string& twinPath, const PathInfo& info) {
    FileInfoMap* map = arg.fileInfoMap();
    PathInfo source;
    if (map == nullptr || !Classifier().classifyServerPath(twinPath, source)) return nullptr;
    const std::string root = arg.rootPath();
    // The copy gets its own copy of the twin's signature, so its next change
    // goes up as a delta against a basis no other row shares; only one made
    // of the content the server copies (the twin's version) will do.
    std::string signature;
    std::string version = "1";
    if (std::unique_ptr<FileState> twin = map->getFileInfo(twinPath)) {
        if (twin->signatureIsOf(twin->svrVer)) CopyToStampedName(root, twin->feature, signature);
        version = twin->svrVer;
    }
    const Task* task = arg.addTask(TASK_COPY_REMOTE, source, info, [&](Task& made) {
        made.setTransferFlag(0);
        made.setSignaturePath(signature);
        made.setVersion(version);
    });
    // A refused copy leaves no orphan signature behind.
    if (task == nullptr && !signature.empty()) DeleteFileForce(GetDataFolderPath(root, signature));
    return task;
}

bool CSyncHandler::newLocalFileAs(SyncArg& arg, const std::string& localPath, const PathInfo& info, bool noServerCopy) {
    if (!CanOpenFile(localPath)) return false;
    FileInfoMap* map = arg.fileInfoMap();
    if (map == nullptr) return false;
    // The size and time come before the digest: a server-side copy's row
    // keeps them as those of the content copied, so an edit made from here
    // on differs from them and is sent once the copy is done.
    std::int64_t mtime = -1;
    std::int64_t size = -1;
    const bool stamped = GetFileSizeAndMTime(localPath, mtime, size);
    const std::string digest = Sha256OfWholeFile(localPath);
    std::string other = digest.empty() ? std::string() : map->getPathBySha256(digest);
    // The twin is a copy source only while its own file is still there and
    // unchanged since its row was last in sync (size, time and digest): the
    // server copies what it holds, which is the row's content only while no
    // edit of the twin is on its way up. A row whose file was just moved or
    // deleted names a server item that may be gone before the copy runs.
    // Where unsure, the file goes up whole.
    if (!other.empty()) {
        PathInfo twin;
        if (!Classifier().classifyServerPath(other, twin) ||
            !UnchangedSinceSync(map->getFileInfo(other).get(), twin.localPath)) {
            other.clear();
        }
    }

    std::unique_ptr<FileState> row = map->getFileInfo(info.serverPath);
    const bool existed = row != nullptr;
    if (!row) {
        row = std::make_unique<FileState>();
        row->serverPath = info.serverPath;
        row->path = info.serverPath;
        row->remotePath = info.remotePath;
        row->ownerId = info.ownerId;
        RowTransition::enter(*row, SyncState::LocalNew, "new local file");
        row->isDir = 0;
        row->from = info.spaceType;
    }
    // A row with a server version keeps the digest, size and time of the
    // content the server holds at it until the upload sends this file: they
    // are the proof of that content. A row without one records the file.
    const bool holdsServerContent = existed && !row->svrVer.empty();
    if (stamped && !holdsServerContent) {
        row->size = static_cast<std::uint64_t>(size);
        row->mtime = mtime;
    }

    // The own row's path, spelt otherwise, is no copy source either: the
    // table keys its rows without regard to case.
    // An empty file is sent as it is: every empty file has one digest.
    const bool copySource = size > 0 && !digest.empty() && !other.empty() && ComparePaths(other, info.serverPath) != 0;
    // Nothing goes to the server from a folder this user may not write to.
    if (!info.writable) return false;
    const bool copy = copySource && size >= 0 && size <= kWholeHashLimit && !noServerCopy;
    if (!holdsServerContent) row->sha256 = digest;
    // The row is written before its task is queued: the service may take
    // the task the moment it is queued. A task that finds no row is failed
    // as one whose file went (the row, written a moment later, would then
    // show a failed upload of a file that never left), and a row written
    // after the upload's end would put its stale copy over what the upload
    // wrote (in sync at the server's version), so the file would go up once
    // more. A row that holds the server's content takes nothing here.
    if (!existed && !map->addFileInfo(*row)) return false;
    if (existed && !holdsServerContent && !map->updateFileInfo(*row)) return false;
    const Task* task = copy ? queueServerCopy(arg, other, info)
                            : arg.addTask(TASK_UPLOAD, info, PathInfo::none(),
                                          [&](Task& made) { made.setTransferFlag(noServerCopy ? 1 : 0); });
    if (task == nullptr) {
        // Refused (the path is queued already): a row made for it goes again,
        // as nothing was queued.
        if (!existed) map->deleteFileInfo(row->path);
        return false;
    }
    return true;
}

bool CSyncHandler::folderInPlaceOfFile(SyncArg& arg, const FileState& row, const PathInfo& info) {
    FileInfoMap* map = arg.fileInfoMap();
    if (map == nullptr || row.isDir != 0 || !info.writable) return false;
    // The task is queued first and the folder's row then replaces the
    // file's, both under the places lock that the operation service holds
    // while it marks a task's row: the task never meets the file's row, and
    // a check that loads the folder's pending row finds its task queued and
    // leaves the row to it. (A pending row without a task is unfinished
    // work to a check, which would send the folder again without the file's
    // version, and so move the server's file aside to a conflict name
    // instead of deleting it.)
    const auto places = map->holdRowPlaces();
    if (arg.isQueued(row.path)) return false;
    // The version whose content was here: the one the digest describes, or,
    // without it, the row's own once it had come down.
    const std::string hadHere = !row.locVer.empty() ? row.locVer : row.awaitsDownload() ? std::string() : row.svrVer;
    PathInfo folder = info;
    folder.isFolder = true;
    const Task* task =
        arg.addTask(TASK_MAKEDIR, folder, PathInfo::none(), [&](Task& task) { task.setVersion(hadHere); });
    // Queued meanwhile for the path: the file's row stays as it was.
    if (task == nullptr) return false;
    FileState made;
    made.path = row.path;
    made.serverPath = row.path;
    made.isDir = 1;
    made.from = info.spaceType;
    made.mtime = GetFileMTime(info.localPath);
    RowTransition::enter(made, SyncState::Pending, "a folder made here in place of a file");
    // In one statement: a check never meets the path without a row (and
    // would fetch the server's file as new).
    map->replaceFileInfo(made);
    platform::Trace("Local folder in place of the file " + row.path + " (had here: " + hadHere + ")\n");
    if (!row.feature.empty()) DeleteFileForce(GetDataFolderPath(arg.rootPath(), row.feature));
    return true;
}

void CSyncHandler::keepLocalNamesakeAside(const PathInfo& info) {
    FileInfoMap* map = syncArg->fileInfoMap();
    struct stat there {};
    if (map == nullptr || info.localPath.empty() || ::lstat(info.localPath.c_str(), &there) == 0) return;
    const std::filesystem::path target(info.localPath);
    const std::string name = target.filename().string();
    std::error_code error;
    for (std::filesystem::directory_iterator it(target.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string other = it->path().filename().string();
        if (other == name || !FoldedKeyIndex::foldedEqual(other, name)) continue;
        const std::string local = it->path().string();
        struct stat here {};
        // A file only, and only while no row knows the name (the watcher may
        // have noted the file since the rows were loaded).
        if (::lstat(local.c_str(), &here) != 0 || !S_ISREG(here.st_mode) || map->getFileInfo(info.serverPath)) return;
        BusyGuard busy(syncArg->busyFlag(), SyncArg::kBusyLimitMs);
        const std::string aside = platform::MoveToConflictName(local);
        PathInfo moved;
        if (aside.empty() || !Classifier().classify(aside, moved)) return;
        platform::Trace("check: " + local + " moved aside to " + aside + " for the server's " + info.serverPath + "\n");
        // Its own row and upload: the watcher's report of the rename then
        // finds nothing it knows under the old name.
        newLocalFileAs(*syncArg, aside, moved, false);
        return;
    }
}

void CSyncHandler::onRemoteItem(const FileNode& node, const PathInfo& info, bool rowExists, bool transferFlag) {
    FileInfoMap* map = syncArg->fileInfoMap();
    if (map == nullptr) return;
    // A file here whose name differs from the new server file's only in
    // case, and that no row knows (made here and not sent yet, or an edit
    // kept over the server's deletion of it), is the user's file of that
    // name: it moves aside to a conflict name and goes up from there, as a
    // file at the very name would before the download. Left in place it
    // would be a second name beside the server's file, never sent.
    if (!rowExists && !info.isFolder && info.writable && info.spaceType != SPACE_GROUP) keepLocalNamesakeAside(info);
    // A local change of the item is on its way up: its row keeps the server
    // version that change was made on, so the upload sees that the server's
    // copy changed since and keeps both instead of overwriting it.
    if (rowExists && syncArg->uploadQueue() != nullptr && syncArg->uploadQueue()->containsPath(info.serverPath)) return;
    FileState row;
    row.path = info.serverPath;
    row.serverPath = info.serverPath;
    row.remotePath = info.remotePath;
    row.ownerId = info.ownerId;
    row.from = info.spaceType;
    row.isDir = info.isFolder ? 1 : 0;
    row.locVer.clear();
    row.svrVer = node.vsesionNumber;
    row.size = static_cast<std::uint64_t>(node.size < 0 ? 0 : node.size);
    row.mtime = ParseTimeText(node.modifyTime);
    row.isGroup = info.spaceType == SPACE_GROUP ? 1 : 0;
    RowTransition::enter(row, info.isFolder ? SyncState::Pending : SyncState::RemoteNew,
                         "new or changed on the server");
    // The download fetches the listed version: its size is that version's.
    const std::int64_t listedSize = static_cast<std::int64_t>(row.size);
    bool written = true;
    if (rowExists) {
        // The digest and signature of the last synchronised content stay,
        // with the version they describe (`locVer`): the download service
        // compares the local file with that digest to tell an unsynced local
        // edit (kept as a conflict copy) from a copy it may replace. Until
        // the download is done, the row names a server version whose content
        // is not here, and the signature is no basis of a delta on it (see
        // FileState::signatureIsOf); the download replaces it. The size and
        // time stay those of that content too: a row's stamps and digest are
        // of one version (a move of the file is told by them).
        if (std::unique_ptr<FileState> old = map->getFileInfo(info.serverPath)) {
            row.sha256 = old->sha256;
            row.feature = old->feature;
            row.locVer = old->locVer;
            if (row.isDir == 0 && (!old->locVer.empty() || !old->sha256.empty())) {
                row.size = old->size;
                row.mtime = old->mtime;
            }
        }
        written = map->updateFileInfo(row);
    } else {
        written = map->addFileInfo(row);
    }
    if (!written) return;
    syncArg->addTask(info.isFolder ? TASK_DOWNLOAD_DIR : TASK_DOWNLOAD, info, PathInfo::none(), [&](Task& task) {
        task.setTransferFlag(transferFlag ? 1 : 0);
        task.setVersion(row.svrVer);
        task.setSize(listedSize);
    });
}

void CSyncHandler::onRemoteDeleted(FileState& row) {
    PathInfo info;
    if (!Classifier().classifyServerPath(row.path, info)) {
        report(NoticeKind::kUnsafeName, row.path);
        return;
    }
    const std::string signature =
        row.feature.empty() ? std::string() : GetDataFolderPath(syncArg->rootPath(), row.feature);
    const Task* task = syncArg->addTask(row.isDir ? TASK_DELETE_LOCAL_DIR : TASK_DELETE_LOCAL_FILE, info,
                                        PathInfo::none(), [&](Task& made) { made.setSignaturePath(signature); });
    if (task == nullptr) return;
    RowTransition::enter(row, SyncState::Pending, "deleted on the server: pending local delete");
    if (FileInfoMap* map = syncArg->fileInfoMap()) map->updateFileInfo(row);
}

void CSyncHandler::onLocalDeleted(FileState& row) {
    PathInfo info;
    if (!Classifier().classifyServerPath(row.path, info)) {
        report(NoticeKind::kUnsafeName, row.path);
        return;
    }
    info.isFolder = row.isDir != 0;
    const std::string signature =
        row.feature.empty() ? std::string() : GetDataFolderPath(syncArg->rootPath(), row.feature);
    const Task* task = syncArg->addTask(TASK_REMOVE, info, PathInfo::none(), [&](Task& made) {
        made.setSignaturePath(signature);
        made.setVersion(row.svrVer);
    });
    if (task == nullptr) return;
    RowTransition::enter(row, SyncState::Pending, "deleted locally: pending server delete");
    if (FileInfoMap* map = syncArg->fileInfoMap()) map->updateFileInfo(row);
}

void CSyncHandler::onMoved(const std::string& oldPath, const std::string& newPath, bool /*flag*/) {
    auto trimmed = [](std::string path) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    };
    PathInfo from;
    PathInfo to;
    if (!Classifier().classify(trimmed(oldPath), from) || !Classifier().classify(trimmed(newPath), to)) {
        report(NoticeKind::kUnsafeName, newPath);
        return;
    }
    syncArg->addTask(TASK_LOCAL_MOVE, from, to);
}

void CSyncHandler::addMarker(const std::string& path, bool /*flag*/) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    PathInfo info;
    TaskQueue* queue = syncArg->operationQueue();
    if (queue == nullptr || !Classifier().classify(trimmed, info)) return;
    queue->push(std::make_unique<Task>(TASK_MARKER, info, PathInfo::none()));
}

bool CSyncHandler::onLocalModified(const std::string& localPath, bool /*flag*/) {
    if (syncArg->isStopping()) return false;
    PathInfo info;
    if (!Classifier().classify(localPath, info)) {
        // Not walked into and not sent: a name the server cannot take, or a
        // symbolic link that is no linked folder.
        KeptLocalItems::instance().tell(*syncArg, localPath);
        return false;
    }
    if (handledPaths.count(info.serverPath) != 0 || syncArg->isBusy()) return false;
    // An item whose removal here is queued, or below a folder whose removal
    // is, for the server's deletion of it: it stands here only until that
    // removal runs, and is no new local item. Taken for one, a folder would
    // go back to the server and its row end in sync while the removal takes
    // it away here, and a later check would then send that absence as the
    // user's deletion of the folder, taking whatever another device put in
    // it meanwhile. What the removal keeps (items the client never saw) has
    // no row afterwards, and the next walk sends it up as new.
    if (localRemovalAtOrAbove(info.serverPath)) return false;
    // Items a queued batch move brings here are no new local items.
    if (const auto queued = queuedAtLoad.find(info.serverPath);
        queued != queuedAtLoad.end() && queued->second == TASK_MOV_BATCH) {
        return false;
    }
    bool clash = false;
    FileState* row = rowOf(info.serverPath, clash);
    if (clash) {
        FileState* other = rowIndex_.findRow(info.serverPath);
        if (other != nullptr && followLocalRenameByCase(info, *other) == CaseRename::kFollowed) return true;
        // A folder the server lists at this very spelling beside the row's
        // other one (made there again after a rename by case, its files
        // fetched into it here) is no second name of this client's own: the
        // walk goes on into it, and what is new in it goes up there.
        return info.isFolder && listsFolderExactly(info.serverPath);
    }
    if (row == nullptr) {
        if (listingIndex_.findEntry(info.serverPath) != nullptr) return true;
        // A second name left alone here that moved at once with its
        // namesake: the namesake's row stays at its old place until the
        // batch move has run, so nothing here knows the name yet. Beside the
        // namesake it stays here alone, as it did before the move.
        if (besideQueuedBatchItem(info.serverPath)) {
            platform::Trace("Local item left alone: " + info.serverPath +
                            " differs only in case from an item a queued batch move brings\n");
            return false;
        }
        // Made, renamed or written since this walk began: the user is at
        // work on it right now, and the folder watcher tells the engine of
        // it (a rename as a move of the item the row has, which the walk
        // would take for a new file beside a gone one). A later walk takes
        // it when no watcher did.
        if (changedSinceWalkBegan(localPath)) {
            platform::Trace("Local item left to the folder watcher: " + info.serverPath +
                            " changed since the walk began\n");
            return false;
        }
        if (info.writable) {
            onLocalAdded(localPath, false, false);
        } else {
            // The user's own file in a folder they may not write to: it
            // cannot go to the server, and deleting it would lose it.
            report(NoticeKind::kReadOnlyFileKept, localPath);
        }
        return true;
    }
    if (!row->is(SyncState::InSync)) return true;
    if (info.isFolder && row->isDir == 0) {
        // A folder in place of the file: its items are new, and the walk
        // goes on into it.
        if (folderInPlaceOfFile(*syncArg, *row, info)) {
            row->isDir = 1;
            row->setSyncState(SyncState::Pending);
        }
        return true;
    }
    if (!info.isFolder && row->isDir != 0) {
        // A file in place of the folder: the folder was deleted here. The
        // file goes up once the folder's removal is done.
        onLocalDeleted(*row);
        return false;
    }
    // A folder's time moves whenever an item inside it comes or goes, the
    // client's own downloads and deletions included: that is no change of
    // the folder. Writing its row would also mark it as synchronised during
    // this check, and a folder deleted on the server would then stay here.
    if (info.isFolder || row->isDir != 0) return true;
    std::int64_t mtime = -1;
    std::int64_t size = -1;
    // The row's time went through its local-time text: the file's time is
    // compared in that same stored form (the repeated daylight-saving hour
    // reads back as one instant).
    // Times are whole seconds: a file replaced in the second its row was
    // synced (an edit right after its download was put in place) has the
    // row's time, and only its size tells it apart. (No digest here: the
    // walk would read every such file at each pass.)
    if (!GetFileSizeAndMTime(localPath, mtime, size) ||
        (StoredTimeOf(mtime) == row->mtime && static_cast<std::uint64_t>(size) == row->size)) {
        return true;
    }
    FileInfoMap* map = syncArg->fileInfoMap();
    if (map == nullptr) return true;
    // The row keeps the digest, size and time of the content the server
    // holds until the upload sends the change: a move of the file before
    // that compares the file with them at its end and sends the change. Its
    // versions stay too: the signature is still the basis of a delta.
    RowTransition::enter(*row, SyncState::LocalNew, "changed locally since its sync");
    // A change the row does not record is not sent yet: the next walk finds
    // the file's time still differing from the row and tries again.
    if (!map->updateFileInfo(*row)) return true;
    syncArg->addTask(TASK_UPLOAD, info, PathInfo::none());
    return true;
}

// ---- the local walk ---------------------------------------------------------

void CSyncHandler::walkLocal(const std::string& folder) {
    // The local removals queued when the walk starts, kept for the whole
    // walk: one that ends meanwhile takes its item away while the walk may
    // already have listed it, and its task is then gone from the queue.
    std::map<std::string, int> queued;
    syncArg->collectQueuedPaths(queued);
    removalsAtWalk_.clear();
    for (const auto& [path, type] : queued) {
        if (type == TASK_DELETE_LOCAL_DIR || type == TASK_DELETE_LOCAL_FILE) removalsAtWalk_.insert(path);
    }
    // A change is stamped with a time no later than when it was made (the
    // file system's clock may lag by a tick): one made before the walk began
    // never counts as since; one in the walk's first tick may count as before.
    clock_gettime(CLOCK_REALTIME, &walkBegan_);
    walkFolder(folder, 0);
    walkBegan_ = {};
    removalsAtWalk_.clear();
}

bool CSyncHandler::changedSinceWalkBegan(const std::string& localPath) const {
    struct stat st {};
    if (walkBegan_.tv_sec == 0 || ::lstat(localPath.c_str(), &st) != 0) return false;
    return st.st_ctim.tv_sec != walkBegan_.tv_sec ? st.st_ctim.tv_sec > walkBegan_.tv_sec
                                                  : st.st_ctim.tv_nsec > walkBegan_.tv_nsec;
}

bool CSyncHandler::localRemovalAtOrAbove(const std::string& serverPath) const {
    if (removalsAtWalk_.empty()) return false;
    return AnyAtOrAbove(serverPath,
                        [this](std::string_view path) { return removalsAtWalk_.count(std::string(path)) != 0; });
}

void CSyncHandler::walkFolder(const std::string& folder, int depth) {
    if (depth > kMaxWalkDepth) return;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return;
    std::vector<std::filesystem::directory_entry> entries;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        entries.push_back(*it);
    }
    // Of names that differ only in case, the state table holds one: the
    // oldest is walked first and takes the name, and one made later beside
    // it is the second name, left alone here. Both are new to this walk
    // after the client was killed before it recorded the first, or when
    // both were made while it was not running; the folder's own order would
    // pick either.
    std::vector<std::pair<std::string, std::filesystem::file_time_type>> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries) {
        std::error_code timeError;
        const auto written = entry.last_write_time(timeError);
        keys.emplace_back(ToLowerAscii(entry.path().filename().string()),
                          timeError ? std::filesystem::file_time_type::max() : written);
    }
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return keys[a] != keys[b] ? keys[a] < keys[b] : entries[a].path() < entries[b].path();
    });
    const std::string base = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
    for (const std::size_t index : order) {
        const auto& entry = entries[index];
        if (syncArg->isStopping()) return;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || IsPartialDownloadPath(name)) continue;
        const std::string full = base + name;
        // The folder decorations this program writes stay local.
        if (name == kDecorationFileName && IsOwnDecoration(full)) continue;
        if (IsDirectory(full)) {
            if (onLocalModified(full, false)) walkFolder(full, depth + 1);
        } else if (CanOpenFile(full)) {
            onLocalModified(full, false);
        }
    }
}

// ---- resuming rows left unfinished -------------------------------------------

void CSyncHandler::dropMarkedRows(const std::vector<bool>& dropped) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i < dropped.size() && dropped[i]) continue;
        if (kept != i) rows[kept] = std::move(rows[i]);
        ++kept;
    }
    rows.resize(kept);
    indexRows();
}

void CSyncHandler::walkNewAndChanged(const RemoteDecision& decide, const RemoteHandler& handle) {
    FileInfoMap* map = syncArg->fileInfoMap();
    if (map == nullptr) return;
    const std::int64_t current = now();
    // Below a folder whose rename by case waits, the server's items stand
    // under the new spelling while the folder here keeps the old one: an
    // item fetched now would make the new spelling here beside the old
    // folder, which then could never take it. They come once the rename is
    // followed.
    std::vector<std::string> waiting;
    followRenamesByCase(waiting);
    const auto belowWaiting = [&waiting](const std::string& path) {
        return std::any_of(waiting.begin(), waiting.end(), [&path](const std::string& folder) {
            return path.size() > folder.size() && FoldedKeyIndex::foldedAtOrBelow(path, folder);
        });
    };
    // The paths of the moves queued at the load (as isInQueuedMove reads
    // them), looked up without regard to the case of A to Z: another device
    // may have renamed a moved item by case on the server, and the listing
    // then names it in a spelling the move does not.
    FoldedKeyIndex movedPaths;
    for (const auto& [path, type] : queuedAtLoad) {
        if (type == TASK_MOVE || type == TASK_MOV_BATCH) movedPaths.add(path);
    }
    const auto inQueuedMoveAnyCase = [&movedPaths](const std::string& serverPath) {
        if (movedPaths.distinctKeys() == 0) return false;
        return AnyAtOrAbove(serverPath, [&movedPaths](std::string_view path) {
            return movedPaths.match(path) != FoldedKeyIndex::Match::kNone;
        });
    };
    for (const FileNode& entry : listing) {
        if (syncArg->isStopping()) return;
        // A second entry of one name (or of a name that differs only in
        // case) was reported when the listing was indexed.
        if (listingIndex_.findEntry(entry.name) != &entry) continue;
        if (belowWaiting(entry.name)) continue;
        bool clash = false;
        FileState* row = rowOf(entry.name, clash);
        if (clash) continue;
        // An entry of another kind than the row's is not the row's item:
        // pass B takes that item as deleted on the server, and once its row
        // is gone a later check brings the entry's item.
        if (row != nullptr && !CheckPasses::SameKind(entry, *row)) continue;
        // The server still lists an item that a queued move takes away (or
        // brings) while the rows already show it at its new place: it is no
        // new server item to fetch. So is the item spelt otherwise: renamed
        // by case on the server after its row went with the move here, it
        // is what the move carries (a move that no longer finds its source
        // leaves the row new, and the next check moves the item from the
        // listed spelling). Fetched now, it would come down beside the
        // moved file, which then goes up again as a new one.
        if (row == nullptr && inQueuedMoveAnyCase(entry.name)) continue;
        const CheckPasses::RemoteAction action = decide(entry, row, current);
        if (action == CheckPasses::RemoteAction::kNone) continue;
        if (action == CheckPasses::RemoteAction::kRetryDownload) {
            RowTransition::enter(*row, SyncState::RemoteNew, "failed download retried");
            map->updateFileInfo(*row);
            continue;
        }
        PathInfo info;
        if (!PathClassifier::instance().classifyServerPath(entry.name, info)) {
            report(NoticeKind::kUnsafeName, entry.name);
            continue;
        }
        info.isFolder = entry.folder;
        handle(entry, info, row != nullptr);
    }
}

void CSyncHandler::followRenamesByCase(std::vector<std::string>& waiting) {
    std::vector<const FileNode*> renamed;
    for (const FileNode& entry : listing) {
        if (listingIndex_.findEntry(entry.name) != &entry) continue;
        const FileState* named = rowIndex_.findRow(entry.name);
        if (named != nullptr && named->path != entry.name) renamed.push_back(&entry);
    }
    // A folder before the items below it: following it carries their rows
    // along, and an item also renamed by case itself is then met as such.
    std::stable_sort(renamed.begin(), renamed.end(),
                     [](const FileNode* a, const FileNode* b) { return a->name.size() < b->name.size(); });
    for (const FileNode* entry : renamed) {
        if (syncArg->isStopping()) return;
        FileState* named = rowIndex_.findRow(entry->name);
        if (named == nullptr || named->path == entry->name) continue;
        if (followRenameByCase(*entry, *named) == CaseRename::kWaits) {
            platform::Trace("check: renamed by case on the server, waits for queued work: " + named->path + " -> " +
                            entry->name + "\n");
            waiting.push_back(entry->name);
        }
    }
}

bool CSyncHandler::workHoldsRenameByCase(const std::string& oldPath) {
    const auto atOrBelow = [&oldPath](const std::string& path) {
        return FoldedKeyIndex::foldedAtOrBelow(path, oldPath);
    };
    std::map<std::string, int> queuedNow;
    syncArg->collectQueuedPaths(queuedNow);
    if (isInQueuedMove(oldPath) || IsInQueuedMove(queuedNow, oldPath)) return true;
    // The row state a transfer or folder making keeps until it starts.
    const auto notStarted = [](int type) {
        switch (type) {
        case TASK_DOWNLOAD: return std::optional<SyncState>(SyncState::RemoteNew);
        case TASK_DOWNLOAD_DIR:
        case TASK_MAKEDIR: return std::optional<SyncState>(SyncState::Pending);
        case TASK_UPLOAD:
        case TASK_UPDATE: return std::optional<SyncState>(SyncState::LocalNew);
        default: return std::optional<SyncState>();
        }
    };
    FileInfoMap* map = syncArg->fileInfoMap();
    for (const auto* queued : {&queuedAtLoad, &queuedNow}) {
        for (const auto& [path, type] : *queued) {
            if (!atOrBelow(path)) continue;
            const std::optional<SyncState> waitingState = notStarted(type);
            if (path.size() == oldPath.size() || !waitingState || map == nullptr) return true;
            const std::unique_ptr<FileState> waiting = map->getFileInfo(path);
            if (waiting && !waiting->is(*waitingState) && !waiting->is(SyncState::InSync)) return true;
        }
    }
    return false;
}

bool CSyncHandler::linkAtOrBelow(const std::string& folder) const {
    return std::any_of(rows.begin(), rows.end(), [&folder](const FileState& row) {
        return row.from == SPACE_LINK_ROOT && FoldedKeyIndex::foldedAtOrBelow(row.path, folder);
    });
}

void CSyncHandler::respellLoadedRows(const std::string& oldPath, const std::string& newPath) {
    // A rename by case keeps each key, so the row index stays valid.
    for (FileState& row : rows) {
        if (FoldedKeyIndex::foldedAtOrBelow(row.path, oldPath)) row.path.replace(0, oldPath.size(), newPath);
    }
}

CSyncHandler::CaseRename CSyncHandler::followRenameByCase(const FileNode& entry, FileState& row) {
    const std::vector<std::string>& clashes = listingIndex_.caseClashes();
    const bool rowSpellingListed =
        listingIndex_.holdsExactly(row.path) || std::find(clashes.begin(), clashes.end(), row.path) != clashes.end();
    // The row's folder still listed at the row's spelling, while the entry
    // stands below another spelling of it: that folder was made again on
    // the server after its rename by case, and the item goes alone.
    const std::string rowFolder = platform::ParentFolder(row.path);
    const bool rowFolderListed =
        rowFolder != "/" && !entry.name.starts_with(rowFolder + "/") && listsFolderExactly(rowFolder);
    if (!CheckPasses::IsRenameByCase(entry, row, rowSpellingListed, rowFolderListed)) return CaseRename::kNone;
    const std::string oldPath = row.path;
    if (linkAtOrBelow(oldPath)) return CaseRename::kNone;
    FileInfoMap* map = syncArg->fileInfoMap();
    PathInfo from;
    PathInfo to;
    if (map == nullptr || !Classifier().classifyServerPath(oldPath, from) ||
        !Classifier().classifyServerPath(entry.name, to) || from.spaceType != to.spaceType) {
        return CaseRename::kNone;
    }
    struct stat here {};
    if (::lstat(from.localPath.c_str(), &here) != 0 || S_ISDIR(here.st_mode) != entry.folder) return CaseRename::kNone;
    struct stat there {};
    if (::lstat(to.localPath.c_str(), &there) == 0) return CaseRename::kNone;
    // Held from the look at the queued work to the local rename: a transfer
    // marks its row as started under this lock, so one that starts now
    // finds the row and the item at the new spelling.
    const auto places = map->holdRowPlaces();
    if (workHoldsRenameByCase(oldPath)) return CaseRename::kWaits;
    // An item going alone to another spelling of its folder: that folder
    // may not stand here yet.
    if (rowFolderListed && !CreateNestedFolders(platform::ParentFolder(to.localPath))) return CaseRename::kNone;
    // The row first: the folder watcher's report of the local rename then
    // finds no row at the old spelling and sends nothing to the server.
    if (!map->renameFolder(oldPath, entry.name)) return CaseRename::kNone;
    if (!MovePath(from.localPath, to.localPath)) {
        map->renameFolder(entry.name, oldPath);
        return CaseRename::kNone;
    }
    respellLoadedRows(oldPath, entry.name);
    platform::Trace("check: renamed by case on the server: " + oldPath + " -> " + entry.name);
    return CaseRename::kFollowed;
}

CSyncHandler::CaseRename CSyncHandler::followLocalRenameByCase(const PathInfo& info, FileState& row) {
    const std::string oldPath = row.path;
    const std::string& newPath = info.serverPath;
    if (!row.is(SyncState::InSync) || info.isFolder != (row.isDir != 0)) return CaseRename::kNone;
    const std::vector<std::string>& clashes = listingIndex_.caseClashes();
    if (!listingIndex_.holdsExactly(oldPath) || listingIndex_.holdsExactly(newPath) ||
        std::find(clashes.begin(), clashes.end(), newPath) != clashes.end()) {
        return CaseRename::kNone;
    }
    if (linkAtOrBelow(oldPath)) return CaseRename::kNone;
    FileInfoMap* map = syncArg->fileInfoMap();
    TaskQueue* operations = syncArg->operationQueue();
    PathInfo from;
    if (map == nullptr || operations == nullptr || !Classifier().classifyServerPath(oldPath, from) ||
        from.spaceType != info.spaceType || !info.writable) {
        return CaseRename::kNone;
    }
    // The row's own spelling stands nowhere here: the item was renamed.
    struct stat here {};
    if (::lstat(from.localPath.c_str(), &here) == 0) return CaseRename::kNone;
    // A file is the row's own item only with the bytes the row records: a
    // file of the other spelling with other bytes (a second name left alone
    // here, whose namesake was then deleted) is no rename, and goes as a
    // deletion and a new file. A move is never sent for a name alone.
    if (!info.isFolder && !row.sha256.empty()) {
        std::int64_t mtime = -1;
        std::int64_t size = -1;
        if (!GetFileSizeAndMTime(info.localPath, mtime, size) || static_cast<std::uint64_t>(size) != row.size ||
            Sha256OfWholeFile(info.localPath) != row.sha256) {
            return CaseRename::kNone;
        }
    }
    // As a rename the watcher forwards: the rows take the new spelling
    // before the move is queued, under the places lock (the operation
    // service finds the row where the move put it).
    const auto places = map->holdRowPlaces();
    // Queued work on the item, or below the folder, names the old spelling.
    // A transfer of an item below that has not started reads its row when
    // it starts and goes where the row now is (an upload after the move), as
    // does a folder making: those follow the rename. Other work (and a
    // transfer under way, whose place is already chosen) ends first, and
    // the rename is followed by a later check.
    if (workHoldsRenameByCase(oldPath)) return CaseRename::kWaits;
    from.isFolder = info.isFolder;
    std::unique_ptr<FileState> stored = map->getFileInfo(oldPath);
    if (!stored || stored->path != oldPath) return CaseRename::kNone;
    const bool neverHere = stored->isDir == 0 && stored->locVer.empty() && stored->awaitsDownload();
    const std::string version = neverHere ? std::string() : stored->svrVer;
    stored->newPath = newPath;
    RowTransition::enter(*stored, SyncState::Pending, "renamed by case locally: pending server move");
    if (!map->updateFileInfo(*stored) || !map->renameFolder(oldPath, newPath)) return CaseRename::kNone;
    auto task = std::make_unique<Task>(TASK_MOVE, from, info);
    task->setVersion(version);
    operations->push(std::move(task));
    // The passes of this check leave the moved rows alone.
    respellLoadedRows(oldPath, newPath);
    row.setSyncState(SyncState::Pending);
    queuedAtLoad[oldPath] = TASK_MOVE;
    queuedAtLoad[newPath] = TASK_MOVE;
    handledPaths[newPath] = true;
    platform::Trace("check: renamed by case here: " + oldPath + " -> " + newPath + "\n");
    return CaseRename::kFollowed;
}

void CSyncHandler::followRenamesByCaseGoneHere(const LocalPathOf& localPathOf) {
    std::vector<FileState*> gone;
    for (FileState& row : rows) {
        if (row.path.empty() || !row.is(SyncState::InSync) || handledPaths.count(row.path) != 0) continue;
        const std::string localPath = localPathOf(row);
        if (!localPath.empty() && !FileExists(localPath)) gone.push_back(&row);
    }
    // A folder before the items below it: following it carries them along.
    std::stable_sort(gone.begin(), gone.end(),
                     [](const FileState* a, const FileState* b) { return a->path.size() < b->path.size(); });
    for (FileState* row : gone) {
        if (syncArg->isStopping()) return;
        if (!row->is(SyncState::InSync) || handledPaths.count(row->path) != 0) continue;
        const std::string localPath = localPathOf(*row);
        if (localPath.empty() || FileExists(localPath)) continue;
        // The one other spelling of the name in the row's folder.
        const std::filesystem::path itemPath(localPath);
        const std::string name = itemPath.filename().string();
        std::string other;
        std::error_code error;
        for (std::filesystem::directory_iterator it(itemPath.parent_path(), error), end; !error && it != end;
             it.increment(error)) {
            const std::string found = it->path().filename().string();
            if (found == name || !FoldedKeyIndex::foldedEqual(found, name)) continue;
            if (!other.empty()) {
                other.clear();  // two other spellings: no single item to follow
                break;
            }
            other = it->path().string();
        }
        if (other.empty()) continue;
        PathInfo info;
        if (!Classifier().classify(other, info)) continue;
        FileState* known = rowIndex_.findRow(info.serverPath);
        if (known != row) continue;
        if (followLocalRenameByCase(info, *row) != CaseRename::kWaits) continue;
        platform::Trace("check: renamed by case here, waits for queued work: " + row->path + " -> " + info.serverPath +
                        "\n");
        const std::string oldPath = row->path;
        for (const FileState& below : rows) {
            if (FoldedKeyIndex::foldedAtOrBelow(below.path, oldPath)) handledPaths[below.path] = true;
        }
    }
}

bool CSyncHandler::serverConfirmsEmptied(const ServerItemOf& serverItemOf) {
    if (fileProxy == nullptr) return false;
    const std::vector<std::size_t> probes = CheckPasses::EmptiedListingProbes(rows, [&](const FileState& row) {
        std::string path;
        std::string ownerId;
        return !isInQueuedMove(row.path) && serverItemOf(row, path, ownerId);
    });
    std::vector<int> answers;
    for (std::size_t index : probes) {
        if (syncArg->isStopping()) return false;
        std::string path;
        std::string ownerId;
        serverItemOf(rows[index], path, ownerId);
        FileNode node;
        answers.push_back(fileProxy->getFileProperties(path, ownerId, &node));
        // One item found, or one answer that says nothing, settles it.
        if (answers.back() != SERVER_NOT_FOUND) {
            platform::Trace("check: emptied listing not confirmed: " + path + " answered " +
                            std::to_string(answers.back()) + "\n");
            return false;
        }
    }
    const bool confirmed = CheckPasses::ConfirmsEmptiedListing(answers);
    if (confirmed) {
        platform::Trace("check: emptied listing confirmed: " + std::to_string(answers.size()) +
                        " items in sync not found on the server\n");
    }
    return confirmed;
}

bool CSyncHandler::isInQueuedMove(const std::string& serverPath) const {
    return IsInQueuedMove(queuedAtLoad, serverPath);
}

bool CSyncHandler::IsInQueuedMove(const std::map<std::string, int>& queuedPaths, const std::string& serverPath) {
    return AnyAtOrAbove(serverPath, [&queuedPaths](std::string_view path) {
        const auto queued = queuedPaths.find(std::string(path));
        return queued != queuedPaths.end() && (queued->second == TASK_MOVE || queued->second == TASK_MOV_BATCH);
    });
}

bool CSyncHandler::besideQueuedBatchItem(const std::string& serverPath) const {
    // Called for a path no row knows in any spelling: a queued batch path of
    // its name in other case has no row either, so it is an item's new
    // place (the rows of a batch stay at their old places until it runs).
    return std::any_of(queuedAtLoad.begin(), queuedAtLoad.end(), [&serverPath](const auto& queued) {
        return queued.second == TASK_MOV_BATCH && queued.first != serverPath &&
               FoldedKeyIndex::foldedEqual(queued.first, serverPath);
    });
}

void CSyncHandler::resumePendingRows(bool listingKnown) {
    if (syncArg->isStopping()) return;
    handledPaths.clear();
    syncArg->collectQueuedPaths(queuedAtResume);
    FileInfoMap* map = syncArg->fileInfoMap();
    if (map == nullptr) return;
    for (FileState& row : rows) {
        if (syncArg->isStopping()) return;
        if (row.state < toInt(SyncState::LocalNew) || row.state > toInt(SyncState::OperationRunning)) continue;
        if (queuedAtLoad.count(row.path) != 0 || queuedAtResume.count(row.path) != 0) continue;
        // A row at or below an item that a queued move takes away or brings
        // in (a folder moved here: its rows stand at the new place, the
        // server's items still at the old one until the move runs) is left
        // to that move, as the passes leave it: the listing cannot tell
        // where its item is.
        if (isInQueuedMove(row.path) || IsInQueuedMove(queuedAtResume, row.path)) continue;
        PathInfo info;
        if (!Classifier().classifyServerPath(row.path, info)) {
            report(NoticeKind::kUnsafeName, row.path);
            continue;
        }
        info.isFolder = row.isDir != 0;
        const bool localExists = FileExists(info.localPath);
        const FileNode* entry = listingIndex_.findEntry(row.path);
        // An entry of another kind holds no part of the row's item.
        if (entry != nullptr && !CheckPasses::SameKind(*entry, row)) entry = nullptr;
        const bool folderHeldHere =
            row.isDir != 0 && !localExists && entry != nullptr && holdsSyncedRowsBelow(row.path);
        switch (CheckPasses::DecidePendingRow(row, localExists, entry, listingKnown, folderHeldHere)) {
        case CheckPasses::PendingAction::kNone: break;
        case CheckPasses::PendingAction::kResumeUpload:
            if (entry == nullptr && (resumeMoveOf(row, info) || finishRemoteDeletion(row))) break;
            // A file the server refused for good goes again only once it
            // changed: the refusal is not met, and told, at every check.
            if (RefusedUploads::instance().stillRefused(row.path, info.localPath)) break;
            onLocalAdded(info.localPath, true, true);
            handledPaths[row.path] = true;
            break;
        case CheckPasses::PendingAction::kResumeDeletion:
            onLocalDeleted(row);
            handledPaths[row.path] = true;
            break;
        case CheckPasses::PendingAction::kDeleteRow:
            platform::Trace("check: unfinished row dropped: " + row.path + "\n");
            map->deleteFileInfo(row.path);
            // The loaded copy is gone from the table: the passes of this
            // check leave it alone.
            handledPaths[row.path] = true;
            break;
        case CheckPasses::PendingAction::kResumeDownload:
            onRemoteItem(*entry, info, true, true);
            handledPaths[row.path] = true;
            break;
        case CheckPasses::PendingAction::kFetchNewer:
            // Only the loaded copy: pass A of this check fetches the newer
            // version of a row that looks in sync with an older one.
            RowTransition::enter(row, SyncState::InSync,
                                 "unfinished download of an older version: pass A fetches the newer");
            row.svrVer = row.locVer;
            break;
        case CheckPasses::PendingAction::kMarkInSync:
            if (row.awaitsServerVersion()) {
                // The server's newer version never came down before the
                // operation: it is fetched now, and the row's digest keeps an
                // edit of the older content as a conflict copy.
                onRemoteItem(*entry, info, true, true);
                handledPaths[row.path] = true;
                break;
            }
            // With the size and time the row recorded for the server's
            // content, not the disk's: a file edited before its move stays
            // a local change for the walk.
            RowTransition::enter(row, SyncState::InSync, "unfinished operation: the server holds the item");
            map->updateFileInfo(row);
            break;
        }
    }
}

bool CSyncHandler::holdsSyncedRowsBelow(const std::string& folder, bool* inSyncBelow) const {
    bool synced = false;
    if (inSyncBelow != nullptr) *inSyncBelow = false;
    for (const FileState& below : rows) {
        if (below.path.size() <= folder.size() || !IsSameOrBelow(below.path, folder)) continue;
        if (below.isDir == 0 && !below.locVer.empty()) synced = true;
        if (inSyncBelow != nullptr && below.is(SyncState::InSync)) *inSyncBelow = true;
    }
    return synced;
}

bool CSyncHandler::finishRemoteDeletion(FileState& row) {
    // A pending row whose item the server no longer lists while it is still
    // here, synced and unchanged: the server's deletion (another device's
    // deletion, or the old place of its move) was being applied here when
    // the client stopped, and it is finished. Sending the item up again would
    // bring it back beside its new place. A folder counts when content
    // synced here lies below it and nothing below it is in sync (a folder
    // renamed here takes its rows along in sync, and is sent as before);
    // the local removal keeps whatever it cannot vouch for.
    if (!row.is(SyncState::Pending) && !row.is(SyncState::OperationRunning)) return false;
    PathInfo info;
    if (!Classifier().classifyServerPath(row.path, info)) return false;
    if (row.isDir == 0) {
        const bool syncedHere = !row.svrVer.empty() && !row.locVer.empty() && !row.awaitsServerVersion();
        if (!syncedHere || changedSinceSync(row, info.localPath)) return false;
    } else {
        bool inSyncBelow = false;
        if (!holdsSyncedRowsBelow(row.path, &inSyncBelow) || inSyncBelow) return false;
    }
    platform::Trace("check: unfinished removal of an item gone from the server resumed: " + row.path + "\n");
    onRemoteDeleted(row);
    handledPaths[row.path] = true;
    return true;
}

bool CSyncHandler::resumeMoveOf(const FileState& row, const PathInfo& to) {
    // A file renamed here takes its row to the new name at once, and the
    // move request follows. After a crash in between, the server still holds
    // the file at its old name, which no row names any more: that listed
    // file of the row's version and size, no longer here, is the move's
    // source, and the move is queued again. Anything else (no such file, or
    // more than one) goes up as a new file, as before.
    TaskQueue* operations = syncArg->operationQueue();
    if (operations == nullptr || row.isDir != 0 || row.svrVer.empty() || row.locVer.empty() ||
        row.awaitsServerVersion()) {
        return false;
    }
    // A folder stands at the new name on the server (another device made it
    // there, moving the file aside if the move had landed): no move of the
    // file can end there, and one sent again at every check is refused at
    // every check.
    if (const FileNode* there = listingIndex_.findEntry(row.path); there != nullptr && there->folder) return false;
    const FileNode* source = nullptr;
    for (const FileNode& entry : listing) {
        if (entry.folder || !CheckPasses::SameVersionIgnoringCase(entry.vsesionNumber, row.svrVer) ||
            static_cast<std::uint64_t>(entry.size < 0 ? 0 : entry.size) != row.size) {
            continue;
        }
        if (source != nullptr) return false;
        source = &entry;
    }
    PathInfo from;
    if (source == nullptr || rowIndex_.findRow(source->name) != nullptr ||
        !Classifier().classifyServerPath(source->name, from) || FileExists(from.localPath)) {
        return false;
    }
    // The row's folder listed only under another spelling: another device
    // renamed it (or a folder above it) by case, and the rename waits here
    // for work below. The move goes into that spelling; the row keeps its
    // own until the rename is followed. Sent to the row's spelling, it would
    // make the old folder again on the server beside the renamed one.
    PathInfo destination = to;
    if (const std::size_t slash = row.path.rfind('/');
        slash != std::string::npos && slash > 0 && to.remotePath == to.serverPath) {
        const std::string folder = row.path.substr(0, slash);
        const std::vector<std::string>& clashes = listingIndex_.caseClashes();
        const FileNode* listed = listingIndex_.findEntry(folder);
        if (listed != nullptr && listed->folder && listed->name != folder && !listingIndex_.holdsExactly(folder) &&
            std::find(clashes.begin(), clashes.end(), folder) == clashes.end()) {
            destination.remotePath = listed->name + row.path.substr(slash);
        }
    }
    auto task = std::make_unique<Task>(TASK_MOVE, from, destination);
    task->setVersion(row.svrVer);
    operations->push(std::move(task));
    platform::Trace("check: unsent move resumed: " + source->name + " -> " + destination.remotePath + "\n");
    // This check's passes leave both names alone: the queued move takes the
    // server's file from the old one to the new.
    queuedAtLoad[source->name] = TASK_MOVE;
    handledPaths[source->name] = true;
    handledPaths[row.path] = true;
    return true;
}

// ---- deletions from the server's side ----------------------------------------

std::string CSyncHandler::localPathOfRow(const FileState& row, const std::string& root) {
    if (row.from == SPACE_LINK_ROOT || row.from == SPACE_LINK_ITEM) {
        PathInfo info;
        return Classifier().classifyServerPath(row.path, info) ? info.localPath : std::string();
    }
    return ServerToLocalPath(root, row.path);
}

bool CSyncHandler::changedSinceSync(const FileState& row, const std::string& localPath) {
    if (row.isDir != 0) return false;
    std::int64_t mtime = -1;
    std::int64_t size = -1;
    if (!GetFileSizeAndMTime(localPath, mtime, size)) return false;
    if (StoredTimeOf(mtime) == row.mtime && static_cast<std::uint64_t>(size) == row.size) return false;
    // Times also move without an edit (a copy, a restore): the digest of the
    // synchronised content decides when the row has one.
    if (!row.sha256.empty()) return Sha256OfWholeFile(localPath) != row.sha256;
    return static_cast<std::uint64_t>(size) != row.size;
}

bool CSyncHandler::holdsUnsyncedItems(const std::string& localFolder) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(localFolder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_directory(error)) continue;
        const std::string path = it->path().string();
        PathInfo info;
        if (!Classifier().classify(path, info)) continue;
        bool clash = false;
        const FileState* row = rowOf(info.serverPath, clash);
        if (clash) continue;
        // A file that waits for the server's newer version but still holds
        // the content it had in sync is no work of this client, and neither
        // is one whose removal here is queued because the server deleted it
        // (by this check's pass a moment before, when the folder's deletion
        // took its files first, or by an earlier one).
        const bool synced = row != nullptr && (row->is(SyncState::InSync) || row->awaitsNewerVersionOfSynced() ||
                                               localRemovalQueued(row->path));
        if (!synced || changedSinceSync(*row, path)) return true;
    }
    return false;
}

bool CSyncHandler::localRemovalQueued(const std::string& serverPath) const {
    const TaskQueue* operations = syncArg->operationQueue();
    return operations != nullptr && operations->typeByPath(serverPath) == TASK_DELETE_LOCAL_FILE;
}

bool CSyncHandler::passGoneFromServer(const GoneFromServerRules& rules) {
    FileInfoMap* map = syncArg->fileInfoMap();
    if (map == nullptr) return false;
    const std::int64_t current = now();
    // The queue is read again now as well, so a move queued after the rows
    // were loaded counts too.
    std::map<std::string, int> queuedNow;
    syncArg->collectQueuedPaths(queuedNow);
    // Rows stay in place during the pass (the row index points into them);
    // the ones handed to a local delete leave afterwards, so pass C does not
    // see them.
    std::vector<bool> dropped(rows.size(), false);
    bool passedOver = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        FileState& row = rows[i];
        if (syncArg->isStopping()) break;
        if (row.path.empty()) continue;
        if (syncArg->isBusy()) {
            passedOver = true;
            continue;
        }
        if (rules.skip && rules.skip(row)) continue;
        if (isInQueuedMove(row.path) || IsInQueuedMove(queuedNow, row.path)) continue;
        // An entry of another kind is not the row's item: that item is gone.
        // Nor is a file spelt otherwise at another version (a new file made
        // at a name that differs only in case after the row's file went):
        // only a rename by case keeps the version. (An entry without a
        // version tells nothing of that.)
        const FileNode* entry = listingIndex_.findEntry(row.path);
        // A folder spelt otherwise is the row's folder renamed by case,
        // unless that spelling stands here as a folder of its own beside the
        // row's (a second spelling the server made, whose items came down
        // into it): then the server lists only the other folder, and the
        // row's own one is gone. Kept, it would stay here for good, as the
        // rename by case cannot be followed onto a folder that stands.
        const bool listed =
            entry != nullptr && CheckPasses::SameKind(*entry, row) &&
            (entry->folder || entry->name == row.path || entry->vsesionNumber.empty() ||
             entry->vsesionNumber == row.svrVer) &&
            !(entry->folder && entry->name != row.path && bothSpellingsStandHere(row.path, entry->name));
        const bool handled = handledPaths.count(row.path) != 0;
        switch (CheckPasses::DecideRemoteGone(row, listed, handled, heartbeatTime, current)) {
        case CheckPasses::GoneAction::kKeep: break;
        case CheckPasses::GoneAction::kRetryUpload:
            RowTransition::enter(row, SyncState::LocalNew, "gone from the server while its upload failed: sent again");
            map->updateFileInfo(row);
            break;
        case CheckPasses::GoneAction::kDeleteLocal:
            if (rules.renamedOnServer && rules.renamedOnServer(row)) break;
            dropped[i] = applyRemoteDeletion(row);
            if (dropped[i] && entry != nullptr && entry->name == row.path && !CheckPasses::SameKind(*entry, row)) {
                kindChangedSpellings_.insert(row.path);
            }
            break;
        }
    }
    dropMarkedRows(dropped);
    return passedOver;
}

bool CSyncHandler::bothSpellingsStandHere(const std::string& rowPath, const std::string& otherPath) const {
    PathInfo mine;
    PathInfo other;
    if (!Classifier().classifyServerPath(rowPath, mine) || !Classifier().classifyServerPath(otherPath, other)) {
        return false;
    }
    struct stat here {};
    struct stat there {};
    return mine.localPath != other.localPath && ::lstat(mine.localPath.c_str(), &here) == 0 && S_ISDIR(here.st_mode) &&
           ::lstat(other.localPath.c_str(), &there) == 0 && S_ISDIR(there.st_mode) &&
           (here.st_dev != there.st_dev || here.st_ino != there.st_ino);
}

void CSyncHandler::passGoneLocally(const LocalPathOf& localPathOf, const LocalGoneHandler& onGone) {
    if (localChangesWaiting()) {
        platform::Trace("Check: local deletions wait until the folder watcher has forwarded its changes");
        return;
    }
    // The queue is read again now as well, so a move queued after the rows
    // were loaded counts too.
    followRenamesByCaseGoneHere(localPathOf);
    std::map<std::string, int> queuedNow;
    syncArg->collectQueuedPaths(queuedNow);
    for (FileState& row : rows) {
        if (syncArg->isStopping()) return;
        if (row.path.empty()) continue;
        if (isInQueuedMove(row.path) || IsInQueuedMove(queuedNow, row.path)) continue;
        const std::string localPath = localPathOf(row);
        if (localPath.empty()) continue;
        const bool handled = handledPaths.count(row.path) != 0;
        if (CheckPasses::DecideLocalGone(row, FileExists(localPath), handled)) onGone(row);
    }
}

bool CSyncHandler::applyRemoteDeletion(FileState& row) {
    PathInfo info;
    if (Classifier().classifyServerPath(row.path, info) && FileExists(info.localPath)) {
        const bool localWork =
            row.isDir != 0 ? holdsUnsyncedItems(info.localPath) : changedSinceSync(row, info.localPath);
        if (localWork) {
            // The server lost the item, but the local copy holds work that
            // never reached it: send it again rather than delete it.
            report(NoticeKind::kLocalEditKept, row.path);
            onLocalAdded(info.localPath, true, true);
            handledPaths[row.path] = true;
            return false;
        }
    }
    onRemoteDeleted(row);
    // Handed to a local removal, which leaves the item here until it runs:
    // the walk of this check leaves the item (and what is below a folder)
    // alone, as it does an item whose removal an earlier check queued.
    handledPaths[row.path] = true;
    return true;
}
