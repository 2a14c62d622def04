#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ItemIdentity.h"
#include "sync/ChangeKind.h"

// Which item stood at a path (see platform::ItemIdentity).
using FileIdentity = platform::ItemIdentity;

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
    // a deletion, the item last seen at the path (unknown when none was),
    // or for a folder's, the folder the watcher watched there (unknown when
    // it was deleted, or the watcher did not know it).
    FileIdentity identity;
    // Not 0: the deletion and the addition that carry the same number are
    // the two halves of one move the watcher saw.
    std::uint64_t moveToken = 0;
    // When the record was made, nanoseconds since 1970.
    std::int64_t madeNs = 0;
    // DELETEFILE: the watcher reported a folder's removal. Such a deletion
    // is paired only with an addition of the folder itself (its identity),
    // never by name.
    bool folderRemoved = false;
    // RENAMEFILE and MOVEFILE: where a folder moved later in the same pass
    // took the new path; empty when none did.
    std::string carriedTo{};
};
