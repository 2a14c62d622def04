#pragma once

#include <string>
#include <vector>

#include "sync/Task.h"

// A task that moves (or deletes) many items at once on the server. The
// accessors copy every list and text in and out.
class BatchTask : public Task {
public:
    explicit BatchTask(int type = TASK_MOV_BATCH);
    BatchTask(int type, const PathInfo& source, const PathInfo& destination);

    // Server paths of the moved items.
    std::vector<std::string> serverPaths() const { return serverPaths_; }
    void setServerPaths(const std::vector<std::string>& paths) { serverPaths_ = paths; }

    // The same items' paths in their owning space.
    std::vector<std::string> remotePaths() const { return remotePaths_; }
    void setRemotePaths(const std::vector<std::string>& paths) { remotePaths_ = paths; }

    // The same items' server versions.
    std::vector<std::string> versions() const { return versions_; }
    void setVersions(const std::vector<std::string>& versions) { versions_ = versions; }

    // Server path of the folder the items left.
    std::string fromServerPath() const { return fromServerPath_; }
    void setFromServerPath(const std::string& path) { fromServerPath_ = path; }

    // Server path of the folder they entered, and its path in its own space.
    std::string toServerPath() const { return toServerPath_; }
    void setToServerPath(const std::string& path) { toServerPath_ = path; }
    std::string toRemotePath() const { return toRemotePath_; }
    void setToRemotePath(const std::string& path) { toRemotePath_ = path; }

    // Owner ids of the source folder's and the target folder's spaces.
    std::string fromOwnerId() const { return fromOwnerId_; }
    void setFromOwnerId(const std::string& id) { fromOwnerId_ = id; }
    std::string toOwnerId() const { return toOwnerId_; }
    void setToOwnerId(const std::string& id) { toOwnerId_ = id; }

private:
    std::vector<std::string> serverPaths_;
    std::vector<std::string> remotePaths_;
    std::vector<std::string> versions_;
    std::string fromServerPath_;
    std::string toServerPath_;
    std::string toRemotePath_;
    std::string fromOwnerId_;
    std::string toOwnerId_;
};
