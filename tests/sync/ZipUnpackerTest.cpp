// Unpacking real zip archives made by the test: where entries land, the
// single-top-folder rule, existing files kept, unsafe entries refused with
// nothing written outside the archive's folder, and damaged archives that
// fail without leaving a half-written file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "sync/ZipUnpacker.h"
#include "ZipFixture.h"

namespace fs = std::filesystem;
using tavlo::test::ReadFile;
using tavlo::test::WriteFile;
using tavlo::test::ZipItem;
using Status = ZipUnpackResult::Status;

namespace {

// Every path below `root`, relative, sorted; folders end with "/", links
// with "@". Links are never followed.
std::vector<std::string> Tree(const fs::path& root) {
    // Lists paths relative to `root` for comparison; the iterator's default options do not descend
    // into a linked folder, so a link shows up as one entry and its target's contents stay out of
    // the list.
    std::vector<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = it->path().lexically_relative(root).string();
        // The link test comes before the folder test because is_directory looks through the link,
        // so a link to a folder would otherwise be listed with "/".
        if (it->is_symlink()) {
            relative += "@";
        } else if (it->is_directory()) {
            relative += "/";
        }
        paths.push_back(relative);
    }
    // Iteration order is unspecified, so sorting is what lets the tests compare against fixed
    // literal lists.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A temporary folder with the archive's folder "box" inside: whatever the
// unpack does, nothing may appear beside "box".
class ZipUnpackerTest : public ::testing::Test {
protected:
    // The archive is created inside "box", so the folder must exist before MakeZip opens the file
    // for writing.
    void SetUp() override { fs::create_directories(box()); }
    fs::path box() const { return temp.path() / "box"; }
    std::string archive(const std::string& name = "a.zip") const { return (box() / name).string(); }

    // Tree(temp.path()) covers "box" and anything beside it, which is how the tests see writes
    // that escaped the archive's folder.
    tavlo::test::TempDir temp;
};

// The entries mix deflated, stored ("sub/b.txt" has stored set), an entry whose parent folders
// have no entries of their own, and a zero-byte file.
TEST_F(ZipUnpackerTest, EntriesLandInTheArchivesFolderWithTheirBytes) {
    const std::string big = tavlo::test::PatternBytes(300 * 1024);
    ASSERT_TRUE(tavlo::test::MakeZip(archive(), {
                                                    {"a.txt", "alpha"},
                                                    {"sub/", "", ZipItem::kFolder},
                                                    {"sub/b.txt", "beta", ZipItem::kFile, true},
                                                    {"deep/x/big.bin", big},  // parents without entries
                                                    {"empty.txt", ""},
                                                }));

    const ZipUnpackResult result = ZipUnpacker().unpack(archive());

    EXPECT_EQ(result.status, Status::kDone) << result.message;
    EXPECT_EQ(result.targetFolder, box().string());
    // Five entries, five written: the "sub/" folder entry counts, but "deep/" and "deep/x/" are
    // made only as parents and are not entries.
    EXPECT_EQ(result.written, 5);
    EXPECT_EQ(ReadFile(box() / "a.txt"), "alpha");
    EXPECT_EQ(ReadFile(box() / "sub/b.txt"), "beta");
    EXPECT_EQ(ReadFile(box() / "deep/x/big.bin"), big);
    // "box/empty.txt" in the tree shows that an empty entry still creates its file, and
    // "box/a.zip" shows the archive itself is left in place.
    EXPECT_EQ(Tree(temp.path()),
              (std::vector<std::string>{"box/", "box/a.txt", "box/a.zip", "box/deep/", "box/deep/x/",
                                        "box/deep/x/big.bin", "box/empty.txt", "box/sub/", "box/sub/b.txt"}));
}

// The archive "Photos.zip" sits in a folder named "Photos", so entries under "Photos/" map onto
// that folder itself; no in/Photos/Photos/ appears in either case.
TEST_F(ZipUnpackerTest, ATopFolderNamedLikeTheArchivesFolderStandsForThatFolder) {
    struct Case {
        const char* what;
        std::vector<ZipItem> items;
    };
    const std::vector<Case> cases = {
        {"with a folder entry first",
         {{"Photos/", "", ZipItem::kFolder}, {"Photos/a.jpg", "A"}, {"Photos/s/b.jpg", "B"}}},
        // The first entry is a file of the top folder: it is unpacked too.
        {"without a folder entry", {{"Photos/a.jpg", "A"}, {"Photos/s/b.jpg", "B"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own root so files from the first case cannot turn the second case's
        // entries into skipped existing files.
        tavlo::test::TempDir root;
        const fs::path photos = root.path() / "in/Photos";
        fs::create_directories(photos);
        const std::string zip = (photos / "Photos.zip").string();
        ASSERT_TRUE(tavlo::test::MakeZip(zip, c.items));

        const ZipUnpackResult result = ZipUnpacker().unpack(zip);

        EXPECT_EQ(result.status, Status::kDone) << result.message;
        EXPECT_EQ(Tree(root.path()),
                  (std::vector<std::string>{"in/", "in/Photos/", "in/Photos/Photos.zip", "in/Photos/a.jpg",
                                            "in/Photos/s/", "in/Photos/s/b.jpg"}));
    }
}

// "Photos/a.jpg" lands in the Photos folder; "other/b.jpg" and "c.txt" lie beside the top folder,
// so both are refused (2) instead of being written into "box".
TEST_F(ZipUnpackerTest, InTopFolderModeAnEntryBesideTheTopFolderIsRefusedNotWrittenAbove) {
    const fs::path photos = box() / "Photos";
    fs::create_directories(photos);
    const std::string zip = (photos / "Photos.zip").string();
    ASSERT_TRUE(tavlo::test::MakeZip(zip, {{"Photos/a.jpg", "A"}, {"other/b.jpg", "B"}, {"c.txt", "C"}}));

    const ZipUnpackResult result = ZipUnpacker().unpack(zip);

    EXPECT_EQ(result.status, Status::kIncomplete);
    EXPECT_EQ(result.refused.size(), 2u);
    EXPECT_EQ(Tree(temp.path()),
              (std::vector<std::string>{"box/", "box/Photos/", "box/Photos/Photos.zip", "box/Photos/a.jpg"}));
}

// Existing "a.txt" and folder "sub" account for skipped == 2, and only "sub/new.txt" is written;
// skipping leaves the status at kDone.
TEST_F(ZipUnpackerTest, ExistingFilesAndFoldersAreNeverReplaced) {
    ASSERT_TRUE(WriteFile((box() / "a.txt").string(), "mine"));
    fs::create_directories(box() / "sub");
    ASSERT_TRUE(
        tavlo::test::MakeZip(archive(), {{"a.txt", "theirs"}, {"sub/", "", ZipItem::kFolder}, {"sub/new.txt", "new"}}));

    const ZipUnpackResult result = ZipUnpacker().unpack(archive());

    EXPECT_EQ(result.status, Status::kDone) << result.message;
    EXPECT_EQ(result.skipped, 2);
    EXPECT_EQ(result.written, 1);
    EXPECT_EQ(ReadFile(box() / "a.txt"), "mine");
    EXPECT_EQ(ReadFile(box() / "sub/new.txt"), "new");
}

// The six names cover a parent step at the start, an absolute path, a backslash, parent steps
// after a component, and a leading "./".
TEST_F(ZipUnpackerTest, UnsafeEntriesAreRefusedAndNothingIsWrittenOutsideTheFolder) {
    fs::create_directories(temp.path() / "outside");
    const std::vector<std::string> unsafe = {
        "../evil.txt", "/abs-evil.txt", "sub\\back.txt", "a/../../evil2.txt", "./dot.txt", "sub/../../evil3.txt",
    };
    std::vector<ZipItem> items;
    for (const std::string& name : unsafe) items.push_back({name, "evil"});
    // The link entry targets "../outside" and is refused; "link/through.txt" is then an ordinary
    // entry, so "link" is created as a real folder.
    items.push_back({"link", "../outside", ZipItem::kLink});
    items.push_back({"link/through.txt", "evil"});  // would follow the link had it been made
    items.push_back({"good.txt", "good"});

    ASSERT_TRUE(tavlo::test::MakeZip(archive(), items));
    const ZipUnpackResult result = ZipUnpacker().unpack(archive());

    EXPECT_EQ(result.status, Status::kIncomplete);
    // 6 unsafe names + 1 link = 7 refused; "good.txt" and "link/through.txt" are still written,
    // hence kIncomplete rather than a failure.
    EXPECT_EQ(result.refused.size(), unsafe.size() + 1);  // the link; link/through.txt lands in a real folder
    // Tree only sees the temporary folder, so a write to the filesystem root is checked on its
    // own.
    EXPECT_FALSE(tavlo::test::ExistsNoFollow("/abs-evil.txt"));
    EXPECT_EQ(Tree(temp.path()), (std::vector<std::string>{"box/", "box/a.zip", "box/good.txt", "box/link/",
                                                           "box/link/through.txt", "outside/"}));
}

TEST_F(ZipUnpackerTest, ALinkAlreadyInTheFolderIsNeverFollowed) {
    fs::create_directories(temp.path() / "outside");
    // The link target is relative to "box", so "box/escape" points at temp/outside.
    fs::create_directory_symlink("../outside", box() / "escape");
    ASSERT_TRUE(tavlo::test::MakeZip(
        archive(), {{"escape/pwn.txt", "evil"}, {"escape/", "", ZipItem::kFolder}, {"ok.txt", "ok"}}));

    const ZipUnpackResult result = ZipUnpacker().unpack(archive());

    EXPECT_EQ(result.status, Status::kIncomplete);
    // Only "escape/pwn.txt" is refused; the "escape/" folder entry is not among the refused, and
    // the tree still shows "escape" as a link with "outside" empty.
    ASSERT_EQ(result.refused.size(), 1u);
    EXPECT_NE(result.refused[0].find("escape/pwn.txt"), std::string::npos);
    EXPECT_EQ(Tree(temp.path()),
              (std::vector<std::string>{"box/", "box/a.zip", "box/escape@", "box/ok.txt", "outside/"}));
}

// "..a/b.." and "a/.hidden" pass because only a whole "." or ".." component counts; "a//b" passes
// despite the empty component; any backslash fails.
TEST_F(ZipUnpackerTest, IsSafeEntryNameAcceptsOnlyNamesBelowTheFolder) {
    for (const char* name : {"a", "a/b.txt", "a/", "a//b", "..a/b..", "a/.hidden", "C:/x"}) {
        EXPECT_TRUE(ZipUnpacker::IsSafeEntryName(name)) << name;
    }
    for (const char* name : {"", "/a", "..", "../a", "a/..", "a/../b", ".", "./a", "a\\b", "\\a"}) {
        EXPECT_FALSE(ZipUnpacker::IsSafeEntryName(name)) << name;
    }
}

// An empty file and a text file both give kNotOpened with a message; a missing archive does too
// and is not created.
TEST_F(ZipUnpackerTest, AFileThatIsNotAnArchiveIsNotOpened) {
    for (const char* bytes : {"", "this is not a zip archive at all"}) {
        ASSERT_TRUE(WriteFile(archive(), bytes));
        const ZipUnpackResult result = ZipUnpacker().unpack(archive());
        EXPECT_EQ(result.status, Status::kNotOpened);
        EXPECT_FALSE(result.message.empty());
    }
    EXPECT_EQ(ZipUnpacker().unpack(archive("missing.zip")).status, Status::kNotOpened);
    EXPECT_EQ(Tree(temp.path()), (std::vector<std::string>{"box/", "box/a.zip"}));
}

// Halving the file removes the archive's end, so only a failed result is checked, along with no
// "a.txt" appearing.
TEST_F(ZipUnpackerTest, ACutArchiveFailsCleanly) {
    ASSERT_TRUE(tavlo::test::MakeZip(archive(), {{"a.txt", tavlo::test::PatternBytes(50000)}}));
    const std::string whole = ReadFile(archive());
    ASSERT_TRUE(WriteFile(archive(), whole.substr(0, whole.size() / 2)));

    const ZipUnpackResult result = ZipUnpacker().unpack(archive());

    EXPECT_FALSE(result.ok());
    EXPECT_EQ(Tree(temp.path()), (std::vector<std::string>{"box/", "box/a.zip"}));
}

TEST_F(ZipUnpackerTest, DamagedEntryDataFailsAndLeavesNoFileUnderItsName) {
    struct Case {
        const char* what;
        bool stored;
    };
    // NoiseBytes keeps the deflated data about as long as the input, so offset + 100 through +107
    // falls inside big.bin's data in both the stored and deflated cases.
    for (const Case c : {Case{"stored: CRC check", true}, Case{"deflated: bad stream or CRC", false}}) {
        SCOPED_TRACE(c.what);
        tavlo::test::TempDir root;
        const std::string zip = (root.path() / "d.zip").string();
        ASSERT_TRUE(tavlo::test::MakeZip(zip, {{"first.txt", "fine"},
                                               {"big.bin", tavlo::test::NoiseBytes(200000), ZipItem::kFile, c.stored},
                                               {"after.txt", "never reached"}}));
        const long long offset = tavlo::test::EntryDataOffset(zip, "big.bin");
        // A local header precedes every entry's data, so a real offset is above 0; -1 means the
        // entry was not found.
        ASSERT_GT(offset, 0);
        ASSERT_TRUE(tavlo::test::FlipBytes(zip, offset + 100, 8));

        const ZipUnpackResult result = ZipUnpacker().unpack(zip);

        // The unpack stops at the damaged entry: "first.txt" stays, while "big.bin" and
        // "after.txt" are absent.
        EXPECT_EQ(result.status, Status::kDamaged);
        EXPECT_NE(result.message.find("big.bin"), std::string::npos) << result.message;
        // The complete entry before the damage stays; no partial file, no temporary file.
        EXPECT_EQ(Tree(root.path()), (std::vector<std::string>{"d.zip", "first.txt"}));
    }
}

TEST_F(ZipUnpackerTest, AStopRequestEndsTheUnpackBetweenEntries) {
    ASSERT_TRUE(tavlo::test::MakeZip(archive(), {{"a.txt", "a"}, {"b.txt", "b"}}));
    int asked = 0;
    // The first call sets asked to 1 and returns false, so "a.txt" is unpacked; the second returns
    // true before "b.txt" is written, giving kStopped.
    const ZipUnpackResult result = ZipUnpacker([&asked] { return ++asked > 1; }).unpack(archive());
    EXPECT_EQ(result.status, Status::kStopped);
    EXPECT_EQ(Tree(temp.path()), (std::vector<std::string>{"box/", "box/a.txt", "box/a.zip"}));
}

}  // namespace
