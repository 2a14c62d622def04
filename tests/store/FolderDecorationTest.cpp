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

std::string ExecutablePath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(FolderDecoration, FourCrLfLinesReplacingAnOldFile) {
    TempDir dir;
    const std::string file = dir.file("Desktop.ini");
    WriteFile(file, std::string(4096, 'x'));
    ASSERT_TRUE(WriteDesktopIni(file, kLinkIconIndex, "/home/u/项目 \"a\""));
    EXPECT_EQ(ReadFile(file), "[.ShellClassInfo]\r\nIconFile=" + ExecutablePath() +
                                  "\r\nIconIndex=-207\r\nInfoTip=/home/u/项目 \"a\"\r\n");
}

TEST(FolderDecoration, SetFolderIconNeedsAnExistingTipPath) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("root"));

    SetFolderIcon(dir.file("root"), dir.file("missing"), kRootIconIndex);
    EXPECT_FALSE(std::filesystem::exists(dir.file("root/Desktop.ini")));

    SetFolderIcon(dir.file("root"), dir.file("root"), kRootIconIndex);
    const std::string text = ReadFile(dir.file("root/Desktop.ini"));
    EXPECT_NE(text.find("\r\nIconIndex=0\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nInfoTip=" + dir.file("root") + "\r\n"), std::string::npos) << text;
}

TEST(FolderDecoration, UnwritableFolderIsNoCrash) {
    EXPECT_FALSE(WriteDesktopIni("/nonexistent-folder/Desktop.ini", kRootIconIndex, "t"));
}

}  // namespace
