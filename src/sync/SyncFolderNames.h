#pragma once

// Names of the special folders of the sync root, as the server and the local
// tree both use them.

// Folders other users share with this user appear below this folder.
inline constexpr char kOthersShareFolder[] = "others share";
// The backup folder of the personal space.
inline constexpr char kBackupFolder[] = "mybackup";
// The group spaces' folder (classified, never synchronised).
inline constexpr char kGroupFolder[] = ".我的群组";
// Between share name and owner in a share's local folder name ("Docs..alice").
inline constexpr char kShareOwnerSeparator[] = "..";
