#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "store/SyncState.h"
#include "sync/CCorvBaseService.h"
#include "sync/TaskMark.h"
#include "sync/TaskType.h"

class CFileActionProxy;
class FileInfoMap;
struct FileNode;
struct PathInfo;
class SyncArg;
class Task;
class TaskQueue;
struct FileState;

// The run loop shared by the three queue services (upload, download,
// operation): each drains one task queue of SyncArg with its own file proxy.
//
// One pass: take the front task; delete it when it is denied; fail it when
// it already had three attempts; otherwise mark it running and execute it.
// Without a task, send the idle notice once after a busy period. Then pause:
// the short pause while the queue holds work, the long one when it is empty.
//
// A task ends in one of four ways: finish (removed and deleted), requeue
// (to the back with one more attempt counted), fail (into the failed queue)
// or leave (it stays at the front). The service is the only consumer of its
// queue, so the front task stays valid until the service removes it.
class QueueService : public CCorvBaseService {
public:
    static constexpr int kMaxRetries = 3;

    // The proxy is made on the context's file endpoint with `token`.
    QueueService(SyncArg* arg, const std::string& token, int shortPauseMs, int longPauseMs);
    ~QueueService() override;

    // The loop; returns once stopped.
    void run() override;
    // Clears running and cancels a running transfer of the proxy.
    void stop() override;
    void setToken(const std::string& token) override;

    // Registers this service as the callback of its proxy (first step of run;
    // tests that drive passes themselves call it once).
    void attachCallback();
    // One pass of the loop, pause included.
    void runPass();

    CFileActionProxy& proxy() { return *proxy_; }
    bool hadWork() const { return hadWork_; }

protected:
    // The queue this service drains.
    virtual TaskQueue* queue() const = 0;
    // Whether taking this task counts as work for the idle notice.
    virtual bool countsAsWork(const Task& task) const;
    // Marks the task running before it is executed.
    virtual void markRunning(Task& task) = 0;
    // Carries the task out and ends it in one of the four ways.
    virtual void execute(Task& task) = 0;
    // The fail step of the run loop (three attempts reached).
    virtual void failTask(Task& task) = 0;

    // --- the ways a task ends ---
    // Removes and deletes the task, optionally under the busy flag.
    void finishTask(Task& task, bool underBusy);
    // Moves the task to the back of the queue; its count is raised first
    // (before another thread can see it queued again) when `raise` is set.
    void requeueTask(Task& task, bool underBusy, bool raise);
    // Removes the task (optionally under the busy flag, released before the
    // next step) and pushes it into the failed queue (without one, the task
    // ends here). Called last, once the rows tell the failure: whoever finds
    // the work queues empty (a check, the window, a test) then finds the row
    // failed, never still marked as under way.
    void moveToFailed(Task& task, bool underBusy);

    // State marking of the upload and download services: done, failed
    // (failedState) or running (runningState); only tasks whose type is
    // typeA or typeB get those states. Unpacks and local copies: nothing.
    // With `keepStamps`, a running or failed mark keeps the row's size and
    // time (an upload's row keeps those of the content the server holds
    // until the transfer is done); otherwise they are the local file's.
    bool markTransferState(Task& task, TaskMark mark, TaskType typeA, TaskType typeB, SyncState runningState,
                           SyncState failedState, bool keepStamps = false);
    // The same row work for mode 0 on an already read row.
    void setRowDone(FileState& row, const Task& task);

    // Turns a TransferInfo into a TransferStatus for the window (the
    // upload and download services forward everything; the operation
    // service only notices).
    void forwardStatus(const TransferInfo& info, bool noticesOnly);

    enum class Sameness { Same, Different, Unknown };
    // Whether the local file `item.localPath`, of `localSize` bytes, holds
    // the bytes of the server's file that `node` describes (at
    // `item.remotePath`): the sizes, then the server's digest against the
    // local one, which `digest` receives. Unknown when a digest cannot be
    // read. Above the whole-hash limit the server's digest samples the file,
    // so only a download's byte comparison could tell: Different.
    Sameness sameAsServerFile(const PathInfo& item, const FileNode& node, std::int64_t localSize, std::string& digest);

    SyncArg& arg() const { return *arg_; }
    FileInfoMap* stateMap() const;
    std::string rootPath() const;
    std::string userName() const;

private:
    SyncArg* arg_;
    std::unique_ptr<CFileActionProxy> proxy_;
    bool hadWork_ = false;
    const int shortPauseMs_;
    const int longPauseMs_;
};
