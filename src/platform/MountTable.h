#pragma once

#include <string>
#include <vector>

namespace platform {

// One mounted file system, as /proc/self/mountinfo gives it.
struct MountEntry {
    std::string mountPoint;  // where it is mounted (escapes such as "\040" decoded)
    std::string fsType;      // "ext4", "nfs4", "fuse.sshfs", ...
    std::string source;      // "/dev/sda1", "server:/export", ...
    unsigned major = 0;      // device numbers; major 0 is a file system without a block device
    unsigned minor = 0;
};

// The mounted file systems, and the test "a fixed drive, not a network
// path": a folder qualifies when it is an absolute path on a local file
// system that is neither a network or remote file system nor on a removable
// block device.
class MountTable {
public:
    // The table of this process (/proc/self/mountinfo, devices under /sys).
    static MountTable FromSystem();
    // A table from mountinfo text; `sysRoot` is where the block devices are
    // looked up ("<sysRoot>/dev/block/MAJ:MIN").
    static MountTable Parse(const std::string& mountinfo, const std::string& sysRoot = "/sys");

    const std::vector<MountEntry>& Entries() const { return m_entries; }

    // The file system that holds the absolute path as written (no links
    // followed): the longest mount point above it, the last mounted of equal
    // ones. Null when none does.
    const MountEntry* Find(const std::string& absolutePath) const;

    // Whether the folder is on a local, fixed file system. A relative or
    // empty path is refused. Links in the path are resolved first (a path
    // that does not exist yet is judged by its nearest existing folder).
    bool IsLocalFixed(const std::string& path) const;

    static bool IsNetworkType(const std::string& fsType);
    bool IsRemovableDevice(unsigned major, unsigned minor) const;

private:
    std::vector<MountEntry> m_entries;
    std::string m_sysRoot = "/sys";
};

// MountTable::FromSystem().IsLocalFixed(path).
bool IsLocalFixedFolder(const std::string& path);

// The path with links resolved; a missing tail is appended to its nearest
// existing folder's real path. Empty for a relative path.
std::string ResolveExistingPrefix(const std::string& path);

}  // namespace platform
