/*
 * Exercises FileOperation::Run, which copies or moves a list of source paths into one target
 * folder and returns a Report holding one item per source with an ok flag, an error text and the
 * final target path. It also exercises the helpers SameFileSystem and FreeName. Each test builds a
 * tree in a fresh TempDir, runs one operation, then checks the sorted listing of the target folder
 * and which sources remain. When a name is taken, FreeName counts up with " (n)" instead of
 * overwriting the existing item. Moves across file systems use OtherFileSystemDir and are skipped
 * when the machine offers no second file system.
 */
#include "platform/FileOperation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using platform::FileOperation;
using Kind = FileOperation::Kind;
using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::WriteFile;

// A folder on another file system than the temporary folder, when the
// machine has one (/dev/shm is usually a tmpfs).
class OtherFileSystemDir {
public:
    // mkdtemp fills in the XXXXXX of tmpl in place through data() and returns null when it fails,
    // for example when /dev/shm is absent; path_ then stays empty, which UsableAgainst reads as
    // not usable.
    OtherFileSystemDir() {
        std::string tmpl = "/dev/shm/tavlo-fileop-XXXXXX";
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    // Only a folder that was actually created is removed, and the error_code overload keeps a
    // failing remove_all from throwing inside a destructor.
    ~OtherFileSystemDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    // True only when the folder was made and lies on a different file system than other; the
    // cross-file-system tests skip when it is false.
    bool UsableAgainst(const std::string& other) const {
        return !path_.empty() && !FileOperation::SameFileSystem(path_, other);
    }
    // Plain string concatenation, so rel may hold slashes: file("f/sub/b.txt") gives path_ +
    // "/f/sub/b.txt".
    std::string file(const std::string& rel) const { return path_ + "/" + rel; }
    const std::string& str() const { return path_; }

private:
    std::string path_;
};

// Sorting makes the comparisons independent of directory order; space sorts before dot, so "a
// (1).txt" comes before "a.txt". directory_iterator throws on a missing folder, so callers check
// for existence first.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

using Strings = std::vector<std::string>;

// Scenarios on one file system: what the target folder holds afterwards,
// what each item's outcome is, and that nothing that stood there changed.
TEST(FileOperation, CopyAndMoveOutcomesOnOneFileSystem) {
    struct Case {
        const char* name;
        Kind kind;
        // Runs after the empty folders s and t exist; WriteFile is relied on to create any missing
        // parent folders, as in s/f/sub/x.
        std::function<void(const TempDir&)> arrange;
        Strings sources;       // relative to the temporary folder
        const char* target;    // relative
        std::vector<bool> ok;  // per item
        Strings targetNames;   // what the target holds afterwards
        Strings sourcesLeft;   // sources that must still exist
        Strings sourcesGone;   // sources that must be gone
    } cases[] = {
        {"copy into an empty folder",
         Kind::Copy,
         [](const TempDir& d) { WriteFile(d.file("s/a.txt"), "A"); },
         {"s/a.txt"},
         "t",
         {true},
         {"a.txt"},
         {"s/a.txt"},
         {}},
        {"copy onto a taken name gets a free name",
         Kind::Copy,
         [](const TempDir& d) {
             WriteFile(d.file("s/a.txt"), "new");
             WriteFile(d.file("t/a.txt"), "old");
             // With both a.txt and a (1).txt taken, the free name counts past them, so the copy
             // lands as a (2).txt.
             WriteFile(d.file("t/a (1).txt"), "old1");
         },
         {"s/a.txt"},
         "t",
         {true},
         {"a (1).txt", "a (2).txt", "a.txt"},
         {"s/a.txt"},
         {}},
        {"move onto a taken name gets a free name",
         Kind::Move,
         [](const TempDir& d) {
             // Unlike the copy case, the source is gone afterwards, and the moved file takes a
             // (1).txt beside the untouched a.txt.
             WriteFile(d.file("s/a.txt"), "new");
             WriteFile(d.file("t/a.txt"), "old");
         },
         {"s/a.txt"},
         "t",
         {true},
         {"a (1).txt", "a.txt"},
         {},
         {"s/a.txt"}},
        {"names without and with dots",
         Kind::Copy,
         [](const TempDir& d) {
             // .env has no part before its dot, so its suffix goes at the end as .env (1); the
             // folder v1.2 likewise becomes v1.2 (1) instead of splitting at its dot.
             WriteFile(d.file("s/.env"), "e");
             WriteFile(d.file("t/.env"), "old");
             WriteFile(d.file("s/v1.2/x"), "x");
             WriteFile(d.file("t/v1.2/y"), "y");
         },
         {"s/.env", "s/v1.2"},
         "t",
         {true, true},
         {".env", ".env (1)", "v1.2", "v1.2 (1)"},
         {"s/.env"},
         {}},
        {"a folder never into itself",
         Kind::Move,
         [](const TempDir& d) { WriteFile(d.file("s/f/sub/x"), "x"); },
         {"s/f", "s/f/"},
         "s/f",
         {false, false},
         {"sub"},
         {"s/f/sub/x"},
         {}},
        {"a folder never below itself",
         Kind::Copy,
         [](const TempDir& d) { WriteFile(d.file("s/f/sub/x"), "x"); },
         {"s/f"},
         "s/f/sub",
         {false},
         {"x"},
         {"s/f/sub/x"},
         {}},
        {"a missing item fails, the others go on",
         Kind::Move,
         [](const TempDir& d) { WriteFile(d.file("s/b"), "b"); },
         {"s/missing", "s/b"},
         "t",
         {false, true},
         {"b"},
         {},
         {"s/b"}},
        {"moving into the folder it is in changes nothing",
         Kind::Move,
         [](const TempDir& d) { WriteFile(d.file("t/a"), "a"); },
         {"t/a"},
         "t",
         {true},
         {"a"},
         {"t/a"},
         {}},
        {"copying into the folder it is in makes a copy beside it",
         Kind::Copy,
         [](const TempDir& d) { WriteFile(d.file("t/a"), "a"); },
         {"t/a"},
         "t",
         {true},
         {"a", "a (1)"},
         {"t/a"},
         {}},
        {"a missing target folder fails every item",
         Kind::Copy,
         [](const TempDir& d) { WriteFile(d.file("s/a"), "a"); },
         {"s/a"},
         "nowhere",
         {false},
         {},
         {"s/a"},
         {}},
    };
    // Each case gets its own TempDir, so one case never sees the files of another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        fs::create_directories(d.path() / "s");
        fs::create_directories(d.path() / "t");
        c.arrange(d);
        Strings before;
        std::vector<std::string> sources;
        for (const std::string& s : c.sources) sources.push_back(d.file(s));
        // The report items are expected in the same order as the sources, and the per-index checks
        // below depend on that order.
        FileOperation::Report report = FileOperation::Run(c.kind, sources, d.file(c.target));
        ASSERT_EQ(report.items.size(), c.ok.size());
        for (std::size_t i = 0; i < c.ok.size(); ++i) {
            EXPECT_EQ(report.items[i].ok, c.ok[i]) << c.sources[i] << ": " << report.items[i].error;
            // The error text is empty exactly when the item succeeded; the message above prints it
            // so that a failing case shows why.
            EXPECT_EQ(report.items[i].error.empty(), c.ok[i]);
        }
        // In the "nowhere" case no target folder exists and Names would throw, so the listing is
        // checked only when the target exists.
        if (fs::exists(d.path() / c.target)) {
            EXPECT_EQ(Names(d.file(c.target)), c.targetNames);
        }
        for (const std::string& s : c.sourcesLeft) EXPECT_TRUE(fs::exists(d.file(s))) << s;
        for (const std::string& s : c.sourcesGone) EXPECT_FALSE(fs::exists(d.file(s))) << s;
    }
}

// Run reports the target built from the canonical form of the temporary folder, so the expectation
// canonicalizes d.path() as well, which keeps it matching even when that path goes through a link.
TEST(FileOperation, ATakenNameKeepsItsContentAndTheNewItemGoesBesideIt) {
    TempDir d;
    WriteFile(d.file("s/a.txt"), "new");
    WriteFile(d.file("t/a.txt"), "old");
    auto report = FileOperation::Run(Kind::Move, {d.file("s/a.txt")}, d.file("t"));
    ASSERT_TRUE(report.AllSucceeded());
    EXPECT_EQ(report.items[0].target, fs::canonical(d.path()).string() + "/t/a (1).txt");
    EXPECT_EQ(ReadFile(d.file("t/a.txt")), "old");
    EXPECT_EQ(ReadFile(d.file("t/a (1).txt")), "new");
}

// A folder copy recreates s/f/link as a link holding the same absolute path instead of copying the
// contents of outside, and it keeps the 0640 permission bits of x.txt.
TEST(FileOperation, FolderCopiesKeepLinksAsLinksAndModes) {
    TempDir d;
    WriteFile(d.file("s/f/x.txt"), "x");
    WriteFile(d.file("outside/secret"), "s");
    fs::create_directory_symlink(d.path() / "outside", d.path() / "s/f/link");
    ::chmod(d.file("s/f/x.txt").c_str(), 0640);
    fs::create_directories(d.path() / "t");
    auto report = FileOperation::Run(Kind::Copy, {d.file("s/f")}, d.file("t"));
    ASSERT_TRUE(report.AllSucceeded()) << report.items[0].error;
    EXPECT_TRUE(fs::is_symlink(d.path() / "t/f/link"));
    EXPECT_EQ(fs::read_symlink(d.path() / "t/f/link"), d.path() / "outside");
    struct stat st {};
    ASSERT_EQ(::stat(d.file("t/f/x.txt").c_str(), &st), 0);
    // The mask 0777 keeps only the permission bits and drops the file-type bits that st_mode also
    // holds.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ReadFile(d.file("t/f/x.txt")), "x");
}

// A FIFO anywhere inside the folder fails the whole item, which counts as the single failure, and
// the partly built t/f is removed, so t ends empty.
TEST(FileOperation, ASpecialFileIsRefusedAndNoPartialCopyStays) {
    TempDir d;
    WriteFile(d.file("s/f/a"), "a");
    ASSERT_EQ(::mkfifo(d.file("s/f/pipe").c_str(), 0600), 0);
    fs::create_directories(d.path() / "t");
    auto report = FileOperation::Run(Kind::Copy, {d.file("s/f")}, d.file("t"));
    ASSERT_FALSE(report.AllSucceeded());
    EXPECT_EQ(report.Failures().size(), 1u);
    EXPECT_TRUE(Names(d.file("t")).empty());
}

TEST(FileOperation, AMoveAcrossFileSystemsCopiesThenDeletesTheSource) {
    TempDir disk;
    OtherFileSystemDir other;
    if (!other.UsableAgainst(disk.str())) GTEST_SKIP() << "no second file system beside " << disk.str();
    // A 300000-byte file checks that large contents arrive whole, not only short ones.
    WriteFile(other.file("f/a.txt"), std::string(300000, 'a'));
    WriteFile(other.file("f/sub/b.txt"), "b");
    WriteFile(disk.file("t/f/old"), "old");  // the name "f" is taken
    // The moved folder takes the free name f (1), while the existing t/f and its file old stay as
    // they were.
    auto report = FileOperation::Run(Kind::Move, {other.file("f")}, disk.file("t"));
    ASSERT_TRUE(report.AllSucceeded()) << report.items[0].error;
    EXPECT_EQ(Names(disk.file("t")), (Strings{"f", "f (1)"}));
    EXPECT_EQ(ReadFile(disk.file("t/f (1)/a.txt")), std::string(300000, 'a'));
    EXPECT_EQ(ReadFile(disk.file("t/f (1)/sub/b.txt")), "b");
    EXPECT_EQ(ReadFile(disk.file("t/f/old")), "old");
    // The source disappears only after the copy, so its absence shows that the delete step ran.
    EXPECT_FALSE(fs::exists(other.file("f")));
}

// Across file systems a move is a copy followed by a delete; here the copy fails on the FIFO, the
// partial copy in t is removed, and the source keeps all three entries, pipe included.
TEST(FileOperation, AFailedMoveAcrossFileSystemsKeepsTheSourceWhole) {
    TempDir disk;
    OtherFileSystemDir other;
    if (!other.UsableAgainst(disk.str())) GTEST_SKIP() << "no second file system beside " << disk.str();
    WriteFile(other.file("f/a.txt"), "a");
    WriteFile(other.file("f/z.txt"), "z");
    ASSERT_EQ(::mkfifo(other.file("f/pipe").c_str(), 0600), 0);
    fs::create_directories(disk.path() / "t");
    auto report = FileOperation::Run(Kind::Move, {other.file("f")}, disk.file("t"));
    ASSERT_FALSE(report.AllSucceeded());
    EXPECT_FALSE(report.items[0].error.empty());
    EXPECT_TRUE(Names(disk.file("t")).empty());  // the partial copy was removed
    EXPECT_EQ(Names(other.file("f")), (Strings{"a.txt", "pipe", "z.txt"}));
    EXPECT_EQ(ReadFile(other.file("f/a.txt")), "a");
}

// FreeName only picks a name and creates nothing. A dangling link makes std::filesystem::exists
// report false, yet the name still counts as taken, so the next call gets a (1).txt. With true as
// the last argument, the suffix goes after the whole name.
TEST(FileOperation, FreeNamesCountUpAndCountALinkAsTaken) {
    TempDir d;
    fs::create_directories(d.path() / "t");
    EXPECT_EQ(FileOperation::FreeName(d.file("t"), "a.txt", false), "a.txt");
    fs::create_symlink(d.path() / "nothing", d.path() / "t/a.txt");  // dangling
    EXPECT_EQ(FileOperation::FreeName(d.file("t"), "a.txt", false), "a (1).txt");
    EXPECT_EQ(FileOperation::FreeName(d.file("t"), "a.txt", true), "a.txt (1)");
}

}  // namespace
