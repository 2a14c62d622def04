#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/LocalFileReplace.h"
#include "sync/PathInfo.h"
#include "sync/TaskType.h"

// One unit of sync work. A producer builds the task completely and only then
// hands it to a queue (SyncArg::addTask or TaskQueue::push); from then on
// only the service that consumes the queue may change it (retries, time
// stamp). Whoever takes it out of its last queue deletes it.
class Task {
public:
    explicit Task(int type = TASK_MAKEDIR);
    Task(int type, const PathInfo& source, const PathInfo& destination);
    virtual ~Task() = default;

    Task(const Task&) = default;
    Task& operator=(const Task&) = default;

    int type() const { return type_; }
    void setType(int type) { type_ = type; }

    // The item the task works on; for moves and copies the origin. Its
    // server path is the task's queue key.
    const PathInfo& source() const { return source_; }
    void setSource(const PathInfo& source) { source_ = source; }

    // The target of a move or copy; empty for other types.
    const PathInfo& destination() const { return destination_; }
    void setDestination(const PathInfo& destination) { destination_ = destination; }

    // The server version text of the item.
    const std::string& version() const { return version_; }
    void setVersion(const std::string& version) { version_ = version; }

    // Full path of the item's signature file in the data folder.
    const std::string& signaturePath() const { return signaturePath_; }
    void setSignaturePath(const std::string& path) { signaturePath_ = path; }

    // A flag the producer sets and the transfer service passes to the server.
    std::uint8_t transferFlag() const { return transferFlag_; }
    void setTransferFlag(std::uint8_t flag) { transferFlag_ = flag; }

    // Number of failed executions.
    int retryCount() const { return retries_; }
    void setRetryCount(int retries) { retries_ = retries; }
    void incrementRetryCount() { ++retries_; }

    // Item size in bytes, where the producer knows it.
    std::int64_t size() const { return size_; }
    void setSize(std::int64_t size) { size_ = size; }

    // time_t of the first execution by the operation service.
    std::int64_t timeStamp() const { return timeStamp_; }
    void setTimeStamp(std::int64_t time) { timeStamp_ = time; }

    // The local file a download with notice writes.
    const std::string& targetPath() const { return targetPath_; }
    void setTargetPath(const std::string& path) { targetPath_ = path; }

    // What stood at the target when a download with notice was queued: the
    // finished download replaces only that, and keeps anything the user put
    // there since under its conflict name. Unset: whatever stands at the
    // target when the transfer starts.
    const std::optional<platform::FileStamp>& expectedTarget() const { return expectedTarget_; }
    void setExpectedTarget(const platform::FileStamp& stamp) { expectedTarget_ = stamp; }

private:
    int type_;
    PathInfo source_;
    PathInfo destination_;
    std::string version_;
    std::string signaturePath_;
    std::uint8_t transferFlag_ = 0;
    int retries_ = 0;
    std::int64_t size_ = 0;
    std::int64_t timeStamp_ = 0;
    std::string targetPath_;
    std::optional<platform::FileStamp> expectedTarget_;
};
