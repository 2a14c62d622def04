/*
 * Chooses which store a request acts on: the caller's own space, another user's space through a
 * covering share, or a group's space, with a refusal code otherwise. Both lookups read accounts,
 * shares and groups, so callers hold mutex().
 */
#include "support/testserver/ServerCore.h"

#include <algorithm>
#include <charconv>

#include "support/testserver/ServerCodes.h"

namespace tavlo::test {

ServerCore::ServerCore(std::string root, std::string basePath)
    : root_(std::move(root)), basePath_(std::move(basePath)), accounts_(root_), groups_(root_) {}

ServerCore::Access ServerCore::spaceFor(UserEntry& caller, const std::string& userId, const std::string& path,
                                        bool write) {
    Access access;
    std::int64_t id = 0;
    auto [ptr, ec] = std::from_chars(userId.data(), userId.data() + userId.size(), id);
    // Example: for a caller with id 7, userId "7" means its own space; "8" goes on to look up user
    // 8 and a share from that user covering the path.
    bool own = userId.empty() || userId == "-1" ||
               (ec == std::errc() && ptr == userId.data() + userId.size() && id == caller.account.userId);
    if (own) {
        access.space = caller.space.get();
        access.owner = &caller;
        return access;
    }
    UserEntry* owner = ec == std::errc() ? accounts_.byId(id) : nullptr;
    const ShareRecord* share =
        owner ? shares_.covering(owner->account.userName, caller.account.userName, path) : nullptr;
    // No owner, no covering share, or a write through a read-only or paused share gives kRefused.
    if (!share || (write && (!share->spec.writable || share->spec.paused))) {
        access.code = codes::kRefused;
        return access;
    }
    access.space = owner->space.get();
    access.owner = owner;
    return access;
}

ServerCore::Access ServerCore::groupSpaceFor(UserEntry& caller, const std::string& groupId) {
    Access access;
    GroupEntry* group = groups_.find(groupId);
    if (!group) {
        access.code = codes::kNotFound;
        return access;
    }
    const auto& members = group->spec.members;
    if (std::find(members.begin(), members.end(), caller.account.userName) == members.end()) {
        access.code = codes::kRefused;
        return access;
    }
    // The owner stays null for a group space.
    access.space = group->space.get();
    return access;
}

}  // namespace tavlo::test
