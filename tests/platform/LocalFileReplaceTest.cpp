// The step that puts a finished download in place of the local file, on
// real files: what stood at the target is compared with what stood there
// when the download was decided, and a change made meanwhile is kept.
#include "platform/LocalFileReplace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

using platform::FileStamp;
using platform::ReplaceLocalFile;
using platform::StampOf;
using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::WriteFile;
namespace fs = std::filesystem;

// Collects the full paths of entries whose names contain "(conflict", the marker that
// ReplaceLocalFile puts into the name of a kept file.
std::vector<std::string> ConflictFiles(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().find("(conflict") != std::string::npos) out.push_back(e.path().string());
    }
    return out;
}

TEST(LocalFileReplaceTest, AChangeMadeAfterTheDecisionIsKeptUnderAConflictName) {
    // Each case writes the file as it stood when the download was decided, stamps it, writes the
    // .part file, then changes the target before the replacement.
    struct Case {
        const char* what;
        const char* before;  // nullptr: no file when the download is decided
        std::function<void(const std::string& target)> meanwhile;
        const char* kept;  // nullptr: nothing kept
    };
    const Case cases[] = {
        {"unchanged", "synced", [](const std::string&) {}, nullptr},
        {"edited in place", "synced", [](const std::string& t) { WriteFile(t, "edited in place"); }, "edited in place"},
        {"same size, new time", "synced",
         [](const std::string& t) {
             // Same size as "synced" and five seconds later, so only the time tells this change
             // apart.
             WriteFile(t, "SYNCED");
             fs::last_write_time(t, fs::last_write_time(t) + std::chrono::seconds(5));
         },
         "SYNCED"},
        {"saved by rename", "synced",
         [](const std::string& t) {
             // Saving through a rename puts a new file in place of the old one, and that content
             // is still kept.
             WriteFile(t + ".tmp", "saved by rename");
             fs::rename(t + ".tmp", t);
         },
         "saved by rename"},
        {"created where none was", nullptr, [](const std::string& t) { WriteFile(t, "created"); }, "created"},
        {"deleted", "synced", [](const std::string& t) { fs::remove(t); }, nullptr},
        {"no file at all", nullptr, [](const std::string&) {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string target = dir.file("doc.txt");
        if (c.before) WriteFile(target, c.before);
        // ReplaceLocalFile compares the target against this stamp, so any change in existence,
        // size, time or inode counts as made after the decision.
        const FileStamp decided = StampOf(target);
        EXPECT_EQ(decided.exists, c.before != nullptr);
        WriteFile(target + ".part", "downloaded");
        c.meanwhile(target);

        const platform::ReplaceOutcome outcome = ReplaceLocalFile(target + ".part", target, decided);
        // In every case the download replaces the target, including the deleted and created ones;
        // only the earlier content may be set aside.
        EXPECT_TRUE(outcome.replaced);
        EXPECT_EQ(ReadFile(target), "downloaded");
        EXPECT_FALSE(fs::exists(target + ".part"));
        const auto conflicts = ConflictFiles(dir.str());
        // Both an unchanged file and a deleted one leave nothing to keep, so no conflict file
        // appears.
        if (c.kept == nullptr) {
            EXPECT_TRUE(conflicts.empty());
            EXPECT_TRUE(outcome.keptAs.empty());
        } else {
            ASSERT_EQ(conflicts.size(), 1u);
            EXPECT_EQ(outcome.keptAs, conflicts[0]);
            EXPECT_EQ(ReadFile(conflicts[0]), c.kept);
            // The marker directly follows the stem doc, so .txt does not come between them.
            EXPECT_NE(conflicts[0].find("doc (conflict "), std::string::npos);
        }
    }
}

// A failed replacement returns replaced false and touches neither side. A folder at the target
// stays and the .part file keeps its content, while a missing .part leaves the target unchanged
// and makes no conflict copy.
TEST(LocalFileReplaceTest, AFailedReplacementLeavesTheTargetAndThePartialFile) {
    TempDir dir;
    // A folder where the file should go is never replaced.
    fs::create_directories(dir.file("folder"));
    WriteFile(dir.file("folder.part"), "downloaded");
    EXPECT_FALSE(ReplaceLocalFile(dir.file("folder.part"), dir.file("folder"), StampOf(dir.file("folder"))).replaced);
    EXPECT_TRUE(fs::is_directory(dir.file("folder")));
    EXPECT_EQ(ReadFile(dir.file("folder.part")), "downloaded");
    // No partial file: nothing happens to the target.
    WriteFile(dir.file("t.txt"), "mine");
    EXPECT_FALSE(ReplaceLocalFile(dir.file("missing.part"), dir.file("t.txt"), StampOf(dir.file("t.txt"))).replaced);
    EXPECT_EQ(ReadFile(dir.file("t.txt")), "mine");
    EXPECT_TRUE(ConflictFiles(dir.str()).empty());
}

TEST(LocalFileReplaceTest, StampsTellSizeTimeAndInodeApart) {
    TempDir dir;
    const std::string file = dir.file("s.txt");
    // A missing path gives a stamp whose exists is false.
    EXPECT_FALSE(StampOf(file).exists);
    WriteFile(file, "abc");
    const FileStamp first = StampOf(file);
    EXPECT_TRUE(first.exists);
    EXPECT_EQ(first.size, 3);
    // Two stamps of the same untouched file compare equal.
    EXPECT_EQ(StampOf(file), first);
    WriteFile(dir.file("other"), "abc");
    // Copying the time makes size and time equal, so after the rename only the inode differs.
    fs::last_write_time(dir.file("other"), fs::last_write_time(file));
    fs::rename(dir.file("other"), file);
    EXPECT_FALSE(StampOf(file) == first) << "same size and time, another inode";
}

}  // namespace
