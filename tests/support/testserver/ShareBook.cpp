/*
 * Holds shares by id and answers who owns them, who they were given to and which one covers a
 * path. It has no lock of its own; ServerCore guards it with mutex().
 */
#include "support/testserver/ShareBook.h"

#include <algorithm>
#include <ctime>

#include "support/testserver/SpaceStore.h"
#include "support/testserver/TimeText.h"

namespace tavlo::test {

std::string ShareBook::add(const ShareSetup& spec) {
    // Ids are "S" followed by a counter that only grows, so the id of a removed share is not
    // reused.
    std::string id = "S" + std::to_string(nextId_++);
    // The creation time is stamped as local time text.
    shares_[id] = ShareRecord{id, spec, LocalTimeText(std::time(nullptr))};
    return id;
}

bool ShareBook::remove(const std::string& id) { return shares_.erase(id) > 0; }

bool ShareBook::setPaused(const std::string& id, bool paused) {
    auto it = shares_.find(id);
    if (it == shares_.end()) return false;
    it->second.spec.paused = paused;
    return true;
}

std::vector<ShareRecord> ShareBook::ownedBy(const std::string& owner) const {
    std::vector<ShareRecord> found;
    for (const auto& [id, share] : shares_)
        if (share.spec.owner == owner) found.push_back(share);
    return found;
}

std::vector<ShareRecord> ShareBook::sharedWith(const std::string& user) const {
    std::vector<ShareRecord> found;
    for (const auto& [id, share] : shares_) {
        const auto& targets = share.spec.targets;
        if (std::find(targets.begin(), targets.end(), user) != targets.end()) found.push_back(share);
    }
    return found;
}

const ShareRecord* ShareBook::covering(const std::string& owner, const std::string& user,
                                       const std::string& path) const {
    for (const auto& [id, share] : shares_) {
        if (share.spec.owner != owner) continue;
        const auto& targets = share.spec.targets;
        if (std::find(targets.begin(), targets.end(), user) == targets.end()) continue;
        // A share of fileType 0 covers its path and everything IsAtOrBelow it; any other type
        // covers only the exact path.
        bool inside = share.spec.fileType == 0 ? IsAtOrBelow(path, share.spec.path) : path == share.spec.path;
        if (inside) return &share;
    }
    return nullptr;
}

}  // namespace tavlo::test
