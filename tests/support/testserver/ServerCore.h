#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "support/testserver/Accounts.h"
#include "support/testserver/FaultPlan.h"
#include "support/testserver/GroupBook.h"
#include "support/testserver/RequestLog.h"
#include "support/testserver/ShareBook.h"

namespace tavlo::test {

// The server's state, shared by the request threads and the test's thread.
// Accounts, shares, groups, the spaces and the version texts are guarded by
// mutex(); the request log and the fault plan have their own leaf locks.
class ServerCore {
public:
    ServerCore(std::string root, std::string basePath);

    const std::string& root() const { return root_; }
    const std::string& basePath() const { return basePath_; }
    std::mutex& mutex() { return mutex_; }

    Accounts& accounts() { return accounts_; }
    ShareBook& shares() { return shares_; }
    GroupBook& groups() { return groups_; }
    RequestLog& log() { return log_; }
    FaultPlan& faults() { return faults_; }

    std::atomic<bool> escapeSlashes{false};
    std::string systemMain = "1.3";   // under mutex()
    std::string systemBuild = "1.3";  // under mutex()

    // Which space a request about `path` acts on, for the caller: its own
    // for user id "", "-1" or its own id; another user's through a share
    // that covers the path (writable and not paused for writes). `code` is
    // a server code when access is refused. Call under mutex().
    struct Access {
        SpaceStore* space = nullptr;
        UserEntry* owner = nullptr;
        int code = 0;
    };
    Access spaceFor(UserEntry& caller, const std::string& userId, const std::string& path, bool write);
    // A group's space when the caller is a member.
    Access groupSpaceFor(UserEntry& caller, const std::string& groupId);

private:
    std::string root_;
    std::string basePath_;
    std::mutex mutex_;
    Accounts accounts_;
    ShareBook shares_;
    GroupBook groups_;
    RequestLog log_;
    FaultPlan faults_;
};

}  // namespace tavlo::test
