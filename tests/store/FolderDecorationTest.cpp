// "Desktop.ini" decorations written and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/FolderDecoration.h"
#include "support/TempDir.h"

using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::WriteFile;

namespace {

// Resolves the running test binary's path through the /proc/self/exe link, so this runs only on
// Linux; the expected IconFile line is built from it, so WriteDesktopIni is expected to name the
// running executable.
std::string ExecutablePath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(FolderDecoration, FourCrLfLinesReplacingAnOldFile) {
    TempDir dir;
    const std::string file = dir.file("Desktop.ini");
    // The old 4096-byte content is longer than the new text, so the exact match below also shows
    // the file was truncated, with no old bytes left after the new lines.
    WriteFile(file, std::string(4096, 'x'));
    // The tip carries CJK characters, a space and double quotes, and the expected text shows them
    // written as they are, with no escaping or quoting.
    ASSERT_TRUE(WriteDesktopIni(file, kLinkIconIndex, "/home/u/项目 \"a\""));
    EXPECT_EQ(ReadFile(file), "[.ShellClassInfo]\r\nIconFile=" + ExecutablePath() +
                                  "\r\nIconIndex=-207\r\nInfoTip=/home/u/项目 \"a\"\r\n");
}

// Files earlier versions wrote are told from a user's own file of that name.
TEST(FolderDecoration, OnlyTheProgramsOwnFormIsRecognised) {
    TempDir dir;
    ASSERT_TRUE(WriteDesktopIni(dir.file("root.ini"), kRootIconIndex, "/home/u/Tavlo"));
    ASSERT_TRUE(WriteDesktopIni(dir.file("link.ini"), kLinkIconIndex, "/home/u/Docs"));
    WriteFile(dir.file("user.ini"), "[.ShellClassInfo]\r\nLocalizedResourceName=Mine\r\n");
    WriteFile(dir.file("unix.ini"), "[.ShellClassInfo]\nIconFile=x\nIconIndex=0\n");
    struct Case {
        const char* file;
        const char* index;
        bool own;
    } cases[] = {
        {"root.ini", nullptr, true},  {"root.ini", kRootIconIndex, true}, {"root.ini", kLinkIconIndex, false},
        {"link.ini", nullptr, true},  {"link.ini", kLinkIconIndex, true}, {"user.ini", nullptr, false},
        {"unix.ini", nullptr, false}, {"missing.ini", nullptr, false},
    };
    // A null index accepts a decoration of either icon index, while a given index must match, so
    // root.ini passes with kRootIconIndex and fails with kLinkIconIndex. user.ini has no IconFile
    // line and unix.ini has LF line ends and another icon file, so both count as the user's own; a
    // missing file is never ours.
    for (const Case& c : cases)
        EXPECT_EQ(IsOwnDecoration(dir.file(c.file), c.index), c.own) << c.file << " " << (c.index ? c.index : "any");
}

TEST(FolderDecoration, UnwritableFolderIsNoCrash) {
    // A folder that does not exist makes the write return false rather than throw or crash.
    EXPECT_FALSE(WriteDesktopIni("/nonexistent-folder/Desktop.ini", kRootIconIndex, "t"));
}

}  // namespace
