/*
 * Holds owned tasks in a mutex-guarded deque of entries, each keeping the key, type and in-place
 * flag read at push time, next to a FoldedKeyIndex of the keys that answers membership questions
 * without a scan. Push, take, clear and followMove each change the deque and the index in the same
 * locked step, so both name the same keys. Lookups that need an entry scan the deque only after
 * the index reports a match. The move queries walk queued single and batch moves to tell where an
 * item ends up or whether its folder is still on its way. followMove rewrites queued paths after a
 * server move in two locked passes, with the caller's test run between them.
 */
#include "sync/TaskQueue.h"

#include "platform/PathWithin.h"
#include "sync/BatchTask.h"

#include <algorithm>
#include <vector>

#include "sync/Task.h"
#include "sync/TaskType.h"

TaskQueue::TaskQueue() = default;

TaskQueue::~TaskQueue() { clear(); }

void TaskQueue::push(std::unique_ptr<Task> task) {
    if (task == nullptr) return;
    // The key is taken once, at push time: the index stays right even if the
    // consumer later edits the task.
    std::string key = task->source().serverPath;
    const int type = task->type();
    // Computed before the lock from the complete task; makesFolderInPlaceOfFileAbove reads only
    // this flag and never the task's version.
    const bool inPlaceOfFile = type == TASK_MAKEDIR && !task->version().empty();
    // Index and deque change under one lock, so a lookup never sees a key without its entry.
    std::lock_guard<std::mutex> lock(mutex_);
    keys_.add(key);
    tasks_.push_back(Entry{std::move(task), std::move(key), type, inPlaceOfFile});
}

const Task* TaskQueue::createAndPush(int type, const PathInfo& source, const PathInfo& destination) {
    auto task = std::make_unique<Task>(type, source, destination);
    // The pointer is taken before push moves the task away, and it stays valid only until the
    // consumer takes and deletes the task.
    const Task* pushed = task.get();
    push(std::move(task));
    return pushed;
}

Task* TaskQueue::front() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.empty() ? nullptr : tasks_.front().task.get();
}

const Task* TaskQueue::findByPath(const std::string& serverPath) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The index rules out an absent path without scanning; after a match, the scan runs front to
    // back for the first entry with that folded key.
    if (keys_.match(serverPath) == Match::kNone) return nullptr;
    for (const Entry& entry : tasks_) {
        if (FoldedKeyIndex::foldedEqual(entry.key, serverPath)) return entry.task.get();
    }
    return nullptr;
}

std::optional<int> TaskQueue::typeByPath(const std::string& serverPath) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Same lookup as findByPath, but the type is copied from the entry under the lock, so the task
    // itself is never touched.
    if (keys_.match(serverPath) == Match::kNone) return std::nullopt;
    for (const Entry& entry : tasks_) {
        if (FoldedKeyIndex::foldedEqual(entry.key, serverPath)) return entry.type;
    }
    return std::nullopt;
}

bool TaskQueue::containsPath(const std::string& serverPath) const { return matchPath(serverPath) != Match::kNone; }

TaskQueue::Match TaskQueue::matchPath(const std::string& serverPath) const {
    // Hashes once and delegates to the locked overload.
    return matchPath(serverPath, FoldedKeyIndex::hashOf(serverPath));
}

TaskQueue::Match TaskQueue::matchPath(const std::string& serverPath, std::uint64_t hash) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_.match(serverPath, hash);
}

bool TaskQueue::containsExactPath(const std::string& serverPath) const {
    // A key that differs only in letter case gives a different Match, so the answer is false.
    return matchPath(serverPath) == Match::kExact;
}

std::optional<std::string> TaskQueue::queuedPathFor(const std::string& serverPath) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Match match = keys_.match(serverPath);
    if (match == Match::kNone) return std::nullopt;
    // An exact match answers with the path itself, without a scan.
    if (match == Match::kExact) return serverPath;
    // Only other spellings are queued: name the one queued first.
    for (const Entry& entry : tasks_) {
        if (FoldedKeyIndex::foldedEqual(entry.key, serverPath)) return entry.key;
    }
    // When the scan finds no entry, the spelling is taken from the index instead.
    return keys_.anySpelling(serverPath);
}

std::unique_ptr<Task> TaskQueue::take(const Task* task) {
    std::lock_guard<std::mutex> lock(mutex_);
    return takeLocked(task);
}

bool TaskQueue::removeAndDelete(const Task* task) {
    std::unique_ptr<Task> taken = take(task);
    // Deleted here, after the queue's lock is released.
    return taken != nullptr;
}

void TaskQueue::clear() {
    std::deque<Entry> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The swap moves every entry out in constant time, and the index is cleared in the same
        // locked step.
        taken.swap(tasks_);
        keys_.clear();
    }
    // The tasks are deleted when `taken` goes, after the lock is released.
}

std::size_t TaskQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
}

bool TaskQueue::empty() const { return size() == 0; }

void TaskQueue::collectPaths(std::map<std::string, int>& paths) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Later entries with the same key overwrite earlier ones, so the map holds the type of the
    // last queued task for each key.
    for (const Entry& entry : tasks_) paths[entry.key] = entry.type;
}

void TaskQueue::collectCoveredPaths(std::map<std::string, int>& paths) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : tasks_) {
        paths[entry.key] = entry.type;
        // A move or copy works on the row at its destination.
        const std::string& target = entry.task->destination().serverPath;
        // Only moves and server copies add a destination, and an empty destination adds nothing.
        if ((entry.type == TASK_MOVE || entry.type == TASK_COPY_REMOTE) && !target.empty()) {
            paths[target] = entry.type;
        }
        // Batch tasks are recognised by their dynamic type, whatever their type value.
        if (const auto* batch = dynamic_cast<const BatchTask*>(entry.task.get())) {
            std::string folder = batch->toServerPath();
            // The slash makes folder plus name a path: target "/B" and item "/A/x.txt" give
            // "/B/x.txt". An item without a slash is used whole, because npos + 1 is 0.
            if (folder.empty() || folder.back() != '/') folder += '/';
            for (const std::string& item : batch->serverPaths()) {
                paths[item] = entry.type;
                // A batch move's items at their new place, too.
                if (entry.type == TASK_MOV_BATCH) paths[folder + item.substr(item.rfind('/') + 1)] = entry.type;
            }
        }
    }
}

std::optional<std::string> TaskQueue::movedPathOf(const std::string& serverPath) const {
    // Strips trailing slashes but keeps a lone "/".
    auto bare = [](std::string path) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    };
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<std::string> moved;
    // Follows one move of `from` to `to`: true when it took the item.
    const auto follow = [&](const std::string& from, const std::string& to) {
        // Each move is tested against the item's latest path, so chained moves compose: "/a/f"
        // under "/a" to "/b", then "/b/f" to "/c", ends as "/c".
        const std::string& current = moved ? *moved : serverPath;
        if (from.empty() || to.empty()) return false;
        // A prefix counts only at a folder boundary: from "/a" takes "/a/x" but not "/ab".
        if (current == from) {
            moved = to;
        } else if (current.size() > from.size() && current.compare(0, from.size(), from) == 0 &&
                   current[from.size()] == '/') {
            moved = to + current.substr(from.size());
        } else {
            return false;
        }
        return true;
    };
    for (const Entry& entry : tasks_) {
        if (entry.type == TASK_MOVE) {
            follow(bare(entry.task->source().serverPath), bare(entry.task->destination().serverPath));
        } else if (entry.type == TASK_MOV_BATCH) {
            // Each item of a batch goes into the target folder by its name.
            const auto* batch = dynamic_cast<const BatchTask*>(entry.task.get());
            // A batch-move type without a BatchTask object is skipped.
            if (batch == nullptr) continue;
            const std::string folder = bare(batch->toServerPath());
            // The root target gets no extra slash: folder "/" and item "/a/x" give "/x".
            const std::string prefix = folder == "/" ? folder : folder + "/";
            for (const std::string& item : batch->serverPaths()) {
                const std::string from = bare(item);
                // Only the first item of a batch that takes the path is followed; the remaining
                // items of that batch are not tested against its new path.
                if (follow(from, prefix + from.substr(from.rfind('/') + 1))) break;
            }
        }
    }
    // Stays unset unless at least one move took the item.
    return moved;
}

bool TaskQueue::movesIntoFolderAbove(const std::string& serverPath) const {
    // True only when serverPath lies strictly below folder at a '/' boundary; an empty folder or
    // the root never counts.
    const auto above = [&serverPath](std::string folder) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return !folder.empty() && folder != "/" && serverPath.size() > folder.size() &&
               serverPath.compare(0, folder.size(), folder) == 0 && serverPath[folder.size()] == '/';
    };
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : tasks_) {
        // A single move's destination is the moved item's new path, so any path below it depends
        // on that move.
        if (entry.type == TASK_MOVE && above(entry.task->destination().serverPath)) return true;
        if (entry.type != TASK_MOV_BATCH) continue;
        const auto* batch = dynamic_cast<const BatchTask*>(entry.task.get());
        if (batch == nullptr) continue;
        std::string folder = batch->toServerPath();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        const std::string prefix = folder == "/" ? folder : folder + "/";
        for (const std::string& item : batch->serverPaths()) {
            std::string from = item;
            while (from.size() > 1 && from.back() == '/') from.pop_back();
            // For a batch, each item's new path is the target plus the item's name, built as in
            // movedPathOf.
            if (above(prefix + from.substr(from.rfind('/') + 1))) return true;
        }
    }
    return false;
}

namespace {

// Whether `path` is the moved or sent `item` or lies below it; the root is
// never such an item.
bool AtOrBelow(const std::string& path, const std::string& item) {
    return platform::WithoutTrailingSlashes(item) != "/" && platform::IsSameOrBelow(path, item);
}

}  // namespace

bool TaskQueue::movesItemAtOrAbove(const std::string& serverPath) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : tasks_) {
        // A single move's item is its key, the source server path as pushed.
        if (entry.type == TASK_MOVE && AtOrBelow(serverPath, entry.key)) return true;
        if (entry.type != TASK_MOV_BATCH) continue;
        const auto* batch = dynamic_cast<const BatchTask*>(entry.task.get());
        if (batch == nullptr) continue;
        for (const std::string& item : batch->serverPaths()) {
            if (AtOrBelow(serverPath, item)) return true;
        }
    }
    return false;
}

bool TaskQueue::startSending(const std::string& serverPath, const std::function<bool()>& waits) {
    std::lock_guard<std::mutex> lock(mutex_);
    // waits runs with the mutex held, so it must not call back into this queue (std::mutex is not
    // recursive). A null waits never blocks; when waits answers true, the previous note stays.
    if (waits && waits()) return false;
    sending_ = serverPath;
    return true;
}

void TaskQueue::endSending() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Empty text means nothing is being sent, and sendsAtOrBelow then answers false.
    sending_.clear();
}

bool TaskQueue::sendsAtOrBelow(const std::string& serverPath) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sent item must be the given path or lie below it: sending "/a/b" with path "/a" gives
    // true, and path "/" always gives false.
    return !sending_.empty() && AtOrBelow(sending_, serverPath);
}

bool TaskQueue::makesFolderInPlaceOfFileAbove(const std::string& serverPath) const {
    // Only the entries are read: the consumer's thread edits a running task
    // (its version) without this lock.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : tasks_) {
        if (!entry.inPlaceOfFile) continue;
        const std::string& folder = entry.key;
        // Strictly below the folder at a '/' boundary: folder "/d" matches "/d/x" but not "/d" or
        // "/dx".
        if (!folder.empty() && folder != "/" && serverPath.size() > folder.size() &&
            serverPath.compare(0, folder.size(), folder) == 0 && serverPath[folder.size()] == '/') {
            return true;
        }
    }
    return false;
}

namespace {

// `path` with its leading folder (or itself) `from` replaced by `to`; false
// when it is neither `from` nor below it.
bool ReplaceLeading(std::string& path, const std::string& fromPath, const std::string& toPath) {
    // Trailing slashes are dropped from both prefixes, so path "/a/x" with from "/a/" and to "/b"
    // becomes "/b/x".
    const std::string from = platform::WithoutTrailingSlashes(fromPath);
    const std::string to = platform::WithoutTrailingSlashes(toPath);
    if (from.empty() || to.empty() || path.compare(0, from.size(), from) != 0) return false;
    // The prefix must end at a '/' or at the path's end: from "/a" leaves "/ab" untouched.
    if (path.size() > from.size() && path[from.size()] != '/') return false;
    path = to + path.substr(from.size());
    return true;
}

// The item's paths at the moved item's new place; false when not below it.
bool FollowedPaths(PathInfo& item, const PathInfo& from, const PathInfo& to) {
    if (!ReplaceLeading(item.serverPath, from.serverPath, to.serverPath)) return false;
    // Local and remote paths are rewritten where they share the old prefix; their results are not
    // checked, so a mismatch leaves them as they were.
    ReplaceLeading(item.localPath, from.localPath, to.localPath);
    ReplaceLeading(item.remotePath, from.remotePath, to.remotePath);
    return true;
}

}  // namespace

void TaskQueue::followMove(const PathInfo& from, const PathInfo& to,
                           const std::function<bool(const std::string&, const std::string&)>& follows) {
    // Snapshot of one task's new paths taken under the lock, with the task pointer used to find
    // the task again later.
    struct Followed {
        const Task* task;
        std::string oldPath;
        PathInfo source;
        PathInfo destination;
    };
    std::vector<Followed> found;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& entry : tasks_) {
            // Batch tasks are left out whatever their type, so their items keep their paths.
            if (dynamic_cast<const BatchTask*>(entry.task.get()) != nullptr) continue;
            // Copies are edited rather than the task, and the old key is kept to pass to follows.
            Followed item{entry.task.get(), entry.task->source().serverPath, entry.task->source(),
                          entry.task->destination()};
            // A task is followed only when its source is the moved item or lies below it; its
            // destination changes only where it also lies under the moved item.
            if (!FollowedPaths(item.source, from, to)) continue;
            FollowedPaths(item.destination, from, to);
            found.push_back(std::move(item));
        }
    }
    // follows runs with the lock released, and a task it rejects keeps its paths.
    std::erase_if(found, [&](const Followed& item) { return !follows(item.oldPath, item.source.serverPath); });
    // The second pass finds each task again by pointer and skips any that left the queue while the
    // lock was released.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Followed& item : found) {
        const auto it = std::find_if(tasks_.begin(), tasks_.end(),
                                     [&](const Entry& entry) { return entry.task.get() == item.task; });
        if (it == tasks_.end()) continue;
        it->task->setSource(item.source);
        it->task->setDestination(item.destination);
        // The key moves in the index too, so lookups find the task under its new source path.
        keys_.remove(it->key);
        it->key = item.source.serverPath;
        keys_.add(it->key);
    }
}

std::unique_ptr<Task> TaskQueue::takeLocked(const Task* task) {
    // Returns null and leaves the queue untouched when the pointer is null or not queued.
    if (task == nullptr) return nullptr;
    // Consumers take the task they found at the front, so this scan ends at
    // once in the common case.
    const auto it =
        std::find_if(tasks_.begin(), tasks_.end(), [task](const Entry& entry) { return entry.task.get() == task; });
    if (it == tasks_.end()) return nullptr;
    // Ownership leaves the entry before it is erased, so the erase does not delete the task.
    std::unique_ptr<Task> taken = std::move(it->task);
    keys_.remove(it->key);
    tasks_.erase(it);
    return taken;
}
