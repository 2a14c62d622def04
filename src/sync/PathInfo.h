#pragma once

#include <string>

#include "sync/SpaceType.h"

// A classified path: how one item is named locally, in the client's view of
// the server and in the space that owns it. Passed and copied by value.
struct PathInfo {
    // The item's local path ("/" separated).
    std::string localPath;
    // The client's view of the server path: "/" + the path below the sync
    // root, also for shared and backup items.
    std::string serverPath;
    // The path in the owning space: equal to serverPath except for items of
    // folders shared by others, where it is the path in the owner's space.
    std::string remotePath;
    // For items of folders shared by others (also links inside them): the
    // share's user id; else empty.
    std::string ownerId;
    // The local path is an existing folder.
    bool isFolder = false;
    // False only for items of a folder another user shares read-only.
    bool writable = true;
    // SpaceType value.
    int spaceType = SPACE_PERSONAL;

    // The one process-wide empty record that stands for "no destination".
    // It is const: nobody can change it.
    static const PathInfo& none() {
        static const PathInfo kNone;
        return kNone;
    }
};
