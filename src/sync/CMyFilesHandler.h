#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "sync/CSyncHandler.h"

class CNetProxy;

// The remote-space handler of the user's personal space. A check compares
// the state rows (personal space and items below linked folders), the
// server's listing of the whole tree and the local disk. The whole tree is
// listed only when the server's heartbeat value changed (or a listing is
// forced); rows left unfinished are resumed, the local sync folder is walked
// after local changes once the folder watcher is idle, and three passes turn
// the differences into tasks: A new and changed server items, B items gone
// from the server, C items gone locally. Each check ends with the inbox.
class CMyFilesHandler : public CSyncHandler {
public:
    // The heartbeat value before the first listing: any answer differs.
    static constexpr std::int64_t kNoHeartbeat = -9999;

    explicit CMyFilesHandler(SyncArg* syncArg);

    void check() override;
    void start() override;
    bool onLocalModified(const std::string& localPath, bool flag) override;

    // One check; `force` lists the whole tree whatever the heartbeat says.
    void check(bool force);

    // What the heartbeat and the listing tell of the server: a fresh listing
    // was read; the heartbeat value is that of the kept listing (the server
    // has not changed since it was read); or nothing (no answer, a failed
    // listing).
    enum class ServerView { kUnknown, kUnchanged, kFresh };
    // The heartbeat, and the listing when it is due.
    ServerView heartbeatAndList(bool force);

    // Makes the next check list the whole tree even when the heartbeat value
    // is unchanged (the batch-move handler asks for it when items of a batch
    // are missing on the server). Process-wide.
    static void requestFullListing();

    void setMessageProxy(CNetProxy* proxy) { messageProxy = proxy; }

    // Signals of the local change path (plain stores, any thread).
    void noteLocalChange();
    void setWatcherIdle(bool isIdle) { watcherIdle.store(isIdle); }
    // A check left its local walk because the watcher was busy, and no walk
    // has run since.
    bool walkDeferred() const { return walkDeferred_.load(); }
    // That walk can run now: the watcher is idle. The caller runs a forced
    // check (a listing and the walk).
    bool walkDeferredAndWatcherIdle() const { return walkDeferred_.load() && watcherIdle.load(); }

    std::int64_t lastHeartbeatValue() const { return lastHeartbeat; }
    const FileNodeList& keptListing() const { return listing; }

private:
    // Passes over rows and listing, in the order the check runs them.
    void passNewAndChanged();
    void passDeletedOnServer();
    void passDeletedLocally();
    void readInbox();
    // Whether the row belongs to a linked folder whose local target is gone.
    bool linkTargetMissing(const FileState& row);

    // Loads rows and queued paths; false when the rows cannot be read.
    bool loadRows();
    // Names in server form, unregistered links noted, denied and backup
    // entries removed.
    void prepareListing();
    bool isBelowUnregisteredLink(const std::string& serverPath) const;
    // Handles the linked-folder flag of an entry; false when it is skipped.
    bool admitLinkEntry(const FileNode& entry, const PathInfo& info);

    CNetProxy* messageProxy = nullptr;
    std::atomic<std::int64_t> lastLocalChange{0};
    std::atomic<bool> localChangePending{true};
    std::atomic<bool> watcherIdle{true};
    std::atomic<bool> walkDeferred_{false};  // a check left its walk for a busy watcher
    std::int64_t lastHeartbeat = kNoHeartbeat;
    std::vector<std::string> unregisteredLinks;
};
