// Conflict names and the keep/drop steps that protect a local change from a
// download, on real files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "platform/LocalFileReplace.h"
#include "store/FileState.h"
#include "store/Fingerprint.h"
#include "support/TempDir.h"
#include "sync/LocalConflict.h"

namespace {

using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::WriteFile;
namespace fs = std::filesystem;

constexpr std::int64_t kConflictNow = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

class LocalConflictTest : public ::testing::Test {
protected:
    // Each test sets TZ to UTC and calls tzset so the C library rereads it, which keeps the stamp
    // made from kConflictNow equal to the expected names on any machine.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // Each test gets its own folder, so names taken in one test never make another test's names
    // gain a number.
    TempDir dir;
};

TEST_F(LocalConflictTest, ConflictNamesKeepTheExtensionAndNeverTakeAnExistingName) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // The stamp goes before the last extension only: a leading dot (.bashrc) and a dot in a folder
    // name count as no extension, and x.tar.gz splits at its final dot.
    const std::vector<Case> cases = {
        {"a.txt", "a (conflict 2023-11-14 221320).txt"},
        {".bashrc", ".bashrc (conflict 2023-11-14 221320)"},
        {"noext", "noext (conflict 2023-11-14 221320)"},
        {"d.dir/file", "d.dir/file (conflict 2023-11-14 221320)"},
        {"x.tar.gz", "x.tar (conflict 2023-11-14 221320).gz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ConflictName(dir.file(c.name), kConflictNow), dir.file(c.expected)) << c.name;
    // With the plain conflict name taken, the next call adds " 2" before the extension rather than
    // reusing the existing file.
    WriteFile(dir.file("a (conflict 2023-11-14 221320).txt"), "taken");
    EXPECT_EQ(platform::ConflictName(dir.file("a.txt"), kConflictNow),
              dir.file("a (conflict 2023-11-14 221320) 2.txt"));
}

TEST_F(LocalConflictTest, ConflictNamesCarryTheComputersName) {
    struct Case {
        std::string hostName;
        std::string expected;
    };
    // The host name is cut at its first dot, stripped of slash, space, quote and parenthesis
    // characters and cut to 32 characters; an empty name leaves no host part.
    const std::vector<Case> cases = {
        {"laptop", "a (conflict 2023-11-14 221320 laptop).txt"},
        {"desk-2.corp.example", "a (conflict 2023-11-14 221320 desk-2).txt"},
        {"odd/na me\"(x)", "a (conflict 2023-11-14 221320 oddnamex).txt"},
        {std::string(40, 'h'), "a (conflict 2023-11-14 221320 " + std::string(32, 'h') + ").txt"},
        {"", "a (conflict 2023-11-14 221320).txt"},
    };
    for (const Case& c : cases) {
        platform::SetConflictDeviceName(c.hostName);
        EXPECT_EQ(platform::ConflictName(dir.file("a.txt"), kConflictNow), dir.file(c.expected)) << c.hostName;
    }
    // The device name is shared state kept across calls, so it is cleared to keep later tests on
    // the plain form.
    platform::SetConflictDeviceName("");
}

TEST_F(LocalConflictTest, KeptCopySurvivesAReplacementAndIsDroppedOnlyWhenEqual) {
    const std::string file = dir.file("f.txt");
    WriteFile(file, "mine");
    const std::string copy = KeepConflictCopy(file, kConflictNow);
    ASSERT_FALSE(copy.empty());
    // A download puts a new file in place by rename.
    WriteFile(file + ".part", "theirs");
    // The rename puts a new file at the original path; the kept copy is a separate file and must
    // still read "mine".
    fs::rename(file + ".part", file);
    EXPECT_EQ(ReadFile(copy), "mine");
    // Contents differ, so the copy stays and the call reports false.
    EXPECT_FALSE(DropConflictCopyIfSame(copy, file));
    EXPECT_TRUE(fs::exists(copy));
    WriteFile(file, "mine");
    // Same contents again, so the copy is removed and the call reports true.
    EXPECT_TRUE(DropConflictCopyIfSame(copy, file));
    EXPECT_FALSE(fs::exists(copy));
}

TEST_F(LocalConflictTest, UnsyncedChangeIsJudgedByTheRowsDigest) {
    const std::string file = dir.file("g.txt");
    FileState row;
    EXPECT_FALSE(HasUnsyncedChange(&row, file));  // no local file
    WriteFile(file, "content");
    // A null row counts as an unsynced change whenever the file exists.
    EXPECT_TRUE(HasUnsyncedChange(nullptr, file));
    EXPECT_TRUE(HasUnsyncedChange(&row, file));  // the row knows no content
    row.sha256 = Sha256OfFile(file);
    EXPECT_FALSE(HasUnsyncedChange(&row, file));
    // Both digest functions give the same value for this file.
    EXPECT_EQ(Sha256OfWholeFile(file), row.sha256);
    WriteFile(file, "changed");
    EXPECT_TRUE(HasUnsyncedChange(&row, file));
}

TEST(CharacterCountTest, CountsCodePointsNotBytes) {
    EXPECT_EQ(CharacterCount(""), 0u);
    EXPECT_EQ(CharacterCount("abc"), 3u);
    EXPECT_EQ(CharacterCount("\xE6\x88\x91\xE7\x9A\x84"), 2u);  // two CJK characters
}

}  // namespace
