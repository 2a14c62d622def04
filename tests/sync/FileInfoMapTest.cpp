// FileInfoMap against a real state database in a temporary sync root: the
// rows with their retried writes and local file times, the share rows, and
// the process-wide link map with its searches.
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/CLocalDb.h"
#include "store/DbText.h"
#include "store/StoreNames.h"
#include "support/RawDb.h"
#include "support/TempDir.h"
#include "sync/FileInfoMap.h"
#include "sync/PathClassifier.h"
#include "sync/SyncArg.h"

namespace fs = std::filesystem;
using tavlo::test::RawDb;
using tavlo::test::TempDir;
using tavlo::test::WriteFile;

namespace {

// Gives the file the same access and modification time, in whole seconds, so a test can compare
// the stored mtime with StoredTimeOf of that value. An ASSERT in a void helper only returns from
// the helper, so a failed utime is reported but the calling test keeps running.
void SetMTime(const std::string& path, std::int64_t seconds) {
    struct utimbuf times;
    times.actime = static_cast<time_t>(seconds);
    times.modtime = static_cast<time_t>(seconds);
    ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

// One sync root for the whole program: the state database's process-wide
// access object keeps the folder of its first use, as in the application.
// The map is registered in the sync context, which the classifier reads.
class FileInfoMapTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. TZ is fixed to UTC before any map exists, so local-time
    // conversions in the process do not depend on the machine's zone.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
        rootDir = new TempDir();
        outsideDir = new TempDir();
        // The hidden data folder is created before the map is built and before the schema call
        // opens the state database under this root.
        fs::create_directories(rootDir->path() / kHiddenDataFolder);
        map = new FileInfoMap(rootDir->str());
        GetSyncRootDb(rootDir->str()).EnsureSchema();
        SyncArg::instance().setRootPath(rootDir->str());
        // The map is registered only after the root path is set and the schema exists, so the
        // classifier reads a complete context.
        SyncArg::instance().setFileInfoMap(map);
    }
    // Unregisters the map from the sync context before deleting it, so the context never holds a
    // deleted pointer. The directories are removed last.
    static void TearDownTestSuite() {
        SyncArg::instance().setFileInfoMap(nullptr);
        delete map;
        delete outsideDir;
        delete rootDir;
    }
    // Every test starts with the stopping flag cleared and with empty syncState, share and link
    // tables. The loadLinkTable call then refreshes the process-wide link map from the emptied
    // table, so links added by an earlier test cannot answer a search.
    void SetUp() override {
        SyncArg::instance().setStopping(false);
        RawDb raw(dbFile());
        raw.Exec("delete from syncState; delete from share; delete from link;");
        map->loadLinkTable();
    }

    static std::string root() { return rootDir->str(); }
    static std::string outside() { return outsideDir->str(); }
    static std::string dbFile() { return CLocalDb::MakeDbPath(root(), DB_SYNCROOT); }
    // Reads through a separate connection, so the results show what the map wrote to the file
    // rather than anything it holds in memory.
    static std::vector<std::string> Rows(const std::string& sql) {
        RawDb raw(dbFile());
        return raw.Rows(sql);
    }
    // path from state isDir size, sorted by path.
    static std::vector<std::string> StateRows() {
        // from is bracketed because it is an SQL keyword. Example: AddRow("/a", 3) reads back as
        // "/a 3 0 0".
        return Rows("select path || ' ' || [from] || ' ' || state || ' ' || isDir from syncState order by path");
    }

    // svrVer is derived from the path, for example "/b" gives "v/b", so a test can tell which row
    // a lookup or version query returned. The result is addFileInfo's success flag.
    static bool AddRow(const std::string& path, int from = 0, int state = 0, const std::string& sha = "") {
        FileState rec;
        rec.path = path;
        rec.from = from;
        rec.state = state;
        rec.svrVer = "v" + path;
        rec.sha256 = sha;
        return map->addFileInfo(rec);
    }

    // Suite-wide objects created in SetUpTestSuite and deleted in TearDownTestSuite. They are
    // static because the state database's access object keeps the folder it first saw.
    static TempDir* rootDir;
    static TempDir* outsideDir;
    static FileInfoMap* map;
};

TempDir* FileInfoMapTest::rootDir = nullptr;
TempDir* FileInfoMapTest::outsideDir = nullptr;
FileInfoMap* FileInfoMapTest::map = nullptr;

// --- rows ---

TEST_F(FileInfoMapTest, GetFileInfoFindsRowsByServerPathOrByAUrlsPathPart) {
    ASSERT_TRUE(AddRow("/a/b"));
    ASSERT_TRUE(AddRow("/x:y/z"));
    // An empty query and an absent path both give a null pointer, not an empty record.
    EXPECT_EQ(map->getFileInfo(""), nullptr);
    EXPECT_EQ(map->getFileInfo("/missing"), nullptr);
    struct Case {
        std::string query;
        std::string found;  // "" for no row
    };
    const std::vector<Case> cases = {
        {"/a/b", "/a/b"},
        {"/A/B", "/a/b"},  // the key column ignores case
        {"http://host:8080/a/b", "/a/b"},
        {"https://host/a/b", "/a/b"},
        {"/x:y/z", "/x:y/z"},  // ":" is a name character here, not a URL
        {"z", ""},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<FileState> rec = map->getFileInfo(c.query);
        if (c.found.empty()) {
            EXPECT_EQ(rec, nullptr) << c.query;
        } else {
            ASSERT_NE(rec, nullptr) << c.query;
            EXPECT_EQ(rec->path, c.found) << c.query;
            EXPECT_EQ(rec->svrVer, "v" + c.found) << c.query;
        }
    }
}

TEST_F(FileInfoMapTest, AddFromAClassifiedPathStoresTheLocalFilesSizeAndTime) {
    ASSERT_TRUE(WriteFile(root() + "/dir/a.txt", "12345"));
    SetMTime(root() + "/dir/a.txt", 1700000000);
    PathInfo info;
    info.serverPath = "/dir/a.txt";
    info.localPath = root() + "/dir/a.txt";
    info.spaceType = SPACE_PERSONAL;
    // Only serverPath, localPath and spaceType are set. The expectations show that size and time
    // come from the file on disk (5 bytes, 1700000000), LocalNew is stored as state 1, and both
    // versions stay empty.
    ASSERT_TRUE(map->addFileInfo(info, SyncState::LocalNew));

    std::unique_ptr<FileState> rec = map->getFileInfo("/dir/a.txt");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->size, 5u);
    // StoredTimeOf turns seconds into the stored form, so the check holds whatever unit the column
    // uses.
    EXPECT_EQ(rec->mtime, StoredTimeOf(1700000000));
    EXPECT_EQ(rec->state, 1);
    EXPECT_EQ(rec->from, 0);
    EXPECT_EQ(rec->isDir, 0);
    EXPECT_EQ(rec->svrVer, "");
    EXPECT_EQ(rec->locVer, "");

    // A save takes the file's size and time as they are now.
    ASSERT_TRUE(WriteFile(root() + "/dir/a.txt", "1234567890"));
    SetMTime(root() + "/dir/a.txt", 1710000000);
    // Only the state is changed in memory. The expectations below show that saveFileInfo takes
    // size and time from disk again (10 bytes, 1710000000), not from rec.
    rec->state = 0;
    ASSERT_TRUE(map->saveFileInfo(rec.get()));
    rec = map->getFileInfo("/dir/a.txt");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->size, 10u);
    EXPECT_EQ(rec->mtime, StoredTimeOf(1710000000));
    EXPECT_EQ(rec->state, 0);

    EXPECT_FALSE(map->saveFileInfo(nullptr));
}

TEST_F(FileInfoMapTest, AFileBelowALinkedFolderIsReadFromTheLinksTarget) {
    const std::string target = outside() + "/Papers";
    ASSERT_TRUE(WriteFile(target + "/f.txt", "1234567"));
    SetMTime(target + "/f.txt", 1600000000);
    ASSERT_TRUE(map->addLink("/Docs", "12", "Docs", target));

    PathInfo info;
    info.serverPath = "/Docs/f.txt";
    // No localPath is given. The map has to resolve "/Docs/f.txt" through the link to target +
    // "/f.txt", which is why the size is 7 and the time is 1600000000.
    info.spaceType = SPACE_LINK_ITEM;
    ASSERT_TRUE(map->addFileInfo(info, SyncState::InSync));
    const std::unique_ptr<FileState> rec = map->getFileInfo("/Docs/f.txt");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->size, 7u);
    EXPECT_EQ(rec->mtime, StoredTimeOf(1600000000));
    EXPECT_EQ(rec->from, SPACE_LINK_ITEM);
}

TEST_F(FileInfoMapTest, AnInsertOfAnExistingPathFailsAfterItsRetriesAndKeepsTheRow) {
    ASSERT_TRUE(AddRow("/dir/a.txt", 0, 2));
    // The second insert fails even though its state differs, and the upper-case variant fails too
    // because the key ignores case. Only the first row, with state 2, remains.
    EXPECT_FALSE(AddRow("/dir/a.txt", 0, 5));
    EXPECT_FALSE(AddRow("/DIR/A.TXT", 0, 5));
    EXPECT_EQ(StateRows(), (std::vector<std::string>{"/dir/a.txt 0 2 0"}));
}

TEST_F(FileInfoMapTest, SetSyncStateSavesOnlyWhenTheStateDiffers) {
    // A path with no row gives false and writes nothing.
    EXPECT_FALSE(map->setSyncState(root() + "/dir/none.txt", SyncState::InSync));

    ASSERT_TRUE(WriteFile(root() + "/dir/b.txt", "abc"));
    SetMTime(root() + "/dir/b.txt", 1650000000);
    FileState rec;
    rec.path = "/dir/b.txt";
    rec.state = 1;
    rec.mtime = 1000000000;  // not the file's: a save would replace it
    ASSERT_TRUE(map->addFileInfo(rec));

    // LocalNew equals the stored state 1, so nothing is written. The untouched sentinel mtime
    // proves it, because any save would have replaced it with the file's time.
    EXPECT_TRUE(map->setSyncState(root() + "/dir/b.txt", SyncState::LocalNew));
    EXPECT_EQ(map->getFileInfo("/dir/b.txt")->mtime, StoredTimeOf(1000000000));  // nothing written

    // The state differs, so the row is saved. The save takes the file's current size (3) and time
    // (1650000000) along with state 0.
    EXPECT_TRUE(map->setSyncState(root() + "/dir/b.txt", SyncState::InSync));
    const std::unique_ptr<FileState> after = map->getFileInfo("/dir/b.txt");
    EXPECT_EQ(after->state, 0);
    EXPECT_EQ(after->mtime, StoredTimeOf(1650000000));
    EXPECT_EQ(after->size, 3u);
}

TEST_F(FileInfoMapTest, UpdateStoresTheRecordAsGiven) {
    ASSERT_TRUE(WriteFile(root() + "/c.txt", "abcdef"));
    ASSERT_TRUE(AddRow("/c.txt"));
    std::unique_ptr<FileState> rec = map->getFileInfo("/c.txt");
    rec->size = 99;
    rec->mtime = 1234567890;
    rec->state = 7;
    // Unlike saveFileInfo, the record is stored as given. The file holds 6 bytes, yet size 99 is
    // kept.
    map->updateFileInfo(*rec);
    rec = map->getFileInfo("/c.txt");
    EXPECT_EQ(rec->size, 99u);
    EXPECT_EQ(rec->mtime, StoredTimeOf(1234567890));
    EXPECT_EQ(rec->state, 7);
}

// A write that meets another connection's lock is tried three times; the
// pauses between the attempts leave the map free for other threads, and the
// caller learns whether the row was written.
TEST_F(FileInfoMapTest, AWriteBlockedByAnotherConnectionReportsItsFailureAndPausesWithoutTheLock) {
    ASSERT_TRUE(AddRow("/blocked.txt", 0, 0));
    std::unique_ptr<FileState> rec = map->getFileInfo("/blocked.txt");
    ASSERT_NE(rec, nullptr);
    rec->state = 7;

    // An independent connection to the same file, used to hold a lock that the map's writes run
    // into.
    RawDb blocker(dbFile());
    int pauses = 0;
    bool mapFreeDuringPause = true;
    std::function<void()> onPause;
    // The sleeper replaces the real pause. Each call receives the requested duration, expected to
    // be 20 ms every time.
    map->setSleeper([&](std::chrono::milliseconds pause) {
        EXPECT_EQ(pause, std::chrono::milliseconds(20));
        ++pauses;
        // Another thread gets through the map while this write pauses.
        // (A detached thread: were the lock held, it would wait for this
        // write and the test would fail instead of hanging.)
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> reached = done->get_future();
        // If the paused write still held the map's lock, root() would block, the five-second wait
        // would time out and the flag would turn false. Detaching keeps the test from joining a
        // thread that might never finish.
        std::thread([done] {
            map->root();
            done->set_value();
        }).detach();
        mapFreeDuringPause =
            mapFreeDuringPause && reached.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (onPause) onPause();
    });
    // The destructor resets the sleeper when the scope ends, including an early return from a
    // failed ASSERT, so later tests get the real pause.
    struct Restore {
        ~Restore() { map->setSleeper(nullptr); }
    } restore;

    // With an exclusive transaction open on the other connection, every attempt fails. Three
    // attempts with pauses between them give two pauses per write, so four for updateFileInfo and
    // saveFileInfo together.
    ASSERT_TRUE(blocker.Exec("BEGIN EXCLUSIVE"));
    EXPECT_FALSE(map->updateFileInfo(*rec));
    EXPECT_FALSE(map->saveFileInfo(rec.get()));
    EXPECT_EQ(pauses, 4);  // two pauses per write
    EXPECT_TRUE(mapFreeDuringPause);
    ASSERT_TRUE(blocker.Exec("ROLLBACK"));
    // After the rollback the row still has state 0, so neither failed write left any change
    // behind.
    EXPECT_EQ(map->getFileInfo("/blocked.txt")->state, 0);

    // The other connection lets go during the first pause: the second
    // attempt writes the row.
    ASSERT_TRUE(blocker.Exec("BEGIN EXCLUSIVE"));
    pauses = 0;
    // Rolling back inside the first pause frees the file, so the second attempt succeeds and only
    // one pause happens.
    onPause = [&] { blocker.Exec("ROLLBACK"); };
    EXPECT_TRUE(map->updateFileInfo(*rec));
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(map->getFileInfo("/blocked.txt")->state, 7);
}

TEST_F(FileInfoMapTest, DeleteFileInfoRemovesTheRowAndTheUsersOwnShareOfIt) {
    ASSERT_TRUE(AddRow("/dir", 0, 0));
    ShareInfo own;
    // An empty userId and owner mark the share as the user's own. That is the share deleteFileInfo
    // removes together with the row.
    own.userId = "";
    own.owner = "";
    own.shareName = "dir";
    own.path = "/dir";
    ASSERT_TRUE(map->AddShare(own, ""));
    ShareInfo others;
    others.userId = "77";
    others.owner = "alice";
    others.shareName = "dir";
    others.path = "/dir";
    ASSERT_TRUE(map->AddShare(others, ""));

    EXPECT_TRUE(map->deleteFileInfo("/dir"));
    EXPECT_EQ(map->getFileInfo("/dir"), nullptr);
    // The user column holds the owner name, so only alice's share of "/dir" survives the delete.
    EXPECT_EQ(Rows("select user || ':' || path from share"), (std::vector<std::string>{"alice:/dir"}));
}

TEST_F(FileInfoMapTest, SubtreeStatementsReachThePathAndBelowButNotSiblingsWithTheSamePrefix) {
    // "/ab" and "/ab/x" start with the text "/a" but are siblings of it. The subtree of "/a" is
    // exactly "/a", "/a/x" and "/a/y/z", which is why LoadSubtreeStates returns 3 rows.
    for (const char* path : {"/a", "/a/x", "/a/y/z", "/ab", "/ab/x", "/b"}) ASSERT_TRUE(AddRow(path));

    std::vector<FileState> subtree;
    map->LoadSubtreeStates("/a", subtree);
    EXPECT_EQ(subtree.size(), 3u);

    // The expected rows show that, given a second argument, this call keeps the subtree and sets
    // the origin of each of its rows to that value. "/ab" and its child are left alone.
    EXPECT_TRUE(map->DeleteLocalUrlStartWith("/a", "3"));
    // A value that is more than a plain number is refused with false, and the rows below show it
    // changed nothing.
    EXPECT_FALSE(map->DeleteLocalUrlStartWith("/a", "3; drop table syncState"));
    // Only the listed paths change, stored as state 7. "/ab/x" keeps state 0.
    EXPECT_TRUE(map->setSyncStateForPaths({"/ab", "/b"}, SyncState::Pending));
    EXPECT_EQ(StateRows(), (std::vector<std::string>{"/a 3 0 0", "/a/x 3 0 0", "/a/y/z 3 0 0", "/ab 0 7 0",
                                                     "/ab/x 0 0 0", "/b 0 7 0"}));

    EXPECT_TRUE(map->renameFolder("/a", "/c"));
    std::vector<std::string> versions;
    // Versions come back in the order the paths were listed. The rename kept svrVer, so "/c/x"
    // still answers "v/a/x". After the rename "/a/x" no longer exists, and the query fails.
    EXPECT_TRUE(map->getVersions({"/c/x", "/b"}, versions));
    EXPECT_EQ(versions, (std::vector<std::string>{"v/a/x", "v/b"}));
    versions.clear();
    EXPECT_FALSE(map->getVersions({"/a/x"}, versions));

    // Without a second argument the whole "/c" subtree is removed.
    EXPECT_TRUE(map->DeleteLocalUrlStartWith("/c"));
    // The remaining rows show that "/ab/x" went with "/ab", so this call removes the listed path
    // and everything below it.
    EXPECT_TRUE(map->delRecords({"/ab"}));
    EXPECT_EQ(StateRows(), (std::vector<std::string>{"/b 0 7 0"}));
}

TEST_F(FileInfoMapTest, UpdateRecordsMovesEachListedSubtreeWithStateAndOrigin) {
    for (const char* path : {"/old/a", "/old/a/f", "/old/b", "/old/c"}) ASSERT_TRUE(AddRow(path));
    // Each listed path and its subtree move from "/old" to "/new", and every moved row gets origin
    // 3. The state, stored as 8, is set only on the listed rows, so "/new/a/f" keeps 0 and the
    // unlisted "/old/c" is untouched.
    EXPECT_TRUE(map->updateRecords({"/old/a", "/old/b"}, "/old", "/new", SyncState::OperationRunning, 3));
    EXPECT_EQ(StateRows(),
              (std::vector<std::string>{"/new/a 3 8 0", "/new/a/f 3 0 0", "/new/b 3 8 0", "/old/c 0 0 0"}));
}

TEST_F(FileInfoMapTest, LoadsSplitTheRowsByOriginAndDigestsFindRowsInSync) {
    ASSERT_TRUE(AddRow("/p", 0, 0, std::string(64, 'a')));
    ASSERT_TRUE(AddRow("/l/x", 3, 0));
    ASSERT_TRUE(AddRow("/s", 1, 0));
    ASSERT_TRUE(AddRow("/g", 5, 0));
    ASSERT_TRUE(AddRow("/q", 0, 1, std::string(64, 'b')));
    std::vector<FileState> personal;
    std::vector<FileState> group;
    // Rows with origin 0 or 3 load as personal and origin 5 as group. The row with origin 1
    // appears in neither list.
    EXPECT_TRUE(map->LoadFilesState(personal));
    EXPECT_TRUE(map->LoadGroupFilesState(group));
    std::vector<std::string> personalPaths;
    for (const FileState& s : personal) personalPaths.push_back(s.path);
    std::sort(personalPaths.begin(), personalPaths.end());
    EXPECT_EQ(personalPaths, (std::vector<std::string>{"/l/x", "/p", "/q"}));
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0].path, "/g");

    // A digest lookup finds only rows in state 0. "/q" carries digest b but has state 1, so it
    // gives an empty path.
    EXPECT_EQ(map->getPathBySha256(std::string(64, 'a')), "/p");
    EXPECT_EQ(map->getPathBySha256(std::string(64, 'b')), "");  // not in sync
    // Quote characters in the digest produce no match and no error, only an empty path.
    EXPECT_EQ(map->getPathBySha256("' or '1'='1"), "");
}

// --- shares ---

TEST_F(FileInfoMapTest, AddShareStoresTheSharesPathAsAServerPathAndWritesItBack) {
    ShareInfo share;
    share.userId = "9";
    share.shareId = "s1";
    share.shareName = "Docs";
    share.owner = "alice";
    share.path = "//alice//Docs/";
    share.limit = 1;
    // The share path is normalised and written back into the caller's object. Repeated separators
    // collapse and the trailing one is dropped: "//alice//Docs/" becomes "/alice/Docs".
    ASSERT_TRUE(map->AddShare(share, "/others share/Docs..alice"));
    EXPECT_EQ(share.path, "/alice/Docs");

    ShareInfo found;
    // The lookup is by owner and share name. Owner "bob" finds nothing even though the share name
    // matches.
    ASSERT_TRUE(map->GetShareInfoByAlias("alice", "Docs", found));
    EXPECT_EQ(found.path, "/alice/Docs");
    EXPECT_EQ(found.shareId, "s1");
    EXPECT_EQ(found.limit, 1);
    EXPECT_FALSE(map->GetShareInfoByAlias("bob", "Docs", found));

    ShareInfo own;
    own.userId = "";
    own.owner = "";
    own.shareName = "Mine";
    own.path = "/Mine";
    ASSERT_TRUE(map->AddShare(own, ""));

    std::vector<ShareInfo> others;
    // The user's own share, with an empty owner, is left out, so only alice's share is returned.
    EXPECT_TRUE(map->GetOthersShareInfo(others));
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].owner, "alice");

    EXPECT_TRUE(map->RemoveAllShareRecords(2));  // the rows with an owner
    EXPECT_EQ(Rows("select shareName from share"), (std::vector<std::string>{"Mine"}));
}

// --- links ---

TEST_F(FileInfoMapTest, AddLinkStoresTheLinkAndARowForItsFolder) {
    // Besides the link row, addLink stores a folder row for the URL with origin 2, state 0 and
    // isDir 1.
    EXPECT_TRUE(map->addLink("/Docs", "12", "Docs", outside() + "/Papers"));
    EXPECT_EQ(StateRows(), (std::vector<std::string>{"/Docs 2 0 1"}));
    EXPECT_TRUE(map->isLinkPath("/Docs"));
    // Unlike the syncState key, link URLs match exactly, case included, and a path below a link is
    // not itself a link path.
    EXPECT_FALSE(map->isLinkPath("/docs"));
    EXPECT_FALSE(map->isLinkPath("/Docs/x"));
    // The returned map is keyed by link URL and carries the link id and the local target folder.
    const LinkMap links = map->loadLinkTable();
    ASSERT_EQ(links.count("/Docs"), 1u);
    EXPECT_EQ(links.at("/Docs").linkId, "12");
    EXPECT_EQ(links.at("/Docs").locPath, outside() + "/Papers");

    // The same URL again: the link insert fails, the map is reloaded anyway.
    EXPECT_FALSE(map->addLink("/Docs", "13", "Docs", outside() + "/Other"));
    EXPECT_TRUE(map->isLinkPath("/Docs"));
}

// When the URL already has a row, addLink keeps it: its origin 0 and state 5 stay, and no folder
// row replaces it.
TEST_F(FileInfoMapTest, AddLinkKeepsAnExistingRowOfTheUrl) {
    ASSERT_TRUE(AddRow("/Music", 0, 5));
    EXPECT_TRUE(map->addLink("/Music", "3", "Music", outside() + "/Music"));
    EXPECT_EQ(StateRows(), (std::vector<std::string>{"/Music 0 5 0"}));
    EXPECT_TRUE(map->isLinkPath("/Music"));
}

TEST_F(FileInfoMapTest, UpdateLinkAndUnlinkReloadTheLinkMap) {
    ASSERT_TRUE(map->addLink("/Docs", "12", "Docs", outside() + "/Papers"));
    ASSERT_TRUE(AddRow("/Docs/a", 3));
    // The link moves from "/Docs" to "/Papers" with a new target. The rows below are renamed with
    // it: "/Docs/a" becomes "/Papers/a" and keeps origin 3.
    EXPECT_TRUE(map->updateLink("ignored", "/Docs", outside() + "/Moved", "/Papers"));
    EXPECT_FALSE(map->isLinkPath("/Docs"));
    EXPECT_TRUE(map->isLinkPath("/Papers"));
    LinkInfo link;
    // A local path inside the new target folder leads back to the renamed link.
    EXPECT_TRUE(map->findLink(outside() + "/Moved/a", true, link));
    EXPECT_EQ(link.linkUrl, "/Papers");
    EXPECT_EQ(StateRows(), (std::vector<std::string>{"/Papers 2 0 1", "/Papers/a 3 0 0"}));

    // unLink removes the link, its folder row and every row below its URL, leaving both tables
    // empty.
    EXPECT_TRUE(map->unLink("/Papers"));
    EXPECT_FALSE(map->isLinkPath("/Papers"));
    EXPECT_TRUE(map->loadLinkTable().empty());
    EXPECT_EQ(StateRows(), std::vector<std::string>{});
}

TEST_F(FileInfoMapTest, TheLinkMapIsProcessWideAndFollowsTheLinkTable) {
    RawDb raw(dbFile());
    // Written behind the map's back, so the shared link map does not know the link yet.
    ASSERT_TRUE(raw.Exec("insert into link(linkUrl, linkId, linkName, locPath) values('/X', '1', 'X', '/tmp/x')"));
    EXPECT_FALSE(map->isLinkPath("/X"));  // not loaded yet
    FileInfoMap other(root());
    // Loading through a second instance refreshes the one process-wide map, which is why the
    // suite's map sees "/X" afterwards.
    EXPECT_EQ(other.loadLinkTable().size(), 1u);
    EXPECT_TRUE(map->isLinkPath("/X"));
}

TEST_F(FileInfoMapTest, ShortcutNamesAreTheLinkNameBetweenDotAndLnk) {
    ASSERT_TRUE(map->addLink("/Docs", "12", "Docs", outside() + "/Papers"));
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/.Docs.lnk", true},   {"/.Doc.lnk", false},
        {"/.Docs2.lnk", false}, {"/aDocs.txt", false},  // same length and middle, but no shortcut
        {"/..lnk", false},      {"", false},
        {"/.D.lnk", false},     {"/.Docs.LNK", false},
    };
    // A name matches only as "/." + link name + ".lnk", with the suffix in lower case.
    // "/.Docs.lnk" matches. "/.Docs2.lnk" does not, and "/aDocs.txt" does not even though it has
    // the same length and the same middle.
    for (const auto& [text, expected] : cases) EXPECT_EQ(map->isLinkShortcutName(text), expected) << text;
}

TEST_F(FileInfoMapTest, LinkSearchesMatchWholeNamesOnly) {
    const std::string target = outside() + "/Papers";
    ASSERT_TRUE(map->addLink("/Docs", "12", "Docs", target));
    ASSERT_TRUE(map->addLink("/a/Deep", "13", "Deep", outside() + "/Deep"));

    struct Case {
        std::string path;
        bool local;
        std::string link;  // "" for none
    };
    // Server paths (local false) match a link URL only as whole path components and
    // case-sensitively. Local paths match below root + URL or below the link's target folder. In
    // both cases "Docs2" never matches "Docs".
    const std::vector<Case> cases = {
        {"/Docs", false, "/Docs"},
        {"/Docs/x/y", false, "/Docs"},
        {"/Docs2", false, ""},
        {"/Doc", false, ""},
        {"/docs/x", false, ""},
        {"/a/Deep/f", false, "/a/Deep"},
        {root() + "/Docs", true, "/Docs"},
        {root() + "/Docs/sub/f.txt", true, "/Docs"},
        {root() + "/Docs2/f.txt", true, ""},
        {root() + "/a/Deep/f", true, "/a/Deep"},
        {target, true, "/Docs"},
        {target + "/f.txt", true, "/Docs"},
        {target + "2/f.txt", true, ""},
        {outside() + "/Deep/x", true, "/a/Deep"},
        {root() + "/other", true, ""},
    };
    for (const Case& c : cases) {
        LinkInfo link;
        EXPECT_EQ(map->findLink(c.path, c.local, link), !c.link.empty()) << c.path;
        if (!c.link.empty()) {
            EXPECT_EQ(link.linkUrl, c.link) << c.path;
        }
    }

    // The link's place directly in the root only.
    LinkInfo link;
    // Only a path that is exactly root + URL matches, and only for a link directly under the root.
    // The nested "/a/Deep", anything below "/Docs", the root itself and paths outside the root all
    // fail.
    EXPECT_TRUE(map->findLinkByRootPath(root() + "/Docs", link));
    EXPECT_EQ(link.locPath, target);
    EXPECT_FALSE(map->findLinkByRootPath(root() + "/Docs/sub", link));
    EXPECT_FALSE(map->findLinkByRootPath(root() + "/Docs2", link));
    EXPECT_FALSE(map->findLinkByRootPath(root() + "/a/Deep", link));
    EXPECT_FALSE(map->findLinkByRootPath(root(), link));
    EXPECT_FALSE(map->findLinkByRootPath(outside() + "/Docs", link));

    // A target folder that holds the path, as a prefix with a separator.
    std::string folder;
    std::string url;
    // The path must lie strictly below a target folder, and the folder and URL are returned. The
    // target itself, a sibling such as target + "2", and a path that only contains the target
    // later on all fail.
    EXPECT_TRUE(map->findLinkContaining(target + "/new/sub", folder, url));
    EXPECT_EQ(folder, target);
    EXPECT_EQ(url, "/Docs");
    EXPECT_FALSE(map->findLinkContaining(target, folder, url));
    EXPECT_FALSE(map->findLinkContaining(target + "2/x", folder, url));
    EXPECT_FALSE(map->findLinkContaining("/elsewhere" + target + "/x", folder, url));
}

TEST_F(FileInfoMapTest, EveryLinkSearchAnswersFalseWhileTheEngineStops) {
    const std::string target = outside() + "/Papers";
    ASSERT_TRUE(map->addLink("/Docs", "12", "Docs", target));
    // While the stopping flag is set, every search below reports false, even though the link is
    // still stored.
    SyncArg::instance().setStopping(true);
    LinkInfo link;
    std::string folder;
    std::string url;
    EXPECT_FALSE(map->findLinkByRootPath(root() + "/Docs", link));
    EXPECT_FALSE(map->findLink("/Docs/x", false, link));
    EXPECT_FALSE(map->findLink(target + "/x", true, link));
    EXPECT_FALSE(map->findLinkContaining(target + "/x", folder, url));
    SyncArg::instance().setStopping(false);
    // Clearing the flag makes the same search succeed again, so stopping did not remove the link.
    EXPECT_TRUE(map->findLink("/Docs/x", false, link));
}

TEST_F(FileInfoMapTest, AMapWithoutARootFailsEveryOperation) {
    // A map built without a root fails each call shown here. The last check, through the rooted
    // map, shows that the failed add wrote no row to the shared database.
    FileInfoMap none;
    FileState rec;
    rec.path = "/n";
    EXPECT_FALSE(none.addFileInfo(rec));
    EXPECT_EQ(none.getFileInfo("/n"), nullptr);
    EXPECT_FALSE(none.deleteFileInfo("/n"));
    EXPECT_EQ(map->getFileInfo("/n"), nullptr);
}

// The map's lock serialises its statements: threads that write and read at
// the same time never meet another connection's lock (which would fail the
// statement at once), and the link map can be reloaded and searched
// meanwhile.
TEST_F(FileInfoMapTest, ConcurrentCallersAllSucceed) {
    ASSERT_TRUE(map->addLink("/Docs", "12", "Docs", outside() + "/Papers"));
    constexpr int kThreads = 4;
    constexpr int kRows = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes under its own "/t<t>" prefix, so no insert meets a duplicate. Rows
        // with an even i are deleted again, leaving 150 rows per thread.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kRows; ++i) {
                const std::string path = "/t" + std::to_string(t) + "/f" + std::to_string(i);
                FileState rec;
                rec.path = path;
                if (!map->addFileInfo(rec)) ++failures;
                std::unique_ptr<FileState> got = map->getFileInfo(path);
                if (!got) {
                    ++failures;
                    continue;
                }
                got->state = 3;
                // The result is not checked here. The count of rows in state 3 at the end checks
                // these updates.
                map->updateFileInfo(*got);
                if (i % 2 == 0 && !map->deleteFileInfo(path)) ++failures;
            }
        });
    }
    // Reloads the link map over and over while the writers run. Every search must still find
    // "/Docs", so a search never sees an empty or half-loaded map.
    threads.emplace_back([&failures] {
        for (int i = 0; i < kRows; ++i) {
            LinkInfo link;
            map->loadLinkTable();
            if (!map->findLink("/Docs/a", false, link)) ++failures;
        }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Four threads keep 300 / 2 = 150 rows each, so 600 rows must have state 3.
    EXPECT_EQ(Rows("select count(*) from syncState where state = 3"),
              (std::vector<std::string>{std::to_string(kThreads * kRows / 2)}));
}

}  // namespace
