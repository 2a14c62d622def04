#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "sync/AddTaskOutcome.h"
#include "sync/BusyFlag.h"
#include "sync/ListenerSlot.h"
#include "sync/PathInfo.h"

class CSyncClient;
class FileInfoMap;
class Task;
class TaskQueue;
class UitTransportInfo;
struct TransferStatus;

// The shared state of the sync engine: the task queues, the state map, the
// registered window callback, the login's endpoints and user, the busy,
// stopping and state-loaded flags. Every engine thread reaches the one
// process-wide object through SyncArg::instance().
//
// Threads: the pointers and flags are atomics; the texts are guarded by
// their own leaf lock and handed out as copies, never as references. Lock
// order: busy flag, then the addTask mutex, then a queue's own mutex; the
// listener slot's lock and the text lock are taken alone. The window's
// callback is called with no lock of the context held.
class SyncArg {
public:
    // The limit every engine caller passes to lockBusy: 100 minutes.
    static constexpr std::int64_t kBusyLimitMs = 6'000'000;
    // The failed queue is emptied when it holds more than this many tasks.
    static constexpr std::size_t kFailedQueueLimit = 1000;

    static SyncArg& instance();

    // Tests may make their own context; the program uses instance() only.
    SyncArg() = default;
    SyncArg(const SyncArg&) = delete;
    SyncArg& operator=(const SyncArg&) = delete;

    // Queues (owned by the client core; they outlive every start and stop).
    TaskQueue* operationQueue() const { return operationQueue_.load(); }
    void setOperationQueue(TaskQueue* queue) { operationQueue_.store(queue); }
    TaskQueue* uploadQueue() const { return uploadQueue_.load(); }
    void setUploadQueue(TaskQueue* queue) { uploadQueue_.store(queue); }
    TaskQueue* downloadQueue() const { return downloadQueue_.load(); }
    void setDownloadQueue(TaskQueue* queue) { downloadQueue_.store(queue); }
    // The failed queue, first emptied (every task deleted) when it holds
    // more than kFailedQueueLimit tasks.
    TaskQueue* failedQueue() const;
    void setFailedQueue(TaskQueue* queue) { failedQueue_.store(queue); }
    // All four at once.
    void setQueues(TaskQueue* operation, TaskQueue* upload, TaskQueue* download, TaskQueue* failed) {
        setOperationQueue(operation);
        setUploadQueue(upload);
        setDownloadQueue(download);
        setFailedQueue(failed);
    }

    FileInfoMap* fileInfoMap() const { return fileInfoMap_.load(); }
    void setFileInfoMap(FileInfoMap* map) { fileInfoMap_.store(map); }
    // The window's callback (see ListenerSlot). Replacing or clearing it
    // waits for its calls in progress on other threads.
    void setListener(UitTransportInfo* listener) { listener_.set(listener); }
    // Replaces the callback only when `expected` is the one registered.
    bool replaceListener(UitTransportInfo* expected, UitTransportInfo* replacement) {
        return listener_.replaceIf(expected, replacement);
    }
    // Runs `fn(listener)` with the registered callback, without an engine
    // lock held; false when none is registered.
    template <typename Fn>
    bool callListener(Fn&& fn) {
        return listener_.call(std::forward<Fn>(fn));
    }
    CSyncClient* client() const { return client_.load(); }
    void setClient(CSyncClient* client) { client_.store(client); }

    // Texts: copies taken under the text lock.
    std::string rootPath() const;
    void setRootPath(const std::string& path);
    std::string fileEndpoint() const;
    void setFileEndpoint(const std::string& url);
    std::string shareEndpoint() const;
    void setShareEndpoint(const std::string& url);
    std::string messageEndpoint() const;
    void setMessageEndpoint(const std::string& url);
    std::string userName() const;
    void setUserName(const std::string& name);

    bool httpsOn() const { return httpsOn_.load(); }
    void setHttpsOn(bool on) { httpsOn_.store(on); }

    // Set from the start of stopSync until the next startSync; long loops
    // stop early while it is set.
    bool isStopping() const { return stopping_.load(); }
    void setStopping(bool stopping) { stopping_.store(stopping); }
    bool isStateLoaded() const { return stateLoaded_.load(); }
    void setStateLoaded(bool loaded) { stateLoaded_.store(loaded); }

    // The busy flag (see BusyFlag; hold it with BusyGuard).
    BusyFlag& busyFlag() { return busy_; }
    BusyFlag::Token lockBusy(std::int64_t limitMs) { return busy_.lock(limitMs); }
    bool unlockBusy(BusyFlag::Token token) { return busy_.unlock(token); }
    bool isBusy() const { return busy_.isBusy(); }

    // The upload queue for types 2 and 3, the download queue for 8, 10 and
    // 11, the operation queue for every other value.
    TaskQueue* queueForType(int type) const;

    // Whether the operation, upload or download queue holds a task whose key
    // equals the path (A to Z lowered). The failed queue is not searched.
    bool isQueued(const std::string& serverPath) const;

    // The spelling under which the path is queued in one of those three
    // queues (differs from the path for a name that differs only in case).
    std::optional<std::string> queuedPathFor(const std::string& serverPath) const;

    // Queues a new task unless one with the same key is queued already. The
    // key is the destination's server path, or the source's when that is
    // empty; pass PathInfo::none() for no destination. The result is null
    // when refused; otherwise the task, which its consumer may finish and
    // delete at any moment: test it for null, never change it.
    const Task* addTask(int type, const PathInfo& source, const PathInfo& destination);

    // The same, with `complete` filling the task's other fields (version,
    // signature path, flag, size) before it is pushed, so no thread ever
    // sees it half made. `complete` runs under the addTask mutex: it must be
    // short and take no engine lock.
    const Task* addTask(int type, const PathInfo& source, const PathInfo& destination,
                        const std::function<void(Task&)>& complete);

    // The same for a task the caller built completely (a BatchTask too).
    // A refused task is deleted. `outcome`, when given, tells why.
    const Task* addTask(std::unique_ptr<Task> task, AddTaskOutcome* outcome = nullptr);

    // True when the operation, upload and download queues are set and empty.
    bool allWorkQueuesEmpty() const;

    // Clears the map and fills it from the upload, download and operation
    // queues, in this order, so an operation task's type wins: every path a
    // queued task covers (TaskQueue::collectCoveredPaths).
    void collectQueuedPaths(std::map<std::string, int>& paths) const;

    // Passes the status to the registered listener, if any. No lock is held
    // during the call: listeners are called from several threads at once.
    void notifyTransfer(const TransferStatus& status);

private:
    // kQueued when no work queue holds the key; else why the task is refused
    // (a name that differs only in case is traced).
    AddTaskOutcome refusal(const std::string& key) const;
    std::string readText(const std::string& text) const;
    void writeText(std::string& text, const std::string& value);

    std::atomic<TaskQueue*> operationQueue_{nullptr};
    std::atomic<TaskQueue*> uploadQueue_{nullptr};
    std::atomic<TaskQueue*> downloadQueue_{nullptr};
    std::atomic<TaskQueue*> failedQueue_{nullptr};
    std::atomic<FileInfoMap*> fileInfoMap_{nullptr};
    ListenerSlot listener_;
    std::atomic<CSyncClient*> client_{nullptr};

    mutable std::mutex textMutex_;
    std::string rootPath_;
    std::string fileEndpoint_;
    std::string shareEndpoint_;
    std::string messageEndpoint_;
    std::string userName_;

    std::atomic<bool> httpsOn_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stateLoaded_{true};

    BusyFlag busy_;
    std::mutex addTaskMutex_;
};
