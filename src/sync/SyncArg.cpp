/*
 * Implements the engine's process-wide shared context: queue and map pointers in atomics, text
 * settings copied under one leaf mutex, and task admission. Each addTask overload picks the queue
 * by task type and takes the key from the destination's server path, or the source's when that is
 * empty. Under addTaskMutex_ it asks refusal whether any of the three work queues already holds
 * that key exactly or in another case, and it pushes only when none does. Holding the mutex across
 * both lookup and push keeps two threads from admitting the same key.
 */
#include "sync/SyncArg.h"

#include "platform/Trace.h"
#include "sync/Task.h"
#include "sync/TaskQueue.h"
#include "sync/TaskType.h"
#include "sync/UitTransportInfo.h"

SyncArg& SyncArg::instance() {
    // A function-local static, built on the first call; C++ makes that first construction happen
    // once even when threads race.
    static SyncArg context;
    return context;
}

TaskQueue* SyncArg::failedQueue() const {
    TaskQueue* queue = failedQueue_.load();
    // The trim happens on every read: a queue holding 1001 tasks is cleared before it is returned,
    // while one holding 1000 is left as it is.
    if (queue != nullptr && queue->size() > kFailedQueueLimit) queue->clear();
    return queue;
}

std::string SyncArg::rootPath() const { return readText(rootPath_); }
void SyncArg::setRootPath(const std::string& path) { writeText(rootPath_, path); }
std::string SyncArg::fileEndpoint() const { return readText(fileEndpoint_); }
void SyncArg::setFileEndpoint(const std::string& url) { writeText(fileEndpoint_, url); }
std::string SyncArg::shareEndpoint() const { return readText(shareEndpoint_); }
void SyncArg::setShareEndpoint(const std::string& url) { writeText(shareEndpoint_, url); }
std::string SyncArg::messageEndpoint() const { return readText(messageEndpoint_); }
void SyncArg::setMessageEndpoint(const std::string& url) { writeText(messageEndpoint_, url); }
std::string SyncArg::userName() const { return readText(userName_); }
void SyncArg::setUserName(const std::string& name) { writeText(userName_, name); }

// Returns by value, so the copy is made while the lock is still held and no reference escapes it.
std::string SyncArg::readText(const std::string& text) const {
    std::lock_guard<std::mutex> lock(textMutex_);
    return text;
}

void SyncArg::writeText(std::string& text, const std::string& value) {
    std::lock_guard<std::mutex> lock(textMutex_);
    text = value;
}

// Any type not listed, including an unknown value, falls to the operation queue.
TaskQueue* SyncArg::queueForType(int type) const {
    switch (type) {
    case TASK_UPLOAD:
    case TASK_UPDATE: return uploadQueue();
    case TASK_DOWNLOAD:
    case TASK_DOWNLOAD_NOTIFY:
    case TASK_DOWNLOAD_UNPACK: return downloadQueue();
    default: return operationQueue();
    }
}

bool SyncArg::isQueued(const std::string& serverPath) const {
    for (TaskQueue* queue : {operationQueue(), uploadQueue(), downloadQueue()}) {
        if (queue != nullptr && queue->containsPath(serverPath)) return true;
    }
    return false;
}

std::optional<std::string> SyncArg::queuedPathFor(const std::string& serverPath) const {
    for (TaskQueue* queue : {operationQueue(), uploadQueue(), downloadQueue()}) {
        if (queue == nullptr) continue;
        std::optional<std::string> queued = queue->queuedPathFor(serverPath);
        if (queued) return queued;
    }
    return std::nullopt;
}

const Task* SyncArg::addTask(int type, const PathInfo& source, const PathInfo& destination) {
    return addTask(type, source, destination, {});
}

const Task* SyncArg::addTask(int type, const PathInfo& source, const PathInfo& destination,
                             const std::function<void(Task&)>& complete) {
    // A reference into whichever PathInfo was chosen; both are the caller's and outlive this call.
    const std::string& key = destination.serverPath.empty() ? source.serverPath : destination.serverPath;
    std::lock_guard<std::mutex> lock(addTaskMutex_);
    TaskQueue* queue = queueForType(type);
    // Refused before anything is made: a refusal costs one lookup.
    if (queue == nullptr || refusal(key) != AddTaskOutcome::kQueued) return nullptr;
    auto task = std::make_unique<Task>(type, source, destination);
    if (complete) complete(*task);
    const Task* queued = task.get();
    // The raw pointer is taken before the move; once pushed, the queue's consumer owns the task.
    queue->push(std::move(task));
    return queued;
}

const Task* SyncArg::addTask(std::unique_ptr<Task> task, AddTaskOutcome* outcome) {
    // kNoQueue remains the answer for a null task or for a type whose queue is unset.
    AddTaskOutcome result = AddTaskOutcome::kNoQueue;
    const Task* queued = nullptr;
    if (task != nullptr) {
        const std::string& destinationKey = task->destination().serverPath;
        const std::string& key = destinationKey.empty() ? task->source().serverPath : destinationKey;
        std::lock_guard<std::mutex> lock(addTaskMutex_);
        TaskQueue* queue = queueForType(task->type());
        if (queue != nullptr) {
            result = refusal(key);
            if (result == AddTaskOutcome::kQueued) {
                queued = task.get();
                // A refused task stays in `task` and is destroyed when the function returns.
                queue->push(std::move(task));
            }
        }
    }
    if (outcome != nullptr) *outcome = result;
    return queued;
}

AddTaskOutcome SyncArg::refusal(const std::string& key) const {
    bool otherCase = false;
    // The hash is computed once and shared by every queue's match.
    const std::uint64_t hash = FoldedKeyIndex::hashOf(key);
    for (TaskQueue* queue : {operationQueue(), uploadQueue(), downloadQueue()}) {
        if (queue == nullptr) continue;
        const TaskQueue::Match match = queue->matchPath(key, hash);
        // An exact match in any queue ends the search at once. A case-only match is only
        // remembered, and later queues are still checked for an exact one; for example, adding
        // "/a/b" while "/A/b" is queued gives kCaseClash.
        if (match == TaskQueue::Match::kExact) return AddTaskOutcome::kAlreadyQueued;
        if (match == TaskQueue::Match::kOtherCase) otherCase = true;
    }
    if (!otherCase) return AddTaskOutcome::kQueued;
    // value_or("") keeps the trace well formed even if the clashing task has left its queue since
    // the match.
    platform::Trace("addTask: case clash, " + key + " left alone, " + queuedPathFor(key).value_or("") +
                    " is queued\r\n");
    return AddTaskOutcome::kCaseClash;
}

bool SyncArg::allWorkQueuesEmpty() const {
    TaskQueue* operations = operationQueue();
    TaskQueue* uploads = uploadQueue();
    TaskQueue* downloads = downloadQueue();
    // An unset queue counts as not empty, so the engine never looks idle before all three queues
    // are registered.
    if (operations == nullptr || uploads == nullptr || downloads == nullptr) return false;
    return operations->empty() && uploads->empty() && downloads->empty();
}

void SyncArg::collectQueuedPaths(std::map<std::string, int>& paths) const {
    paths.clear();
    for (TaskQueue* queue : {uploadQueue(), downloadQueue(), operationQueue()}) {
        if (queue != nullptr) queue->collectCoveredPaths(paths);
    }
}

void SyncArg::notifyTransfer(const TransferStatus& status) {
    // The result of call is dropped: with no listener registered, the status is simply not
    // delivered.
    listener_.call([&](UitTransportInfo& target) { target.OnTransferStatus(status); });
}
