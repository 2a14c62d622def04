#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sync/ChangeKind.h"

// Which item stood at a path: device, inode and birth time (0 where the file
// system keeps none). A moved or edited file keeps all three; a new file gets
// a new birth time even where the system hands it a freed inode number.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t birthNs = 0;
    bool known() const { return inode != 0; }
    bool operator==(const FileIdentity&) const = default;
};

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
    // The item the record is about: for an addition or a change, what stood
    // at the path when the notice came; for a rename, the renamed item; for
    // a deletion, the item last seen at the path (unknown when none was).
    FileIdentity identity;
    // Not 0: the deletion and the addition that carry the same number are
    // the two halves of one move the watcher saw.
    std::uint64_t moveToken = 0;
    // When the record was made, nanoseconds since 1970.
    std::int64_t madeNs = 0;
};
