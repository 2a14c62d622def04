#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/FileState.h"

class FileInfoMap;

// The one-time clean-up of orphaned signature files: a signature file below
// "<root>/.Fenwix/f" that no state row of the personal space (or of an item
// below a linked folder) names in its feature, and that was last written
// before the engine first started, is deleted; a subfolder that had no
// entries at all when it was listed is removed.
class SignatureFolderCleaner {
public:
    // `startTime` is the engine's first start (seconds since 1970): files
    // written after it may belong to work in progress and are kept.
    SignatureFolderCleaner(const std::string& root, std::int64_t startTime);

    // Loads the rows through `map` and walks the signature folder once.
    // False (nothing touched) when the rows cannot be read.
    bool run(FileInfoMap& map);

    const std::string& signatureFolder() const { return signatureFolder_; }

private:
    void walk(const std::string& folder, int& counter);
    bool isNamedByRow(const std::string& relativeName) const;

    std::string root_;
    std::string signatureFolder_;
    std::int64_t startTime_;
    std::vector<FileState> rows_;
    std::unordered_set<std::string> features_;  // the rows' signature names
};
