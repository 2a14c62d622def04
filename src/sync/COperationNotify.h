#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sync/ChangeKind.h"

// One local change as the change collector keeps it until it is forwarded.
struct COperationNotify {
    // The full local path; for RENAMEFILE and MOVEFILE the old path; for
    // BATCHDEL and MOVBATCH the path of the record the batch was built on.
    std::string path;
    // For RENAMEFILE, MOVEFILE and MOVBATCH the new full path; else empty.
    std::string newPath;
    // When the record was made, seconds since 1970.
    std::int64_t time = 0;
    int kind = 0;  // a ChangeKind
    // BATCHDEL: every deleted path of the batch.
    std::vector<std::string> deletedPaths;
    // MOVBATCH: the old path of every moved item.
    std::vector<std::string> movedPaths;
    // BATCHDEL: the folder the deletions were in; MOVBATCH: the folder the
    // items left. Both end with "/".
    std::string folder;
    // MOVBATCH: the folder the items entered, ending with "/".
    std::string toFolder;
};
