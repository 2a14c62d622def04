#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/testserver/SpaceStore.h"
#include "support/testserver/TestServerRecords.h"

namespace tavlo::test {

struct GroupEntry {
    GroupSetup spec;
    std::unique_ptr<SpaceStore> space;
};

// The group spaces. Not thread-safe: used under the state lock.
class GroupBook {
public:
    // Group spaces live in "<root>/.testserver/groups/<id>/space".
    explicit GroupBook(std::string root) : root_(std::move(root)) {}

    bool add(const GroupSetup& spec);
    GroupEntry* find(const std::string& groupId);
    std::vector<const GroupEntry*> of(const std::string& user) const;

private:
    std::string root_;
    std::map<std::string, std::unique_ptr<GroupEntry>> groups_;
};

}  // namespace tavlo::test
