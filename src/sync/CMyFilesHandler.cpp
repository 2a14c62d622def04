#include "sync/CMyFilesHandler.h"

#include "net/CNetProxy.h"
#include "net/ResultCodes.h"
#include "platform/Trace.h"
#include "store/HelperFiles.h"
#include "store/HelperPaths.h"
#include "store/HelperText.h"
#include "sync/CheckPasses.h"
#include "sync/FileInfoMap.h"
#include "sync/PathClassifier.h"
#include "sync/RowTransition.h"
#include "sync/SyncArg.h"
#include "sync/SyncFolderNames.h"
#include "sync/UitTransportInfo.h"

namespace {

std::atomic<bool>& ForceListing() {
    static std::atomic<bool> flag{false};
    return flag;
}

// A listing name in server form (the reply reader undid JSON's escapes: a
// backslash left in the name is one the name holds).
std::string ListingServerPath(const std::string& name) { return ToServerPath(name); }

const std::string& BackupFolderPath() {
    static const std::string kPath = std::string("/") + kBackupFolder;
    return kPath;
}

}  // namespace

CMyFilesHandler::CMyFilesHandler(SyncArg* arg) : CSyncHandler(arg) { lastLocalChange.store(now()); }

void CMyFilesHandler::requestFullListing() { ForceListing().store(true); }

void CMyFilesHandler::noteLocalChange() {
    lastLocalChange.store(now());
    localChangePending.store(true);
}

void CMyFilesHandler::start() {
    if (isReady()) check(true);
}

void CMyFilesHandler::check() { check(false); }

bool CMyFilesHandler::onLocalModified(const std::string& localPath, bool flag) {
    if (syncArg->isStopping()) return false;
    const std::string root = syncArg->rootPath();
    if (isDeniedByCopy(LocalToServerPath(root, localPath))) return false;
    std::string shares = root;
    if (!shares.empty() && shares.back() != '/') shares += '/';
    shares += kOthersShareFolder;
    if (ComparePaths(shares, localPath) == 0) return false;
    return CSyncHandler::onLocalModified(localPath, flag);
}

bool CMyFilesHandler::loadRows() {
    syncArg->collectQueuedPaths(queuedAtLoad);
    rows.clear();
    FileInfoMap* map = syncArg->fileInfoMap();
    if (map == nullptr || !map->LoadFilesState(rows)) {
        rows.clear();
        return false;
    }
    dropDeniedRows();
    indexRows();
    return true;
}

void CMyFilesHandler::check(bool force) {
    if (!isReady() || !beginCheck()) return;
    loadDenySet();
    // Without the rows nothing can be compared: every listed item would look
    // new and every local file unknown.
    if (loadRows()) {
        bool pending = false;
        for (const FileState& row : rows) pending = pending || !row.is(SyncState::InSync);
        syncArg->setStateLoaded(pending);
        // The rows left unfinished are judged against the server as it is
        // now: this check's listing, or the one kept from the last listing
        // while the heartbeat says the server has not changed since. A kept
        // listing taken before a change (a folder moved here and then on the
        // server) lacks the rows' new places, and the pass would take the
        // items there for gone from the server and drop their rows.
        const ServerView view = heartbeatAndList(force);
        if (view == ServerView::kUnchanged && pending && !listing.empty()) {
            indexListing();
            resumePendingRows(true);
        }
        if (view == ServerView::kFresh) {
            indexListing();
            std::size_t inSync = 0;
            for (const FileState& row : rows) inSync += row.is(SyncState::InSync) ? 1 : 0;
            // A listing emptied by a server fault is not taken: unless the
            // server confirms that the items of the rows are gone, nothing is
            // taken from it, and the next check lists again.
            const auto ownItem = [](const FileState& row, std::string& path, std::string& ownerId) {
                path = row.path;
                ownerId.clear();
                return true;
            };
            if (CheckPasses::IsImplausiblyEmptied(listing.size(), inSync) && !serverConfirmsEmptied(ownItem)) {
                report(NoticeKind::kEmptiedListing, "/");
                lastHeartbeat = kNoHeartbeat;
            } else {
                // Renames by case on the server are followed first: the
                // unfinished work resumed here then goes to the new
                // spelling, never makes the old one again on the server.
                std::vector<std::string> waiting;
                followRenamesByCase(waiting);
                resumePendingRows(true);
                // Changes the watcher holds (a move whose halves are not
                // forwarded yet) would meet the walk half done.
                const bool changesWaiting = localChangesWaiting();
                if (watcherIdle.load() && localChangePending.load() && !changesWaiting) {
                    watcherIdle.store(false);
                    walkLocal(syncArg->rootPath());
                    watcherIdle.store(true);
                    localChangePending.store(false);
                    walkDeferred_.store(false);
                } else if (localChangePending.load() || changesWaiting) {
                    // The watcher is forwarding changes: a walk now would
                    // meet them half done. The walk is kept due instead of
                    // waiting for the server to change: the service runs a
                    // listing check for it once the watcher is idle (a start
                    // check that met the engine's own database writes would
                    // otherwise leave a newly linked folder unsent).
                    platform::Trace("Check: the local walk waits until the folder watcher is idle");
                    walkDeferred_.store(true);
                }
                passNewAndChanged();
                passDeletedOnServer();
                passDeletedLocally();
            }
        }
    }
    endCheck();
    readInbox();
}

CMyFilesHandler::ServerView CMyFilesHandler::heartbeatAndList(bool force) {
    if (syncArg->isStopping() || fileProxy == nullptr) return ServerView::kUnknown;
    heartbeatTime = now();
    const std::int64_t value = fileProxy->heartbeat();
    if (value < 0) {
        if (value != ERR_NETWORK && client_.relogin) client_.relogin();
        return ServerView::kUnknown;
    }
    const bool forced = ForceListing().exchange(false);
    if (!forced && !force && value == lastHeartbeat) return ServerView::kUnchanged;
    lastHeartbeat = value;
    clearListing();
    const int result = fileProxy->listAllDirRoot(listing);
    if (result != 0) {
        // A failed listing tells nothing about the server: no pass runs, and
        // the next check lists again instead of waiting for a new value.
        listing.clear();
        lastHeartbeat = kNoHeartbeat;
        report(NoticeKind::kFailedListing, "/");
        return ServerView::kUnknown;
    }
    prepareListing();
    return ServerView::kFresh;
}

void CMyFilesHandler::prepareListing() {
    unregisteredLinks.clear();
    FileInfoMap* map = syncArg->fileInfoMap();
    for (FileNode& entry : listing) {
        entry.name = ListingServerPath(entry.name);
        if (entry.link && map != nullptr && !map->isLinkPath(entry.name)) unregisteredLinks.push_back(entry.name);
    }
    // The backup space has its own service; only "/mybackup" itself and what
    // lies below it are left out ("/x/mybackup-old" is an ordinary folder).
    std::erase_if(listing, [&](const FileNode& entry) {
        return (!denySet.empty() && isDeniedByCopy(entry.name)) || IsSameOrBelow(entry.name, BackupFolderPath());
    });
}

bool CMyFilesHandler::isBelowUnregisteredLink(const std::string& serverPath) const {
    const std::string root = syncArg->rootPath();
    for (const std::string& link : unregisteredLinks) {
        // Below the link: a prefix that ends at a separator, not any
        // occurrence of the link's text ("/x/docs/f" is not below "/docs").
        if (serverPath == link || !IsSameOrBelow(serverPath, link)) continue;
        const std::string local = ServerToLocalPath(root, link);
        if (local.empty() || !FileExists(local)) return true;
    }
    return false;
}

bool CMyFilesHandler::admitLinkEntry(const FileNode& entry, const PathInfo& info) {
    if (!entry.link || info.spaceType == SPACE_LINK_ITEM) return true;
    const std::string localText = ReplaceAll(entry.localPaths, "\\/", "/");
    std::string mydoc;
    if (LocalToMydocPath(localText, mydoc)) {
        if (client_.adoptServerLink) client_.adoptServerLink(entry);
        return true;
    }
    return FileExists(info.localPath);
}

void CMyFilesHandler::passNewAndChanged() {
    walkNewAndChanged(CheckPasses::DecideRemoteEntry, [this](const FileNode& entry, PathInfo& info, bool rowExists) {
        if (info.spaceType == SPACE_OTHERS_SHARE || info.spaceType == SPACE_LINK_ROOT) return;
        if (!admitLinkEntry(entry, info)) return;
        if (isBelowUnregisteredLink(entry.name)) return;
        onRemoteItem(entry, info, rowExists, false);
    });
}

void CMyFilesHandler::passDeletedOnServer() {
    GoneFromServerRules rules;
    // A linked folder's root that the server lists under a new name is
    // followed there, not deleted.
    rules.renamedOnServer = [this](const FileState& row) {
        FileInfoMap* map = syncArg->fileInfoMap();
        LinkInfo link;
        return row.from == SPACE_LINK_ROOT && map != nullptr && map->findLink(row.path, false, link) &&
               client_.followLinkRename && client_.followLinkRename(link, listing);
    };
    // Rows passed over while a service finished its work were not compared
    // with this listing: the next check lists again even when the server
    // reports no change, so an item deleted there is not kept for good.
    if (passGoneFromServer(rules)) lastHeartbeat = kNoHeartbeat;
}

void CMyFilesHandler::passDeletedLocally() {
    // A sync root that is gone (an unmounted disk, a moved folder) is no
    // sign that the user deleted everything in it.
    if (!IsDirectory(syncArg->rootPath())) {
        report(NoticeKind::kRootMissing, syncArg->rootPath());
        return;
    }
    const std::string root = syncArg->rootPath();
    passGoneLocally(
        [this, &root](const FileState& row) {
            // Only rows in sync are compared: the link check below reports.
            if (!row.is(SyncState::InSync)) return std::string();
            const std::string localPath = localPathOfRow(row, root);
            return localPath.empty() || linkTargetMissing(row) ? std::string() : localPath;
        },
        [this](FileState& row) { onLocalDeleted(row); });
}

bool CMyFilesHandler::linkTargetMissing(const FileState& row) {
    if (row.from != SPACE_LINK_ROOT && row.from != SPACE_LINK_ITEM) return false;
    FileInfoMap* map = syncArg->fileInfoMap();
    LinkInfo link;
    if (map == nullptr || !map->findLink(row.path, false, link) || IsDirectory(link.locPath)) return false;
    // A linked folder whose target is gone (an unmounted disk) is no sign
    // that the user deleted what it holds.
    report(NoticeKind::kRootMissing, link.locPath);
    return true;
}

void CMyFilesHandler::readInbox() {
    if (messageProxy == nullptr) return;
    int total = 0;
    messageProxy->inboxTotal(total);
    MessageInfoList messages;
    messageProxy->inboxPage(messages, 1);
    if (!messages.empty()) syncArg->callListener([&](UitTransportInfo& listener) { listener.OnNewMessages(messages); });
}
