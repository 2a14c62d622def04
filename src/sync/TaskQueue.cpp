#include "sync/TaskQueue.h"

#include "sync/BatchTask.h"

#include <algorithm>

#include "sync/Task.h"
#include "sync/TaskType.h"

TaskQueue::~TaskQueue() { clear(); }

void TaskQueue::push(Task* task) {
    if (task == nullptr) return;
    // The key is taken once, at push time: the index stays right even if the
    // consumer later edits the task.
    std::string key = task->source().serverPath;
    const int type = task->type();
    std::lock_guard<std::mutex> lock(mutex_);
    keys_.add(key);
    tasks_.push_back(Entry{task, std::move(key), type});
}

const Task* TaskQueue::createAndPush(int type, const PathInfo& source, const PathInfo& destination) {
    Task* task = new Task(type, source, destination);
    push(task);
    return task;
}

Task* TaskQueue::front() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.empty() ? nullptr : tasks_.front().task;
}

const Task* TaskQueue::findByPath(const std::string& serverPath) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keys_.match(serverPath) == Match::kNone) return nullptr;
    for (const Entry& entry : tasks_) {
        if (FoldedKeyIndex::foldedEqual(entry.key, serverPath)) return entry.task;
    }
    return nullptr;
}

bool TaskQueue::containsPath(const std::string& serverPath) const { return matchPath(serverPath) != Match::kNone; }

TaskQueue::Match TaskQueue::matchPath(const std::string& serverPath) const {
    return matchPath(serverPath, FoldedKeyIndex::hashOf(serverPath));
}

TaskQueue::Match TaskQueue::matchPath(const std::string& serverPath, std::uint64_t hash) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_.match(serverPath, hash);
}

bool TaskQueue::containsExactPath(const std::string& serverPath) const {
    return matchPath(serverPath) == Match::kExact;
}

std::optional<std::string> TaskQueue::queuedPathFor(const std::string& serverPath) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Match match = keys_.match(serverPath);
    if (match == Match::kNone) return std::nullopt;
    if (match == Match::kExact) return serverPath;
    // Only other spellings are queued: name the one queued first.
    for (const Entry& entry : tasks_) {
        if (FoldedKeyIndex::foldedEqual(entry.key, serverPath)) return entry.key;
    }
    return keys_.anySpelling(serverPath);
}

bool TaskQueue::remove(Task* task) {
    std::lock_guard<std::mutex> lock(mutex_);
    return removeLocked(task);
}

bool TaskQueue::removeAndDelete(Task* task) {
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        removed = removeLocked(task);
    }
    if (removed) delete task;
    return removed;
}

void TaskQueue::clear() {
    std::deque<Entry> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(tasks_);
        keys_.clear();
    }
    for (const Entry& entry : taken) delete entry.task;
}

std::size_t TaskQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
}

bool TaskQueue::empty() const { return size() == 0; }

void TaskQueue::collectPaths(std::map<std::string, int>& paths) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : tasks_) paths[entry.key] = entry.type;
}

void TaskQueue::collectCoveredPaths(std::map<std::string, int>& paths) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : tasks_) {
        paths[entry.key] = entry.type;
        // A move or copy works on the row at its destination.
        const std::string& target = entry.task->destination().serverPath;
        if ((entry.type == TASK_MOVE || entry.type == TASK_COPY_REMOTE) && !target.empty()) {
            paths[target] = entry.type;
        }
        if (const auto* batch = dynamic_cast<const BatchTask*>(entry.task)) {
            std::string folder = batch->toServerPath();
            if (folder.empty() || folder.back() != '/') folder += '/';
            for (const std::string& item : batch->serverPaths()) {
                paths[item] = entry.type;
                // A batch move's items at their new place, too.
                if (entry.type == TASK_MOV_BATCH) paths[folder + item.substr(item.rfind('/') + 1)] = entry.type;
            }
        }
    }
}

bool TaskQueue::removeLocked(Task* task) {
    // Consumers remove the task they took from the front, so this scan ends
    // at once in the common case.
    const auto it = std::find_if(tasks_.begin(), tasks_.end(),
                                 [task](const Entry& entry) { return entry.task == task; });
    if (it == tasks_.end()) return false;
    keys_.remove(it->key);
    tasks_.erase(it);
    return true;
}
