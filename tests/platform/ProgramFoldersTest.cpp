/*
 * Checks the platform helpers that find and create the program's folders, replace files whole, and
 * report the system version. Each test sets up its own environment variables or temporary folder,
 * so no test depends on another.
 */
#include "platform/ProgramFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/OsVersion.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

// The rows give the order of precedence. A non-empty TAVLO_HOME wins, with its trailing slash
// dropped. An empty one falls through to XDG_DATA_HOME plus a subfolder. A relative XDG_DATA_HOME
// is passed over for HOME/.local/share, just as an unset one is.
TEST(ProgramFolders, DataFolderFollowsTavloHomeThenXdg) {
    struct Case {
        const char* tavloHome;
        const char* xdg;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/t/home/", "/x", "/h", "/t/home"},
        {"", "/x/data", "/h", "/x/data/tavlo"},
        {nullptr, "relative/ignored", "/h", "/h/.local/share/tavlo"},
        {nullptr, nullptr, "/h", "/h/.local/share/tavlo"},
    };
    for (const Case& c : cases) {
        // Each row gets its own ScopedEnv, so its settings are gone before the next row. Rows with
        // nullptr expect the variable to count as unset.
        tavlo::test::ScopedEnv env;
        env.Set("TAVLO_HOME", c.tavloHome);
        env.Set("XDG_DATA_HOME", c.xdg);
        env.Set("HOME", c.home);
        EXPECT_EQ(platform::DataFolder(), c.expected);
    }
}

TEST(ProgramFolders, EnsureFolderMakesParents) {
    tavlo::test::TempDir dir;
    std::string deep = dir.file("a/b/c");
    EXPECT_TRUE(platform::EnsureFolder(deep));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    // A second call on a folder that already exists must still succeed, while an empty path must
    // fail.
    EXPECT_TRUE(platform::EnsureFolder(deep));
    EXPECT_FALSE(platform::EnsureFolder(""));
}

TEST(AtomicFile, ReplacesWholeAndKeepsMode) {
    tavlo::test::TempDir dir;
    std::string f = dir.file("x.txt");
    // 0600 gives the owner read and write only. The second write passes no mode, and the check
    // after it expects the existing mode to stay.
    ASSERT_TRUE(platform::WriteFileAtomically(f, "first", 0600));
    EXPECT_EQ(std::filesystem::status(f).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(platform::WriteFileAtomically(f, "second"));
    std::string bytes;
    ASSERT_TRUE(platform::ReadWholeFile(f, bytes));
    EXPECT_EQ(bytes, "second");
    EXPECT_EQ(std::filesystem::status(f).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, FailureNamesTheCauseAndLeavesNothing) {
    tavlo::test::TempDir dir;
    std::string error;
    // The parent folder does not exist, so the write fails, and the error text must carry the path
    // it was given.
    EXPECT_FALSE(platform::WriteFileAtomically(dir.file("missing/x.txt"), "x", 0644, &error));
    EXPECT_NE(error.find("missing/x.txt"), std::string::npos);
    std::string bytes;
    EXPECT_FALSE(platform::ReadWholeFile(dir.file("missing/x.txt"), bytes));
}

TEST(OsVersion, TextHasNameAndTwoNumbers) {
    platform::OsVersion v = platform::GetOsVersion();
    ASSERT_TRUE(v.known);
    // The text is the name, a blank, then major and minor joined by a dot.
    EXPECT_EQ(platform::OsVersionText(), v.name + " " + std::to_string(v.major) + "." + std::to_string(v.minor));
    EXPECT_GT(v.major, 0);
}

}  // namespace
