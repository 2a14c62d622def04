/*
 * Parses /proc/self/mountinfo into MountEntry records and decides whether a path is on a local,
 * fixed file system. IsLocalFixed first resolves links with ResolveExistingPrefix and picks the
 * mount with the longest matching mount point. It then rejects network types, sources starting
 * with "//", and block devices that sysfs marks removable or places under a USB bus. The sysfs
 * root kept with the table decides where those device lookups go.
 */
#include "MountTable.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "AtomicFile.h"
#include "PathWithin.h"

namespace platform {

namespace {

// Mountinfo escapes space, tab, newline and backslash as three octal digits.
std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs three characters after the backslash. A first digit of 0-3 keeps the
        // value within a byte; for example, "\040" gives 0*64 + 4*8 + 0 = 32, a space. Any other
        // backslash is copied unchanged.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

bool ReadFlag(const std::filesystem::path& file) {
    std::string text;
    // Only a first character of '1' counts as set; an unreadable or empty file counts as not set.
    return ReadWholeFile(file.string(), text) && !text.empty() && text[0] == '1';
}

}  // namespace

MountTable MountTable::FromSystem() {
    std::string text;
    ReadWholeFile("/proc/self/mountinfo", text);
    return Parse(text, "/sys");
}

MountTable MountTable::Parse(const std::string& mountinfo, const std::string& sysRoot) {
    MountTable table;
    table.m_sysRoot = sysRoot;
    std::istringstream lines(mountinfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string id, parent, devices, root, mountPoint, options, field;
        if (!(f >> id >> parent >> devices >> root >> mountPoint >> options)) continue;
        // Optional fields up to the separator "-".
        bool separator = false;
        while (f >> field) {
            if (field == "-") {
                separator = true;
                break;
            }
        }
        MountEntry e;
        // A line without the "-" separator, or without a type after it, is skipped; a missing
        // source leaves the source empty.
        if (!separator || !(f >> e.fsType)) continue;
        f >> e.source;
        e.mountPoint = Unescape(mountPoint);
        e.source = Unescape(e.source);
        // "8:1" gives major 8 and minor 1. A field without a colon leaves both at 0, which
        // IsRemovableDevice treats as no block device.
        std::size_t colon = devices.find(':');
        if (colon != std::string::npos) {
            e.major = static_cast<unsigned>(std::strtoul(devices.c_str(), nullptr, 10));
            e.minor = static_cast<unsigned>(std::strtoul(devices.c_str() + colon + 1, nullptr, 10));
        }
        table.m_entries.push_back(std::move(e));
    }
    return table;
}

const MountEntry* MountTable::Find(const std::string& absolutePath) const {
    const MountEntry* best = nullptr;
    for (const MountEntry& e : m_entries) {
        if (!IsSameOrBelow(absolutePath, e.mountPoint)) continue;
        // Using ">=" lets a later entry with an equally long mount point replace an earlier one.
        if (!best || e.mountPoint.size() >= best->mountPoint.size()) best = &e;
    }
    return best;
}

bool MountTable::IsNetworkType(const std::string& fsType) {
    static const char* const kRemote[] = {
        "nfs",         "nfs4",      "cifs",          "smb3",       "smbfs",      "ncpfs",       "9p",
        "afs",         "ceph",      "davfs",         "fuse.sshfs", "fuse.davfs", "fuse.davfs2", "fuse.glusterfs",
        "fuse.rclone", "fuse.s3fs", "fuse.curlftpfs"};
    for (const char* t : kRemote) {
        if (fsType == t) return true;
    }
    return false;
}

bool MountTable::IsRemovableDevice(unsigned major, unsigned minor) const {
    if (major == 0) return false;  // no block device (tmpfs, overlay, ...)
    std::error_code ec;
    std::filesystem::path link =
        std::filesystem::path(m_sysRoot) / "dev/block" / (std::to_string(major) + ":" + std::to_string(minor));
    // canonical follows the sysfs link to the device's own folder, whose path shows the bus the
    // "/usb" test checks. Any error counts as not removable.
    std::filesystem::path dev = std::filesystem::canonical(link, ec);
    if (ec) return false;
    // Devices on a USB bus count as removable even when they do not say so
    // (many USB disks report a fixed medium).
    if (dev.string().find("/usb") != std::string::npos) return true;
    if (ReadFlag(dev / "removable")) return true;
    // A partition: the whole disk, one folder up, says whether it is removable.
    if (std::filesystem::exists(dev / "partition", ec)) return ReadFlag(dev.parent_path() / "removable");
    return false;
}

bool MountTable::IsLocalFixed(const std::string& path) const {
    // The path is judged after its links are resolved, so a link into another file system is
    // judged by where it leads.
    std::string real = ResolveExistingPrefix(path);
    if (real.empty()) return false;
    const MountEntry* e = Find(real);
    if (!e) return false;
    if (IsNetworkType(e->fsType)) return false;
    // Network file systems mounted through another type still name a remote
    // source ("//server/share", "host:/export").
    if (e->source.rfind("//", 0) == 0) return false;
    return !IsRemovableDevice(e->major, e->minor);
}

bool IsLocalFixedFolder(const std::string& path) { return MountTable::FromSystem().IsLocalFixed(path); }

std::string ResolveExistingPrefix(const std::string& path) {
    if (path.empty() || path[0] != '/') return std::string();
    std::filesystem::path p = std::filesystem::path(path).lexically_normal();
    std::filesystem::path tail;
    std::error_code ec;
    while (true) {
        // Climbs one component for each failed canonical. For example, with "/home/u/new/f" where
        // "new" is missing, the tail becomes "f", then "new/f", and the result is the real path of
        // "/home/u" plus "new/f".
        std::filesystem::path real = std::filesystem::canonical(p, ec);
        if (!ec) {
            std::string out = (tail.empty() ? real : real / tail).lexically_normal().string();
            while (out.size() > 1 && out.back() == '/') out.pop_back();
            return out;
        }
        // Reaching the root without a resolvable prefix gives an empty result.
        if (!p.has_parent_path() || p.parent_path() == p) return std::string();
        tail = tail.empty() ? p.filename() : p.filename() / tail;
        p = p.parent_path();
    }
}

}  // namespace platform
