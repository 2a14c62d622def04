// The operation service against the loopback server and a real sync root:
// each task type's handler with its success and failure endings, the
// special codes (60005, 60013, 60038), the server-side copy with its timed
// confirmation, batch tasks, local steps, marker tasks and the stop.
#include <atomic>
#include <filesystem>

#include "store/Fingerprint.h"
#include "store/HelperFiles.h"
#include "sync/BatchTask.h"
#include "sync/OperationService.h"
#include "sync/ServiceTestFixture.h"
#include "support/ScopedEnv.h"

namespace {

using tavlo::test::ReadFile;
using tavlo::test::ScopedEnv;
using tavlo::test::WriteFile;
namespace fs = std::filesystem;

// A row that another connection deletes right after the given count of reads
// returned it (armed by a test; the hook is on every connection this program
// opens).
struct VanishingRow {
    std::atomic<bool> armed{false};
    std::atomic<int> readsLeft{0};
    std::string dbPath;
    std::string path;
};
VanishingRow vanishingRow;

int DeleteRowAfterItsRead(unsigned type, void*, void* statement, void*) {
    if (type != SQLITE_TRACE_ROW || !vanishingRow.armed) return 0;
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    const bool hit = sql != nullptr && std::string(sql).find("from syncState where path='" + vanishingRow.path + "'") !=
                                           std::string::npos;
    sqlite3_free(sql);
    if (!hit || --vanishingRow.readsLeft > 0 || !vanishingRow.armed.exchange(false)) return 0;
    // The reader's snapshot keeps the row; the next read finds none.
    sqlite3* other = nullptr;
    sqlite3_open_v2(vanishingRow.dbPath.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr);
    const std::string sqlText = "delete from syncState where path='" + vanishingRow.path + "'";
    sqlite3_exec(other, sqlText.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close_v2(other);
    return 0;
}

int TraceEveryConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_ROW, DeleteRowAfterItsRead, nullptr);
    return SQLITE_OK;
}

// Before main: every connection, the pooled ones of the state database too.
const bool kTraceRegistered = sqlite3_auto_extension(reinterpret_cast<void (*)()>(&TraceEveryConnection)) == SQLITE_OK;

class OperationServiceTest : public tavlo::test::ServiceTest {
protected:
    std::unique_ptr<OperationService> Service() {
        auto service = Make<OperationService>();
        service->setClock([this] { return clock; });
        service->attachCallback();
        return service;
    }
    // A file here with its row at `state`, which vouches for its text at
    // version 1 (the digest of what is written).
    static void SyncedFile(const std::string& path, const std::string& text, int state) {
        fs::create_directories(fs::path(local(path)).parent_path());
        WriteFile(local(path), text);
        AddRow(path, state, "1", "", Sha256OfFile(local(path)));
    }
    std::int64_t clock = 1'700'000'000;
};

TEST_F(OperationServiceTest, MakeDirEndsByItsResultCode) {
    struct Case {
        int injected;   // 0: none
        bool rowFirst;  // the folder has a row before the task runs
        int passes;
        int state;  // the row's state afterwards (-1: no row)
        bool inFailed;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {0, true, 1, 0, false, ""},           {0, false, 1, 0, false, ""},    // the row is created
        {60005, false, 1, 0, false, ""},                                      // exists: success
        {60038, true, 1, 5, false, "2 /dir"}, {60003, true, 4, 1, true, ""},  // retried, failed: pending, not in sync
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.injected);
        Exec(stateDb(), "delete from syncState");
        server.removeItem("alice", "/dir");
        failed.clear();
        listener.statuses.clear();
        fs::create_directories(local("/dir"));
        if (c.rowFirst) AddRow("/dir", 1, "", "", "", true);
        if (c.injected != 0) server.failNext(c.injected == 60003 ? 3 : 1, c.injected, "makeDir");
        Push(operations, TASK_MAKEDIR, Item("/dir"));
        auto service = Service();
        for (int i = 0; i < c.passes; ++i) service->runPass();
        EXPECT_TRUE(operations.empty());
        EXPECT_EQ(StateOf("/dir"), c.state);
        EXPECT_EQ(failed.size(), c.inFailed ? 1u : 0u);
        EXPECT_EQ(server.exists("alice", "/dir"), c.injected == 0);
        const auto notices = listener.notices();
        if (!c.notice.empty()) {
            EXPECT_EQ(std::count(notices.begin(), notices.end(), c.notice), 1);
        }
        server.clearFaults();
    }
}

TEST_F(OperationServiceTest, MoveSucceedsOrLeavesTheNewNameAsNewLocalItems) {
    server.makeFolder("alice", "/old");
    server.putFile("alice", "/old/a.txt", "a");
    fs::create_directories(local("/new"));
    AddRow("/new", 8, "", "", "", true);
    AddRow("/new/a.txt", 0, "1");
    Push(operations, TASK_MOVE, Item("/old"), Item("/new"));
    server.failNext(1, 60003, "moveFile");
    auto service = Service();
    service->runPass();
    EXPECT_TRUE(operations.empty());
    EXPECT_EQ(StateOf("/new"), 1);
    EXPECT_EQ(StateOf("/new/a.txt"), 1);  // never "in sync" under a name the server lacks
    EXPECT_TRUE(server.exists("alice", "/old/a.txt"));

    Push(operations, TASK_MOVE, Item("/old"), Item("/new"));
    service->runPass();
    EXPECT_TRUE(server.exists("alice", "/new/a.txt"));
    EXPECT_FALSE(server.exists("alice", "/old"));
    EXPECT_EQ(StateOf("/new"), 0);
    EXPECT_EQ(LogRows().back(), "7|0|/old");
}

TEST_F(OperationServiceTest, AMovedFileTimedInTheRepeatedDaylightSavingHourIsNoEdit) {
    // Central European time: 02:30 on 25 October 2026 happens twice, at
    // 00:30 and at 01:30 UTC; the row keeps one text for both.
    ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    const std::int64_t firstHalfPast = 1792888200;
    int round = 0;
    for (const std::int64_t time : {firstHalfPast, firstHalfPast + 3600}) {
        SCOPED_TRACE(time);
        uploads.clear();
        const std::string from = "/old" + std::to_string(round) + ".txt";
        const std::string to = "/new" + std::to_string(round++) + ".txt";
        const std::string version = server.putFile("alice", from, "abc");
        ASSERT_TRUE(WriteFile(local(to), "abc"));
        SetMTime(local(to), time);
        FileState row;
        row.path = to;
        row.state = 8;
        row.svrVer = version;
        row.locVer = version;
        row.size = 3;
        row.mtime = time;
        row.sha256 = Sha256OfFile(local(to));
        ASSERT_TRUE(map->addFileInfo(row));
        Push(operations, TASK_MOVE, Item(from), Item(to), version);
        auto service = Service();
        Drain(*service, operations);
        EXPECT_TRUE(server.exists("alice", to));
        EXPECT_EQ(StateOf(to), 0);
        // The file was only renamed: nothing goes up again.
        EXPECT_TRUE(uploads.empty());
    }
}

// A row waiting for its move records the content the server has; a file
// that differs from it (edited before the move was done, whether or not a
// notice said so) is sent as an update once the server has moved it, and
// the row keeps the server's stamps until then.
TEST_F(OperationServiceTest, AMoveSendsTheEditsItsRowsDoNotRecord) {
    const std::int64_t synced = 1'600'000'000;
    auto addRow = [&](const std::string& path, int state, const std::string& version, bool folder) {
        FileState row;
        row.path = path;
        row.state = state;
        row.svrVer = version;
        row.locVer = version;
        row.isDir = folder ? 1 : 0;
        row.size = folder ? 0 : 3;
        row.mtime = synced;
        ASSERT_TRUE(map->addFileInfo(row)) << path;
    };
    auto writeLocal = [&](const std::string& path, const std::string& bytes, std::int64_t mtime) {
        ASSERT_TRUE(WriteFile(local(path), bytes));
        SetMTime(local(path), mtime);
    };
    // A file edited within the second of its sync, then renamed.
    const std::string fileVersion = server.putFile("alice", "/old.txt", "abc");
    writeLocal("/new.txt", "abc and an edit", synced);
    addRow("/new.txt", 7, fileVersion, false);
    // A folder renamed after one of its files was edited (to the same size).
    server.makeFolder("alice", "/d");
    const std::string editedVersion = server.putFile("alice", "/d/edited.txt", "abc");
    const std::string sameVersion = server.putFile("alice", "/d/same.txt", "xyz");
    fs::create_directories(local("/e"));
    writeLocal("/e/edited.txt", "ABC", synced + 60);
    writeLocal("/e/same.txt", "xyz", synced);
    addRow("/e", 7, "", true);
    addRow("/e/edited.txt", 0, editedVersion, false);
    addRow("/e/same.txt", 0, sameVersion, false);

    Push(operations, TASK_MOVE, Item("/old.txt"), Item("/new.txt"), fileVersion);
    Push(operations, TASK_MOVE, Item("/d"), Item("/e"));
    auto service = Service();
    Drain(*service, operations);

    EXPECT_EQ(server.readFile("alice", "/new.txt"), "abc");
    EXPECT_EQ(server.readFile("alice", "/e/edited.txt"), "abc");
    // The moved row is in sync with what the server holds, not with the disk.
    const auto moved = Row("/new.txt");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->state, 0);
    EXPECT_EQ(moved->size, 3U);
    EXPECT_EQ(moved->mtime, synced);
    // The two edits, and nothing else, go up.
    EXPECT_EQ(uploads.size(), 2U);
    for (const char* path : {"/new.txt", "/e/edited.txt"}) {
        const Task* update = uploads.findByPath(path);
        ASSERT_NE(update, nullptr) << path;
        EXPECT_EQ(update->type(), TASK_UPDATE) << path;
        EXPECT_EQ(update->source().localPath, local(path));
    }
}

TEST_F(OperationServiceTest, MoveTransportFailuresAreRetriedAndRefusalsNoticed) {
    const std::string version = server.putFile("alice", "/m.txt", "m");
    AddRow("/n.txt", 8);
    Push(operations, TASK_MOVE, Item("/m.txt"), Item("/n.txt"), version);
    server.dropNext("moveFile");
    auto service = Service();
    service->runPass();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations.front()->retryCount(), 1);
    server.failNext(1, 60038, "moveFile");
    service->runPass();
    EXPECT_TRUE(operations.empty());
    EXPECT_EQ(StateOf("/n.txt"), 5);
    EXPECT_EQ(listener.notices(), std::vector<std::string>({"2 /n.txt"}));
    EXPECT_EQ(LogRows(), std::vector<std::string>({"7|2|/m.txt"}));
}

// A file renamed here, then its folder: both moves are queued, and the
// folder's has already carried the file's row to the new folder. The server
// refuses the file's move for good (it keeps the old name): the row is a new
// local item where it stands now, not one left "running" with the server's
// version, which a check takes for a file the server deleted and removes
// here. Found by the random race test: the renamed file was deleted here.
TEST_F(OperationServiceTest, AFileMoveTheServerRefusesMarksItsRowNewWhereAFolderMoveBehindItCarriedIt) {
    server.makeFolder("alice", "/old");
    const std::string version = server.putFile("alice", "/old/p.txt", "p");
    fs::create_directories(local("/new"));
    ASSERT_TRUE(WriteFile(local("/new/q.txt"), "p"));
    AddRow("/new", 7, "", "", "", true);
    AddRow("/new/q.txt", 7, version);
    Push(operations, TASK_MOVE, Item("/old/p.txt"), Item("/old/q.txt"), version);
    Push(operations, TASK_MOVE, Item("/old"), Item("/new"));
    server.failNext(1, 50000, "moveFile");
    auto service = Service();
    Drain(*service, operations);
    EXPECT_TRUE(operations.empty());
    EXPECT_TRUE(server.exists("alice", "/new/p.txt"));
    EXPECT_FALSE(server.exists("alice", "/new/q.txt"));
    EXPECT_EQ(StateOf("/new/q.txt"), 1);  // a new local file: it goes up as one
    EXPECT_EQ(ReadFile(local("/new/q.txt")), "p");
}

TEST_F(OperationServiceTest, ServerDeleteRemovesRowsBelowAndCountsAlreadyGoneAsSuccess) {
    // Gone between the look and the delete: the server's answer "already
    // removed" counts as done.
    const std::string late = server.putFile("alice", "/late.txt", "l");
    AddRow("/late.txt", 7, late);
    server.failNext(1, 60013, "removeToRecycleBin");
    Push(operations, TASK_REMOVE, Item("/late.txt"), PathInfo::none(), late);
    server.makeFolder("alice", "/del");
    const std::string x = server.putFile("alice", "/del/x.txt", "x");
    AddRow("/del", 7, "", "", "", true);
    AddRow("/del/x.txt", 0, x);
    AddRow("/delx.txt", 0, "1");
    Push(operations, TASK_REMOVE, Item("/del"));
    AddRow("/gone.txt", 7, "1");
    Push(operations, TASK_REMOVE, Item("/gone.txt"));   // gone already: no delete is sent
    Push(operations, TASK_REMOVE, Item("/norow.txt"));  // no row: finished without a call
    auto service = Service();
    Drain(*service, operations);
    EXPECT_FALSE(server.exists("alice", "/del"));
    EXPECT_FALSE(Row("/del"));
    EXPECT_FALSE(Row("/del/x.txt"));
    EXPECT_TRUE(Row("/delx.txt"));  // a sibling with the same letters stays
    EXPECT_FALSE(Row("/gone.txt"));
    EXPECT_FALSE(Row("/late.txt"));
    EXPECT_EQ(server.requests("removeToRecycleBin").size(), 2u);
}

// The row of a server delete goes (another thread's work on it) right after
// the service read it: the delete goes on with what it read, and nothing reads
// the row again expecting it there.
TEST_F(OperationServiceTest, AServerDeleteWhoseRowGoesRightAfterItsReadEndsCleanly) {
    ASSERT_TRUE(kTraceRegistered);
    const std::string version = server.putFile("alice", "/goes.txt", "g");
    AddRow("/goes.txt", 7, version);
    vanishingRow.dbPath = stateDb();
    vanishingRow.path = "/goes.txt";
    // The first read marks the task running, the second finds where the
    // row stands now (a folder's move may have carried it); the row goes
    // right after the delete's own read.
    vanishingRow.readsLeft = 3;
    vanishingRow.armed = true;
    Push(operations, TASK_REMOVE, Item("/goes.txt"), PathInfo::none(), version);
    auto service = Service();
    Drain(*service, operations);
    EXPECT_FALSE(vanishingRow.armed) << "the row was never read";
    EXPECT_TRUE(operations.empty());
    EXPECT_TRUE(failed.empty());
    EXPECT_FALSE(Row("/goes.txt"));
    EXPECT_FALSE(server.exists("alice", "/goes.txt"));
}

// A file a download put at a name is moved here right after the deletion
// notice of the file that stood there before (which that download set aside
// as a conflict copy): the deletion is queued, then the move that carried
// the row away. The deletion takes nothing; the move carries the server's
// file to the new name. Found by the random race test: the deletion removed
// the server's file first, the move found nothing to carry, and a restart
// took the moved file here for one the server had deleted. A deletion whose
// item only moved with its folder still goes.
TEST_F(OperationServiceTest, ADeletionFollowedByAMoveOfTheItemItselfLeavesItToTheMove) {
    const std::string theirs = "the server's file, brought down here";
    const std::string version = server.putFile("alice", "/zz.json", theirs);
    server.makeFolder("alice", "/n");
    fs::create_directories(local("/n"));
    ASSERT_TRUE(WriteFile(local("/n/zz.json"), theirs));
    AddRow("/n", 0, "", "", "", true);
    AddRow("/n/zz.json", 7, version);  // where the local move carried it
    Push(operations, TASK_REMOVE, Item("/zz.json"), PathInfo::none(), version);
    Push(operations, TASK_MOVE, Item("/zz.json"), Item("/n/zz.json"), version);

    server.makeFolder("alice", "/d");
    const std::string gone = server.putFile("alice", "/d/gone.txt", "deleted here");
    fs::create_directories(local("/e"));
    AddRow("/e", 7, "", "", "", true);
    AddRow("/e/gone.txt", 7, gone);  // carried by the folder's move only
    Push(operations, TASK_REMOVE, Item("/d/gone.txt"), PathInfo::none(), gone);
    Push(operations, TASK_MOVE, Item("/d"), Item("/e"));

    auto service = Service();
    Drain(*service, operations);
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(server.readFile("alice", "/n/zz.json"), theirs);
    EXPECT_FALSE(server.exists("alice", "/zz.json"));
    EXPECT_EQ(StateOf("/n/zz.json"), 0);
    EXPECT_TRUE(server.exists("alice", "/e"));
    EXPECT_FALSE(server.exists("alice", "/e/gone.txt"));
    EXPECT_FALSE(server.exists("alice", "/d"));
    EXPECT_FALSE(Row("/e/gone.txt"));
}

TEST_F(OperationServiceTest, FailingBackupDeleteIsRetriedThenFailed) {
    Push(operations, TASK_REMOVE, Item("/mybackup/a.txt", SPACE_BACKUP));
    server.failNext(3, 60003, "removeToRecycleBin");
    auto service = Service();
    for (int i = 0; i < 4; ++i) service->runPass();
    EXPECT_TRUE(operations.empty());
    EXPECT_EQ(failed.size(), 1u);
    EXPECT_EQ(server.requests("removeToRecycleBin").size(), 3u);
}

TEST_F(OperationServiceTest, LocalDeletesKeepAFileChangedSinceItWasSynced) {
    SyncedFile("/same.txt", "synced", 0);
    SyncedFile("/edited.txt", "synced", 0);
    WriteFile(local("/edited.txt"), "edited since");
    // The rows vouch for everything in the folder: all of it goes.
    SyncedFile("/folder/sub/f.txt", "f", 0);
    AddRow("/folder", 0, "", "", "", true);
    AddRow("/folder/sub", 0, "", "", "", true);
    Push(operations, TASK_DELETE_LOCAL_FILE, Item("/same.txt"));
    Push(operations, TASK_DELETE_LOCAL_FILE, Item("/edited.txt"));
    Push(operations, TASK_DELETE_LOCAL_DIR, Item("/folder"));
    auto service = Service();
    Drain(*service, operations);
    EXPECT_FALSE(fs::exists(local("/same.txt")));
    EXPECT_FALSE(Row("/same.txt"));
    EXPECT_EQ(ReadFile(local("/edited.txt")), "edited since");
    EXPECT_FALSE(Row("/edited.txt"));  // a new local file for the next check
    EXPECT_FALSE(fs::exists(local("/folder")));
    EXPECT_FALSE(Row("/folder"));
    EXPECT_FALSE(Row("/folder/sub/f.txt"));
}

// A folder deleted on the server whose file's last download was refused
// for good (the server's file went while its newer version was on its way):
// the file's row names no server version, only the digest of the content
// last synced here, and the check that saw the deletion queued the file's
// own removal behind the folder's. The folder's removal takes the file as
// that removal would: while it holds that content, so nothing of the folder
// is left to go up again. A file edited since, or one whose own removal is
// not queued (an unsent file moved in), stays.
TEST_F(OperationServiceTest, AFolderRemovalTakesAFileWhoseOwnRemovalWaitsAndWhoseRowNamesNoServerVersion) {
    struct Case {
        const char* folder;
        bool ownRemovalQueued;
        bool editedSince;
        bool goes;
    };
    const Case cases[] = {{"/c0", true, false, true}, {"/c1", true, true, false}, {"/c2", false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = c.folder;
        const std::string file = folder + "/f.txt";
        fs::create_directories(local(folder + "/sub"));
        WriteFile(local(file), "synced");
        WriteFile(local(folder + "/sub/g.txt"), "g");
        AddRow(folder, 7, "", "", "", true);
        AddRow(folder + "/sub", 7, "", "", "", true);
        AddRow(folder + "/sub/g.txt", 7, "1", "", Sha256OfFile(local(folder + "/sub/g.txt")));
        AddRow(file, 7, "", "", Sha256OfFile(local(file)));
        if (c.editedSince) WriteFile(local(file), "edited since");
        Push(operations, TASK_DELETE_LOCAL_DIR, Item(folder));
        if (c.ownRemovalQueued) Push(operations, TASK_DELETE_LOCAL_FILE, Item(file));
        auto service = Service();
        Drain(*service, operations);

        EXPECT_EQ(fs::exists(local(folder)), !c.goes);
        EXPECT_EQ(fs::exists(local(file)), !c.goes);
        if (!c.goes) {
            EXPECT_EQ(ReadFile(local(file)), c.editedSince ? "edited since" : "synced");
        }
        EXPECT_FALSE(fs::exists(local(folder + "/sub")));
        EXPECT_FALSE(Row(file));  // what stayed is new to the next check
        EXPECT_FALSE(Row(folder));
        EXPECT_TRUE(operations.empty());
    }
}

// Folders renamed by case here while the server deleted files in one of
// them (whose rename then waits for their removals before it goes up as a
// move), or the other folder itself (whose rename no check follows): the
// check that saw the deletions queued their removals here under the old
// spelling. Each removal finds its item at the new spelling and takes it
// there as it would at the old one (a file edited since stays, without its
// row, as new work). Left, the items stayed here without rows beside the
// old spelling, which another device may make again on the server, and
// were never sent or taken.
TEST_F(OperationServiceTest, ALocalRemovalTakesItsItemWhereARenameByCaseHereLeftIt) {
    SyncedFile("/work/sub/b.txt", "synced b", 7);
    SyncedFile("/work/sub/e.txt", "synced e", 7);
    WriteFile(local("/work/sub/e.txt"), "edited since");
    AddRow("/work", 0, "", "", "", true);
    AddRow("/work/sub", 0, "", "", "", true);
    SyncedFile("/team/old/deep/c.txt", "synced c", 7);
    AddRow("/team", 0, "", "", "", true);
    AddRow("/team/old", 7, "", "", "", true);
    AddRow("/team/old/deep", 7, "", "", "", true);
    fs::rename(local("/work/sub"), local("/work/SUB"));
    fs::rename(local("/team/old"), local("/team/OLD"));
    Push(operations, TASK_DELETE_LOCAL_FILE, Item("/work/sub/b.txt"));
    Push(operations, TASK_DELETE_LOCAL_FILE, Item("/work/sub/e.txt"));
    Push(operations, TASK_DELETE_LOCAL_DIR, Item("/team/old"));
    Push(operations, TASK_DELETE_LOCAL_FILE, Item("/team/old/deep/c.txt"));
    auto service = Service();
    Drain(*service, operations);

    EXPECT_TRUE(operations.empty());
    EXPECT_FALSE(fs::exists(local("/work/SUB/b.txt")));
    EXPECT_FALSE(Row("/work/sub/b.txt"));
    EXPECT_EQ(ReadFile(local("/work/SUB/e.txt")), "edited since");
    EXPECT_FALSE(Row("/work/sub/e.txt"));
    // The renamed folder stays, its row with it: its rename goes up next.
    EXPECT_TRUE(fs::is_directory(local("/work/SUB")));
    EXPECT_EQ(StateOf("/work/sub"), 0);
    EXPECT_FALSE(fs::exists(local("/team/OLD")));
    EXPECT_TRUE(fs::is_directory(local("/team")));
    EXPECT_FALSE(Row("/team/old"));
    EXPECT_FALSE(Row("/team/old/deep/c.txt"));
}

TEST_F(OperationServiceTest, MakeLocalDirCreatesTheFolderOrRefusesALongPath) {
    AddRow("/made", 2, "", "", "", true);
    Push(operations, TASK_DOWNLOAD_DIR, Item("/made"));
    const std::string longName = "/" + std::string(256 - root().size() - 1, 'l');
    AddRow(longName, 2, "", "", "", true);
    Push(operations, TASK_DOWNLOAD_DIR, Item(longName));
    auto service = Service();
    Drain(*service, operations);
    EXPECT_TRUE(fs::is_directory(local("/made")));
    EXPECT_EQ(StateOf("/made"), 0);
    EXPECT_FALSE(fs::exists(local(longName)));
    EXPECT_FALSE(Row(longName));
    EXPECT_EQ(listener.notices(), std::vector<std::string>({"2 " + longName}));
}

// The making here of a folder the server added, queued before a folder
// above it was renamed by case here (the rows follow such a rename), makes
// the folder where its row now is: not refused for the old spelling's
// missing parent, and not the old spelling again beside the renamed folder.
TEST_F(OperationServiceTest, AFolderMakingFollowsARenameByCaseMadeHereWhileItWaited) {
    AddRow("/work", 0, "", "", "", true);
    fs::create_directories(local("/work"));
    AddRow("/work/new", 2, "", "", "", true);
    Push(operations, TASK_DOWNLOAD_DIR, Item("/work/new"));
    fs::rename(local("/work"), local("/WORK"));
    ASSERT_TRUE(map->renameFolder("/work", "/WORK"));
    auto service = Service();
    Drain(*service, operations, 1);

    EXPECT_TRUE(operations.empty());
    EXPECT_TRUE(fs::is_directory(local("/WORK/new")));
    EXPECT_FALSE(fs::exists(local("/work")));
    auto row = Row("/WORK/new");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->path, "/WORK/new");
    EXPECT_EQ(row->state, 0);
}

TEST_F(OperationServiceTest, ServerSideCopyIsConfirmedOnlyAfterItsWait) {
    server.putFile("alice", "/src.txt", "twin");
    AddRow("/dst.txt", 1);
    Task* task = Push(operations, TASK_COPY_REMOTE, Item("/src.txt"), Item("/dst.txt"),
                      server.currentVersion("alice", "/src.txt"));
    server.failNext(1, 60003, "copy");
    auto service = Service();
    service->runPass();  // the copy call fails
    EXPECT_EQ(task->retryCount(), 1);
    EXPECT_EQ(task->timeStamp(), clock);
    // The one look at the copy's name before the copy was sent.
    EXPECT_EQ(server.requests("getFileProperties").size(), 1u);

    clock += 29;  // not yet: the only task waits at the front, no call
    service->runPass();
    EXPECT_EQ(operations.front(), task);
    EXPECT_EQ(task->retryCount(), 1);
    EXPECT_EQ(server.requests("getFileProperties").size(), 1u);

    server.putFile("alice", "/dst.txt", "twin");  // the server made it after all
    clock += 1;
    service->runPass();
    EXPECT_TRUE(operations.empty());
    EXPECT_EQ(server.requests("getFileProperties").size(), 2u);
    auto row = Row("/dst.txt");
    EXPECT_EQ(row->state, 0);
    EXPECT_EQ(row->svrVer, server.currentVersion("alice", "/dst.txt"));
}

TEST_F(OperationServiceTest, ServerSideCopyOfATwin) {
    server.putFile("alice", "/twin/a.txt", "same bytes");
    server.makeFolder("alice", "/copy");
    AddRow("/copy/a.txt", 1);
    Push(operations, TASK_COPY_REMOTE, Item("/twin/a.txt"), Item("/copy/a.txt"),
         server.currentVersion("alice", "/twin/a.txt"));
    auto service = Service();
    Drain(*service, operations);
    EXPECT_EQ(server.readFile("alice", "/copy/a.txt"), "same bytes");
    EXPECT_EQ(StateOf("/copy/a.txt"), 0);
    // The row holds the copy's own version, not a guess: the copy is in
    // sync with the server, and an edit of it goes up as an update.
    EXPECT_NE(server.currentVersion("alice", "/copy/a.txt"), "1");
    EXPECT_EQ(Row("/copy/a.txt")->svrVer, server.currentVersion("alice", "/copy/a.txt"));
}

TEST_F(OperationServiceTest, BatchTasksEndAfterOneAttemptAndMoveRowsOnlyAsTheServerDid) {
    server.makeFolder("alice", "/from");
    server.makeFolder("alice", "/to");
    server.putFile("alice", "/from/a.txt", "a");
    AddRow("/from/a.txt", 0, server.currentVersion("alice", "/from/a.txt"));
    auto batch = [&](int type) {
        auto* task = new BatchTask(type, Item("/from"), Item("/to"));
        task->setServerPaths({"/from/a.txt"});
        task->setRemotePaths({"/from/a.txt"});
        task->setVersions({server.currentVersion("alice", "/from/a.txt")});
        task->setFromServerPath("/from");
        task->setToServerPath("/to");
        task->setToRemotePath("/to");
        operations.push(std::unique_ptr<Task>(task));
    };
    server.failNext(1, 60003, "move");
    batch(TASK_MOV_BATCH);
    auto service = Service();
    service->runPass();
    EXPECT_TRUE(operations.empty());
    EXPECT_EQ(StateOf("/to/a.txt"), 1);  // follows the local item as a new one
    EXPECT_TRUE(server.exists("alice", "/from/a.txt"));

    Exec(stateDb(), "delete from syncState");
    AddRow("/from/a.txt", 0, server.currentVersion("alice", "/from/a.txt"));
    batch(TASK_MOV_BATCH);
    service->runPass();
    EXPECT_TRUE(server.exists("alice", "/to/a.txt"));
    EXPECT_EQ(StateOf("/to/a.txt"), 0);
    EXPECT_FALSE(Row("/from/a.txt"));
}

// A batch item without a version (new here, its upload not done when the
// move was decided) is moved only when the server's item at its old name
// holds its bytes; one that does not goes up under its new name, and the
// others still move in one request. While the server's item cannot be read
// nothing is sent; a batch given up leaves its rows as new local items.
TEST_F(OperationServiceTest, ABatchMovesItemsWithoutAVersionOnlyWhereTheServerHoldsTheirBytes) {
    server.makeFolder("alice", "/to");
    const std::string synced = server.putFile("alice", "/from/synced.txt", "synced");
    server.putFile("alice", "/from/own.txt", "own bytes");
    server.putFile("alice", "/from/other.txt", "their text");  // of the local file's length
    ASSERT_TRUE(WriteFile(local("/to/synced.txt"), "synced"));
    ASSERT_TRUE(WriteFile(local("/to/own.txt"), "own bytes"));
    ASSERT_TRUE(WriteFile(local("/to/other.txt"), "local text"));
    const std::vector<std::string> paths = {"/from/synced.txt", "/from/own.txt", "/from/other.txt"};
    // Each row records its local file as it is: no edit to send after the move.
    auto addRow = [&](const std::string& path, const std::string& version) {
        FileState row;
        row.path = "/from/" + path;
        row.state = 8;
        row.svrVer = version;
        row.locVer = version;
        row.size = fs::file_size(local("/to/" + path));
        row.mtime = GetFileMTime(local("/to/" + path));
        ASSERT_TRUE(map->addFileInfo(row));
    };
    auto batch = [&] {
        Exec(stateDb(), "delete from syncState");
        addRow("synced.txt", synced);
        addRow("own.txt", "");
        addRow("other.txt", "");
        auto* task = new BatchTask(TASK_MOV_BATCH, Item("/from"), Item("/to"));
        task->setServerPaths(paths);
        task->setRemotePaths(paths);
        task->setVersions({synced, "", ""});
        task->setFromServerPath("/from");
        task->setToServerPath("/to");
        task->setToRemotePath("/to");
        operations.push(std::unique_ptr<Task>(task));
    };
    auto service = Service();

    // The server's items cannot be read: nothing is moved, the batch goes
    // round, and once given up its rows follow the local items as new ones.
    batch();
    server.dropEvery("getFileProperties");
    service->runPass();
    EXPECT_EQ(operations.size(), 1u);
    EXPECT_EQ(StateOf("/from/own.txt"), 8);
    for (int pass = 0; pass < QueueService::kMaxRetries; ++pass) service->runPass();
    EXPECT_TRUE(operations.empty());
    EXPECT_EQ(failed.size(), 1u);
    for (const char* path : {"/to/synced.txt", "/to/own.txt", "/to/other.txt"}) EXPECT_EQ(StateOf(path), 1) << path;
    EXPECT_TRUE(server.requests("move").empty());
    server.clearFaults();

    batch();
    service->runPass();
    EXPECT_TRUE(operations.empty());
    ASSERT_EQ(server.requests("move").size(), 1u);
    const std::string sent = server.requests("move").front().jsonParams;
    EXPECT_EQ(sent.find("/from/other.txt"), std::string::npos) << sent;
    EXPECT_EQ(server.readFile("alice", "/to/synced.txt"), "synced");
    EXPECT_EQ(server.readFile("alice", "/to/own.txt"), "own bytes");
    EXPECT_EQ(server.readFile("alice", "/from/other.txt"), "their text");
    EXPECT_FALSE(server.exists("alice", "/to/other.txt"));
    EXPECT_EQ(StateOf("/to/synced.txt"), 0);
    EXPECT_EQ(StateOf("/to/own.txt"), 0);
    // Not moved: a new local file under its new name, on its way up.
    EXPECT_EQ(StateOf("/to/other.txt"), 1);
    EXPECT_FALSE(Row("/from/other.txt"));
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads.front()->type(), TASK_UPLOAD);
    EXPECT_EQ(uploads.front()->source().serverPath, "/to/other.txt");
}

TEST_F(OperationServiceTest, LocalMoveAndCopyAndMarker) {
    WriteFile(local("/lm/a.txt"), "a");
    AddRow("/lm", 0, "", "", "", true);
    AddRow("/lm/a.txt", 0, "1");
    Push(operations, TASK_LOCAL_MOVE, Item("/lm"), Item("/lm2"));
    WriteFile(local("/c1.txt"), "copy me");
    Push(operations, TASK_COPY_LOCAL, Item("/c1.txt"), Item("/c2.txt"));
    Push(operations, TASK_MARKER, Item("/marker"));
    auto service = Service();
    Drain(*service, operations);
    EXPECT_EQ(ReadFile(local("/lm2/a.txt")), "a");
    EXPECT_TRUE(Row("/lm2/a.txt"));
    EXPECT_FALSE(Row("/lm/a.txt"));
    EXPECT_EQ(ReadFile(local("/c2.txt")), "copy me");

    // A marker alone is no work: no idle notice follows it.
    listener.statuses.clear();
    Push(operations, TASK_MARKER, Item("/marker"));
    auto quiet = Service();
    Drain(*quiet, operations);
    EXPECT_TRUE(listener.statuses.empty());
}

TEST_F(OperationServiceTest, StopWithWorkQueuedReturnsAfterItsTwoWaits) {
    Push(operations, TASK_MARKER, Item("/marker"));
    auto service = Service();
    int waited = 0;
    service->setSleeper([&](int ms) { waited += ms; });
    service->stop();
    EXPECT_EQ(waited, 2000);
    EXPECT_FALSE(service->isRunning());
    EXPECT_EQ(operations.size(), 1u);
}

}  // namespace
