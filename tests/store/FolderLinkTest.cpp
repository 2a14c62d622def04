// Linked folders as directory links in the sync root: made, decorated,
// replaced and removed, with real folders and the linked folder's own files
// never harmed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/FolderDecoration.h"
#include "store/FolderLink.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::WriteFile;

namespace {

bool IsLink(const std::string& path) { return tavlo::test::IsSymlink(path); }
// Neither wrapper follows a link, so a dangling link still counts as existing and as a link.
bool Exists(const std::string& path) { return tavlo::test::ExistsNoFollow(path); }

class FolderLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root());
        WriteFile(target("notes.txt"), "notes");
        WriteFile(target("sub/deep.txt"), "deep");
    }
    // Paths below "sync/" in the temporary folder; with the default empty rel the result ends in a
    // separator.
    std::string root(const std::string& rel = "") const { return dir_.file("sync/" + rel); }
    // The linked folder's name holds CJK characters and a space, so every helper is exercised with
    // such a name.
    std::string target(const std::string& rel = "") const { return dir_.file("Documents/项目 a/" + rel); }
    std::string targetFolder() const { return dir_.file("Documents/项目 a"); }
    // The fallback shortcut is a hidden ".<name>.lnk" entry named after the linked folder's last
    // component, not after the link name "proj".
    std::string shortcut() const { return root(".项目 a.lnk"); }
    // Checks a file at the top and one in a subfolder, either of which would be lost if a removal
    // followed the link into the folder.
    void ExpectTargetIntact() const {
        EXPECT_EQ(ReadFile(target("notes.txt")), "notes");
        EXPECT_EQ(ReadFile(target("sub/deep.txt")), "deep");
    }
    TempDir dir_;
};

TEST_F(FolderLinkTest, MakeAndRemoveWithoutAWindowsFileInTheUsersFolder) {
    // Arguments are the sync root, the folder to link, the link's name and the subfolder below the
    // root, empty here for the root itself.
    ASSERT_TRUE(CreateFolderJunction(root(), targetFolder(), "proj", ""));
    EXPECT_TRUE(IsLink(root("proj")));
    EXPECT_EQ(ReadFile(root("proj/notes.txt")), "notes") << "the link shows the folder";
    EXPECT_FALSE(Exists(target("Desktop.ini"))) << "nothing a Linux desktop does not read";
    EXPECT_FALSE(Exists(shortcut())) << "no shortcut when the link works";

    // The decoration an earlier version left goes with the link.
    ASSERT_TRUE(WriteDesktopIni(target("Desktop.ini"), kLinkIconIndex, targetFolder()));
    // The same link made again, with a trailing separator on the target, still succeeds.
    EXPECT_TRUE(CreateFolderJunction(root(), targetFolder() + "/", "proj", "")) << "made again: still fine";

    // Removal takes away the link and also the Desktop.ini written above, because it is in the
    // program's own form.
    RemoveFolderLink(root("proj"));
    EXPECT_FALSE(Exists(root("proj")));
    EXPECT_FALSE(Exists(target("Desktop.ini"))) << "our decoration goes with the link";
    ExpectTargetIntact();
}

TEST_F(FolderLinkTest, LinkInSubfolderMakesMissingParents) {
    // The subfolder is given with a leading separator, and its missing levels are created before
    // the link.
    ASSERT_TRUE(CreateFolderJunction(root(), targetFolder(), "proj", "/团队/2024"));
    EXPECT_TRUE(IsLink(root("团队/2024/proj")));
    EXPECT_TRUE(fs::is_directory(root("团队/2024")));
    RemoveFolderLink(root("团队/2024/proj/"));  // a trailing separator names the link, not its folder
    EXPECT_FALSE(Exists(root("团队/2024/proj")));
    ExpectTargetIntact();
}

TEST_F(FolderLinkTest, LinkPointingElsewhereIsReplaced) {
    fs::create_directories(dir_.file("old"));
    // A link to a different folder already stands where "proj" goes.
    fs::create_directory_symlink(dir_.file("old"), root("proj"));
    ASSERT_TRUE(CreateFolderJunction(root(), targetFolder(), "proj", ""));
    EXPECT_EQ(ReadFile(root("proj/notes.txt")), "notes");
    // Replacing removes only the old link; the folder it pointed to stays.
    EXPECT_TRUE(fs::is_directory(dir_.file("old")));
}

TEST_F(FolderLinkTest, RealFolderAtTheLinksPlaceIsNeverTouched) {
    WriteFile(root("proj/mine.txt"), "mine");
    // Even a Desktop.ini in the program's form is left alone here, because the folder holding it
    // is not a link.
    WriteFile(root("proj/Desktop.ini"), "[.ShellClassInfo]\r\nIconFile=x\r\nIconIndex=-207\r\n");

    // A real folder at the link's place makes creation return false, yet the fallback shortcut is
    // still made.
    EXPECT_FALSE(CreateFolderJunction(root(), targetFolder(), "proj", ""));
    EXPECT_FALSE(IsLink(root("proj")));
    EXPECT_EQ(ReadFile(root("proj/mine.txt")), "mine");
    EXPECT_TRUE(IsLink(shortcut())) << "the fallback shortcut";
    // The shortcut is a symbolic link holding the linked folder's path.
    EXPECT_EQ(fs::read_symlink(shortcut()).string(), targetFolder());

    RemoveFolderLink(root("proj"));
    EXPECT_EQ(ReadFile(root("proj/mine.txt")), "mine");
    EXPECT_TRUE(Exists(root("proj/Desktop.ini")));
    ExpectTargetIntact();
}

TEST_F(FolderLinkTest, UsersOwnDesktopIniIsKept) {
    const std::string own = "[.ShellClassInfo]\r\nLocalizedResourceName=Mine\r\n";
    WriteFile(target("Desktop.ini"), own);
    ASSERT_TRUE(CreateFolderJunction(root(), targetFolder(), "proj", ""));
    // A Desktop.ini not in the program's form survives both creation and removal.
    EXPECT_EQ(ReadFile(target("Desktop.ini")), own);
    RemoveFolderLink(root("proj"));
    EXPECT_EQ(ReadFile(target("Desktop.ini")), own);
}

TEST_F(FolderLinkTest, FailureFallsBackToAShortcut) {
    // No folder to link: no link is left, a shortcut is made all the same.
    EXPECT_FALSE(CreateFolderJunction(root(), dir_.file("Documents/gone"), "gone", ""));
    EXPECT_FALSE(Exists(root("gone")));
    // The shortcut's name comes from the target's last component, "gone", even though the target
    // does not exist.
    EXPECT_TRUE(IsLink(root(".gone.lnk")));

    RemoveFolderLink(root("gone"));  // the link is already gone: the shortcut still goes
    EXPECT_FALSE(Exists(root(".gone.lnk")));
}

TEST_F(FolderLinkTest, NamesFromTheServerCannotLeaveTheRoot) {
    struct Row {
        const char* name;
        const char* subfolder;
    } rows[] = {{"..", ""}, {"a/b", ""}, {"x", "/../.."}, {"x", "/a/../../.."}, {"", ""}, {"x", "/a\\b"}};
    for (const Row& r : rows) {
        // The path builder refuses the same inputs, returning empty text instead of a path.
        EXPECT_FALSE(CreateFolderJunction(root(), targetFolder(), r.name, r.subfolder)) << r.name << r.subfolder;
        EXPECT_EQ(FolderJunctionPath(root(), r.name, r.subfolder), "") << r.name << r.subfolder;
    }
    // Nothing but the sync root, the linked folder and the fallback shortcut.
    int entries = 0;
    // Counts the entries at the top of the temporary folder, where nothing outside the sync root
    // may appear.
    for (const auto& e : fs::directory_iterator(dir_.path())) {
        (void)e;
        ++entries;
    }
    // Only "sync" and "Documents" are expected.
    EXPECT_EQ(entries, 2);
    // The refused rows still fell back to a shortcut, which is named after the target and so lands
    // inside the root.
    EXPECT_TRUE(IsLink(shortcut()));
    ExpectTargetIntact();
}

TEST_F(FolderLinkTest, JunctionPath) {
    // FolderJunctionPath joins root, subfolder and name with single separators, whatever
    // separators the root end or subfolder ends carry.
    EXPECT_EQ(FolderJunctionPath("/s", "proj", ""), "/s/proj");
    EXPECT_EQ(FolderJunctionPath("/s/", "proj", "/a/b"), "/s/a/b/proj");
    EXPECT_EQ(FolderJunctionPath("/s", "proj", "a/b/"), "/s/a/b/proj");
    // An empty root gives empty text, not a path below the working folder.
    EXPECT_EQ(FolderJunctionPath("", "proj", ""), "");
}

TEST_F(FolderLinkTest, Shortcuts) {
    // The target's trailing separator is dropped before naming the shortcut and before storing the
    // link's path.
    EXPECT_TRUE(CreateShortcutInRoot(root(), targetFolder() + "/"));
    EXPECT_EQ(fs::read_symlink(shortcut()).string(), targetFolder());
    EXPECT_TRUE(CreateShortcutInRoot(root(), targetFolder())) << "an earlier shortcut is replaced";
    // A target with no separator, "/" with no last name, and an empty root are refused.
    EXPECT_FALSE(CreateShortcutInRoot(root(), "no-separator"));
    EXPECT_FALSE(CreateShortcutInRoot(root(), "/"));
    EXPECT_FALSE(CreateShortcutInRoot("", targetFolder()));

    // A real file of that name is neither replaced nor removed.
    WriteFile(root(".x.lnk"), "a file of the user's");
    // A regular file already named ".x.lnk" makes creation fail, and RemoveFolderLink leaves that
    // file in place.
    EXPECT_FALSE(CreateShortcutInRoot(root(), dir_.file("x")));
    RemoveFolderLink(root("x"));
    EXPECT_EQ(ReadFile(root(".x.lnk")), "a file of the user's");
}

}  // namespace
