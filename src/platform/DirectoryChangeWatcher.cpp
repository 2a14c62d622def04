#include "platform/DirectoryChangeWatcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "platform/PathWithin.h"
#include "platform/Trace.h"

namespace platform {

namespace {

// How long the first half of a rename waits for its second half before it
// counts as a move out of the tree.
constexpr auto kMoveGrace = std::chrono::milliseconds(100);

// More folders than this moved away and not yet reported: the notes start
// afresh (a removal whose note was dropped carries no identity, so it is
// paired with nothing).
constexpr std::size_t kMovedAwayLimit = 4096;

constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ONLYDIR;

std::string Normalize(const std::string& folder) {
    std::string f = std::filesystem::path(folder).lexically_normal().string();
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return f;
}

bool IsAtOrBelow(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

std::uint32_t CodeOfErrno(int err) {
    switch (err) {
    case ENOSPC:
    case EMFILE:
    case ENOMEM: return DirectoryChangeWatcher::kNotEnoughQuota;
    case EACCES:
    case EPERM: return DirectoryChangeWatcher::kAccessDenied;
    default: return DirectoryChangeWatcher::kBadPathname;
    }
}

std::string MessageOf(std::uint32_t code, const std::string& folder) {
    switch (code) {
    case DirectoryChangeWatcher::kNotEnoughQuota:
        return "Cannot watch \"" + folder +
               "\": the system's limit on watched folders was reached "
               "(raise fs.inotify.max_user_watches or fs.inotify.max_user_instances).";
    case DirectoryChangeWatcher::kAccessDenied: return "Cannot watch \"" + folder + "\": access denied.";
    case DirectoryChangeWatcher::kInvalidParameter:
        return "Cannot watch \"" + folder + "\": no folder, no change kinds or no handler given.";
    default: return "Cannot watch \"" + folder + "\": it does not exist or is no folder.";
    }
}

bool IsFolderNoFollow(const std::string& path, unsigned char type) {
    if (type != DT_UNKNOWN) return type == DT_DIR;
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

DirectoryChangeWatcher::DirectoryChangeWatcher(bool appHasGui) : m_appHasGui(appHasGui) {}

DirectoryChangeWatcher::~DirectoryChangeWatcher() { UnwatchAllDirectories(); }

std::uint32_t DirectoryChangeWatcher::WatchDirectory(const std::string& folder, std::uint32_t changeFlags,
                                                     DirectoryChangeHandler* handler, bool watchSubtree) {
    if (folder.empty() || changeFlags == 0 || handler == nullptr) {
        std::lock_guard lock(m_mutex);
        m_lastError = MessageOf(kInvalidParameter, folder);
        return kInvalidParameter;
    }
    const std::string f = Normalize(folder);
    struct stat st {};
    if (stat(f.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::lock_guard lock(m_mutex);
        m_lastError = MessageOf(kBadPathname, f);
        return kBadPathname;
    }
    if (IsWatchingDirectory(f)) UnwatchDirectory(f);

    std::lock_guard lock(m_mutex);
    if (!EnsureStarted()) {
        const std::uint32_t code = CodeOfErrno(errno);
        m_lastError = MessageOf(code, f);
        return code;
    }
    const int id = m_nextRoot++;
    m_roots[id] = Root{f, changeFlags, handler, watchSubtree};
    const std::uint32_t code = AddTree(id, f, true, true, nullptr);
    if (code != kOk) {
        DropRoot(id);
        m_lastError = MessageOf(code, f);
        handler->OnWatchStarted(code, f);
        return code;
    }
    m_lastError.clear();
    handler->OnWatchStarted(kOk, f);
    return kOk;
}

bool DirectoryChangeWatcher::IsWatchingDirectory(const std::string& folder) const {
    std::lock_guard lock(m_mutex);
    return FindRoot(Normalize(folder)) != 0;
}

bool DirectoryChangeWatcher::UnwatchDirectory(const std::string& folder) {
    const std::string f = Normalize(folder);
    DirectoryChangeHandler* handler = nullptr;
    {
        std::lock_guard lock(m_mutex);
        const int id = FindRoot(f);
        if (id == 0) return false;
        handler = m_roots[id].handler;
        DropRoot(id);
    }
    // The monitor thread delivers only under the lock and the tree's watches
    // are gone, so no change of this tree follows the stop notice.
    if (handler->WantsWatchStopped()) handler->OnWatchStopped(f);
    return true;
}

bool DirectoryChangeWatcher::UnwatchAllDirectories() {
    std::vector<Root> stopped;
    {
        std::lock_guard lock(m_mutex);
        while (!m_roots.empty()) {
            stopped.push_back(m_roots.begin()->second);
            DropRoot(m_roots.begin()->first);
        }
    }
    StopThread();
    for (const Root& r : stopped)
        if (r.handler->WantsWatchStopped()) r.handler->OnWatchStopped(r.folder);
    return true;
}

std::string DirectoryChangeWatcher::LastErrorMessage() const {
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

bool DirectoryChangeWatcher::IsMonitorRunning() const {
    std::lock_guard lock(m_mutex);
    return m_thread.joinable();
}

// Called with the lock held.
bool DirectoryChangeWatcher::EnsureStarted() {
    if (m_thread.joinable()) return true;
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) return false;
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        const int err = errno;
        close(m_fd);
        m_fd = -1;
        errno = err;
        return false;
    }
    m_stopping = false;
    m_waitFailing = false;
    m_thread = std::thread([this] { MonitorLoop(); });
    return true;
}

void DirectoryChangeWatcher::StopThread() {
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) return;
        m_stopping = true;
        m_stopWake.notify_all();
        const std::uint64_t one = 1;
        if (write(m_wakeFd, &one, sizeof one) < 0) {
            // The counter cannot overflow with one write; nothing to do.
        }
        thread = std::move(m_thread);
    }
    thread.join();
    std::lock_guard lock(m_mutex);
    close(m_fd);
    close(m_wakeFd);
    m_fd = m_wakeFd = -1;
    m_watches.clear();
    m_byPath.clear();
    m_pending.clear();
    m_writing.clear();
    m_movedAway.clear();
}

void DirectoryChangeWatcher::MonitorLoop() {
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return;
            timeout = PollTimeoutMs();
        }
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int n = poll(fds, 2, timeout);
        if (n < 0 && errno == EINTR) continue;
        const bool broken = n > 0 && ((fds[0].revents | fds[1].revents) & (POLLERR | POLLNVAL)) != 0;
        if (n < 0 || broken) {
            if (!HandleWaitFailure(n < 0 ? errno : EBADF)) return;
            continue;
        }
        if (m_waitFailing) HandleWaitRecovered();
        if (n > 0 && (fds[0].revents & POLLIN)) ReadEvents();
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        // A first half counts as a move out of the tree only once a wait
        // past its grace found nothing more to read: a thread held up after
        // reading it (a busy machine) reads the second half, queued long
        // before, ahead of looking at the time. (Changes that keep the queue
        // busy all along end the wait in ReadEvents.)
        if (n == 0) ExpirePendingMoves(false);
    }
}

bool DirectoryChangeWatcher::ReadEvents() {
    alignas(inotify_event) static thread_local char buffer[256 * 1024];
    std::size_t size = sizeof buffer;
    std::chrono::steady_clock::time_point began;
    {
        std::lock_guard lock(m_mutex);
        if (m_readLimit > 0) size = std::min(size, m_readLimit);
        began = Now();
    }
    const ssize_t n = read(m_fd, buffer, size);
    if (n <= 0) return false;
    std::lock_guard lock(m_mutex);
    if (m_stopping) return false;
    for (ssize_t pos = 0; pos < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + pos);
        HandleEvent(*ev);
        pos += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
    // Other changes in the tree may keep the queue busy all along (the
    // engine writes its database there), so that no wait ever finds it
    // empty. A read begun past a first half's grace that took all the queue
    // held (room for one more event of any name was left) has read its
    // second half too, had it come: the first half left the tree.
    if (size - static_cast<std::size_t>(n) >= sizeof(inotify_event) + NAME_MAX + 1) {
        ExpireWhere([began](const PendingMove& p) { return p.deadline <= began; });
    }
    return true;
}

// Called with the lock held.
void DirectoryChangeWatcher::HandleEvent(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
        HandleOverflow();
        return;
    }
    // The halves of a rename need not come one right after the other: a
    // change made elsewhere in the tree at that moment (by another program,
    // or the engine writing its database) may come between them. Only a
    // change at, below or above the first half's path means its item left
    // the tree (and a folder's watches go before their further events are
    // read); the second half of a rename has its own turn below.
    auto it = m_watches.find(ev.wd);
    if (it == m_watches.end()) return;  // a watch removed since
    if (!(ev.mask & IN_MOVED_TO)) {
        ExpireMovesMeeting(ev.len == 0 ? it->second.path : it->second.path + "/" + ev.name);
        it = m_watches.find(ev.wd);
        if (it == m_watches.end()) return;  // the watch of a folder that left the tree
    }
    if (ev.mask & IN_IGNORED) {
        const auto byPath = m_byPath.find(it->second.path);
        if (byPath != m_byPath.end() && byPath->second == ev.wd) m_byPath.erase(byPath);
        m_watches.erase(it);
        return;
    }
    if (ev.len == 0) return;
    const int root = it->second.root;
    const std::string path = it->second.path + "/" + ev.name;
    const bool isDir = (ev.mask & IN_ISDIR) != 0;
    if (ev.mask & IN_MOVED_TO) {
        HandleMovedTo(ev, root, path);
        return;
    }
    if (ev.mask & IN_CREATE) {
        HandleCreated(root, path, isDir);
    } else if (ev.mask & IN_DELETE) {
        m_writing.erase(path);
        // Deleted: the folder lives on nowhere, so its removal carries no
        // identity to pair it with.
        if (isDir) RemoveTree(path);
        ReportRemoved(root, path, isDir);
    } else if (ev.mask & IN_MOVED_FROM) {
        HandleMovedFrom(ev, root, path);
    } else if (!isDir && (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE))) {
        HandleModified(root, path, ev.mask);
    }
}

// A new item, or one moved in: a folder gets its watches first, then what
// was already made inside it is reported, so nothing falls between.
void DirectoryChangeWatcher::HandleCreated(int root, const std::string& path, bool isDir) {
    Found found;
    if (isDir && m_roots[root].subtree) AddTree(root, path, false, false, &found);
    ReportAdded(root, path, isDir);
    for (const auto& [child, childIsDir] : found) ReportAdded(root, child, childIsDir);
}

void DirectoryChangeWatcher::HandleMovedFrom(const inotify_event& ev, int root, const std::string& path) {
    m_writing.erase(path);
    m_pending.push_back(PendingMove{ev.cookie, root, path, (ev.mask & IN_ISDIR) != 0, Now() + kMoveGrace});
}

void DirectoryChangeWatcher::HandleMovedTo(const inotify_event& ev, int root, const std::string& path) {
    const bool isDir = (ev.mask & IN_ISDIR) != 0;
    const auto match =
        std::find_if(m_pending.begin(), m_pending.end(), [&](const PendingMove& p) { return p.cookie == ev.cookie; });
    if (match == m_pending.end()) {
        ExpireMovesMeeting(path);
        HandleCreated(root, path, isDir);
        return;
    }
    const PendingMove from = *match;
    m_pending.erase(match);
    ExpireMovesMeeting(path);
    if (from.root != root) {
        const ItemIdentity folder = from.isDir ? TakeWatchedIdentity(from.path) : ItemIdentity();
        if (from.isDir) RemoveTree(from.path);
        ReportRemoved(from.root, from.path, from.isDir, folder);
        HandleCreated(root, path, isDir);
        return;
    }
    if (isDir) {
        // A scan of the new parent may have found the folder first; the
        // pair says all there is to say of it.
        TakeWatchedIdentity(from.path);
        RenameTree(from.path, path, root);
    }
    if (ParentFolder(from.path) == ParentFolder(path)) {
        ReportRenamed(root, from.path, path, isDir);
    } else {
        ReportMoved(root, from.path, path, isDir);
    }
}

// Reported on the first write after the file was opened and again when the
// writer closes it, so a long write is seen early and its end is seen too.
void DirectoryChangeWatcher::HandleModified(int root, const std::string& path, std::uint32_t mask) {
    const auto rootIt = m_roots.find(root);
    if (rootIt == m_roots.end() || !(rootIt->second.flags & kNotifyLastWrite)) return;
    if (mask & IN_CLOSE_WRITE) {
        m_writing.erase(path);
    } else if (!m_writing.insert(path).second) {
        return;
    }
    rootIt->second.handler->OnFileModified(path);
}

// Changes were lost: folders made in the meantime get their watches, then
// every tree is told to walk again.
void DirectoryChangeWatcher::HandleOverflow() {
    ExpirePendingMoves(true);
    m_writing.clear();
    // Watches first, so that a walk of the tree that the error starts misses
    // nothing made after it.
    for (auto& [id, root] : m_roots) AddTree(id, root.folder, true, false, nullptr);
    ReportLostToAllTrees();
}

void DirectoryChangeWatcher::ReportLostToAllTrees() {
    for (auto& [id, root] : m_roots) root.handler->OnReadDirectoryChangesError(kNotifyEnumDir, root.folder);
}

// The monitor thread cannot wait for events (the system refused the wait).
// It does not end while the watcher still counts as watching: the trees are
// told that changes may be missed, and the wait is tried again after a
// pause that a stop ends at once.
bool DirectoryChangeWatcher::HandleWaitFailure(int err) {
    std::unique_lock lock(m_mutex);
    if (m_stopping) return false;
    if (!m_waitFailing) {
        m_waitFailing = true;
        Trace("Folder watch: waiting for changes failed (" + std::string(std::strerror(err)) +
              "); every watched tree will be compared again, the wait is tried again each second");
        ExpirePendingMoves(true);
        m_writing.clear();
        ReportLostToAllTrees();
    }
    m_stopWake.wait_for(lock, kWaitRetryPause, [this] { return m_stopping; });
    return !m_stopping;
}

// Waiting works again: folders made while it failed get their watches, then
// every tree is told to walk again, since the walk the failure started may
// have run before them.
void DirectoryChangeWatcher::HandleWaitRecovered() {
    std::lock_guard lock(m_mutex);
    if (m_stopping || !m_waitFailing) return;
    m_waitFailing = false;
    Trace("Folder watch: waiting for changes works again; every watched tree will be compared again");
    for (auto& [id, root] : m_roots) AddTree(id, root.folder, true, false, nullptr);
    ReportLostToAllTrees();
}

void DirectoryChangeWatcher::ExpireMovesMeeting(const std::string& path) {
    ExpireWhere([&path](const PendingMove& p) { return IsAtOrBelow(path, p.path) || IsAtOrBelow(p.path, path); });
}

void DirectoryChangeWatcher::ExpirePendingMoves(bool all) {
    const auto now = Now();
    ExpireWhere([all, now](const PendingMove& p) { return all || now >= p.deadline; });
}

void DirectoryChangeWatcher::ExpireWhere(const std::function<bool(const PendingMove&)>& expires) {
    std::vector<PendingMove> expired;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (expires(*it)) {
            expired.push_back(*it);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    for (const PendingMove& p : expired) {
        // The folder lives on elsewhere: it may turn up in a folder whose
        // watch came too late for the move's second half.
        const ItemIdentity folder = p.isDir ? TakeWatchedIdentity(p.path) : ItemIdentity();
        if (p.isDir) RemoveTree(p.path);
        ReportRemoved(p.root, p.path, p.isDir, folder);
    }
}

std::chrono::steady_clock::time_point DirectoryChangeWatcher::Now() const {
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

void DirectoryChangeWatcher::SetClockForTest(Clock clock) {
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

void DirectoryChangeWatcher::SetReadLimitForTest(std::size_t bytes) {
    std::lock_guard lock(m_mutex);
    m_readLimit = bytes;
}

int DirectoryChangeWatcher::PollTimeoutMs() const {
    if (m_pending.empty()) return -1;
    auto first = m_pending.front().deadline;
    for (const PendingMove& p : m_pending) first = std::min(first, p.deadline);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()) + 1);
}

// Watches the folder and (for whole-tree roots) every folder below it.
// strict: the first failure ends the walk and is returned; else a folder
// that cannot be watched for lack of watches is reported as a read error
// and others (gone meanwhile, unreadable) are skipped.
std::uint32_t DirectoryChangeWatcher::AddTree(int root, const std::string& folder, bool isRoot, bool strict,
                                              Found* found) {
    std::uint32_t code = AddWatch(root, folder, isRoot);
    if (code != kOk) {
        if (strict || isRoot) return code;
        if (code == kNotEnoughQuota) m_roots[root].handler->OnReadDirectoryChangesError(code, folder);
        return code;
    }
    if (isRoot && !m_roots[root].subtree) return kOk;
    ScanFolder(root, folder, strict, found, &code);
    return code;
}

void DirectoryChangeWatcher::ScanFolder(int root, const std::string& folder, bool strict, Found* found,
                                        std::uint32_t* code) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const std::string child = folder + "/" + entry->d_name;
        const bool isDir = IsFolderNoFollow(child, entry->d_type);
        if (found != nullptr) found->emplace_back(child, isDir);
        if (!isDir) continue;
        const std::uint32_t childCode = AddTree(root, child, false, strict, found);
        if (childCode == kNotEnoughQuota || (strict && childCode != kOk)) {
            *code = childCode;
            break;
        }
    }
    closedir(dir);
}

std::uint32_t DirectoryChangeWatcher::AddWatch(int root, const std::string& folder, bool isRoot) {
    // A root may itself be a link (a linked folder is watched as its own
    // root); links inside a tree are never followed.
    const std::uint32_t mask = kWatchMask | (isRoot ? 0u : IN_DONT_FOLLOW);
    const int wd = inotify_add_watch(m_fd, folder.c_str(), mask);
    if (wd < 0) return CodeOfErrno(errno);
    const auto it = m_watches.find(wd);
    if (it != m_watches.end() && it->second.path == folder) return kOk;  // watched already
    if (it != m_watches.end()) {
        // The watched folder was moved here, and a scan of its new parent
        // found it before the move's first half was read: that half's removal
        // still carries the folder.
        if (m_movedAway.size() >= kMovedAwayLimit) m_movedAway.clear();
        m_movedAway[it->second.path] = it->second.identity;
        m_byPath.erase(it->second.path);
    }
    // Read after the watch exists: the watch is on this very folder, unless
    // the path was replaced in between (then the identity simply matches no
    // later arrival of the watched folder, which is the safe side).
    m_watches[wd] = Watch{root, folder, IdentityOf(folder)};
    m_byPath[folder] = wd;
    return kOk;
}

void DirectoryChangeWatcher::RemoveTree(const std::string& folder) {
    for (auto it = m_byPath.lower_bound(folder);
         it != m_byPath.end() && it->first.compare(0, folder.size(), folder) == 0;) {
        if (!IsAtOrBelow(it->first, folder)) {
            ++it;
            continue;
        }
        inotify_rm_watch(m_fd, it->second);
        m_watches.erase(it->second);
        it = m_byPath.erase(it);
    }
}

// Keeps the folder paths right after a folder was renamed or moved.
void DirectoryChangeWatcher::RenameTree(const std::string& oldFolder, const std::string& newFolder, int newRoot) {
    std::vector<std::pair<std::string, int>> moved;
    for (auto it = m_byPath.lower_bound(oldFolder);
         it != m_byPath.end() && it->first.compare(0, oldFolder.size(), oldFolder) == 0;) {
        if (!IsAtOrBelow(it->first, oldFolder)) {
            ++it;
            continue;
        }
        moved.emplace_back(newFolder + it->first.substr(oldFolder.size()), it->second);
        it = m_byPath.erase(it);
    }
    for (const auto& [path, wd] : moved) {
        m_byPath[path] = wd;
        Watch& watch = m_watches[wd];
        watch.root = newRoot;
        watch.path = path;
    }
}

int DirectoryChangeWatcher::FindRoot(const std::string& folder) const {
    for (const auto& [id, root] : m_roots)
        if (root.folder == folder) return id;
    return 0;
}

void DirectoryChangeWatcher::DropRoot(int root) {
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (it->second.root != root) {
            ++it;
            continue;
        }
        inotify_rm_watch(m_fd, it->first);
        const auto byPath = m_byPath.find(it->second.path);
        if (byPath != m_byPath.end() && byPath->second == it->first) m_byPath.erase(byPath);
        it = m_watches.erase(it);
    }
    std::erase_if(m_pending, [root](const PendingMove& p) { return p.root == root; });
    m_roots.erase(root);
}

bool DirectoryChangeWatcher::Wants(int root, bool isDir) const {
    const auto it = m_roots.find(root);
    if (it == m_roots.end()) return false;
    return (it->second.flags & (isDir ? kNotifyDirName : kNotifyFileName)) != 0;
}

void DirectoryChangeWatcher::ReportAdded(int root, const std::string& path, bool isDir) {
    if (Wants(root, isDir)) m_roots[root].handler->OnFileAdded(path);
}

ItemIdentity DirectoryChangeWatcher::TakeWatchedIdentity(const std::string& folder) {
    ItemIdentity identity;
    const auto byPath = m_byPath.find(folder);
    if (byPath != m_byPath.end()) {
        const auto watch = m_watches.find(byPath->second);
        if (watch != m_watches.end()) identity = watch->second.identity;
    }
    for (auto it = m_movedAway.lower_bound(folder); it != m_movedAway.end() && IsAtOrBelow(it->first, folder);) {
        if (it->first == folder && !identity.known()) identity = it->second;
        it = m_movedAway.erase(it);
    }
    return identity;
}

void DirectoryChangeWatcher::ReportRemoved(int root, const std::string& path, bool isDir, const ItemIdentity& folder) {
    if (!Wants(root, isDir)) return;
    if (isDir) m_roots[root].handler->OnFolderRemoved(path, folder);
    else m_roots[root].handler->OnFileRemoved(path);
}

void DirectoryChangeWatcher::ReportMoved(int root, const std::string& oldPath, const std::string& newPath, bool isDir) {
    if (Wants(root, isDir)) m_roots[root].handler->OnFileMoved(oldPath, newPath);
}

void DirectoryChangeWatcher::ReportRenamed(int root, const std::string& oldPath, const std::string& newPath,
                                           bool isDir) {
    if (Wants(root, isDir)) m_roots[root].handler->OnFileNameChanged(oldPath, newPath);
}

}  // namespace platform
