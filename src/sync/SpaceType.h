#pragma once

// The space a path belongs to. The value is stored as the origin ("from"
// column) of the item's state row, so the numbers must never change.
enum SpaceType : int {
    // The user's own space: everything the other kinds do not take.
    SPACE_PERSONAL = 0,
    // An item below "/others share/": a folder another user shares with us.
    SPACE_OTHERS_SHARE = 1,
    // A linked folder itself: a local folder outside the sync root that the
    // personal space shows at the link's server path.
    SPACE_LINK_ROOT = 2,
    // An item below a linked folder.
    SPACE_LINK_ITEM = 3,
    // An item of the backup folder "/mybackup".
    SPACE_BACKUP = 4,
    // An item below "/.我的群组" (group space; classified, never synced).
    SPACE_GROUP = 5,
};
