#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/FileNode.h"
#include "net/ShareGroupInfo.h"
#include "store/FileState.h"
#include "sync/CheckPasses.h"
#include "sync/ListingIndex.h"
#include "sync/PathInfo.h"
#include "sync/SyncHandlerClient.h"

class CNetProxy;
class SyncArg;
class Task;

// The base of the three remote-space handlers (personal space, folders
// shared by others, group spaces). It holds the state of one check (the
// loaded state rows, the server listing, a copy of the deny list and the
// path maps) and the operations that turn a difference between server,
// state rows and local disk into tasks. Its static newLocalFile is also the
// new-file decision of the local change path.
//
// A check is one pass of one handler; the idle flag keeps a second check of
// the same handler (a forced check from another thread) from running beside
// it: beginCheck() takes it with one atomic exchange.
//
// What the handlers refuse to do, whatever the server says (each is
// reported through takeNotices() and the trace):
// - a name that would lead outside the sync root touches nothing;
// - a listing or share list that failed deletes nothing, nor does one that
//   is empty while many rows are in sync, unless the server, asked about a
//   few of those rows' items, answers that none of them exists (a space
//   really emptied by another device is followed);
// - two names that differ only in the case of A to Z: the second is left
//   alone, neither fetched nor deleted;
// - a local file changed since its last sync is not deleted because the
//   server deleted it: it is sent again instead.
class CSyncHandler {
public:
    // Seconds since 1970.
    using Clock = std::function<std::int64_t()>;

    // What a check reports and leaves alone.
    enum class NoticeKind {
        kEmptiedListing,    // a fresh listing was empty while many rows are in sync
        kFailedListing,     // the listing or the share list could not be read
        kCaseClash,         // a name that differs from a known one only in case
        kUnsafeName,        // a server name that would lead outside the sync root
        kLocalEditKept,     // a file deleted on the server but changed locally: sent again
        kReadOnlyFileKept,  // a new local file in a read-only share: kept, not deleted
        kRootMissing,       // the sync root is gone: local deletions are not sent
    };
    struct Notice {
        NoticeKind kind;
        std::string path;
    };

    explicit CSyncHandler(SyncArg* syncArg);
    CSyncHandler(const CSyncHandler&) = delete;
    CSyncHandler& operator=(const CSyncHandler&) = delete;

    virtual ~CSyncHandler();
    virtual void check() = 0;
    virtual void start() = 0;
    virtual void onLocalAdded(const std::string& localPath, bool rowExists, bool noServerCopy);
    virtual void onRemoteItem(const FileNode& node, const PathInfo& info, bool rowExists, bool transferFlag);
    // Moves a file here that no row knows, named as the new server file at
    // `info` but for letter case, to a conflict name, and sends it from there.
    void keepLocalNamesakeAside(const PathInfo& info);
    virtual void onRemoteDeleted(FileState& row);
    virtual void onLocalDeleted(FileState& row);
    virtual void onMoved(const std::string& oldPath, const std::string& newPath, bool flag);
    virtual void addMarker(const std::string& path, bool flag);
    virtual void clearListing();
    virtual bool isReady() const;
    virtual std::string groupIdOf(const std::string& localPath) const;
    virtual bool onLocalModified(const std::string& localPath, bool flag);

    // The new-file decision: a server-side copy of an identical file in sync
    // (at most 100 MiB, unless noServerCopy), else an upload; the row is
    // saved with the file's digest before its task is queued, so the service
    // never takes a task without its row nor finds its end overwritten (a
    // new row made for it goes again when nothing was queued).
    // Runs under the busy flag (its callers take it). False when nothing was
    // queued.
    static bool newLocalFile(const std::string& localPath, bool noServerCopy);
    // The same for an already classified path, on a given sync context.
    static bool newLocalFileAs(SyncArg& arg, const std::string& localPath, const PathInfo& info, bool noServerCopy);

    // A folder stands here where the row knows a file: the file was deleted
    // here and a folder made at its name. The row becomes the new folder's,
    // pending, and its make-folder task carries the version of the file had
    // here (none when it never came down): the server's file at the name goes
    // only at that version; another (a version this client never had) moves
    // aside to a conflict name, so the folder keeps the name. False when
    // nothing was queued (a task for the path is queued already).
    static bool folderInPlaceOfFile(SyncArg& arg, const FileState& row, const PathInfo& info);

    // Walks a local folder, asking onLocalModified for every item.
    void walkLocal(const std::string& folder);

    void setFileProxy(CNetProxy* proxy) { fileProxy = proxy; }
    void setShareProxy(CNetProxy* proxy) { shareProxy = proxy; }
    CNetProxy* fileProxyOf() const { return fileProxy; }
    void setClient(const SyncHandlerClient& client) { client_ = client; }
    void setClock(Clock clock);

    // Whether a check is running now.
    bool isChecking() const { return !idle.load(); }
    // Ends a check that an error cut short: what it gathered is dropped and
    // the next check may start.
    void abandonCheck() { endCheck(); }

    // The notices since the last call, oldest first.
    std::vector<Notice> takeNotices();

protected:
    // How onLocalAdded classifies a local path (the group handler builds
    // the server path of a group item from its group).
    virtual bool classifyForAdd(const std::string& localPath, PathInfo& info) const;

    // A server-side copy of the in-sync twin to the new file; null when
    // refused.
    static const Task* queueServerCopy(SyncArg& arg, const std::string& twinPath, const PathInfo& info);

    // Takes the idle flag (false: a check runs already) and gives it back.
    bool beginCheck();
    void endCheck();

    std::int64_t now() const;
    void report(NoticeKind kind, const std::string& path);

    // The deny list copy and its rule (an entry, or below one).
    void loadDenySet();
    bool isDeniedByCopy(const std::string& serverPath) const;
    void dropDeniedRows();

    // Removes the rows whose mark is set (marks in row order), keeping the
    // order of the others, and rebuilds the row index.
    void dropMarkedRows(const std::vector<bool>& dropped);
    // Index rebuilds after rows or listing changed.
    void indexRows();
    void indexListing();
    // The row of the path when it is spelt exactly so; a row spelt otherwise
    // is a case clash (reported, null returned, `clash` set).
    FileState* rowOf(const std::string& serverPath, bool& clash);
    // Whether the listing holds a folder spelt exactly so.
    bool listsFolderExactly(const std::string& serverPath) const;

    // The pending-rows pass over rows and listing (see CheckPasses).
    void resumePendingRows(bool listingKnown);
    // Whether a file row below the folder records content synced here;
    // `inSyncBelow`, when given, tells whether a row below it is in sync.
    bool holdsSyncedRowsBelow(const std::string& folder, bool* inSyncBelow = nullptr) const;
    // Queues again the local removal of a pending item that the server no
    // longer lists and that is here as it was synced; false when it is not such
    // an item.
    bool finishRemoteDeletion(FileState& row);
    // Queues again the move of a renamed file whose row stands at its new
    // name while the server still lists it at the old one; false when no
    // single such file is found.
    bool resumeMoveOf(const FileState& row, const PathInfo& to);

    // Pass A's walk, shared by the handlers: every listing entry that is the
    // first of its spelling and has no case clash with a row is given to
    // `decide`; a retry sets its row back to "to fetch", and an entry that
    // needs work and has a safe server path goes to `handle` with its
    // classified path (folder flag set) and whether a row exists.
    using RemoteDecision =
        std::function<CheckPasses::RemoteAction(const FileNode& entry, const FileState* row, std::int64_t now)>;
    using RemoteHandler = std::function<void(const FileNode& entry, PathInfo& info, bool rowExists)>;
    void walkNewAndChanged(const RemoteDecision& decide, const RemoteHandler& handle);
    // Pass B, items gone from the server, for every space: each row that
    // the listing lacks is decided by CheckPasses::DecideRemoteGone and
    // carried out (a local delete, or an upload sent again). Rows at or
    // below an item that a queued move takes away or brings in are left
    // alone: until the move has run, the listing and the rows disagree
    // about that subtree by design, and a deletion there would remove the
    // user's moved files. Rows are passed over while the busy flag is set.
    // `skip` leaves alone rows the space never compares (may be empty);
    // `renamedOnServer` takes a row the server no longer lists under its
    // name before it is deleted locally (true: dealt with; may be empty).
    // Returns whether rows were passed over.
    struct GoneFromServerRules {
        std::function<bool(const FileState& row)> skip;
        std::function<bool(const FileState& row)> renamedOnServer;
    };
    bool passGoneFromServer(const GoneFromServerRules& rules);
    // Whether folders at both spellings of one name (the row's and the
    // listed one) stand here as two folders.
    bool bothSpellingsStandHere(const std::string& rowPath, const std::string& otherPath) const;

    // Pass C, items gone locally, for every space: each row whose local item
    // is missing is decided by CheckPasses::DecideLocalGone and handed to
    // `onGone`. Rows at or below an item that a queued move takes away or
    // brings in are left alone: the rows below a moved folder stay "in
    // sync" at the old place until the move has run and carries them over,
    // so their files are gone from there without being local deletions.
    // `localPathOf` gives a row's local path, or empty for a row the space
    // does not compare now.
    using LocalPathOf = std::function<std::string(const FileState& row)>;
    using LocalGoneHandler = std::function<void(FileState& row)>;
    // Nothing is taken for deleted while the folder watcher holds local
    // changes not yet forwarded: a move among them would otherwise go as a
    // deletion of its old path (and its new path as a new item).
    void passGoneLocally(const LocalPathOf& localPathOf, const LocalGoneHandler& onGone);
    // Whether local changes the folder watcher noticed wait to be forwarded.
    bool localChangesWaiting() const { return client_.localChangesWaiting && client_.localChangesWaiting(); }

    // Whether the server confirms a listing that came back empty while many
    // rows are in sync (CheckPasses::IsImplausiblyEmptied): the items of a
    // few rows in sync (CheckPasses::EmptiedListingProbes; rows in a queued
    // move are left out) are read one by one through the file proxy. True
    // only when each answers "no such item": everything was deleted on the
    // server and the listing is taken. An item found, any other answer, or
    // no row to ask about keeps the listing refused. `serverItemOf` gives a
    // row's path in its owner's space and the owner's id, or false for a
    // row the space does not ask about.
    using ServerItemOf = std::function<bool(const FileState& row, std::string& path, std::string& ownerId)>;
    bool serverConfirmsEmptied(const ServerItemOf& serverItemOf);

    // Whether the server path, or a folder above it, is the source or the
    // target of a move that was queued when the rows were loaded.
    bool isInQueuedMove(const std::string& serverPath) const;
    // The same against queued paths collected at another time.
    static bool IsInQueuedMove(const std::map<std::string, int>& queued, const std::string& serverPath);
    // Whether a batch move queued when the rows were loaded brings an item
    // whose name differs from the server path's only in case.
    bool besideQueuedBatchItem(const std::string& serverPath) const;

    // The local path of a row: below the root, or through the link map for
    // the items of linked folders; empty for a path that would leave the
    // root. `root` is the sync root, read once by the caller.
    static std::string localPathOfRow(const FileState& row, const std::string& root);

    // Whether the local file of a row in sync was changed since its sync
    // (size or time differ and, when the row has a digest, the content too).
    static bool changedSinceSync(const FileState& row, const std::string& localPath);
    // Whether a local folder holds an item the rows do not show in sync.
    bool holdsUnsyncedItems(const std::string& localFolder);
    // Whether the removal here of the item (a file the server deleted) is queued.
    bool localRemovalQueued(const std::string& serverPath) const;
    // Whether the walk met the removal here (for the server's deletion) of
    // the item or of a folder above it queued when it started.
    bool localRemovalAtOrAbove(const std::string& serverPath) const;
    // Whether the item was made, renamed or changed since the running walk began.
    bool changedSinceWalkBegan(const std::string& localPath) const;
    // How a rename by case is met: followed now, waiting for queued work
    // (followed by a later check), or no rename to follow.
    enum class CaseRename { kFollowed, kWaits, kNone };
    // Pass A: a listed entry whose name differs from its row's only in
    // letter case and that is the row's own item (CheckPasses::IsRenameByCase)
    // was renamed by case on the server. The row (with the rows below a
    // folder, in the table and in `rows`) takes the listed spelling, then the
    // local item does, without a transfer. Queued transfers and folder
    // makings below it that have not started follow the row's new spelling
    // themselves; other queued work on the item or below it, or work under
    // way there, makes the rename wait (workHoldsRenameByCase). No rename to
    // follow for a linked folder or a folder holding one (the link's rename
    // road follows those), when its local item is gone or of another kind
    // (renamed or deleted here: that change goes its own way), or when
    // another local item stands at the listed spelling. An item listed below
    // another spelling of its folder while the server still holds the folder
    // at the row's spelling (made again there after the folder's rename by
    // case, which then no longer carries it) takes the listed spelling
    // alone; the folders above it at that spelling are made here first.
    CaseRename followRenameByCase(const FileNode& entry, FileState& row);
    // The renames by case on the server that pass A meets, a folder before
    // the items below it; the listed spellings of those that wait are added
    // to `waiting`.
    void followRenamesByCase(std::vector<std::string>& waiting);
    // Whether queued work makes a rename by case of `oldPath` (the item and
    // everything below it) wait: a queued move of it or of a folder above,
    // any work on the item itself, and below it any work other than a
    // transfer or folder making that has not started (those read their row
    // when they start and go where it now is). Read with the row places
    // held, so no such work starts meanwhile.
    bool workHoldsRenameByCase(const std::string& oldPath);
    // Whether a loaded row of a linked folder stands at or below `folder`
    // (any case): a linked folder, or a folder holding one, stands for a
    // folder outside the root that the link table names, and the link's own
    // rename road follows it, never a rename by case here.
    bool linkAtOrBelow(const std::string& folder) const;
    // The loaded rows at or below `oldPath` (any case) take `newPath`'s
    // spelling of it.
    void respellLoadedRows(const std::string& oldPath, const std::string& newPath);
    // The walk: the local item at `info` is the row's own item renamed by
    // case here while no watcher saw it (the client was down or starting):
    // the row's spelling stands nowhere here, the item is of the row's kind,
    // and the server lists the row's spelling but not the new one. The row
    // (with the rows below a folder, in the table and in `rows`) takes the
    // new spelling and a move carries the rename to the server, as a rename
    // the watcher forwards would. Queued transfers below it that have not
    // started, and the making here of folders the server added, follow the
    // row's new spelling themselves; other queued work on the item or below
    // it, a transfer under way there, or a queued move above it make the
    // rename wait for a later check (kWaits). Not a rename to
    // follow (kNone) for a linked folder or a folder holding one, and for a
    // row not in sync.
    CaseRename followLocalRenameByCase(const PathInfo& info, FileState& row);
    // Pass C, before anything is taken for deleted: a row in sync whose
    // local item is gone while its folder holds one item of the same name in
    // another letter case was renamed by case here unseen (before the
    // watcher started, or with no walk in this check): it is followed as
    // the walk would. The rows at or below one whose rename waits count as
    // handled for this check, so the old spelling is not sent as a deletion.
    void followRenamesByCaseGoneHere(const LocalPathOf& localPathOf);
    // A row that the server deleted: the local copy goes, unless it holds
    // local work, which is sent again. True when the row left `rows`.
    bool applyRemoteDeletion(FileState& row);

    // Walk of one folder, with a depth bound against link cycles.
    void walkFolder(const std::string& folder, int depth);

    SyncArg* syncArg;
    CNetProxy* fileProxy = nullptr;
    CNetProxy* shareProxy = nullptr;
    std::vector<FileState> rows;
    FileNodeList listing;
    std::set<std::string> denySet;
    ShareGroupInfoList groups;
    std::string groupFolderPath;
    std::string groupFolderName;
    std::map<std::string, int> queuedAtLoad;
    std::map<std::string, int> queuedAtResume;
    std::map<std::string, bool> handledPaths;
    // The local removals queued when the walk started (see walkLocal).
    std::set<std::string> removalsAtWalk_;
    // When the running local walk began; zero between walks.
    timespec walkBegan_{};
    // Items the server replaced by another kind at the same spelling (a file
    // by a folder, or back), whose old item this client held and removes
    // here: the new item's key stays with that spelling until a row holds it
    // (see indexListing).
    std::set<std::string> kindChangedSpellings_;
    std::atomic<bool> idle{true};
    // When the listing of this check was asked for; rows written at or after
    // it are not taken as deleted on the server.
    std::int64_t heartbeatTime = 0;

    SyncHandlerClient client_;
    ListingIndex rowIndex_;
    ListingIndex listingIndex_;

private:
    Clock clock_;
    std::mutex noticeMutex_;
    std::vector<Notice> notices_;
};
