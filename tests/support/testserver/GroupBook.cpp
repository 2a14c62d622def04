/*
 * Holds the group spaces in a map keyed by group id, each owning a SpaceStore whose space and data
 * folders sit under the root. Only add() creates entries. Pointers from find() and of() stay valid
 * while the book lives, because entries are heap-allocated and never removed.
 */
#include "support/testserver/GroupBook.h"

#include <algorithm>

namespace tavlo::test {

// An id must be one path component that doesn't start with a dot, so it can't name "." or ".." or
// climb out of the groups folder. An id already present is refused as well.
bool GroupBook::add(const GroupSetup& spec) {
    if (spec.groupId.empty() || spec.groupId.find('/') != std::string::npos || spec.groupId[0] == '.' ||
        groups_.count(spec.groupId))
        return false;
    auto group = std::make_unique<GroupEntry>();
    group->spec = spec;
    std::string base = root_ + "/.testserver/groups/" + spec.groupId;
    group->space = std::make_unique<SpaceStore>(base + "/space", base + "/data");
    groups_[spec.groupId] = std::move(group);
    return true;
}

GroupEntry* GroupBook::find(const std::string& groupId) {
    auto it = groups_.find(groupId);
    return it == groups_.end() ? nullptr : it->second.get();
}

// Walks the map in key order, so the groups come back sorted by id.
std::vector<const GroupEntry*> GroupBook::of(const std::string& user) const {
    std::vector<const GroupEntry*> found;
    for (const auto& [id, group] : groups_) {
        const auto& members = group->spec.members;
        if (std::find(members.begin(), members.end(), user) != members.end()) found.push_back(group.get());
    }
    return found;
}

}  // namespace tavlo::test
