/*
 * Keeps one process-wide notice receiver behind a mutex, and builds the transfer-window records
 * that post() hands to it.
 */
#include "sync/TaskNoticeSink.h"

#include <mutex>

#include "store/TaskInfoRecord.h"

namespace {

std::mutex g_sinkLock;
std::shared_ptr<TaskNoticeSink> g_sink;

}  // namespace

// The base receiver drops each record, and the unique_ptr deletes it on return.
void TaskNoticeSink::postTaskNotice(std::unique_ptr<TaskInfoRecord>) {}

void TaskNoticeSink::install(std::shared_ptr<TaskNoticeSink> sink) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    g_sink = std::move(sink);
}

std::shared_ptr<TaskNoticeSink> TaskNoticeSink::current() {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    return g_sink;
}

void TaskNoticeSink::post(const std::string& localPath, const std::string& servicePath, int taskType) {
    // The receiver is copied out under the lock, so postTaskNotice runs without the lock held, and
    // an install() in the meantime cannot destroy the receiver in use.
    std::shared_ptr<TaskNoticeSink> sink = current();
    if (!sink) return;
    auto record = std::make_unique<TaskInfoRecord>();
    const std::size_t slash = localPath.rfind('/');
    record->FileName = slash == std::string::npos ? localPath : localPath.substr(slash + 1);
    record->LocalPath = localPath;
    record->ServicePath = servicePath;
    record->Speed = -1;
    record->RemainedTime = -1;
    record->TaskType = taskType;
    record->Process = 0.0f;
    sink->postTaskNotice(std::move(record));
}
