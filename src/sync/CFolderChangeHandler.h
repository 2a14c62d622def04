#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "platform/DirectoryChangeHandler.h"
#include "sync/COperationNotify.h"
#include "sync/SeenItemMemory.h"

class LocalChangeSink;

// Whether the path names a transfer's temporary file: from the first "__r"
// on, two characters, "_", two digits, "." and three digits follow (such as
// "report.doc__rAB_12.345"). A path too short for all of these is none.
bool IsTransferTempFile(const std::string& path);

// A path with a component that begins with a dot (after the path's first
// character), such as the data folder ".Fenwix", or a download's partial
// file ("<file>.tavlo-part"); paths in the group spaces' folder ".我的群组"
// are never dot paths.
bool IsDotPath(const std::string& path);

// Rewrites a rename between a dot name and a plain name, so the dot filter
// does not lose the half that matters: a dot file renamed onto a plain name
// (an editor's swap or temporary file saved into place) becomes UPDATEFILE of
// the new path (CREATEFILE when it is a folder); a plain file renamed to a dot name (an editor's backup made
// before it writes the file anew) becomes DELETEFILE of the old path. Other
// records stay as they are.
void RewriteDotRename(COperationNotify& record);

// Whether the collector keeps the record for the engine: not when its path is
// empty, when the path or the new path is a dot path, or when the path exists
// and is hidden.
bool KeepsChange(const COperationNotify& record);

// The change collector. The watcher's notices reach it (through the
// folder-change dispatcher) as file added, removed, modified and name
// changed; each becomes a COperationNotify in a queue while forwarding is
// on. PostNotifications, run by the posting thread, turns the queued records
// into the engine's change operations: it drops what the engine must not see,
// merges the patterns editors and the file system make for one logical
// change, detects moves, gathers deletions and moves into batches, and
// forwards the rest oldest first.
class CFolderChangeHandler : public platform::DirectoryChangeHandler {
public:
    // Now, in nanoseconds since 1970.
    using Clock = std::function<std::int64_t()>;

    // Without a clock the system clock is used.
    explicit CFolderChangeHandler(Clock clock = Clock());
    ~CFolderChangeHandler() override;
    CFolderChangeHandler(const CFolderChangeHandler&) = delete;
    CFolderChangeHandler& operator=(const CFolderChangeHandler&) = delete;

    void OnFileAdded(const std::string& path) override;
    void OnFileRemoved(const std::string& path) override;
    // Queued as a deletion that carries the folder: it is paired only with
    // an addition of that folder, and an unknown one with none.
    void OnFolderRemoved(const std::string& path, const platform::ItemIdentity& folder) override;
    void OnFileNameChanged(const std::string& oldPath, const std::string& newPath) override;
    // Queued as a deletion and an addition that carry one move number, so
    // the move is never paired with another item of the same name.
    void OnFileMoved(const std::string& oldPath, const std::string& newPath) override;
    void OnFileModified(const std::string& path) override;
    // Lost changes (code 1022) or a folder left unwatched (1816): noted for
    // the posting thread, which asks the engine to compare the whole tree.
    void OnReadDirectoryChangesError(std::uint32_t code, const std::string& folder) override;
    // The folder of the last such error since the previous call; "" when
    // none came.
    std::string takeLostChanges();

    // Off: changes are not recorded, and a pass only empties the queue.
    // Turning forwarding off drops the records not yet forwarded: a record
    // left in the queue would otherwise wait for the next start and then be
    // forwarded as a change of that moment. It also forgets the items seen
    // at each path, as does a loss of changes.
    void setForwarding(bool on);
    bool forwarding() const { return m_forwarding.load(); }

    int queuedCount() const;
    // Whether changes wait to be forwarded: records queued, or a pass
    // forwarding the records it took.
    bool holdsChanges() const;
    // How many paths the memory of items seen holds.
    std::size_t rememberedCount() const;
    void clear();

    // One pass over the records queued now (records that arrive meanwhile
    // wait for the next pass). Returns how many records it kept in the queue
    // for a later pass (files still being written); 0 normally. When the
    // client throws, the records not yet handled stay queued and the
    // exception passes on.
    int PostNotifications(LocalChangeSink& client);

private:
    using Queue = std::list<std::unique_ptr<COperationNotify>>;
    enum class Outcome { Done, Deferred };

    // folderRemoved: a deletion the watcher reported as a folder's, and
    // `folder` the folder it knew there.
    void Append(int kind, const std::string& path, const std::string& newPath = std::string(),
                bool folderRemoved = false, const FileIdentity& folder = FileIdentity());
    // A record of the change, its time and (for all but a deletion) the
    // identity of the item now at its path; read without the lock.
    std::unique_ptr<COperationNotify> MakeRecord(int kind, const std::string& path, const std::string& newPath);
    // Notes what the record says of the items seen and queues it (lock held).
    void Enqueue(std::unique_ptr<COperationNotify> record, bool folderRemoved, const FileIdentity& folder);
    // The item last seen at the path (lock held); unknown when none was.
    FileIdentity LastSeenAt(const std::string& path) const;
    void NoteSeen(const std::string& path, const FileIdentity& identity);
    std::int64_t NowNs() const;
    Queue::iterator Remove(Queue& snapshot, Queue::iterator it);
    void Requeue(Queue& kept, Queue& rest);

    void FilterPass(Queue& snapshot);
    void MergePass(Queue& snapshot);
    void DetectMoves(Queue& snapshot);
    static Queue::iterator MoveTarget(Queue& snapshot, Queue::iterator deletion);
    static bool EditedBefore(const Queue& snapshot, Queue::const_iterator until, const std::string& path);
    void DropMovedContents(Queue& snapshot);
    static Queue::iterator NewestOfKind(Queue& snapshot, int kind);
    void BatchDeletions(Queue& snapshot);
    void BatchMoves(Queue& snapshot);
    void FollowFolderMoves(Queue& snapshot);
    void ForwardAll(Queue& snapshot, Queue& kept, LocalChangeSink& client);
    Outcome Forward(COperationNotify& r, LocalChangeSink& client, Queue& kept);
    Outcome ForwardFileChange(const COperationNotify& r, LocalChangeSink& client);
    bool MayAwaitFolderMove(const COperationNotify& r) const;
    Outcome ForwardDeletion(COperationNotify& r, LocalChangeSink& client);
    void ForwardBatchDeletion(const COperationNotify& r, LocalChangeSink& client, Queue& kept);
    bool IsBeingWritten(const std::string& path) const;

    std::atomic<bool> m_forwarding{false};
    std::string m_lostFolder;        // guarded by m_queueLock
    mutable std::mutex m_queueLock;  // guards m_queue; never held around a call into the engine
    Queue m_queue;
    // The item last seen at each path that had a notice (guarded by
    // m_queueLock): a deletion carries it, so only that item's arrival
    // elsewhere is taken for its move.
    SeenItemMemory m_lastSeen;
    std::uint64_t m_lastMoveToken = 0;  // guarded by m_queueLock
    int m_pending = 0;                  // records of the current pass still to handle (posting thread only)
    bool m_passRunning = false;         // a pass forwards records (guarded by m_queueLock)
    const Clock m_clock;
};
