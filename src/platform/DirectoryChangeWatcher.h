#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/DirectoryChangeHandler.h"
#include "platform/ItemIdentity.h"

struct inotify_event;

namespace platform {

// Watches whole folder trees with Linux inotify on one monitor thread of
// its own and calls a DirectoryChangeHandler for every change.
//
// - Every folder of a tree is watched; a folder made or moved into the tree
//   gets its watches at once, and whatever was made inside it before its
//   watch existed is reported as added.
// - A rename within one folder is one name change (the two halves of the
//   rename are paired by their cookie); a move between folders of the tree
//   is one move (OnFileMoved, whose base form is a removal and an
//   addition); a move out of the tree is a removal
//   (reported once the other half of the rename has not come within a short
//   grace); a move into the tree is an addition of the item and its contents.
// - A folder's removal is reported with OnFolderRemoved: with the folder the
//   watch was set on when it was moved away (out of the tree, or into a
//   folder not yet watched, so the handler can tell it when it turns up),
//   unknown when it was deleted.
// - Paths stay right when folders are renamed or moved within the tree.
// - Symbolic links inside a tree are reported as items but never followed.
// - A lost event queue is reported as a read error (code 1022).
// - When waiting for events fails, every tree gets the same read error (its
//   owner compares the whole tree), the monitor thread tries again every
//   kWaitRetryPause, and once waiting works again the trees' watches are
//   renewed and the read error is reported once more. The thread keeps
//   running meanwhile: it ends only when the watcher stops.
// - A file's content change is reported on the first write after it was
//   opened and again when the writer closes it.
class DirectoryChangeWatcher {
public:
    // Change kinds asked for (the same bits as the system the callers were
    // written for); at least one must be given.
    static constexpr std::uint32_t kNotifyFileName = 0x1;
    static constexpr std::uint32_t kNotifyDirName = 0x2;
    static constexpr std::uint32_t kNotifyLastWrite = 0x10;
    static constexpr std::uint32_t kNotifyCreation = 0x40;

    // Result codes.
    static constexpr std::uint32_t kOk = 0;
    static constexpr std::uint32_t kInvalidParameter = 87;  // empty folder, no kinds, no handler
    static constexpr std::uint32_t kBadPathname = 161;      // missing, or no folder
    static constexpr std::uint32_t kNotifyEnumDir = 1022;   // changes were lost
    static constexpr std::uint32_t kNotEnoughQuota = 1816;  // system watch limit reached
    static constexpr std::uint32_t kAccessDenied = 5;       // folder cannot be read

    // How long the monitor thread waits before it tries again to wait for
    // events after that failed.
    static constexpr std::chrono::milliseconds kWaitRetryPause{1000};

    explicit DirectoryChangeWatcher(bool appHasGui = false);
    ~DirectoryChangeWatcher();
    DirectoryChangeWatcher(const DirectoryChangeWatcher&) = delete;
    DirectoryChangeWatcher& operator=(const DirectoryChangeWatcher&) = delete;

    // Starts watching the folder's tree; returns kOk or an error code (see
    // LastErrorMessage). Watching a folder already watched watches it again.
    std::uint32_t WatchDirectory(const std::string& folder, std::uint32_t changeFlags, DirectoryChangeHandler* handler,
                                 bool watchSubtree = true);
    bool IsWatchingDirectory(const std::string& folder) const;
    // Stops watching one tree; false when it was not watched.
    bool UnwatchDirectory(const std::string& folder);
    // Stops every watch and ends the monitor thread.
    bool UnwatchAllDirectories();
    // A sentence describing the last failed WatchDirectory of this thread's
    // caller (shared by all callers; empty after a success).
    std::string LastErrorMessage() const;
    // Whether the monitor thread is running.
    bool IsMonitorRunning() const;

    // Tests: the clock of the rename halves' grace (the steady clock when
    // empty), and the most bytes one read of the event queue takes (all it
    // holds when 0; it must fit one event).
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void SetClockForTest(Clock clock);
    void SetReadLimitForTest(std::size_t bytes);

private:
    struct Root {
        std::string folder;
        std::uint32_t flags = 0;
        DirectoryChangeHandler* handler = nullptr;
        bool subtree = true;
    };
    struct Watch {
        int root = 0;
        std::string path;
        ItemIdentity identity;  // the folder as the watch was set on it
    };
    struct PendingMove {
        std::uint32_t cookie = 0;
        int root = 0;
        std::string path;
        bool isDir = false;
        std::chrono::steady_clock::time_point deadline;
    };

    bool EnsureStarted();
    void StopThread();
    void MonitorLoop();
    bool ReadEvents();
    void HandleEvent(const inotify_event& ev);
    void HandleCreated(int root, const std::string& path, bool isDir);
    void HandleMovedFrom(const inotify_event& ev, int root, const std::string& path);
    void HandleMovedTo(const inotify_event& ev, int root, const std::string& path);
    void HandleModified(int root, const std::string& path, std::uint32_t mask);
    void HandleOverflow();
    // Waiting for events failed with errno `err`: reported to every tree at
    // the first failure in a row, then a pause. False once stopping.
    bool HandleWaitFailure(int err);
    // Waiting works again after failures: watches renewed, trees told.
    void HandleWaitRecovered();
    // Tells every tree that changes may have been lost (lock held).
    void ReportLostToAllTrees();
    void ExpirePendingMoves(bool all);
    // A change at `path` met a first half waiting for its second (at, below
    // or above its path): the waiting first halves count as moves out of
    // the tree and are reported before the change.
    void ExpireMovesMeeting(const std::string& path);
    // Reports the first halves the predicate picks as moves out of the tree.
    void ExpireWhere(const std::function<bool(const PendingMove&)>& expires);
    int PollTimeoutMs() const;

    using Found = std::vector<std::pair<std::string, bool>>;  // path, is a folder
    std::uint32_t AddTree(int root, const std::string& folder, bool isRoot, bool strict, Found* found);
    std::uint32_t AddWatch(int root, const std::string& folder, bool isRoot);
    void ScanFolder(int root, const std::string& folder, bool strict, Found* found, std::uint32_t* code);
    void RemoveTree(const std::string& folder);
    void RenameTree(const std::string& oldFolder, const std::string& newFolder, int newRoot);
    int FindRoot(const std::string& folder) const;
    void DropRoot(int root);

    void ReportAdded(int root, const std::string& path, bool isDir);
    // The folder watched at the path, or moved away from it (unknown when
    // none was); forgets what was moved away from the path and below it.
    ItemIdentity TakeWatchedIdentity(const std::string& folder);
    // A removal; `folder` is the removed folder's identity where it may live
    // on elsewhere.
    void ReportRemoved(int root, const std::string& path, bool isDir, const ItemIdentity& folder = {});
    void ReportMoved(int root, const std::string& oldPath, const std::string& newPath, bool isDir);
    void ReportRenamed(int root, const std::string& oldPath, const std::string& newPath, bool isDir);
    bool Wants(int root, bool isDir) const;

    const bool m_appHasGui;
    int m_fd = -1;
    int m_wakeFd = -1;
    bool m_stopping = false;
    bool m_waitFailing = false;          // the last wait for events failed
    std::condition_variable m_stopWake;  // ends the pause after a failed wait
    std::thread m_thread;
    mutable std::mutex m_mutex;  // guards everything below and every handler call
    std::map<int, Root> m_roots;
    int m_nextRoot = 1;
    std::map<int, Watch> m_watches;       // watch descriptor -> folder
    std::map<std::string, int> m_byPath;  // folder -> watch descriptor
    std::vector<PendingMove> m_pending;   // first halves of renames
    std::set<std::string> m_writing;      // files written since their last report
    // Folders whose watch a scan found at a new path before their move's
    // first half was read: old path -> the folder, until that half is
    // reported.
    std::map<std::string, ItemIdentity> m_movedAway;
    std::string m_lastError;
    Clock m_clock;
    std::size_t m_readLimit = 0;
    std::chrono::steady_clock::time_point Now() const;
};

}  // namespace platform
