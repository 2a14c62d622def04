#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/testserver/TestServerRecords.h"

namespace tavlo::test {

struct ShareRecord {
    std::string id;
    ShareSetup spec;
    std::string createDate;
};

// The shares between users. Not thread-safe: used under the state lock.
class ShareBook {
public:
    std::string add(const ShareSetup& spec);
    bool remove(const std::string& id);
    bool setPaused(const std::string& id, bool paused);
    std::vector<ShareRecord> ownedBy(const std::string& owner) const;
    std::vector<ShareRecord> sharedWith(const std::string& user) const;
    // The share of `owner`'s item at `path` given to `user`, if any.
    const ShareRecord* covering(const std::string& owner, const std::string& user, const std::string& path) const;

private:
    std::map<std::string, ShareRecord> shares_;
    unsigned nextId_ = 1;
};

}  // namespace tavlo::test
