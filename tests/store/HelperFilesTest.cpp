// File and folder helpers on real folders: copies, moves and deletions of
// trees with links inside, folder creation, status and open tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/HelperFiles.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::WriteFile;

namespace {

bool IsLink(const std::string& path) { return tavlo::test::IsSymlink(path); }
// Neither wrapper follows a link, so a dangling link still counts as existing.
bool Exists(const std::string& path) { return tavlo::test::ExistsNoFollow(path); }

// tree/          a real folder with files, a link to an outside folder, a
//   a/b/c.txt    link to an outside file and a dangling link
//   a/x.txt
//   a/linked  -> outside/
//   filelink  -> outside/keep.txt
//   dangling  -> missing
// outside/keep.txt, outside/sub/deep.txt
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(tree("a/b/c.txt"), "c");
        WriteFile(tree("a/x.txt"), "x");
        WriteFile(outside("keep.txt"), "keep");
        WriteFile(outside("sub/deep.txt"), "deep");
        // A folder link inside the tree that leads to outside/, so any step that follows links
        // would reach outside files.
        fs::create_directory_symlink(dir_.file("outside"), tree("a/linked"));
        fs::create_symlink(outside("keep.txt"), tree("filelink"));
        // The link's target is never created, so this link dangles for the whole test.
        fs::create_symlink(dir_.file("missing"), tree("dangling"));
    }
    std::string tree(const std::string& rel = "") const { return dir_.file("tree/" + rel); }
    std::string outside(const std::string& rel) const { return dir_.file("outside/" + rel); }
    // Checks a file at the top of outside/ and one in a subfolder, either of which a
    // link-following deletion would remove.
    void ExpectOutsideIntact() const {
        EXPECT_EQ(ReadFile(outside("keep.txt")), "keep");
        EXPECT_EQ(ReadFile(outside("sub/deep.txt")), "deep");
    }
    TempDir dir_;
};

TEST_F(TreeTest, DeletePathTreeRemovesLinksButNeverWhatTheyPointTo) {
    // Deletion descends into real folders only; a/linked, filelink and dangling are removed as
    // links.
    EXPECT_TRUE(DeletePathTree(tree()));
    EXPECT_FALSE(Exists(tree()));
    ExpectOutsideIntact();
}

TEST_F(TreeTest, DeletePathTreeOfALinkRemovesOnlyTheLink) {
    // With or without a trailing separator: "link/" must not mean the
    // folder the link points to.
    for (const std::string& path : {tree("a/linked/"), tree("filelink")}) {
        EXPECT_TRUE(DeletePathTree(path)) << path;
        EXPECT_FALSE(Exists(path)) << path;
    }
    // Only the link is removed; its parent folder a stays.
    EXPECT_TRUE(fs::is_directory(tree("a")));
    ExpectOutsideIntact();
}

TEST_F(TreeTest, DeletePathTreeGetsThroughReadOnlyFolders) {
    ::chmod(tree("a/b").c_str(), 0555);
    ::chmod(tree("a").c_str(), 0500);
    // Removing entries needs write permission on their folder, which a (0500) and a/b (0555) lack;
    // the test expects DeletePathTree to get through anyway.
    EXPECT_TRUE(DeletePathTree(tree()));
    EXPECT_FALSE(Exists(tree()));
}

TEST_F(TreeTest, DeletePathTreeOfMissingPathSucceeds) {
    // A missing path counts as done, even when a file stands where a folder of the path should be.
    EXPECT_TRUE(DeletePathTree(tree("no/such/thing")));
    EXPECT_TRUE(DeletePathTree(tree("a/x.txt/below-a-file")));
}

TEST_F(TreeTest, DeleteFileForce) {
    EXPECT_TRUE(DeleteFileForce(tree("a/x.txt")));
    EXPECT_FALSE(Exists(tree("a/x.txt")));
    // Deleting a file that is already gone counts as success.
    EXPECT_TRUE(DeleteFileForce(tree("a/x.txt"))) << "already gone";
    EXPECT_TRUE(DeleteFileForce(tree("filelink")));
    // A dangling link is removed as the link itself.
    EXPECT_TRUE(DeleteFileForce(tree("dangling")));
    EXPECT_FALSE(Exists(tree("dangling")));
    // A folder is refused with false and its contents are kept.
    EXPECT_FALSE(DeleteFileForce(tree("a/b"))) << "a folder is not a file";
    EXPECT_TRUE(fs::exists(tree("a/b/c.txt")));
    ExpectOutsideIntact();
}

TEST_F(TreeTest, CopyTreeToNewTargetCopiesLinksAsLinks) {
    // The target's missing parents are made; the copy becomes copy/of/tree itself, and links,
    // dangling ones too, are copied as links.
    ASSERT_TRUE(CopyTree(tree(), dir_.file("copy/of/tree")));
    EXPECT_EQ(ReadFile(dir_.file("copy/of/tree/a/b/c.txt")), "c");
    EXPECT_TRUE(IsLink(dir_.file("copy/of/tree/a/linked")));
    EXPECT_TRUE(IsLink(dir_.file("copy/of/tree/dangling")));
    // Deleting the copy leaves the outside folder alone.
    EXPECT_TRUE(DeletePathTree(dir_.file("copy")));
    ExpectOutsideIntact();
}

TEST_F(TreeTest, CopyTreeIntoExistingFolderAndReplacesFiles) {
    WriteFile(dir_.file("dest/tree/a/x.txt"), "old and longer");
    // When the target already exists, the source is copied inside it under its own name,
    // dest/tree, despite the source's trailing separator; the older and longer x.txt is fully
    // replaced.
    ASSERT_TRUE(CopyTree(tree("/"), dir_.file("dest")));
    EXPECT_EQ(ReadFile(dir_.file("dest/tree/a/x.txt")), "x");
    EXPECT_EQ(ReadFile(dir_.file("dest/tree/a/b/c.txt")), "c");
}

TEST_F(TreeTest, CopyTreeRefusesATargetInsideTheSource) {
    // A target inside the source is refused before anything is created; a missing source fails
    // too.
    EXPECT_FALSE(CopyTree(tree(), tree("a/inner")));
    EXPECT_FALSE(Exists(tree("a/inner")));
    EXPECT_FALSE(CopyTree(dir_.file("nothing"), dir_.file("t")));
}

TEST_F(TreeTest, CopyOneFileReplacesTarget) {
    WriteFile(dir_.file("t.txt"), "a longer old text");
    // The old text is longer than the new one, so the exact match shows the target was truncated.
    EXPECT_TRUE(CopyOneFile(tree("a/x.txt"), dir_.file("t.txt")));
    EXPECT_EQ(ReadFile(dir_.file("t.txt")), "x");
    EXPECT_FALSE(CopyOneFile(tree("a/missing"), dir_.file("t.txt")));
    // A folder as the source is refused.
    EXPECT_FALSE(CopyOneFile(tree("a/b"), dir_.file("t2"))) << "a folder is not a file";
}

TEST_F(TreeTest, MovePath) {
    // A missing source counts as success, since there is nothing to move.
    EXPECT_TRUE(MovePath(tree("no-such"), dir_.file("anywhere"))) << "nothing to move";
    EXPECT_TRUE(MovePath(tree("a"), dir_.file("moved")));
    EXPECT_EQ(ReadFile(dir_.file("moved/b/c.txt")), "c");
    EXPECT_TRUE(IsLink(dir_.file("moved/linked")));
    // An existing target is never replaced.
    WriteFile(dir_.file("other.txt"), "other");
    // Moving onto an existing file fails, and both files keep their content.
    EXPECT_FALSE(MovePath(dir_.file("moved/x.txt"), dir_.file("other.txt")));
    EXPECT_EQ(ReadFile(dir_.file("other.txt")), "other");
    EXPECT_EQ(ReadFile(dir_.file("moved/x.txt")), "x");
    // A link moves as a link.
    EXPECT_TRUE(MovePath(dir_.file("moved/linked"), dir_.file("linked2")));
    EXPECT_TRUE(IsLink(dir_.file("linked2")));
    ExpectOutsideIntact();
}

TEST(HelperFiles, CreateFolders) {
    TempDir dir;
    // CreateOneDirectory makes one level only: an existing folder is success, while a file in the
    // way or a missing parent is failure.
    EXPECT_TRUE(CreateOneDirectory(dir.file("one")));
    EXPECT_TRUE(CreateOneDirectory(dir.file("one"))) << "an existing folder is fine";
    WriteFile(dir.file("file"), "f");
    EXPECT_FALSE(CreateOneDirectory(dir.file("file"))) << "a file stands there";
    EXPECT_FALSE(CreateOneDirectory(dir.file("no/parent")));

    // CreateDirectoryTree makes every missing level, including names with CJK characters and
    // emoji.
    EXPECT_TRUE(CreateDirectoryTree(dir.file("t/文件夹/😀")));
    EXPECT_TRUE(fs::is_directory(dir.file("t/文件夹/😀")));
    // A trailing separator still creates the last folder.
    EXPECT_TRUE(CreateDirectoryTree(dir.file("t/x/")));
    EXPECT_TRUE(fs::is_directory(dir.file("t/x")));
    EXPECT_FALSE(CreateDirectoryTree(dir.file("file/below")));
    // Both "/" and empty text leave nothing to make and return false.
    EXPECT_FALSE(CreateDirectoryTree("/")) << "nothing to make";
    EXPECT_FALSE(CreateDirectoryTree(""));

    // CreateNestedFolders makes every missing level and reports failure when a file blocks the
    // way.
    EXPECT_TRUE(CreateNestedFolders(dir.file("n/a/b")));
    EXPECT_TRUE(fs::is_directory(dir.file("n/a/b")));
    EXPECT_FALSE(CreateNestedFolders(dir.file("file/below"))) << "failure is reported";
    EXPECT_FALSE(CreateNestedFolders(""));
}

TEST(HelperFiles, StatusOfFilesFoldersAndLinks) {
    TempDir dir;
    WriteFile(dir.file("f.bin"), std::string(5000, 'z'));
    // A fixed modification time with zero nanoseconds is set so the read-back can be compared
    // exactly.
    const timespec times[2] = {{1367650987, 0}, {1367650987, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("f.bin").c_str(), times, 0), 0);
    fs::create_directory(dir.file("d"));
    fs::create_directory_symlink(dir.file("d"), dir.file("dlink"));
    fs::create_symlink(dir.file("gone"), dir.file("dangling"));

    std::int64_t mtime = 0, size = 0;
    EXPECT_TRUE(GetFileSizeAndMTime(dir.file("f.bin"), mtime, size));
    EXPECT_EQ(size, 5000);
    EXPECT_EQ(mtime, 1367650987);
    EXPECT_EQ(GetFileSize64(dir.file("f.bin")), 5000);
    EXPECT_EQ(GetFileMTime(dir.file("f.bin")), 1367650987);

    // On a missing file both outputs are set to -1, overwriting the 5000 and the time read above.
    EXPECT_FALSE(GetFileSizeAndMTime(dir.file("missing"), mtime, size));
    EXPECT_EQ(mtime, -1);
    EXPECT_EQ(size, -1);
    // The single-value helpers differ for a missing file: size 0, time -1.
    EXPECT_EQ(GetFileSize64(dir.file("missing")), 0);
    EXPECT_EQ(GetFileMTime(dir.file("missing")), -1);

    EXPECT_TRUE(FileExists(dir.file("f.bin")));
    EXPECT_TRUE(FileExists(dir.file("d")));
    // FileExists follows links, so a dangling link counts as missing; empty text is missing too.
    EXPECT_FALSE(FileExists(dir.file("dangling")));
    EXPECT_FALSE(FileExists(""));
    EXPECT_TRUE(IsDirectory(dir.file("d")));
    // IsDirectory follows a link to a folder.
    EXPECT_TRUE(IsDirectory(dir.file("dlink")));
    EXPECT_FALSE(IsDirectory(dir.file("f.bin")));
}

TEST(HelperFiles, CanOpenFileOnlyForReadableRegularFiles) {
    TempDir dir;
    WriteFile(dir.file("f.txt"), "f");
    fs::create_directory(dir.file("d"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_TRUE(CanOpenFile(dir.file("f.txt")));
    EXPECT_FALSE(CanOpenFile(dir.file("d")));
    // Opening a FIFO for reading blocks until a writer appears, so CanOpenFile must reject it
    // without a plain blocking open.
    EXPECT_FALSE(CanOpenFile(dir.file("fifo"))) << "must neither block nor pass";
    EXPECT_FALSE(CanOpenFile(dir.file("missing")));
    EXPECT_FALSE(CanOpenFile("ab"));
}

TEST(HelperFiles, ShellUpdatesGoToThePathAndItsExistingAncestors) {
    TempDir dir;
    fs::create_directories(dir.file("root/a/b"));
    std::vector<std::string> seen;
    // The sink captures seen by reference, so it is cleared at the end before seen goes out of
    // scope.
    SetShellUpdateSink([&seen](const std::string& p) { seen.push_back(p); });

    // Notifications go to the path itself, then to each existing ancestor in turn upward.
    NotifyShellUpdateDir(dir.file("root/a/b/gone.txt"));
    // Ancestors above root also exist, so at least four calls are expected, not exactly four.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], dir.file("root/a/b/gone.txt")) << "the path itself, existing or not";
    EXPECT_EQ(seen[1], dir.file("root/a/b"));
    EXPECT_EQ(seen[2], dir.file("root/a"));
    EXPECT_EQ(seen[3], dir.file("root"));

    seen.clear();
    // The relative part is joined below the root and that joined path is notified first.
    RefreshShellPath(dir.file("root"), "/a/b");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], dir.file("root/a/b"));

    seen.clear();
    RefreshShellPath(dir.file("root"), "");
    RefreshShellPath(dir.file("root"), "/missing");
    // Empty text, a missing path and a path that climbs out with ".." produce no notification at
    // all.
    RefreshShellPath(dir.file("root/a"), "/../a");
    EXPECT_TRUE(seen.empty());

    SetShellUpdateSink(nullptr);
    // With no sink set, a notification goes nowhere and the old lambda is not called.
    NotifyShellUpdateDir(dir.file("root"));
    EXPECT_TRUE(seen.empty());
}

}  // namespace
