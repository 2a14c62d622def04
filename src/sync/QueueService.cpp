#include "sync/QueueService.h"

#include "net/CFileActionProxy.h"
#include "net/FileNode.h"
#include "net/TransferInfo.h"
#include "store/FileState.h"
#include "store/Fingerprint.h"
#include "store/HelperFiles.h"
#include "sync/BusyGuard.h"
#include "sync/FileInfoMap.h"
#include "sync/PathInfo.h"
#include "sync/RowTransition.h"
#include "sync/SyncArg.h"
#include "sync/Task.h"
#include "sync/TaskQueue.h"
#include "sync/TransferStatus.h"

QueueService::QueueService(SyncArg* arg, const std::string& token, int shortPauseMs, int longPauseMs)
    : arg_(arg),
      proxy_(std::make_unique<CFileActionProxy>(arg->fileEndpoint(), token)),
      shortPauseMs_(shortPauseMs),
      longPauseMs_(longPauseMs) {}

QueueService::~QueueService() = default;

void QueueService::run() {
    loopEntered();
    attachCallback();
    while (isRunning()) runPass();
    loopLeft();
}

void QueueService::stop() {
    CCorvBaseService::stop();
    proxy_->cancel();
}

void QueueService::setToken(const std::string& token) { proxy_->setToken(token); }

void QueueService::attachCallback() { proxy_->setCallback(this); }

bool QueueService::countsAsWork(const Task&) const { return true; }

void QueueService::runPass() {
    TaskQueue* tasks = queue();
    Task* task = tasks != nullptr ? tasks->front() : nullptr;
    if (task != nullptr) {
        if (countsAsWork(*task)) hadWork_ = true;
        if (isTaskDenied(*task)) {
            tasks->removeAndDelete(task);
            return;
        }
        if (task->retryCount() >= kMaxRetries) {
            failTask(*task);
            return;
        }
        markRunning(*task);
        execute(*task);
    } else if (hadWork_) {
        notice("", 0);
        hadWork_ = false;
    }
    pause(tasks != nullptr && !tasks->empty() ? shortPauseMs_ : longPauseMs_);
}

void QueueService::finishTask(Task& task, bool underBusy) {
    if (!underBusy) {
        queue()->removeAndDelete(&task);
        return;
    }
    BusyGuard busy(arg_->busyFlag(), SyncArg::kBusyLimitMs);
    queue()->removeAndDelete(&task);
}

void QueueService::requeueTask(Task& task, bool underBusy, bool raise) {
    auto move = [&] {
        std::unique_ptr<Task> taken = queue()->take(&task);
        if (taken == nullptr) return;
        if (raise) taken->incrementRetryCount();
        queue()->push(std::move(taken));
    };
    if (!underBusy) {
        move();
        return;
    }
    BusyGuard busy(arg_->busyFlag(), SyncArg::kBusyLimitMs);
    move();
}

void QueueService::moveToFailed(Task& task, bool underBusy) {
    std::unique_ptr<Task> taken;
    if (underBusy) {
        BusyGuard busy(arg_->busyFlag(), SyncArg::kBusyLimitMs);
        taken = queue()->take(&task);
    } else {
        taken = queue()->take(&task);
    }
    if (taken == nullptr) return;
    // Without a failed queue the task ends here (`taken` deletes it).
    if (TaskQueue* failed = arg_->failedQueue()) failed->push(std::move(taken));
}

void QueueService::setRowDone(FileState& row, const Task& task) {
    row.mtime = GetFileMTime(task.source().localPath);
    RowTransition::enter(row, SyncState::InSync, "transfer done");
    row.locVer = task.version();
    row.svrVer = task.version();
    // The signature follows the version: one made of an earlier version
    // would be the basis of a delta that does not fit this one.
    row.feature = task.signaturePath();
}

bool QueueService::markTransferState(Task& task, TaskMark mark, TaskType typeA, TaskType typeB, SyncState runningState,
                                     SyncState failedState, bool keepStamps) {
    if (task.type() == TASK_DOWNLOAD_UNPACK || task.type() == TASK_COPY_LOCAL) return true;
    FileInfoMap* map = stateMap();
    if (map == nullptr) return false;
    // A transfer starts under the row places lock: a check that follows a
    // rename by case of a folder above, which lets only work that has not
    // started go along, holds it from its look at the rows to the local
    // rename, so the transfer then finds its row at the new spelling.
    std::unique_lock<std::recursive_mutex> places;
    if (mark == TaskMark::Running) places = map->holdRowPlaces();
    std::unique_ptr<FileState> row = map->getFileInfo(task.source().serverPath);
    if (!row) return false;
    const bool named = task.type() == typeA || task.type() == typeB;
    if (mark == TaskMark::Done) {
        setRowDone(*row, task);
    } else if (named) {
        const bool failed = mark == TaskMark::Failed;
        RowTransition::enter(*row, failed ? failedState : runningState, failed ? "transfer failed" : "transfer starts");
    }
    if (keepStamps && mark != TaskMark::Done) return map->updateFileInfo(*row);
    return map->saveFileInfo(row.get());
}

void QueueService::forwardStatus(const TransferInfo& info, bool noticesOnly) {
    TransferStatus status;
    status.type = info.type;
    status.speed = info.speed;
    status.noticeCode = info.code;
    status.position = info.position;
    status.total = info.total;
    status.path = info.name;
    const bool notice = info.type == TRANSFER_NOTICE;
    if (notice && info.code == 0) {
        // The idle notice reaches the window only once every queue is empty.
        if (!arg_->allWorkQueuesEmpty()) return;
        if (arg_->isStateLoaded()) status.allSynced = false;
        arg_->notifyTransfer(status);
        return;
    }
    if (noticesOnly) {
        if (notice) arg_->notifyTransfer(status);
        return;
    }
    TaskQueue* up = arg_->uploadQueue();
    TaskQueue* down = arg_->downloadQueue();
    status.uploadQueueLength = up != nullptr ? static_cast<int>(up->size()) : 0;
    status.downloadQueueLength = down != nullptr ? static_cast<int>(down->size()) : 0;
    arg_->notifyTransfer(status);
}

FileInfoMap* QueueService::stateMap() const { return arg_->fileInfoMap(); }

std::string QueueService::rootPath() const { return arg_->rootPath(); }

std::string QueueService::userName() const { return arg_->userName(); }

QueueService::Sameness QueueService::sameAsServerFile(const PathInfo& item, const FileNode& node,
                                                      std::int64_t localSize, std::string& digest) {
    if (localSize != node.size) return Sameness::Different;
    if (localSize > kWholeHashLimit) return Sameness::Different;
    digest = Sha256OfWholeFile(item.localPath);
    if (digest.empty()) return Sameness::Unknown;
    // The server keeps no digest of an empty file: equal sizes say it all.
    if (localSize == 0) return Sameness::Same;
    const std::string theirs = proxy().getFileDigest(item.remotePath, item.ownerId);
    if (theirs.empty()) return Sameness::Unknown;
    return theirs == digest ? Sameness::Same : Sameness::Different;
}
