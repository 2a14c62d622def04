#include "sync/CFolderChangeHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>
#include <vector>

#include "net/PartialDownload.h"
#include "platform/ItemIdentity.h"
#include "platform/Trace.h"
#include "sync/LocalChangeSink.h"
#include "sync/SyncFolderNames.h"

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// More paths than this in the memory of items seen: it starts afresh (the
// deletions after that are paired by name and checked by the engine).
constexpr std::size_t kLastSeenLimit = 100'000;
// Two renames (or a deletion and a rename) closer than this are one save.
constexpr std::int64_t kSaveWindowSeconds = 2;
// A file written less than this long ago may still be being written.
constexpr std::int64_t kSettleNs = kNsPerSecond;
// A file that arrived less than this long ago may be the second half of a
// move whose first half (its deletion) the watcher reports only after a
// short wait: the addition waits for a later pass, which can pair the two.
constexpr std::int64_t kMoveHalfWaitNs = kNsPerSecond / 2;

const std::string& GroupFolderMarker() {
    static const std::string marker = std::string("/") + kGroupFolder;
    return marker;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether anything stands at the path (a symbolic link counts as itself).
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the file opens for reading. Non-blocking, so a named pipe in the
// tree cannot stall the posting thread.
bool CanOpen(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The text after the last "/".
std::string FileName(const std::string& path) {
    const auto pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// The path up to and including the last "/".
std::string FolderOf(const std::string& path) {
    const auto pos = path.rfind('/');
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

// Where `move`, when it moves a folder above `path`, takes the path: below
// the folder's new place; else `path` itself.
std::string MovedAlong(const COperationNotify& move, const std::string& path) {
    const auto below = [&path](const std::string& from, const std::string& to) {
        const std::string folder = from + "/";
        return StartsWith(path, folder) ? to + "/" + path.substr(folder.size()) : std::string();
    };
    std::string moved;
    if (move.kind == RENAMEFILE || move.kind == MOVEFILE) moved = below(move.path, move.newPath);
    for (std::size_t i = 0; move.kind == MOVBATCH && moved.empty() && i < move.movedPaths.size(); ++i) {
        moved = below(move.movedPaths[i], move.toFolder + FileName(move.movedPaths[i]));
    }
    return moved.empty() ? path : moved;
}

// The stand-in for the hidden attribute: the item's own name begins with a
// dot (the group spaces' folder itself is no hidden item).
bool IsHidden(const std::string& path) {
    const std::string name = FileName(path);
    return !name.empty() && name[0] == '.' && name != kGroupFolder;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void TraceForward(const std::string& text) { platform::Trace("Forward changes: " + text); }

}  // namespace

bool IsTransferTempFile(const std::string& path) {
    const auto p = path.find("__r");
    if (p == std::string::npos || path.size() < p + 12) return false;
    return path[p + 5] == '_' && IsDigit(path[p + 6]) && IsDigit(path[p + 7]) && path[p + 8] == '.' &&
           IsDigit(path[p + 9]) && IsDigit(path[p + 10]) && IsDigit(path[p + 11]);
}

bool IsDotPath(const std::string& path) {
    // A download in progress writes "<file>.tavlo-part" beside its file and
    // renames it into place: that file is the client's own, like a dot file.
    if (IsPartialDownloadPath(path)) return true;
    return path.find("/.", 1) != std::string::npos && path.find(GroupFolderMarker()) == std::string::npos;
}

void RewriteDotRename(COperationNotify& record) {
    if (record.kind != RENAMEFILE) return;
    const bool oldDot = IsDotPath(record.path);
    const bool newDot = IsDotPath(record.newPath);
    if (oldDot && !newDot) {
        // A folder renamed into place is new as a whole: CREATEFILE of a
        // folder becomes CREATEDIR in the merge pass.
        record.kind = IsFolder(record.newPath) ? CREATEFILE : UPDATEFILE;
        record.path = std::move(record.newPath);
        record.newPath.clear();
    } else if (!oldDot && newDot) {
        record.kind = DELETEFILE;
        record.newPath.clear();
    }
}

bool KeepsChange(const COperationNotify& record) {
    if (record.path.empty()) return false;
    if (IsDotPath(record.path) || IsDotPath(record.newPath)) return false;
    return !(Exists(record.path) && IsHidden(record.path));
}

CFolderChangeHandler::CFolderChangeHandler(Clock clock) : m_lastSeen(kLastSeenLimit), m_clock(std::move(clock)) {}

CFolderChangeHandler::~CFolderChangeHandler() = default;

void CFolderChangeHandler::OnFileAdded(const std::string& path) { Append(CREATEFILE, path); }

void CFolderChangeHandler::OnFileRemoved(const std::string& path) { Append(DELETEFILE, path); }

void CFolderChangeHandler::OnFolderRemoved(const std::string& path, const platform::ItemIdentity& folder) {
    Append(DELETEFILE, path, std::string(), true, folder);
}

void CFolderChangeHandler::OnFileNameChanged(const std::string& oldPath, const std::string& newPath) {
    Append(RENAMEFILE, oldPath, newPath);
}

void CFolderChangeHandler::OnFileMoved(const std::string& oldPath, const std::string& newPath) {
    if (!forwarding()) return;
    auto deletion = MakeRecord(DELETEFILE, oldPath, std::string());
    auto addition = MakeRecord(CREATEFILE, newPath, std::string());
    // Both halves are queued under one hold of the lock: a pass never takes
    // the deletion without its addition, which it would forward as a
    // deletion and a new file instead of a move.
    std::lock_guard lock(m_queueLock);
    if (!forwarding()) return;
    const std::uint64_t token = ++m_lastMoveToken;
    deletion->moveToken = token;
    addition->moveToken = token;
    // The system paired the halves: what was seen below a moved folder is
    // below its new path now.
    m_lastSeen.moveBelow(oldPath, newPath);
    Enqueue(std::move(deletion), false, FileIdentity());
    Enqueue(std::move(addition), false, FileIdentity());
}

void CFolderChangeHandler::OnFileModified(const std::string& path) { Append(UPDATEFILE, path); }

int CFolderChangeHandler::queuedCount() const {
    std::lock_guard lock(m_queueLock);
    return static_cast<int>(m_queue.size());
}

bool CFolderChangeHandler::holdsChanges() const {
    std::lock_guard lock(m_queueLock);
    return !m_queue.empty() || m_passRunning;
}

std::size_t CFolderChangeHandler::rememberedCount() const {
    std::lock_guard lock(m_queueLock);
    return m_lastSeen.size();
}

void CFolderChangeHandler::clear() {
    std::lock_guard lock(m_queueLock);
    m_queue.clear();
}

void CFolderChangeHandler::setForwarding(bool on) {
    std::lock_guard lock(m_queueLock);
    m_forwarding.store(on);
    if (on) return;
    m_queue.clear();
    // Notices are no longer seen, so what stood at a path may change unseen.
    m_lastSeen.clear();
}

void CFolderChangeHandler::Append(int kind, const std::string& path, const std::string& newPath, bool folderRemoved,
                                  const FileIdentity& folder) {
    if (!forwarding()) return;
    auto record = MakeRecord(kind, path, newPath);
    std::lock_guard lock(m_queueLock);
    // Checked again under the lock: a record never lands after forwarding
    // was turned off and the queue cleared.
    if (!forwarding()) return;
    Enqueue(std::move(record), folderRemoved, folder);
}

std::unique_ptr<COperationNotify> CFolderChangeHandler::MakeRecord(int kind, const std::string& path,
                                                                   const std::string& newPath) {
    auto record = std::make_unique<COperationNotify>();
    record->kind = kind;
    record->path = path;
    record->newPath = newPath;
    record->madeNs = NowNs();
    record->time = record->madeNs / kNsPerSecond;
    // Read before the lock, so the posting thread never waits for a file
    // system call made under it.
    if (kind != DELETEFILE) record->identity = platform::IdentityOf(kind == RENAMEFILE ? newPath : path);
    return record;
}

void CFolderChangeHandler::Enqueue(std::unique_ptr<COperationNotify> record, bool folderRemoved,
                                   const FileIdentity& folder) {
    const std::string& path = record->path;
    if (record->kind == DELETEFILE) {
        // A folder's removal carries the folder the watcher knew there: the
        // one place that knows it, since every folder has a watch.
        record->folderRemoved = folderRemoved;
        record->identity = folderRemoved ? folder : LastSeenAt(path);
        // What was seen below the path is gone with it (or moved, which a
        // pair of the system's carried over already).
        m_lastSeen.erase(path);
        m_lastSeen.forgetBelow(path);
    } else if (record->kind == RENAMEFILE) {
        m_lastSeen.erase(path);
        m_lastSeen.moveBelow(path, record->newPath);
        NoteSeen(record->newPath, record->identity);
    } else {
        NoteSeen(path, record->identity);
    }
    m_queue.push_back(std::move(record));
}

FileIdentity CFolderChangeHandler::LastSeenAt(const std::string& path) const { return m_lastSeen.find(path); }

void CFolderChangeHandler::NoteSeen(const std::string& path, const FileIdentity& identity) {
    m_lastSeen.note(path, identity);
}

std::int64_t CFolderChangeHandler::NowNs() const {
    if (m_clock) return m_clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The pass works on its own list of the snapshot (taken out of the queue
// under the lock), so the dispatcher thread appending to the queue never
// touches a node the pass reads or unlinks.
int CFolderChangeHandler::PostNotifications(LocalChangeSink& client) {
    if (!forwarding()) {
        clear();
        return 0;
    }
    Queue snapshot;
    {
        std::lock_guard lock(m_queueLock);
        snapshot.splice(snapshot.end(), m_queue);
        m_passRunning = !snapshot.empty();
    }
    // The records stay "held" until the pass has forwarded them (or put
    // them back into the queue), also when the client throws.
    struct PassEnd {
        CFolderChangeHandler& handler;
        ~PassEnd() {
            std::lock_guard lock(handler.m_queueLock);
            handler.m_passRunning = false;
        }
    } passEnd{*this};
    platform::Trace("Forward changes: a pass over " + std::to_string(snapshot.size()) + " recorded changes");
    m_pending = static_cast<int>(snapshot.size());
    FilterPass(snapshot);
    MergePass(snapshot);
    DetectMoves(snapshot);
    BatchDeletions(snapshot);
    BatchMoves(snapshot);
    FollowFolderMoves(snapshot);
    Queue kept;
    ForwardAll(snapshot, kept, client);
    const int keptCount = static_cast<int>(kept.size());
    Requeue(kept, snapshot);
    return keptCount;
}

CFolderChangeHandler::Queue::iterator CFolderChangeHandler::Remove(Queue& snapshot, Queue::iterator it) {
    if (m_pending > 0) --m_pending;
    return snapshot.erase(it);
}

// Puts records back at the head of the queue, older than anything that
// arrived during the pass: first the kept ones, then the rest.
void CFolderChangeHandler::Requeue(Queue& kept, Queue& rest) {
    std::lock_guard lock(m_queueLock);
    m_queue.splice(m_queue.begin(), rest);
    m_queue.splice(m_queue.begin(), kept);
}

// Newest to oldest: drops what the engine must not see; a kept deletion
// drops the earlier deletions of the items below it (the folder's deletion
// covers them).
void CFolderChangeHandler::FilterPass(Queue& snapshot) {
    for (auto it = snapshot.end(); it != snapshot.begin() && m_pending > 0;) {
        --it;
        RewriteDotRename(**it);
        if (!KeepsChange(**it)) {
            it = Remove(snapshot, it);
            continue;
        }
        if ((*it)->kind != DELETEFILE) continue;
        // The separator keeps the sibling "ab.txt" when "a" is deleted.
        const std::string below = (*it)->path + "/";
        for (auto e = snapshot.begin(); e != it;) {
            if ((*e)->kind == DELETEFILE && StartsWith((*e)->path, below)) e = Remove(snapshot, e);
            else ++e;
        }
    }
}

// Oldest to newest: folds the record patterns of one logical change.
void CFolderChangeHandler::MergePass(Queue& snapshot) {
    COperationNotify* prev = nullptr;
    for (auto it = snapshot.begin(); it != snapshot.end() && m_pending >= 1;) {
        COperationNotify& cur = **it;
        const bool savedOver = prev != nullptr && cur.kind == RENAMEFILE &&
                               (prev->kind == RENAMEFILE || prev->kind == DELETEFILE) && prev->path == cur.newPath &&
                               cur.time - prev->time < kSaveWindowSeconds;
        if (savedOver) {
            // "f" renamed away or deleted, then a temporary file renamed to
            // "f": a save of "f".
            prev->kind = UPDATEFILE;
            prev->newPath.clear();
            it = Remove(snapshot, it);
        } else if ((cur.kind == UPDATEFILE && IsFolder(cur.path)) ||
                   (prev != nullptr && cur.kind == prev->kind && cur.path == prev->path) ||
                   (prev != nullptr && prev->kind == CREATEFILE && cur.kind == UPDATEFILE && cur.path == prev->path)) {
            it = Remove(snapshot, it);
        } else {
            if (cur.kind == CREATEFILE && IsFolder(cur.path)) cur.kind = CREATEDIR;
            prev = &cur;
            ++it;
        }
    }
}

// A deletion followed by an addition is a move only when both are the same
// item. Where the item is known (the watcher's pair, or the identity of the
// deleted item: the folder the watcher watched, or the item last seen at the
// path), only that item's arrival counts, even where a new item of the old
// name stands at the old path again; a file changed just before it went is
// forwarded as a rename, which the engine takes without comparing bytes, and
// the move's end sends the edit. Where it is not known, a file made again at
// its own path is a rewrite of that file, and a path that stands again is no
// move's source: a download's replace and an editor's save show up as a
// deletion of a file that is still there. Otherwise the newest addition of a
// file of the same name is forwarded as a move, which the engine takes only
// when the bytes are those its row records; otherwise it sends a deletion and
// a new file. A folder has no bytes to confirm it: it is paired only when it
// is known, else it goes as a deletion and a new folder.
void CFolderChangeHandler::DetectMoves(Queue& snapshot) {
    for (auto d = snapshot.begin(); d != snapshot.end() && m_pending >= 2;) {
        if ((*d)->kind != DELETEFILE) {
            ++d;
            continue;
        }
        const std::string& deleted = (*d)->path;
        const bool known = (*d)->moveToken != 0 || (*d)->identity.known();
        auto to = MoveTarget(snapshot, d);
        if (!known || to == snapshot.end()) {
            const auto again = std::find_if(std::next(d), snapshot.end(), [&deleted](const auto& r) {
                return r->kind == CREATEFILE && r->path == deleted;
            });
            // A file made where a folder was removed is no rewrite of it: the
            // folder's deletion and the new file both go on.
            if (again != snapshot.end() && !(*d)->folderRemoved) {
                (*again)->kind = UPDATEFILE;
                (*again)->moveToken = 0;
                d = Remove(snapshot, d);
                continue;
            }
            if (Exists(deleted)) to = snapshot.end();
        }
        if (to == snapshot.end()) {
            ++d;
            continue;
        }
        COperationNotify& r = **to;
        r.kind = known && r.kind == CREATEFILE && EditedBefore(snapshot, d, deleted) ? RENAMEFILE : MOVEFILE;
        r.newPath = r.path;
        r.path = deleted;
        r.moveToken = 0;
        d = Remove(snapshot, d);
    }
    DropMovedContents(snapshot);
}

// The addition that is the deleted item at its new place; end() when there
// is none. A deletion of the watcher's pair takes only its own half.
// Otherwise an addition of the same name that is no half of another move and
// whose item is the item last seen at the deleted path (where that is
// unknown, any file, never a folder): the newest after the deletion, else
// the nearest before it.
CFolderChangeHandler::Queue::iterator CFolderChangeHandler::MoveTarget(Queue& snapshot, Queue::iterator deletion) {
    const COperationNotify& del = **deletion;
    const auto isAddition = [](const COperationNotify& r) { return r.kind == CREATEFILE || r.kind == CREATEDIR; };
    if (del.moveToken != 0) {
        const auto it = std::find_if(std::next(deletion), snapshot.end(),
                                     [&](const auto& r) { return isAddition(*r) && r->moveToken == del.moveToken; });
        return it;
    }
    if (del.folderRemoved && !del.identity.known()) return snapshot.end();
    const std::string name = FileName(del.path);
    const auto matches = [&](const COperationNotify& r) {
        if (!isAddition(r) || r.moveToken != 0 || r.path == del.path || FileName(r.path) != name) return false;
        if (!del.identity.known()) return r.kind == CREATEFILE && !IsFolder(r.path);
        return platform::IdentityOf(r.path) == del.identity;
    };
    for (auto c = snapshot.end(); c != std::next(deletion);) {
        if (matches(**--c)) return c;
    }
    // An item moved into a folder made a moment before, whose watch came too
    // late for the move's second half: the folder's scan reported the item
    // before the watcher gave up waiting for that half.
    for (auto c = deletion; c != snapshot.begin();) {
        if (matches(**--c)) return c;
    }
    return snapshot.end();
}

// Whether a change of the file's content at `path` was recorded before `until`.
bool CFolderChangeHandler::EditedBefore(const Queue& snapshot, Queue::const_iterator until, const std::string& path) {
    return std::any_of(snapshot.begin(), until,
                       [&path](const auto& r) { return r->kind == UPDATEFILE && r->path == path; });
}

// The watcher reports the contents of a folder that arrived before its new
// parent was watched as added. When such a folder turns out to be a move,
// those additions are the moved items themselves: the move carries them, and
// forwarding them as new files would upload them a second time next to the
// server's moving copy. (A file made in the moved folder within the same
// moment is then left to the check service's walk of the local tree.)
void CFolderChangeHandler::DropMovedContents(Queue& snapshot) {
    std::vector<std::string> movedFolders;
    for (const auto& r : snapshot)
        if (r->kind == MOVEFILE && IsFolder(r->newPath)) movedFolders.push_back(r->newPath + "/");
    if (movedFolders.empty()) return;
    for (auto it = snapshot.begin(); it != snapshot.end();) {
        const COperationNotify& r = **it;
        const bool added = r.kind == CREATEFILE || r.kind == CREATEDIR;
        const bool inside = added && std::any_of(movedFolders.begin(), movedFolders.end(),
                                                 [&r](const auto& f) { return StartsWith(r.path, f); });
        it = inside ? Remove(snapshot, it) : std::next(it);
    }
}

// The newest record of the kind; end() when there is none.
CFolderChangeHandler::Queue::iterator CFolderChangeHandler::NewestOfKind(Queue& snapshot, int kind) {
    const auto r = std::find_if(snapshot.rbegin(), snapshot.rend(), [kind](const auto& n) { return n->kind == kind; });
    return r == snapshot.rend() ? snapshot.end() : std::prev(r.base());
}

// The newest deletion gathers the earlier deletions below its folder.
void CFolderChangeHandler::BatchDeletions(Queue& snapshot) {
    const auto it = NewestOfKind(snapshot, DELETEFILE);
    if (it == snapshot.end()) return;
    COperationNotify& batch = **it;
    batch.folder = FolderOf(batch.path);
    batch.deletedPaths = {batch.path};
    for (auto e = it; e != snapshot.begin() && m_pending > 1;) {
        --e;
        if ((*e)->kind == DELETEFILE && StartsWith((*e)->path, batch.folder)) {
            batch.deletedPaths.push_back((*e)->path);
            e = Remove(snapshot, e);
        }
    }
    if (batch.deletedPaths.size() > 1) {
        batch.kind = BATCHDEL;
    } else {
        batch.deletedPaths.clear();
        batch.folder.clear();
    }
}

// The newest move that keeps its item's name gathers the earlier such moves
// between the same two folders. Only items directly in the same folder join:
// the batch moves each item into the target folder by its name, so an item
// from a subfolder would land in the wrong place, and an item moved under a
// new name would stand on the server under its old one (where the next
// check takes it for deleted here). Such a move goes on its own, and so does
// a move whose new path is gone (a folder above it moved at once): the
// batch takes its items at the target folder, and a single move follows the
// folder's move to where the item is now.
void CFolderChangeHandler::BatchMoves(Queue& snapshot) {
    const auto keepsName = [](const COperationNotify& r) {
        return r.kind == MOVEFILE && FileName(r.path) == FileName(r.newPath) && Exists(r.newPath);
    };
    const auto newest = std::find_if(snapshot.rbegin(), snapshot.rend(), [&](const auto& r) { return keepsName(*r); });
    if (newest == snapshot.rend()) return;
    const auto it = std::prev(newest.base());
    COperationNotify& batch = **it;
    batch.kind = MOVBATCH;
    batch.folder = FolderOf(batch.path);
    batch.toFolder = FolderOf(batch.newPath);
    batch.movedPaths = {batch.path};
    for (auto e = it; e != snapshot.begin() && m_pending >= 1;) {
        --e;
        if (keepsName(**e) && FolderOf((*e)->path) == batch.folder && FolderOf((*e)->newPath) == batch.toFolder) {
            batch.movedPaths.push_back((*e)->path);
            e = Remove(snapshot, e);
        }
    }
}

// A rename or move whose new path is gone because a folder above it moved
// a moment later (in the same pass, or in a later one that it waited for:
// MayAwaitFolderMove) is still forwarded as a move, in its
// place before the folder's move: the engine moves the item on the server
// first, and its row then follows the folder's move like the others.
void CFolderChangeHandler::FollowFolderMoves(Queue& snapshot) {
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        COperationNotify& r = **it;
        if ((r.kind != RENAMEFILE && r.kind != MOVEFILE) || Exists(r.newPath)) continue;
        std::string carried = r.newPath;
        for (auto m = std::next(it); m != snapshot.end(); ++m) carried = MovedAlong(**m, carried);
        if (carried != r.newPath) r.carriedTo = std::move(carried);
    }
}

// Oldest first. A record deferred because its file is still being written
// goes to `kept`, and so does every later record of the same path, so one
// file's changes keep their order.
void CFolderChangeHandler::ForwardAll(Queue& snapshot, Queue& kept, LocalChangeSink& client) {
    if (m_pending <= 0) return;
    client.setWatcherIdle(false);
    std::set<std::string> deferredPaths;
    try {
        while (!snapshot.empty() && m_pending > 0) {
            const auto it = snapshot.begin();
            const bool defer =
                deferredPaths.count((*it)->path) != 0 || Forward(**it, client, kept) == Outcome::Deferred;
            if (defer) {
                deferredPaths.insert((*it)->path);
                kept.splice(kept.end(), snapshot, it);
                --m_pending;
            } else {
                Remove(snapshot, it);
            }
        }
    } catch (...) {
        // The record that failed and those after it wait for the next pass.
        Requeue(kept, snapshot);
        throw;
    }
}

CFolderChangeHandler::Outcome CFolderChangeHandler::Forward(COperationNotify& r, LocalChangeSink& client, Queue& kept) {
    switch (r.kind) {
    case CREATEDIR:
        if (Exists(r.path)) {
            TraceForward("CREATEDIR, " + r.path + ", " + std::to_string(r.time) + "\r\n");
            client.onLocalFolderCreated(r.path);
        }
        break;
    case CREATEFILE:
        if (Exists(r.path) && CanOpen(r.path) && !IsTransferTempFile(r.path)) {
            const bool mayBeMoved = r.moveToken == 0 && NowNs() - r.madeNs < kMoveHalfWaitNs;
            if (mayBeMoved || IsBeingWritten(r.path)) return Outcome::Deferred;
            TraceForward("CREATEFILE, " + r.path + ", " + std::to_string(r.time) + "\r\n");
            client.onLocalFileCreated(r.path);
        }
        break;
    case UPDATEFILE: return ForwardFileChange(r, client);
    case RENAMEFILE:
        if (Exists(r.carriedTo.empty() ? r.newPath : r.carriedTo)) {
            TraceForward("RENAMEFILE, " + r.path + " -> " + r.newPath + " \r\n");
            client.onLocalRenamed(r.path, r.newPath);
        } else if (MayAwaitFolderMove(r)) {
            return Outcome::Deferred;
        }
        break;
    case DELETEFILE: return ForwardDeletion(r, client);
    case MOVEFILE:
        if (Exists(r.carriedTo.empty() ? r.newPath : r.carriedTo)) {
            TraceForward("MOVEFILE, " + r.path + " -> " + r.newPath + " \r\n");
            client.onLocalMoved(r.path, r.newPath);
        } else if (MayAwaitFolderMove(r)) {
            return Outcome::Deferred;
        }
        break;
    case BATCHDEL: ForwardBatchDeletion(r, client, kept); break;
    case MOVBATCH:
        if (Exists(r.newPath)) {
            TraceForward("MOVBATCH\r\n");
            client.onLocalBatchMoved(r.movedPaths, r.folder, r.toFolder);
        }
        break;
    default: break;
    }
    return Outcome::Done;
}

// A rename or move whose new path is gone a moment after it was recorded:
// a folder above the new path may have moved at once, and the watcher may
// report that move only after this pass (a busy machine reads its events
// late). The record waits for a later pass, where the folder's move carries
// it (FollowFolderMoves); forwarded now, or dropped, the item would go as a
// deletion and a new file. After the wait it is dropped (the item left the
// tree since, or was deleted: the deletion's own record tells the engine).
bool CFolderChangeHandler::MayAwaitFolderMove(const COperationNotify& r) const {
    return NowNs() - r.madeNs < kMoveHalfWaitNs;
}

CFolderChangeHandler::Outcome CFolderChangeHandler::ForwardFileChange(const COperationNotify& r,
                                                                      LocalChangeSink& client) {
    if (!Exists(r.path) || IsTransferTempFile(r.path)) return Outcome::Done;
    if (IsFolder(r.path)) {
        // A folder renamed into place (from a dot name, or over another one)
        // is new to the engine as a folder, never a file content change.
        TraceForward("CREATEDIR, " + r.path + ", " + std::to_string(r.time) + "\r\n");
        client.onLocalFolderCreated(r.path);
        return Outcome::Done;
    }
    if (IsBeingWritten(r.path)) return Outcome::Deferred;
    TraceForward("UPDATEFILE, " + r.path + "\r\n");
    client.onLocalFileModified(r.path);
    return Outcome::Done;
}

// A deletion reaches the engine only when the item is really gone: an
// atomic save (write a temporary file, delete "f", rename the temporary file
// to "f") must never delete "f" on the server. A file that is back is a
// modification; a folder that is back is left alone.
CFolderChangeHandler::Outcome CFolderChangeHandler::ForwardDeletion(COperationNotify& r, LocalChangeSink& client) {
    // A folder removed where a file stands now: the folder is gone, and the
    // file's own record (after this one) tells the engine of the file.
    if (!Exists(r.path) || (r.folderRemoved && !IsFolder(r.path))) {
        TraceForward("DELETEFILE, " + r.path + "\r\n");
        client.onLocalDeleted(r.path, r.time);
        return Outcome::Done;
    }
    if (IsFolder(r.path)) {
        // Deleted and made again: the deletions of what it held were folded
        // into its own, so the engine compares the whole tree instead.
        client.onLocalChangesLost(r.path);
        return Outcome::Done;
    }
    r.kind = UPDATEFILE;
    return ForwardFileChange(r, client);
}

// As a single deletion, for each path of the batch: only the paths that are
// gone are deleted; files that are back are modifications.
void CFolderChangeHandler::ForwardBatchDeletion(const COperationNotify& r, LocalChangeSink& client, Queue& kept) {
    std::vector<std::string> gone;
    for (const std::string& path : r.deletedPaths) {
        if (!Exists(path)) {
            gone.push_back(path);
            continue;
        }
        if (IsFolder(path)) {
            client.onLocalChangesLost(path);  // as for a single deletion
            continue;
        }
        auto update = std::make_unique<COperationNotify>();
        update->kind = UPDATEFILE;
        update->path = path;
        update->time = r.time;
        if (ForwardFileChange(*update, client) == Outcome::Deferred) kept.push_back(std::move(update));
    }
    if (gone.empty()) return;
    TraceForward("BATCHDEL, " + r.folder + " \r\n");
    client.onLocalBatchDeleted(gone, r.folder);
}

// A regular file whose modification time is within a second of now: it may
// still be being written, so it is forwarded in a later pass.
bool CFolderChangeHandler::IsBeingWritten(const std::string& path) const {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec;
    const std::int64_t age = NowNs() - mtime;
    return age < kSettleNs && age > -kSettleNs;
}

void CFolderChangeHandler::OnReadDirectoryChangesError(std::uint32_t code, const std::string& folder) {
    platform::Trace("Folder watch lost changes below " + folder + " (code " + std::to_string(code) + ")\n");
    if (!m_forwarding.load()) return;
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_lostFolder = folder.empty() ? std::string("/") : folder;
    m_lastSeen.clear();
}

std::string CFolderChangeHandler::takeLostChanges() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    std::string folder;
    folder.swap(m_lostFolder);
    return folder;
}
