// The sync deny list against a real folder tree and a real state database:
// the matching rule, the ".sync.deny" file (written, read back, damaged),
// the local copies it removes, and the bounds of those removals: never the
// root, never outside it, never through a symbolic link.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/CLocalDb.h"
#include "store/StoreNames.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"
#include "sync/FileInfoMap.h"
#include "sync/SyncArg.h"
#include "sync/SyncDenyList.h"

namespace fs = std::filesystem;
using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::WriteFile;

namespace {

// Tests the deny list's path rules on their own, and tests its replace and add against a real root
// and state database. Those calls write the .sync.deny file in the data folder, delete denied
// local copies and forget their syncState rows. The fixture makes one root for the whole program
// and registers it and a FileInfoMap with SyncArg; SetUp empties the root, the folders beside it,
// the deny file and both tables before each test. Query opens the database file directly through
// SQLite and returns column 0 of each row, or "<null>" for NULL. It returns nothing if the
// statement fails to prepare.
std::vector<std::string> Query(const std::string& dbFile, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            rows.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
        }
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return rows;
}

// The folder `base` holds the sync root "sync" and, beside it, folders that
// an escaping entry would reach ("x", "outside"). One root for the program:
// the state database's process-wide access object keeps its first folder.
class SyncDenyListTest : public ::testing::Test {
protected:
    // The schema must exist before the FileInfoMap opens the root. The root and the map are then
    // registered with SyncArg for code that reaches them through that singleton.
    static void SetUpTestSuite() {
        base = new TempDir();
        fs::create_directories(fs::path(root()) / kHiddenDataFolder);
        GetSyncRootDb(root()).EnsureSchema();
        map = new FileInfoMap(root());
        SyncArg::instance().setRootPath(root());
        SyncArg::instance().setFileInfoMap(map);
    }
    static void TearDownTestSuite() {
        // SyncArg drops the map before the map is deleted, so the singleton never holds a freed
        // pointer.
        SyncArg::instance().setFileInfoMap(nullptr);
        delete map;
        delete base;
    }
    void SetUp() override {
        // An empty root (but its data folder), no rows, no links, no file.
        for (const fs::directory_entry& entry : fs::directory_iterator(root())) {
            if (entry.path().filename() != kHiddenDataFolder) fs::remove_all(entry.path());
        }
        // Folders beside the root that an escaping entry would reach are cleared too.
        fs::remove_all(base->path() / "x");
        fs::remove_all(base->path() / "outside");
        fs::remove(denyFile());
        // Rows are cleared with raw SQL, and the link table is then loaded again through the map.
        Query(dbFile(), "delete from syncState");
        Query(dbFile(), "delete from link");
        map->loadLinkTable();
    }

    static std::string root() { return (base->path() / "sync").string(); }
    static std::string beside(const std::string& name) { return (base->path() / name).string(); }
    static std::string local(const std::string& relative) { return root() + "/" + relative; }
    static std::string denyFile() { return root() + "/" + kHiddenDataFolder + "/.sync.deny"; }
    static std::string dbFile() { return CLocalDb::MakeDbPath(root(), DB_SYNCROOT); }
    // symlink_status inspects a link itself, so a dangling link still counts as existing, whatever
    // its target.
    static bool Exists(const std::string& path) { return fs::symlink_status(path).type() != fs::file_type::not_found; }
    static void AddRow(const std::string& path) {
        // The row has only its path set. An ASSERT failure here ends just this helper, not the
        // calling test.
        FileState rec;
        rec.path = path;
        ASSERT_TRUE(map->addFileInfo(rec));
    }
    static std::vector<std::string> RowPaths() { return Query(dbFile(), "select path from syncState order by path"); }
    static std::vector<std::string> ListOf(SyncDenyList& list) {
        std::vector<std::string> out;
        list.getList(out);
        return out;
    }

    static TempDir* base;
    static FileInfoMap* map;
};

TempDir* SyncDenyListTest::base = nullptr;
FileInfoMap* SyncDenyListTest::map = nullptr;

TEST(SyncDenyListRule, AnEntryDeniesItselfAndWhatLiesBelowItOnly) {
    struct Case {
        std::string entry;
        std::string path;
        bool denied;
    };
    // An entry denies a path equal to it or below it at a separator, and the match is
    // case-sensitive: "/A" denies "/A/b" but not "/AB" or "/a". The boundary is the entry plus
    // "/". So "/A/" would need "/A//..." and denies only itself, and "/" denies only "/".
    const std::vector<Case> cases = {
        {"/A", "/A", true},   {"/A", "/A/b", true},   {"/A", "/A/b/c", true}, {"/A", "/AB", false},
        {"/A", "/a", false},  {"/A", "/a/b", false},  {"/A", "/", false},     {"/A/b", "/A", false},
        {"/A/", "/A/", true}, {"/A/", "/A/b", false}, {"/A/", "/A", false},   {"/", "/", true},
        {"/", "/A", false},   {"", "", true},         {"", "/A", false},      {"/文件", "/文件/x", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SyncDenyList::isUnderDenyEntry(c.entry, c.path), c.denied) << c.entry << " " << c.path;
    }
}

TEST(SyncDenyListRule, TheLocalCopyOfAnEntryLiesStrictlyInsideTheRoot) {
    const std::string root = "/home/u/Sync";
    // An entry maps to root plus entry only when it is absolute and has no empty, . or .. segment
    // (whether split by slashes or backslashes). It must also have no trailing slash and must not
    // name the data folder; otherwise the result is empty. A trailing slash on the root changes
    // nothing, and an empty root or "/" yields empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/A", "/home/u/Sync/A"},
        {"/A/b c", "/home/u/Sync/A/b c"},
        {"/others share/Docs..alice", "/home/u/Sync/others share/Docs..alice"},
        {"", ""},
        {"/", ""},
        {"//", ""},
        {"..", ""},
        {"/..", ""},
        {"../x", ""},
        {"/a/../../x", ""},
        {"/./a", ""},
        {"a/b", ""},
        {"/x/", ""},
        {"//x", ""},
        {"/a\\..\\..\\x", ""},
        {"/.Fenwix", ""},
        {"/.Fenwix/.sync.deny", ""},
    };
    for (const auto& [entry, expected] : cases) {
        EXPECT_EQ(SyncDenyList::localCopyPath(root, entry), expected) << "'" << entry << "'";
        EXPECT_EQ(SyncDenyList::localCopyPath(root + "/", entry), expected) << "'" << entry << "'";
    }
    EXPECT_EQ(SyncDenyList::localCopyPath("", "/A"), "");
    EXPECT_EQ(SyncDenyList::localCopyPath("/", "/A"), "");
}

TEST_F(SyncDenyListTest, ReplaceWritesTheFileAndRemovesTheDeniedCopiesAndRows) {
    ASSERT_TRUE(WriteFile(local("A/f.txt"), "a"));
    ASSERT_TRUE(WriteFile(local("A/sub/g.txt"), "g"));
    ASSERT_TRUE(WriteFile(local("AB/f.txt"), "ab"));
    ASSERT_TRUE(WriteFile(local("B/x/f.txt"), "bx"));
    ASSERT_TRUE(WriteFile(local("B/y.txt"), "by"));
    // Rows are added for both denied subtrees and for the neighbours /AB and /B, which must
    // survive.
    for (const char* path : {"/A", "/A/f.txt", "/A/sub", "/AB", "/AB/f.txt", "/B", "/B/x", "/B/x/f.txt"}) AddRow(path);

    SyncDenyList list(root());
    EXPECT_FALSE(list.isDenied("/A"));
    list.replace({"/A", "/B/x"});

    // Entries are saved in the given order, each ending with CR LF.
    EXPECT_EQ(ReadFile(denyFile()), "/A\r\n/B/x\r\n");
    EXPECT_FALSE(Exists(local("A")));
    EXPECT_FALSE(Exists(local("B/x")));
    EXPECT_TRUE(Exists(local("AB/f.txt")));
    EXPECT_TRUE(Exists(local("B/y.txt")));
    // Only rows at or below a denied entry go; /AB shares the text prefix of /A but stays.
    EXPECT_EQ(RowPaths(), (std::vector<std::string>{"/AB", "/AB/f.txt", "/B"}));

    EXPECT_TRUE(list.isDenied("/A/new"));
    EXPECT_TRUE(list.isDenied("/B/x"));
    EXPECT_FALSE(list.isDenied("/AB"));
    EXPECT_FALSE(list.isDenied("/B"));

    SyncDenyList reread(root());
    // A fresh list reads the saved file back in the same order.
    EXPECT_EQ(ListOf(reread), (std::vector<std::string>{"/A", "/B/x"}));
}

TEST_F(SyncDenyListTest, ReplaceWithAnEmptyListDeletesTheFileAndNoFolder) {
    SyncDenyList list(root());
    list.replace({"/A"});
    ASSERT_TRUE(Exists(denyFile()));
    ASSERT_TRUE(WriteFile(local("A/f.txt"), "back"));
    // An empty list deletes the file and removes no folder, so the recreated /A copy stays.
    list.replace({});
    EXPECT_FALSE(Exists(denyFile()));
    EXPECT_TRUE(Exists(local("A/f.txt")));
    EXPECT_FALSE(list.isDenied("/A"));
}

TEST_F(SyncDenyListTest, ReplaceForgetsTheRowsBelowNewlyDeniedPathsOnly) {
    SyncDenyList list(root());
    list.replace({"/A"});
    AddRow("/A/kept");
    AddRow("/C/gone");
    AddRow("/CD/kept");
    // /A was already denied, so its row stays. Only the newly denied /C drops its rows, and /CD is
    // not below /C.
    list.replace({"/A", "/C"});
    EXPECT_EQ(RowPaths(), (std::vector<std::string>{"/A/kept", "/CD/kept"}));
}

// Entries that name no folder strictly inside the root, and entries that
// name the data folder: whatever a server or a damaged file sends, nothing
// is deleted, inside or outside the root.
TEST_F(SyncDenyListTest, EntriesThatLeadToTheRootOrOutsideDeleteNothing) {
    // Each entry is empty, relative or climbing, has an empty or . segment, a trailing slash or
    // backslashes, or names the data folder.
    const std::vector<std::string> entries = {"",
                                              "/",
                                              "//",
                                              "..",
                                              "/..",
                                              "../x",
                                              "/a/../../x",
                                              "/./a",
                                              "a/b",
                                              "/x/",
                                              "//x",
                                              "/a/./b",
                                              "/.Fenwix",
                                              "/.Fenwix/.sync.deny",
                                              "/a\\..\\..\\x"};
    // Files inside the root and beside it, which an escaping or over-broad deletion would reach.
    const std::vector<std::string> sentinels = {local("a/f"), local("a/b/f"), local("x/f"), beside("x/f"),
                                                beside("a/f")};
    for (const std::string& entry : entries) {
        for (const std::string& file : sentinels) ASSERT_TRUE(WriteFile(file, "keep"));
        AddRow("/a");
        // Both replace and add are tried, each on a fresh list that reads the same file.
        SyncDenyList replaced(root());
        replaced.replace({entry});
        SyncDenyList added(root());
        added.add(entry);
        for (const std::string& file : sentinels) EXPECT_TRUE(Exists(file)) << "'" << entry << "' removed " << file;
        EXPECT_TRUE(Exists(dbFile())) << "'" << entry << "'";
        EXPECT_EQ(RowPaths(), (std::vector<std::string>{"/a"})) << "'" << entry << "'";
        // Resets the root, the folders beside it, the deny file and the rows before the next
        // entry.
        SetUp();
    }
}

TEST_F(SyncDenyListTest, ALinkInsideADeniedFolderGoesButWhatItPointsToStays) {
    ASSERT_TRUE(WriteFile(beside("outside/secret/data.txt"), "keep"));
    ASSERT_TRUE(WriteFile(beside("outside/file.txt"), "keep"));
    ASSERT_TRUE(WriteFile(local("A/own.txt"), "own"));
    // A directory link and a file link inside the denied folder, both pointing outside the root.
    fs::create_directory_symlink(beside("outside/secret"), local("A/dirlink"));
    fs::create_symlink(beside("outside/file.txt"), local("A/filelink"));

    SyncDenyList list(root());
    list.replace({"/A"});
    // The folder goes with its links removed as links, and their targets outside keep their files.
    EXPECT_FALSE(Exists(local("A")));
    EXPECT_EQ(ReadFile(beside("outside/secret/data.txt")), "keep");
    EXPECT_EQ(ReadFile(beside("outside/file.txt")), "keep");
}

TEST_F(SyncDenyListTest, NothingIsDeletedThroughALinkOnTheWayToTheEntry) {
    ASSERT_TRUE(WriteFile(beside("outside/L/sub/f.txt"), "keep"));
    fs::create_directories(root());
    fs::create_directory_symlink(beside("outside/L"), local("L"));

    SyncDenyList list(root());
    // The entry is stored, yet nothing reached through the link on the way to it is deleted.
    EXPECT_TRUE(list.add("/L/sub"));
    EXPECT_EQ(ReadFile(beside("outside/L/sub/f.txt")), "keep");

    // The link itself, not known as a linked folder: removed as a link only.
    EXPECT_TRUE(list.add("/L"));
    EXPECT_FALSE(Exists(local("L")));
    EXPECT_EQ(ReadFile(beside("outside/L/sub/f.txt")), "keep");
}

TEST_F(SyncDenyListTest, ALinkedFolderIsUnlinkedNotDeleted) {
    ASSERT_TRUE(WriteFile(beside("outside/Papers/p.txt"), "keep"));
    // Registers /Docs as a linked folder, then makes the link on disk.
    ASSERT_TRUE(map->addLink("/Docs", "12", "Docs", beside("outside/Papers")));
    fs::create_directory_symlink(beside("outside/Papers"), local("Docs"));

    std::vector<std::string> unlinked;
    SyncDenyList list(root());
    list.replace({"/Docs"});  // no unlinker yet: nothing happens to it
    EXPECT_TRUE(Exists(local("Docs")));
    // The unlinker receives the entry's server path. This one only records the path and leaves the
    // link, which therefore still exists.
    list.setUnlinker([&unlinked](const std::string& path) {
        unlinked.push_back(path);
        return true;
    });
    list.replace({"/Docs"});
    EXPECT_EQ(unlinked, (std::vector<std::string>{"/Docs"}));
    EXPECT_TRUE(Exists(local("Docs")));
    EXPECT_EQ(ReadFile(beside("outside/Papers/p.txt")), "keep");
    EXPECT_EQ(RowPaths(), std::vector<std::string>{});  // forgotten when it was newly denied
}

TEST_F(SyncDenyListTest, AddAppendsNewPathsOnlyAndRemovesTheirCopies) {
    ASSERT_TRUE(WriteFile(local("A/b/f.txt"), "f"));
    AddRow("/A/b");
    SyncDenyList list(root());
    // A new entry returns true and removes only that copy and its row; the parent folder stays.
    EXPECT_TRUE(list.add("/A/b"));
    EXPECT_FALSE(Exists(local("A/b")));
    EXPECT_TRUE(Exists(local("A")));
    EXPECT_EQ(RowPaths(), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(denyFile()), "/A/b\r\n");

    // A duplicate returns false and leaves the file as it was.
    EXPECT_FALSE(list.add("/A/b"));
    EXPECT_EQ(ReadFile(denyFile()), "/A/b\r\n");

    EXPECT_TRUE(list.add("/A"));
    EXPECT_TRUE(list.add("/A/c"));  // below an entry: still appended
    EXPECT_EQ(ReadFile(denyFile()), "/A/b\r\n/A\r\n/A/c\r\n");
    // The list keeps the order of addition; it is not sorted.
    EXPECT_EQ(ListOf(list), (std::vector<std::string>{"/A/b", "/A", "/A/c"}));
}

TEST_F(SyncDenyListTest, AddToAFileWithoutAFinalLineEndKeepsTheLastLine) {
    ASSERT_TRUE(WriteFile(denyFile(), "/X"));
    SyncDenyList list(root());
    EXPECT_TRUE(list.add("/Y"));
    // The unterminated last line is kept, and the new entry goes after it, with CR LF ending both
    // lines.
    EXPECT_EQ(ReadFile(denyFile()), "/X\r\n/Y\r\n");
}

TEST_F(SyncDenyListTest, DamagedLinesAreSkippedAndTheLinesAfterThemStillLoad) {
    // The line is exactly kMaxLineBytes long: a slash and kMaxLineBytes - 1 letters.
    const std::string longest = "/" + std::string(SyncDenyList::kMaxLineBytes - 1, 'k');
    std::string text;
    text += "/one\r\n";
    text += "/" + std::string(5000, 'a') + "\r\n";  // longer than any path: skipped
    text += "/two\r\n";
    text += "\r\n\n";                        // empty lines
    text += std::string("/th\0ree\r\n", 9);  // a NUL inside
    text += "/fo\rur\r\n";                   // a CR inside
    text += "/unix\n";                       // LF only
    text += longest + "\r\n";                // exactly the limit: kept
    text += longest + "kk\r\n";              // one byte over (with its CR): skipped
    text += "/文件夹\r\n";
    text += "/" + std::string(1 << 20, 'b') + "\r\n";  // a megabyte in one line
    text += "/last";                                   // no line end
    ASSERT_TRUE(WriteFile(denyFile(), text));

    SyncDenyList list(root());
    // Six readable lines survive in file order; each damaged or empty line is dropped without
    // stopping the read.
    EXPECT_EQ(ListOf(list), (std::vector<std::string>{"/one", "/two", "/unix", longest, "/文件夹", "/last"}));
    EXPECT_TRUE(list.isDenied("/two/x"));
    // The NUL line is skipped whole, not cut short to "/th".
    EXPECT_FALSE(list.isDenied("/th"));

    // The next save writes back the readable lines only.
    EXPECT_TRUE(list.add("/new"));
    SyncDenyList reread(root());
    // The file holds the six readable lines plus /new: the skipped lines are gone from it.
    EXPECT_EQ(ListOf(reread).size(), 7u);
}

TEST_F(SyncDenyListTest, EntriesThatCannotBeStoredStayOutOfTheFile) {
    SyncDenyList list(root());
    // An entry with a line break, an entry with a NUL, and an empty entry are all left out; only
    // /ok is saved.
    list.replace({"/ok", "/a\r\n/b", std::string("/c\0d", 4), ""});
    EXPECT_EQ(ReadFile(denyFile()), "/ok\r\n");
    // The "/b" after the embedded line break is not taken as an entry, so no folder b is removed.
    EXPECT_FALSE(Exists(local("b")));
}

TEST_F(SyncDenyListTest, TheFileIsReadByTheFirstGetListOnly) {
    ASSERT_TRUE(WriteFile(denyFile(), "/A\r\n"));
    SyncDenyList list(root());
    // The file is read lazily: before the first getList the list is empty.
    EXPECT_FALSE(list.isDenied("/A"));  // not read yet
    EXPECT_EQ(ListOf(list), (std::vector<std::string>{"/A"}));
    EXPECT_TRUE(list.isDenied("/A"));
    ASSERT_TRUE(WriteFile(denyFile(), "/B\r\n"));
    // A later change to the file is not seen, and setRoot with the same root does not read the
    // file again either.
    EXPECT_EQ(ListOf(list), (std::vector<std::string>{"/A"}));
    list.setRoot(root());
    EXPECT_EQ(ListOf(list), (std::vector<std::string>{"/A"}));
}

TEST_F(SyncDenyListTest, AMissingDataFolderLeavesTheListInMemoryAndStillRemovesCopies) {
    TempDir other;
    ASSERT_TRUE(WriteFile(other.file("A/f.txt"), "f"));
    SyncDenyList list(other.str());  // no ".Fenwix" folder: no file can be written
    list.replace({"/A"});
    EXPECT_TRUE(list.isDenied("/A"));
    EXPECT_EQ(ListOf(list), (std::vector<std::string>{"/A"}));
    // Copies are still removed and the list is held in memory, though no file is written.
    EXPECT_FALSE(Exists(other.file("A")));
    EXPECT_FALSE(Exists(other.file(std::string(kHiddenDataFolder) + "/.sync.deny")));
}

TEST_F(SyncDenyListTest, SavesLeaveNoTemporaryFilesBehind) {
    SyncDenyList list(root());
    list.replace({"/A", "/B"});
    list.add("/C");
    list.replace({"/D"});
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(root()) / kHiddenDataFolder)) {
        const std::string name = entry.path().filename().string();
        // Any name that starts with .sync.deny or contains deny is collected, to catch leftover
        // temporary files.
        if (name.rfind(".sync.deny", 0) == 0 || name.find("deny") != std::string::npos) names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{".sync.deny"}));
    EXPECT_EQ(ReadFile(denyFile()), "/D\r\n");
}

// Tests, copies and additions from several threads at once: every addition
// lands in memory and in the file exactly once.
TEST_F(SyncDenyListTest, ConcurrentAddsTestsAndCopiesKeepListAndFileTogether) {
    SyncDenyList list(root());
    list.replace({"/base"});
    constexpr int kThreads = 4;
    constexpr int kAdds = 25;
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    // Four threads each add their own 25 paths and the same 25 shared paths, while a reader tests
    // and copies the list until the writers finish.
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&list, t] {
            for (int i = 0; i < kAdds; ++i) {
                list.add("/t" + std::to_string(t) + "/" + std::to_string(i));
                list.add("/shared" + std::to_string(i));  // the same path from every thread
            }
        });
    }
    std::thread reader([&list, &done] {
        while (!done.load()) {
            list.isDenied("/base/x");
            std::vector<std::string> copy;
            list.getList(copy);
        }
    });
    for (std::thread& writer : writers) writer.join();
    done = true;
    reader.join();

    std::vector<std::string> entries = ListOf(list);
    // One base entry, 4 × 25 own paths and 25 shared paths counted once: 126 entries.
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(1 + kThreads * kAdds + kAdds));
    std::sort(entries.begin(), entries.end());
    // After sorting, no two neighbours are equal, so no addition landed twice.
    EXPECT_EQ(std::adjacent_find(entries.begin(), entries.end()), entries.end());
    SyncDenyList reread(root());
    std::vector<std::string> fromFile = ListOf(reread);
    std::sort(fromFile.begin(), fromFile.end());
    // The file read back matches the list in memory.
    EXPECT_EQ(fromFile, entries);
}

TEST_F(SyncDenyListTest, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
    SyncDenyList list(root());
    list.replace({"/a", "/b"});
    const std::string before = tavlo::test::ReadFile(denyFile());
    ASSERT_FALSE(before.empty());
    {
        // No file may grow past a few bytes more than the old one.
        tavlo::test::FileSizeLimit limit(before.size() + 4);
        ASSERT_TRUE(limit.ok());
        // The old file is "/a", CR LF, "/b", CR LF: 8 bytes, so the limit is 12. Neither a
        // 201-byte entry nor its replacement fits.
        list.add("/" + std::string(200, 'c'));
        list.replace({"/" + std::string(200, 'd')});
    }
    // The old file is intact after both failed saves.
    EXPECT_EQ(tavlo::test::ReadFile(denyFile()), before);
    // Nothing but the file itself beside it (no temporary file left).
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(denyFile()).parent_path())) {
        EXPECT_EQ(entry.path().filename().string().rfind(".sync.deny.", 0), std::string::npos) << entry.path();
    }
    SyncDenyList reread(root());
    // The list read back from disk is the old one.
    EXPECT_EQ(ListOf(reread), (std::vector<std::string>{"/a", "/b"}));
}

}  // namespace
