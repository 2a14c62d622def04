/*
 * Exercises MountTable, which parses text in the Linux mountinfo line format together with a
 * sysfs-style folder and decides whether a path lies on a fixed local file system. Find picks the
 * mount entry that holds a path. IsLocalFixed refuses network file system types, sources of the
 * form //host/share, and partitions of removable or USB-attached disks. It reaches a device
 * through dev/block/<major>:<minor> links into the sysfs folder. platform::IsLocalFixedFolder
 * applies the same check on this machine.
 */
#include "platform/MountTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using platform::MountTable;
using tavlo::test::TempDir;
using tavlo::test::WriteFile;

// A small sysfs: sda (fixed) with partition sda2, sdb (removable) with
// partition sdb1, and sdc1 on a USB bus whose disk says it is fixed.
void MakeSysfs(const TempDir& sys) {
    // Each partition folder sits inside its disk's folder, which holds the removable flag. sdc
    // lies below a usb1 path, and that alone marks it, since its flag says 0.
    WriteFile(sys.file("devices/pci0/block/sda/removable"), "0\n");
    WriteFile(sys.file("devices/pci0/block/sda/sda2/partition"), "2\n");
    WriteFile(sys.file("devices/pci0/block/sdb/removable"), "1\n");
    WriteFile(sys.file("devices/pci0/block/sdb/sdb1/partition"), "1\n");
    WriteFile(sys.file("devices/pci0/usb1/1-1/block/sdc/removable"), "0\n");
    WriteFile(sys.file("devices/pci0/usb1/1-1/block/sdc/sdc1/partition"), "1\n");
    fs::create_directories(sys.path() / "dev/block");
    // The names are the major:minor device numbers from the third mountinfo field, such as 8:17
    // for /tavlo-nx/stick, and each link leads to its partition folder.
    fs::create_symlink(sys.path() / "devices/pci0/block/sda/sda2", sys.path() / "dev/block/8:2");
    fs::create_symlink(sys.path() / "devices/pci0/block/sdb/sdb1", sys.path() / "dev/block/8:17");
    fs::create_symlink(sys.path() / "devices/pci0/usb1/1-1/block/sdc/sdc1", sys.path() / "dev/block/8:33");
}

// The mount point is the fifth field, and type and source follow the " - " separator; the last
// line has none and is dropped, which leaves the 12 entries checked below. \040 is the escaped
// space in a mount point.
const char* kMountinfo =
    "1 0 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "2 1 0:22 / /tavlo-nx/sys rw - sysfs sysfs rw\n"
    "3 1 0:40 / /tavlo-nx/net rw,relatime shared:5 - nfs4 server:/export rw,vers=4.2\n"
    "4 1 0:41 / /tavlo-nx/smb rw - cifs //server/share rw\n"
    "5 1 0:42 / /tavlo-nx/ssh rw - fuse.sshfs u@host:/ rw\n"
    "6 1 8:17 / /tavlo-nx/stick rw - vfat /dev/sdb1 rw\n"
    "7 1 8:33 / /tavlo-nx/usbdisk rw - ext4 /dev/sdc1 rw\n"
    "8 1 0:43 / /tavlo-nx/with\\040space rw - smb3 //s/x rw\n"
    "9 1 0:44 / /tavlo-nx/shm rw - tmpfs tmpfs rw\n"
    "10 1 0:45 / /tavlo-nx/stack rw - nfs s:/a rw\n"
    "11 10 0:46 / /tavlo-nx/stack rw - tmpfs tmpfs rw\n"
    "12 1 0:47 / /tavlo-nx/odd rw - fuse.mergerfs //nas/x rw\n"
    "garbage line without separator\n";

TEST(MountTable, FixedLocalFoldersAreTakenNetworkAndRemovableOnesRefused) {
    TempDir sys;
    MakeSysfs(sys);
    MountTable table = MountTable::Parse(kMountinfo, sys.str());
    EXPECT_EQ(table.Entries().size(), 12u);
    struct Case {
        const char* path;
        bool local;
    } cases[] = {
        {"/tavlo-nx/home/u/Tavlo", true},   // the root file system, a fixed disk
        {"/tavlo-nx/shm/x", true},          // tmpfs: local, no device
        {"/tavlo-nx/net/docs", false},      // nfs4
        {"/tavlo-nx/netting/docs", true},   // not below /tavlo-nx/net
        {"/tavlo-nx/smb", false},           // cifs, the mount point itself
        {"/tavlo-nx/ssh/a/b", false},       // fuse.sshfs
        {"/tavlo-nx/stick/photos", false},  // partition of a removable disk
        {"/tavlo-nx/usbdisk/x", false},     // disk on a USB bus
        {"/tavlo-nx/with space/y", false},  // escaped mount point, smb3
        {"/tavlo-nx/stack/z", true},        // the last of two stacked mounts wins
        {"/tavlo-nx/odd/z", false},         // a remote "//host/share" source
        {"relative/folder", false},        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(table.IsLocalFixed(c.path), c.local) << c.path;
    // Find matches the unescaped path with its real space, and the returned entry carries the
    // source field.
    ASSERT_NE(table.Find("/tavlo-nx/with space/y"), nullptr);
    EXPECT_EQ(table.Find("/tavlo-nx/with space/y")->source, "//s/x");
}

// Paths are resolved through links before lookup: other/link leads into the nfs4 mount, so both
// the link and a path not yet made below it are refused. "/nonexistent-sys" gives no device data,
// and a plain path under the ext4 root is still local.
TEST(MountTable, LinksAreResolvedBeforeTheMountIsLookedUp) {
    TempDir share, other;
    std::string shareReal = fs::canonical(share.path()).string();
    fs::create_directories(share.path() / "docs");
    fs::create_symlink(share.path() / "docs", other.path() / "link");
    // The canonical path makes the mount point match resolved paths even when the temporary folder
    // is reached through a link.
    std::string info = "1 0 0:1 / / rw - ext4 /dev/x rw\n2 1 0:40 / " + shareReal + " rw - nfs4 s:/e rw\n";
    MountTable table = MountTable::Parse(info, "/nonexistent-sys");
    EXPECT_FALSE(table.IsLocalFixed(other.file("link")));
    EXPECT_FALSE(table.IsLocalFixed(other.file("link/not/yet/made")));
    EXPECT_TRUE(table.IsLocalFixed(other.file("plain")));
}

// The temporary folder of this machine counts as local and fixed, even for a path not yet created
// below it, while a relative path is refused.
TEST(MountTable, TheTestFoldersOfThisMachineAreLocal) {
    TempDir dir;
    EXPECT_TRUE(platform::IsLocalFixedFolder(dir.str()));
    EXPECT_TRUE(platform::IsLocalFixedFolder(dir.file("missing/below")));
    EXPECT_FALSE(platform::IsLocalFixedFolder("tmp"));
}

}  // namespace
