#pragma once

#include <cstdint>
#include <string>

namespace platform {

// What stood at a path at one moment: nothing, or an item with its size,
// modification time in nanoseconds and inode. A download notes the stamp of
// its target when it is decided and compares it again just before the new
// file takes the target's place: any difference is a change the user made
// meanwhile.
struct FileStamp {
    bool exists = false;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of `path` now (the link itself, never what it points to).
FileStamp StampOf(const std::string& path);

// The conflict name of `localPath` at time `now` (seconds since 1970, local
// time): "name (conflict YYYY-MM-DD HHMMSS DEVICE).ext", DEVICE being this
// computer's name as set below (left out while none is set); a name that
// already exists gets " 2", " 3", ... before the extension. The computer's
// name keeps apart the copies two computers make of one file in the same
// second: each sends its copy as a new file, and equal names would make the
// later upload replace the earlier.
std::string ConflictName(const std::string& localPath, std::int64_t now);

// The computer's name the conflict names carry: its host name up to the
// first dot, with only letters, digits, '-' and '_' kept (at most 32
// characters). Empty sets none.
void SetConflictDeviceName(const std::string& hostName);

// Moves the file at `path` to a free conflict name beside it (the time is
// now), never replacing another file. Returns that name; empty on failure.
std::string MoveToConflictName(const std::string& path);

struct ReplaceOutcome {
    bool replaced = false;  // the new file stands at the target
    std::string keptAs;     // where the user's changed file was kept, or ""
};

// The one step by which a finished download replaces the local file:
//  1. the complete `partial` file is flushed to disk (fsync);
//  2. whatever stands at `target` is compared with `expected`, the stamp
//     noted when the download was decided; a file that changed meanwhile
//     (or appeared where there was none) is the user's and is kept under
//     its conflict name beside the target;
//  3. the partial file is renamed over the target;
//  4. the folder is flushed to disk (fsync), so the rename survives a crash.
// The target and its replacement trade places in one atomic exchange where
// the file system allows it, so a save that lands between the comparison
// and the rename is never lost. On failure the target stays as it was, the
// partial file stays for a later attempt, and `replaced` is false.
ReplaceOutcome ReplaceLocalFile(const std::string& partial, const std::string& target, const FileStamp& expected);

}  // namespace platform
