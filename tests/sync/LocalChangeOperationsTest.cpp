// The local change operations of the engine, end to end: a started client
// against the loopback server, a change made on the real disk, the matching
// operation called as the change collector calls it, and then the server's
// tree, the state rows and the queues compared.
#include <sqlite3.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SyncEndToEndFixture.h"
#include "store/Fingerprint.h"
#include "store/HelperFiles.h"
#include "store/FileState.h"
#include "sync/CMyFilesHandler.h"
#include "sync/CSyncHandler.h"
#include "support/WaitFor.h"
#include "sync/FileInfoMap.h"
#include "sync/PathClassifier.h"
#include "sync/TaskQueue.h"

using namespace e2e;

namespace {

// The first row update (or insert) a chosen thread makes on the state
// table is refused once (armed by a test; installed on every connection
// this program opens), so the writer pauses before it tries again: the
// pause the test replaces is a moment of its own inside the local change.
struct RefusedRowUpdate {
    std::mutex lock;
    std::thread::id thread;
    int action = SQLITE_UPDATE;
    bool armed = false;
};
RefusedRowUpdate refusedRowUpdate;

int RefuseFirstRowUpdate(void*, int action, const char* table, const char*, const char*, const char*) {
    if ((action != SQLITE_UPDATE && action != SQLITE_INSERT) || table == nullptr || std::string(table) != "syncState") {
        return SQLITE_OK;
    }
    std::lock_guard<std::mutex> guard(refusedRowUpdate.lock);
    if (!refusedRowUpdate.armed || refusedRowUpdate.thread != std::this_thread::get_id() ||
        refusedRowUpdate.action != action) {
        return SQLITE_OK;
    }
    refusedRowUpdate.armed = false;
    return SQLITE_DENY;
}

int AuthorizeEveryConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_set_authorizer(db, RefuseFirstRowUpdate, nullptr);
    return SQLITE_OK;
}

const bool kRowUpdateRefusalRegistered =
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&AuthorizeEveryConnection)) == SQLITE_OK;

class LocalChangeOperationsTest : public SyncEndToEndTest {
protected:
    // Starts with these server files synchronised to the local folder.
    void StartWith(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [path, bytes] : files) server.putFile("alice", path, bytes);
        Start();
        if (HasFatalFailure()) return;
        SyncUntilStable();
        // As while the collector forwards changes: the service's own checks
        // do not walk the folder between a change on disk and its operation.
        client->setWatcherIdle(false);
    }
    // Waits until the queues are empty after an operation.
    void Drain() { ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes(); }
    static void Rename(const std::string& from, const std::string& to) {
        std::filesystem::rename(local(from), local(to));
    }
    int Calls(const std::string& method) const { return static_cast<int>(server.requests(method).size()); }
    int Uploads() const { return Calls("uploadFile") + Calls("patchFile"); }
    static std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }
};

TEST_F(LocalChangeOperationsTest, NewFilesAndFoldersReachTheServer) {
    StartWith({{"/docs/old.txt", "twin bytes"}});
    ASSERT_NO_FATAL_FAILURE();
    std::filesystem::create_directories(local("/new/deeper"));
    client->onLocalFolderCreated(local("/new"));
    client->onLocalFolderCreated(local("/new/deeper"));
    Write("/new/empty.txt", "");
    Write("/new/deeper/kib.bin", std::string(1024, 'k'));
    Write("/new/twin.txt", "twin bytes");  // same bytes as a synced file: a server-side copy
    Write("/.dotfile", "dot");
    for (const char* path : {"/new/empty.txt", "/new/deeper/kib.bin", "/new/twin.txt", "/.dotfile"}) {
        client->onLocalFileCreated(local(path));
    }
    Drain();
    const auto tree = ServerTree();
    EXPECT_EQ(tree.count("/new/deeper/"), 1U);
    EXPECT_EQ(tree.at("/new/empty.txt"), "");
    EXPECT_EQ(tree.at("/new/deeper/kib.bin"), std::string(1024, 'k'));
    EXPECT_EQ(tree.at("/new/twin.txt"), "twin bytes");
    EXPECT_EQ(tree.at("/.dotfile"), "dot");  // the engine itself does not filter names
    EXPECT_EQ(Calls("copy"), 1) << "the twin goes as a server-side copy";
    SyncUntilStable();
    ExpectInSync();
}

TEST_F(LocalChangeOperationsTest, ATwinWhoseFileIsGoneIsNoCopySource) {
    StartWith({{"/old/a.txt", "same bytes"}});
    ASSERT_NO_FATAL_FAILURE();
    // The twin's file moved away before its row knows: a copy from it could
    // meet a server item that is deleted meanwhile.
    std::filesystem::create_directories(local("/new"));
    Rename("/old/a.txt", "/new/a.txt");
    client->onLocalFileCreated(local("/new/a.txt"));
    Drain();
    EXPECT_EQ(Calls("copy"), 0);
    EXPECT_EQ(server.readFile("alice", "/new/a.txt"), "same bytes");
}

TEST_F(LocalChangeOperationsTest, FoldersThatAreNotSentAndFilesThatAreKnownAlready) {
    StartWith({{"/known.txt", "server"}});
    ASSERT_NO_FATAL_FAILURE();
    // "others share" directly in the root is the client's own folder.
    std::filesystem::create_directories(local("/others share"));
    client->onLocalFolderCreated(local("/others share"));
    // A file with a row (one the client downloaded itself) is not sent again.
    client->onLocalFileCreated(local("/known.txt"));
    Drain();
    EXPECT_EQ(server.listTree("alice"), std::vector<std::string>{"/known.txt"});
    EXPECT_EQ(Uploads(), 0);
    // The same name deeper down is an ordinary folder.
    std::filesystem::create_directories(local("/sub/others share"));
    client->onLocalFolderCreated(local("/sub"));
    client->onLocalFolderCreated(local("/sub/others share"));
    Drain();
    EXPECT_EQ(ServerTree().count("/sub/others share/"), 1U);
}

TEST_F(LocalChangeOperationsTest, ANewFileInPlaceOfAKnownOneIsAChangeOfIt) {
    StartWith({{"/doc.txt", "old"}});
    ASSERT_NO_FATAL_FAILURE();
    // An editor renamed the file away and wrote it anew: the collector
    // hands over the new file as created.
    NextSecond();
    std::filesystem::remove(local("/doc.txt"));
    Write("/doc.txt", "written anew");
    client->onLocalFileCreated(local("/doc.txt"));
    Drain();
    EXPECT_EQ(server.readFile("alice", "/doc.txt"), "written anew");
    // A file the client wrote itself (same bytes as its row) is not sent.
    const int uploads = Uploads();
    client->onLocalFileCreated(local("/doc.txt"));
    Drain();
    EXPECT_EQ(Uploads(), uploads);
}

TEST_F(LocalChangeOperationsTest, AModificationSendsTheNewContentOnlyWhenTheBytesChanged) {
    StartWith({{"/a.txt", "one"}});
    ASSERT_NO_FATAL_FAILURE();
    const int uploads = Uploads();
    // Same bytes, new time: no task.
    NextSecond();
    Write("/a.txt", "one");
    client->onLocalFileModified(local("/a.txt"));
    Drain();
    EXPECT_EQ(Uploads(), uploads);
    // New bytes: the server gets them.
    Write("/a.txt", "two, longer");
    client->onLocalFileModified(local("/a.txt"));
    Drain();
    EXPECT_EQ(server.readFile("alice", "/a.txt"), "two, longer");
    // A modified file without a row is a new file.
    Write("/fresh.txt", "fresh");
    client->onLocalFileModified(local("/fresh.txt"));
    Drain();
    EXPECT_EQ(server.readFile("alice", "/fresh.txt"), "fresh");
    SyncUntilStable();
    ExpectInSync();
}

// A row has one digest form on every road. With the sampled form shrunk so
// that it shows on a small file: a downloaded file that is only touched is
// not sent again, and a same-size edit between the samples is sent.
TEST_F(LocalChangeOperationsTest, ADownloadedFileIsJudgedByTheSameDigestAsALocalChange) {
    struct SmallSampling {
        SmallSampling() { SetSha256SamplingForTest(64 * 1024, 4 * 1024); }
        ~SmallSampling() { SetSha256SamplingForTest(0, 0); }
    } sampling;
    std::string bytes(200 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    StartWith({{"/big.bin", bytes}});
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_TRUE(Read("/big.bin") == bytes);
    const int uploads = Uploads();

    NextSecond();
    Write("/big.bin", bytes);  // touched, same bytes
    client->onLocalFileModified(local("/big.bin"));
    Drain();
    EXPECT_EQ(Uploads(), uploads) << "an unchanged download was sent again";

    std::string edited = bytes;
    edited[100 * 1024] = static_cast<char>(edited[100 * 1024] ^ 0x5a);  // between the samples
    NextSecond();
    Write("/big.bin", edited);
    client->onLocalFileModified(local("/big.bin"));
    Drain();
    EXPECT_TRUE(server.readFile("alice", "/big.bin") == edited) << "the edit never reached the server";
}

// An edit of a file whose download is still to come (here: failed and
// retried later) never becomes the row's "synced" digest, so the retried
// download keeps the edit instead of replacing it.
TEST_F(LocalChangeOperationsTest, AnEditWhileADownloadWaitsIsNotTakenForTheSyncedContent) {
    StartWith({{"/wait.txt", "v1"}});
    ASSERT_NO_FATAL_FAILURE();
    // A periodic check would retry the failed download at once.
    driver.holdPeriodicChecks(true);
    NextSecond();
    server.putFile("alice", "/wait.txt", "v2 from the server");
    server.failNext(3, 60003, "downloadFile");
    Sync();
    ASSERT_EQ(StateOf("/wait.txt"), 6) << DumpRows();
    const auto digestOf = [&] { return client->core().fileInfoMap().getFileInfo("/wait.txt")->sha256; };
    const std::string synced = digestOf();

    Write("/wait.txt", "my edit");
    client->onLocalFileModified(local("/wait.txt"));
    Drain();
    EXPECT_EQ(digestOf(), synced);

    driver.holdPeriodicChecks(false);
    SyncUntilStable();
    std::vector<std::string> seen;
    for (const auto& [path, bytes] : LocalTree()) seen.push_back(bytes);
    for (const std::string& text : VersionTexts("/wait.txt")) seen.push_back(text);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "my edit"), seen.end()) << Dump(LocalTree());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "v2 from the server"), seen.end()) << Dump(LocalTree());
}

TEST_F(LocalChangeOperationsTest, RenamesMoveTheServerItemAndTheRowsBelowIt) {
    StartWith({{"/a/x/a/f", "f"}, {"/a/g.txt", "g"}, {"/ab.txt", "sibling"}, {"/b/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    Rename("/a", "/renamed");
    client->onLocalRenamed(local("/a"), local("/renamed"));
    Drain();
    const auto tree = ServerTree();
    EXPECT_EQ(tree.count("/a/"), 0U);
    EXPECT_EQ(tree.at("/renamed/x/a/f"), "f") << "only the leading folder is renamed";
    EXPECT_EQ(tree.at("/ab.txt"), "sibling");
    const auto rows = Rows();
    EXPECT_EQ(rows.count("/renamed/x/a/f"), 1U);
    EXPECT_EQ(rows.count("/renamed/x/renamed/f"), 0U);
    EXPECT_EQ(rows.count("/ab.txt"), 1U);
    // A file moved into another folder.
    std::filesystem::rename(local("/renamed/g.txt"), local("/b/g.txt"));
    client->onLocalMoved(local("/renamed/g.txt"), local("/b/g.txt"));
    Drain();
    EXPECT_EQ(server.readFile("alice", "/b/g.txt"), "g");
    SyncUntilStable();
    ExpectInSync();
}

// A rename whose server move the operation service runs at once, while
// the local change is still writing the rows: the move is queued only once
// the rows stand at the new paths, so the service finds them there, and
// once the move is done they are in sync without a check. (A move queued
// first was done before its row was written pending, and the row stayed
// pending; a file's row pending after its move makes the next check send
// the move again.) The local change's first row write pauses; if the move
// is queued by then, the service runs it during the pause.
TEST_F(LocalChangeOperationsTest, ARenameWhoseMoveRunsAtOnceLeavesItsRowsInSync) {
    ASSERT_TRUE(kRowUpdateRefusalRegistered);
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        const char* below;  // a file below a renamed folder, or null
    };
    const Case cases[] = {
        {"a folder", "/f", "/g", "/deep/h.txt"},
        {"a file", "/a.txt", "/b.txt", nullptr},
    };
    StartWith({{"/f/deep/h.txt", "h"}, {"/a.txt", "a"}});
    ASSERT_NO_FATAL_FAILURE();
    TaskQueue& operations = client->core().operationQueue();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int uploads = Uploads();
        const int moves = Calls("moveFile");
        bool moveRanFirst = false;
        client->core().fileInfoMap().setSleeper([&](std::chrono::milliseconds) {
            if (operations.findByPath(c.from) == nullptr) return;
            moveRanFirst = true;
            EXPECT_TRUE(tavlo::test::WaitFor([&] { return operations.findByPath(c.from) == nullptr; }, kWaitLimit));
        });
        Rename(c.from, c.to);
        {
            std::lock_guard<std::mutex> guard(refusedRowUpdate.lock);
            refusedRowUpdate.thread = std::this_thread::get_id();
            refusedRowUpdate.action = SQLITE_UPDATE;
            refusedRowUpdate.armed = true;
        }
        client->onLocalRenamed(local(c.from), local(c.to));
        Drain();
        client->core().fileInfoMap().setSleeper(nullptr);
        EXPECT_FALSE(refusedRowUpdate.armed) << "the rename wrote no row";
        EXPECT_FALSE(moveRanFirst) << "the move was queued before its rows moved";
        EXPECT_EQ(StateOf(c.to), 0) << DumpRows();
        EXPECT_EQ(StateOf(c.from), -1);
        if (c.below != nullptr) {
            EXPECT_EQ(StateOf(std::string(c.to) + c.below), 0) << DumpRows();
        }
        EXPECT_TRUE(server.exists("alice", c.to));
        EXPECT_FALSE(server.exists("alice", c.from));
        EXPECT_EQ(Calls("moveFile"), moves + 1);
        SyncUntilStable();
        ExpectInSync();
        EXPECT_EQ(Uploads(), uploads) << "nothing went up again";
    }
}

// A new file's row stands before its transfer is queued: the service takes
// a queued task at once, and a task that finds no row is failed as one
// whose file went (under load the row came a moment later, marked failed,
// and the file never went up). The row's first write is refused once, so
// the writer pauses: a task queued by then is there for the service.
TEST_F(LocalChangeOperationsTest, ANewFilesRowStandsBeforeItsTransferIsQueued) {
    ASSERT_TRUE(kRowUpdateRefusalRegistered);
    struct Case {
        const char* what;
        const char* path;
        const char* bytes;
        const char* method;  // the request that sends it
    };
    const Case cases[] = {
        {"sent whole", "/new.txt", "the bytes of a new file", "uploadFile"},
        {"copied on the server from its synced twin", "/twin.txt", "twin bytes", "copy"},
    };
    StartWith({{"/docs/old.txt", "twin bytes"}});
    ASSERT_NO_FATAL_FAILURE();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int sent = Calls(c.method);
        bool queuedFirst = false;
        client->core().fileInfoMap().setSleeper([&](std::chrono::milliseconds) {
            std::map<std::string, int> queued;
            client->core().context().collectQueuedPaths(queued);
            queuedFirst = queuedFirst || queued.count(c.path) != 0;
        });
        Write(c.path, c.bytes);
        {
            std::lock_guard<std::mutex> guard(refusedRowUpdate.lock);
            refusedRowUpdate.thread = std::this_thread::get_id();
            refusedRowUpdate.action = SQLITE_INSERT;
            refusedRowUpdate.armed = true;
        }
        client->onLocalFileCreated(local(c.path));
        Drain();
        client->core().fileInfoMap().setSleeper(nullptr);
        EXPECT_FALSE(refusedRowUpdate.armed) << "the new file wrote no row";
        EXPECT_FALSE(queuedFirst) << "the transfer was queued before its row was written";
        EXPECT_EQ(StateOf(c.path), 0) << DumpRows();
        EXPECT_EQ(server.readFile("alice", c.path), c.bytes);
        EXPECT_EQ(Calls(c.method), sent + 1);
        EXPECT_EQ(client->core().failedQueue().size(), 0U);
    }
    SyncUntilStable();
    ExpectInSync();
}

// A file whose row stands already (a new file whose upload did not go
// through, sent again) takes the file's stamps into its row before its
// upload is queued: written after, the row's stale copy could land over
// what the upload wrote on its end (in sync, with the server's version),
// and the file would go up once more. The row's update is refused once, so
// the writer pauses: a task queued by then is there for the service.
TEST_F(LocalChangeOperationsTest, AnUnsentFilesRowTakesItsStampsBeforeItsUploadIsQueued) {
    ASSERT_TRUE(kRowUpdateRefusalRegistered);
    StartWith({{"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    Write("/again.txt", "the bytes sent again");
    PathInfo info;
    ASSERT_TRUE(PathClassifier(client->core().context()).classify(local("/again.txt"), info));
    FileInfoMap& rows = client->core().fileInfoMap();
    // The row of a file not sent yet, with the stamps of an older text.
    ASSERT_TRUE(rows.addFileInfo(info, SyncState::LocalNew));
    std::unique_ptr<FileState> row = rows.getFileInfo("/again.txt");
    ASSERT_TRUE(row);
    row->size = 3;
    row->mtime = 1;
    row->sha256 = "stale";
    ASSERT_TRUE(rows.updateFileInfo(*row));
    bool queuedFirst = false;
    rows.setSleeper([&](std::chrono::milliseconds) {
        std::map<std::string, int> queued;
        client->core().context().collectQueuedPaths(queued);
        queuedFirst = queuedFirst || queued.count("/again.txt") != 0;
    });
    {
        std::lock_guard<std::mutex> guard(refusedRowUpdate.lock);
        refusedRowUpdate.thread = std::this_thread::get_id();
        refusedRowUpdate.action = SQLITE_UPDATE;
        refusedRowUpdate.armed = true;
    }
    EXPECT_TRUE(CSyncHandler::newLocalFileAs(client->core().context(), local("/again.txt"), info, true));
    Drain();
    rows.setSleeper(nullptr);
    EXPECT_FALSE(refusedRowUpdate.armed) << "the row never took the file's stamps";
    EXPECT_FALSE(queuedFirst) << "the upload was queued before the row took the file's stamps";
    EXPECT_EQ(server.readFile("alice", "/again.txt"), "the bytes sent again");
    EXPECT_EQ(StateOf("/again.txt"), 0) << DumpRows();
    SyncUntilStable();
    ExpectInSync();
    EXPECT_EQ(Calls("uploadFile"), 1);
}

// A file replaced here by a folder of its name, and a check that loads the
// rows the moment the folder's row stands (on the writer's thread, from the
// file-manager refresh that follows each row write). The folder's task is
// queued by then: the check leaves the row to it, and the server's file is
// deleted at the version had here. Found under load: the row was written
// before its task, the check took the pending row without a task for
// unfinished work and sent the folder without the file's version, and the
// server's file moved aside to a conflict name, bringing the deleted text
// back on both sides.
TEST_F(LocalChangeOperationsTest, ACheckRightAfterAFolderTakesAFilesRowLeavesItToTheFoldersTask) {
    StartWith({{"/f/plain.txt", "the old text"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    std::filesystem::remove(local("/f/plain.txt"));
    std::filesystem::create_directory(local("/f/plain.txt"));
    const std::thread::id writer = std::this_thread::get_id();
    bool checked = false;
    SetShellUpdateSink([&](const std::string& path) {
        if (checked || std::this_thread::get_id() != writer || path != local("/f/plain.txt")) return;
        const std::unique_ptr<FileState> row = client->core().fileInfoMap().getFileInfo("/f/plain.txt");
        if (!row || row->isDir == 0) return;
        checked = true;
        EXPECT_TRUE(driver.check(kWaitLimit)) << "the check did not run";
    });
    client->onLocalFolderCreated(local("/f/plain.txt"));
    SetShellUpdateSink(nullptr);
    EXPECT_TRUE(checked) << "the folder's row was never written";
    Drain();
    const auto tree = ServerTree();
    EXPECT_EQ(tree.count("/f/plain.txt/"), 1U) << Dump(tree);
    EXPECT_EQ(FilesHolding(tree, "the old text"), 0) << "the deleted file came back\n" << Dump(tree);
    EXPECT_EQ(Calls("moveFile"), 0) << "the server's file moved aside";
    SyncUntilStable();
    ExpectInSync();
    EXPECT_EQ(FilesHolding(LocalTree(), "the old text"), 0) << Dump(LocalTree());
}

// A file deleted here and a folder made at its name, the folder's notice
// coming while the file's removal still waits at the server (the watcher
// told the deletion in a pass of its own): the folder is left to the
// removal, whose end makes it on the server, without waiting for a check.
// The server's file goes when it is the version had here; another device's
// version moves aside to a conflict name. Found under load: the folder's
// notice was dropped, and the folder reached the server only at a check.
TEST_F(LocalChangeOperationsTest, AFolderMadeWhileTheFilesRemovalWaitsGoesUpAtItsEnd) {
    struct Case {
        const char* what;
        const char* path;
        bool editedThere;
    };
    const Case cases[] = {
        {"the server holds the version had here", "/had", false},
        {"another device edited the file", "/edited", true},
    };
    StartWith({{"/had", "/had: synced"}, {"/edited", "/edited: synced"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string theirs = std::string(c.path) + ": theirs";
        if (c.editedThere) server.putFile("alice", c.path, theirs);
        std::filesystem::remove(local(c.path));
        server.stallNextUntilReleased("getFileProperties");
        client->onLocalDeleted(local(c.path), Now());
        ASSERT_TRUE(server.waitUntilStalled(kWaitLimit)) << "the removal never asked the server";
        std::filesystem::create_directory(local(c.path));
        client->onLocalFolderCreated(local(c.path));
        server.releaseStalls();
        Drain();
        const auto tree = ServerTree();
        EXPECT_EQ(tree.count(std::string(c.path) + "/"), 1U) << "the folder was not made\n" << Dump(tree);
        EXPECT_EQ(FilesHolding(tree, std::string(c.path) + ": synced"), 0) << Dump(tree);
        EXPECT_EQ(FilesHolding(tree, theirs), c.editedThere ? 1 : 0) << Dump(tree);
        SyncUntilStable();
        ExpectInSync();
        NextSecond();
    }
}

TEST_F(LocalChangeOperationsTest, ACheckWhileAFolderRenameWaitsDoesNotFetchTheOldName) {
    StartWith({{"/deep/b.bin", "bytes"}});
    ASSERT_NO_FATAL_FAILURE();
    server.stallNextUntilReleased("moveFile");
    Rename("/deep", "/moved");
    client->onLocalRenamed(local("/deep"), local("/moved"));
    ASSERT_TRUE(server.waitUntilStalled(kWaitLimit)) << "the move never reached the server";
    // The server still lists "/deep" while the move waits; the rows know it
    // as "/moved" already.
    ASSERT_TRUE(driver.check(kWaitLimit));
    EXPECT_EQ(StateOf("/deep"), -1) << "the old name is fetched again:\n" << DumpRows();
    EXPECT_EQ(StateOf("/deep/b.bin"), -1);
    server.releaseStalls();
    Drain();
    SyncUntilStable();
    ExpectInSync();
    EXPECT_EQ(server.listTree("alice"), (std::vector<std::string>{"/moved/", "/moved/b.bin"}));
}

TEST_F(LocalChangeOperationsTest, AnEditMadeWhileARenameWaitsReachesTheServer) {
    StartWith({{"/draft.txt", "draft"}});
    ASSERT_NO_FATAL_FAILURE();
    server.stallNextUntilReleased("moveFile");
    Rename("/draft.txt", "/final.txt");
    client->onLocalRenamed(local("/draft.txt"), local("/final.txt"));
    NextSecond();
    Write("/final.txt", "final words");
    client->onLocalFileModified(local("/final.txt"));
    ASSERT_TRUE(server.waitUntilStalled(kWaitLimit)) << "the move never reached the server";
    server.releaseStalls();
    Drain();
    EXPECT_EQ(server.readFile("alice", "/final.txt"), "final words");
    SyncUntilStable();
    ExpectInSync();
}

// An editor's backup by rename ("f" to "f~", then "f" written anew): the
// moved row keeps the size and time of the content the server has, never
// those of the new file at its old name, so the move sends nothing more.
TEST_F(LocalChangeOperationsTest, AMovedRowKeepsTheStampsOfTheContentTheServerHas) {
    StartWith({{"/doc.txt", "old"}});
    ASSERT_NO_FATAL_FAILURE();
    server.stallNextUntilReleased("moveFile");
    Rename("/doc.txt", "/doc.txt~");
    NextSecond();
    Write("/doc.txt", "the new file, longer");
    client->onLocalRenamed(local("/doc.txt"), local("/doc.txt~"));
    ASSERT_TRUE(server.waitUntilStalled(kWaitLimit)) << "the move never reached the server";
    const auto waiting = client->core().fileInfoMap().getFileInfo("/doc.txt~");
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->size, 3U);
    server.releaseStalls();
    Drain();
    EXPECT_EQ(Uploads(), 0) << "the moved file was sent again";
    client->onLocalFileCreated(local("/doc.txt"));
    Drain();
    EXPECT_EQ(server.readFile("alice", "/doc.txt~"), "old");
    EXPECT_EQ(server.readFile("alice", "/doc.txt"), "the new file, longer");
    SyncUntilStable();
    ExpectInSync();
}

TEST_F(LocalChangeOperationsTest, ARenameOverAKnownFileReplacesItsContent) {
    StartWith({{"/doc.txt", "old content"}, {"/doc.txt.new", "new content"}});
    ASSERT_NO_FATAL_FAILURE();
    Rename("/doc.txt.new", "/doc.txt");
    client->onLocalRenamed(local("/doc.txt.new"), local("/doc.txt"));
    Drain();
    EXPECT_EQ(server.listTree("alice"), std::vector<std::string>{"/doc.txt"});
    EXPECT_EQ(server.readFile("alice", "/doc.txt"), "new content");
    SyncUntilStable();
    ExpectInSync();
}

TEST_F(LocalChangeOperationsTest, AChangeOfLetterCaseAloneReachesTheServer) {
    StartWith({{"/notes.txt", "n"}});
    ASSERT_NO_FATAL_FAILURE();
    Rename("/notes.txt", "/Notes.txt");
    client->onLocalRenamed(local("/notes.txt"), local("/Notes.txt"));
    Drain();
    EXPECT_EQ(server.listTree("alice"), std::vector<std::string>{"/Notes.txt"});
    SyncUntilStable();
    ExpectInSync();
}

TEST_F(LocalChangeOperationsTest, ASecondNameThatDiffersOnlyInCaseIsLeftAlone) {
    StartWith({{"/case.txt", "lower"}});
    ASSERT_NO_FATAL_FAILURE();
    Write("/CASE.txt", "upper");
    client->onLocalFileCreated(local("/CASE.txt"));
    client->onLocalFileModified(local("/CASE.txt"));
    std::filesystem::remove(local("/CASE.txt"));
    client->onLocalDeleted(local("/CASE.txt"), Now() + 1);
    Drain();
    EXPECT_EQ(server.readFile("alice", "/case.txt"), "lower") << "neither overwritten nor deleted";
    EXPECT_EQ(Read("/case.txt"), "lower");
}

// Of two new names that differ only in case, the older takes the name on
// the watcher's road too, as in the check's walk: a file made beside an
// older one that no row knows yet (its report still to come, or a folder's
// removal here kept it and took its row) is the second name, left alone,
// and the older one goes up. Found by the random race test (seed 580099):
// the server deleted a folder holding a new file not sent yet, the removal
// here kept the file and dropped its row, and a file the user made beside it
// a moment later went up and took the name; the older file stayed here for
// good.
TEST_F(LocalChangeOperationsTest, ANewFileBesideAnOlderNewOneOfItsNameInAnotherCaseIsLeftAlone) {
    StartWith({{"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    const std::pair<const char*, const char*> pairs[] = {{"/notes.md", "/NOTES.MD"}, {"/PLAN.ODT", "/plan.odt"}};
    for (const auto& [older, newer] : pairs) {
        SCOPED_TRACE(older);
        Write(older, std::string("older ") + older);
        struct utimbuf times {};
        times.actime = times.modtime = static_cast<time_t>(Now() - 60);
        ASSERT_EQ(utime(local(older).c_str(), &times), 0);
        Write(newer, std::string("newer ") + newer);
        client->onLocalFileCreated(local(newer));
        Drain();
        EXPECT_FALSE(server.exists("alice", newer));
        client->onLocalFileCreated(local(older));
        Drain();
        EXPECT_EQ(server.readFile("alice", older), std::string("older ") + older);
        EXPECT_FALSE(server.exists("alice", newer));
        const auto row = client->core().fileInfoMap().getFileInfo(newer);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->path, older);
    }
}

TEST_F(LocalChangeOperationsTest, DeletionsFollowTheRowState) {
    StartWith({{"/gone.txt", "g"}, {"/older.txt", "o"}, {"/fetch.txt", "f"}, {"/failed.txt", "x"}});
    ASSERT_NO_FATAL_FAILURE();
    client->stopSync();  // rows set by hand must not be resumed meanwhile
    client->startSync();
    ASSERT_TRUE(driver.waitStarted(kWaitLimit));
    // Nor read by a check: one that loaded the rows before they are set by
    // hand would take the removed files for deletions here by their old rows.
    driver.holdPeriodicChecks(true);
    Drain();
    Exec("update syncState set state = 2 where path = '/fetch.txt'");
    Exec("update syncState set state = 6 where path = '/failed.txt'");
    for (const char* path : {"/gone.txt", "/older.txt", "/fetch.txt", "/failed.txt"}) {
        std::filesystem::remove(local(path));
    }
    client->onLocalDeleted(local("/gone.txt"), Now() + 1);
    client->onLocalDeleted(local("/older.txt"), 1000);  // older than the row: ignored
    client->onLocalDeleted(local("/fetch.txt"), Now() + 1);
    client->onLocalDeleted(local("/failed.txt"), Now() + 1);
    Drain();
    const auto tree = ServerTree();
    EXPECT_EQ(tree.count("/gone.txt"), 0U);
    EXPECT_EQ(tree.count("/older.txt"), 1U);
    EXPECT_EQ(tree.count("/fetch.txt"), 1U);
    EXPECT_EQ(tree.count("/failed.txt"), 1U);
    const auto rows = Rows();
    EXPECT_EQ(rows.count("/gone.txt"), 0U);
    EXPECT_EQ(rows.count("/failed.txt"), 0U) << "a failed download's row is forgotten";
    EXPECT_EQ(rows.at("/older.txt"), 0);
    EXPECT_EQ(rows.at("/fetch.txt"), 2);
    driver.holdPeriodicChecks(false);
}

// A file deleted here while the download of another device's newer version
// of it runs, alone or with another file at once: the user deleted the
// version held here, never the newer one, which the server keeps and which
// comes down. A removal here would name the version being fetched and take
// another device's edit to the recycle bin.
TEST_F(LocalChangeOperationsTest, AFileDeletedWhileItsNewerVersionDownloadsKeepsThatVersion) {
    struct Case {
        const char* what;
        const char* path;
        bool batch;
    };
    const Case cases[] = {
        {"deleted alone", "/alone.txt", false},
        {"deleted with another file at once", "/batch.txt", true},
    };
    StartWith({{"/alone.txt", "alone: synced"}, {"/batch.txt", "batch: synced"}, {"/other.txt", "o"}});
    ASSERT_NO_FATAL_FAILURE();
    driver.holdPeriodicChecks(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string theirs = std::string(c.path) + ": another device's edit";
        server.putFile("alice", c.path, theirs);
        server.stallNextUntilReleased("downloadFile");
        ASSERT_TRUE(driver.check(kWaitLimit)) << "the check did not run";
        ASSERT_TRUE(server.waitUntilStalled(kWaitLimit)) << "the download never started";
        ASSERT_EQ(Rows().at(c.path), 4) << "the row is not downloading";
        std::filesystem::remove(local(c.path));
        if (c.batch) {
            std::filesystem::remove(local("/other.txt"));
            client->onLocalBatchDeleted({local(c.path), local("/other.txt")}, local("/"));
        } else {
            client->onLocalDeleted(local(c.path), Now() + 1);
        }
        // What the deletion queued has run before the download goes on.
        EXPECT_TRUE(tavlo::test::WaitFor([&] { return client->core().operationQueue().size() == 0; }, kWaitLimit));
        server.releaseStalls();
        Drain();
        const auto tree = ServerTree();
        EXPECT_EQ(tree.count(c.path) != 0 ? tree.at(c.path) : "(gone)", theirs) << Dump(tree);
        SyncUntilStable();
        EXPECT_EQ(Read(c.path), theirs);
        NextSecond();
    }
    driver.holdPeriodicChecks(false);
}

TEST_F(LocalChangeOperationsTest, ABatchDeleteRemovesEveryItemOnTheServer) {
    StartWith({{"/d/one.txt", "1"}, {"/d/two.txt", "2"}, {"/d/sub/three.txt", "3"}, {"/d/stay.txt", "s"}});
    ASSERT_NO_FATAL_FAILURE();
    std::filesystem::remove(local("/d/one.txt"));
    std::filesystem::remove(local("/d/two.txt"));
    std::filesystem::remove_all(local("/d/sub"));
    client->onLocalBatchDeleted({local("/d/one.txt"), local("/d/two.txt"), local("/d/sub")}, local("/d/"));
    Drain();
    const auto tree = ServerTree();
    EXPECT_EQ(tree.count("/d/one.txt") + tree.count("/d/two.txt") + tree.count("/d/sub/"), 0U);
    EXPECT_EQ(tree.at("/d/stay.txt"), "s");
    SyncUntilStable();
    ExpectInSync();
}

TEST_F(LocalChangeOperationsTest, ABatchMoveMovesTheItemsAndKeepsTheirRows) {
    StartWith({{"/from/a.txt", "a"}, {"/from/b.txt", "b"}, {"/from/sub/c.txt", "c"}, {"/to/x.txt", "x"}});
    ASSERT_NO_FATAL_FAILURE();
    const int uploads = Uploads();
    // The move is held at the server so the rows can be seen while it is queued.
    server.stallNextUntilReleased("move");
    for (const char* name : {"/a.txt", "/b.txt", "/sub"}) {
        std::filesystem::rename(local(std::string("/from") + name), local(std::string("/to") + name));
    }
    client->onLocalBatchMoved({local("/from/a.txt"), local("/from/b.txt"), local("/from/sub")}, local("/from/"),
                              local("/to/"));
    // While the move is on its way, the rows at the old paths are pending, not
    // in sync: a check meanwhile must not take them for local deletions.
    EXPECT_EQ(StateOf("/from/a.txt"), 7);
    ASSERT_TRUE(server.waitUntilStalled(kWaitLimit)) << "the move never reached the server";
    ASSERT_TRUE(driver.check(kWaitLimit));
    EXPECT_EQ(Calls("removeToRecycleBin") + Calls("remove"), 0);
    // The moved folder's content keeps its rows too: the check takes none of
    // it for a local deletion (which would send it again after the move).
    EXPECT_EQ(StateOf("/from/sub/c.txt"), 0) << "the row below the moved folder stays in sync";
    server.releaseStalls();
    Drain();
    const auto tree = ServerTree();
    EXPECT_EQ(tree.at("/to/a.txt"), "a");
    EXPECT_EQ(tree.at("/to/sub/c.txt"), "c");
    EXPECT_EQ(tree.count("/from/a.txt"), 0U);
    EXPECT_EQ(Uploads(), uploads) << "moved, not sent again";
    SyncUntilStable();
    ExpectInSync();
}

// With a server that writes "/" in its JSON texts as "\/", the listing
// the batch move compares with is read with "\/" as "/": the items it
// holds are moved, not sent again as new files with their old ones deleted.
TEST_F(LocalChangeOperationsTest, ABatchMoveReadsAListingWithEscapedSlashes) {
    server.setEscapeSlashes(true);
    StartWith({{"/from/a.txt", "a"}, {"/from/sub/c.txt", "c"}, {"/to/x.txt", "x"}});
    ASSERT_NO_FATAL_FAILURE();
    const int uploads = Uploads();
    Rename("/from/a.txt", "/to/a.txt");
    Rename("/from/sub", "/to/sub");
    client->onLocalBatchMoved({local("/from/a.txt"), local("/from/sub")}, local("/from/"), local("/to/"));
    Drain();
    EXPECT_GT(Calls("move"), 0) << "the items were not moved";
    SyncUntilStable();
    ExpectInSync();
    const auto tree = ServerTree();
    EXPECT_EQ(tree.at("/to/a.txt"), "a");
    EXPECT_EQ(tree.at("/to/sub/c.txt"), "c");
    EXPECT_EQ(tree.count("/from/a.txt") + tree.count("/from/sub/c.txt"), 0U);
    EXPECT_EQ(Uploads(), uploads) << "moved, not sent again";
}

// Files moved at once into a folder where one of them lands beside a synced
// file whose name differs from its new name only in case: that one stays
// here alone (the server and the state table cannot hold both names) and
// leaves the server at its old name, as a single rename there would; the
// others are moved. The synced namesake keeps its bytes on the server.
TEST_F(LocalChangeOperationsTest, ABatchMoveLeavesAnItemLandingBesideItsCaseTwinHere) {
    StartWith({{"/zz.json", "mine"}, {"/img.png", "i"}, {"/old/ZZ.JSON", "theirs"}});
    ASSERT_NO_FATAL_FAILURE();
    Rename("/zz.json", "/old/zz.json");
    Rename("/img.png", "/old/img.png");
    client->onLocalBatchMoved({local("/zz.json"), local("/img.png")}, local("/"), local("/old/"));
    Drain();
    SyncUntilStable();
    const auto tree = ServerTree();
    EXPECT_EQ(tree.count("/old/zz.json"), 0U) << Dump(tree);
    EXPECT_EQ(tree.count("/zz.json"), 0U) << Dump(tree);
    EXPECT_EQ(tree.at("/old/ZZ.JSON"), "theirs");
    EXPECT_EQ(tree.at("/old/img.png"), "i");
    EXPECT_EQ(Read("/old/zz.json"), "mine");
    EXPECT_EQ(Read("/old/ZZ.JSON"), "theirs");
}

// A single rename whose new name lands beside a known item whose name
// differs only in case, a file beside a file and a folder beside the other
// spelling of a folder: as in a batch move, the item stays here alone at its
// new name and leaves the server at its old one, instead of reaching the
// server as a second spelling the other clients cannot hold apart.
TEST_F(LocalChangeOperationsTest, ARenameLandingBesideACaseTwinStaysHereAlone) {
    StartWith({{"/zz.json", "mine"}, {"/old/ZZ.JSON", "theirs"}, {"/docs/a.txt", "a"}, {"/MUSIC/x", "x"}});
    ASSERT_NO_FATAL_FAILURE();
    Rename("/zz.json", "/old/zz.json");
    client->onLocalRenamed(local("/zz.json"), local("/old/zz.json"));
    Rename("/docs", "/music");
    client->onLocalRenamed(local("/docs"), local("/music"));
    Drain();
    SyncUntilStable();
    const auto tree = ServerTree();
    for (const char* gone : {"/zz.json", "/old/zz.json", "/docs/", "/docs/a.txt", "/music/", "/music/a.txt"})
        EXPECT_EQ(tree.count(gone), 0U) << gone << "\n" << Dump(tree);
    EXPECT_EQ(tree.count("/old/ZZ.JSON") != 0 ? tree.at("/old/ZZ.JSON") : "(gone)", "theirs");
    EXPECT_EQ(tree.count("/MUSIC/x") != 0 ? tree.at("/MUSIC/x") : "(gone)", "x");
    EXPECT_EQ(Read("/old/zz.json"), "mine");
    EXPECT_EQ(Read("/old/ZZ.JSON"), "theirs");
    EXPECT_EQ(Read("/music/a.txt"), "a");
    EXPECT_EQ(Read("/MUSIC/x"), "x");
}

// A second name left alone here ("C.TXT" beside the synced "c.txt") moved
// at once with its namesake into another folder: it has no part in the
// server's move (the server never had it), the namesake takes the name
// there, and the second name stays here alone beside it. Moved without its
// namesake, it is no second name any more and goes up at its new place.
TEST_F(LocalChangeOperationsTest, ASecondNameMovedInABatchIsNeverSentBesideItsNamesake) {
    StartWith({{"/c.txt", "synced"}, {"/deep.c", "d"}, {"/n/b.txt", "b synced"}, {"/to/x.txt", "x"}});
    ASSERT_NO_FATAL_FAILURE();
    Write("/C.TXT", "the second name");
    client->onLocalFileCreated(local("/C.TXT"));
    Write("/n/B.TXT", "another second name");
    client->onLocalFileCreated(local("/n/B.TXT"));
    Drain();
    ASSERT_EQ(ServerTree().count("/C.TXT") + ServerTree().count("/n/B.TXT"), 0U) << "a second name was sent";
    for (const char* name : {"/C.TXT", "/c.txt", "/deep.c"}) Rename(name, std::string("/to") + name);
    client->onLocalBatchMoved({local("/C.TXT"), local("/c.txt"), local("/deep.c")}, local("/"), local("/to/"));
    Rename("/n/B.TXT", "/to/B.TXT");
    client->onLocalBatchMoved({local("/n/B.TXT")}, local("/n/"), local("/to/"));
    Drain();
    SyncUntilStable();
    const auto tree = ServerTree();
    const auto at = [&tree](const char* path) {
        const auto found = tree.find(path);
        return found == tree.end() ? std::string("(missing)") : found->second;
    };
    EXPECT_EQ(at("/to/c.txt"), "synced") << Dump(tree);
    EXPECT_EQ(at("/to/deep.c"), "d");
    EXPECT_EQ(tree.count("/to/C.TXT") + tree.count("/C.TXT") + tree.count("/c.txt"), 0U) << Dump(tree);
    EXPECT_EQ(Read("/to/C.TXT"), "the second name");
    EXPECT_EQ(at("/to/B.TXT"), "another second name") << Dump(tree);
    EXPECT_EQ(at("/n/b.txt"), "b synced");
}

// A second name left alone here and its namesake moved into another folder
// in one instant, forwarded in two passes (the watcher's pass ended between
// the two moves), in either order. When the second name's move is taken,
// its namesake has left its place too: it is not moved without it, and
// stays here alone beside it once the namesake's move is done. Found by the
// random race test (seed 61527): the second name went up as new, and the
// server then held both names.
TEST_F(LocalChangeOperationsTest, ASecondNameMovedInAnotherPassThanItsNamesakeIsNeverSent) {
    struct Case {
        const char* what;
        const char* namesake;
        const char* text;
        const char* second;
        bool secondNameFirst;
    };
    const Case cases[] = {
        {"the second name forwarded first", "/c.txt", "synced c", "/C.TXT", true},
        {"the namesake forwarded first", "/d.txt", "synced d", "/D.TXT", false},
    };
    StartWith({{"/c.txt", "synced c"}, {"/d.txt", "synced d"}, {"/tmp1/x.txt", "x"}});
    ASSERT_NO_FATAL_FAILURE();
    for (const Case& c : cases) {
        Write(c.second, "the second name");
        client->onLocalFileCreated(local(c.second));
    }
    Drain();
    ASSERT_EQ(ServerTree().count("/C.TXT") + ServerTree().count("/D.TXT"), 0U) << "a second name was sent";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string namesake = std::string("/tmp1") + c.namesake;
        const std::string second = std::string("/tmp1") + c.second;
        Rename(c.second, second);
        Rename(c.namesake, namesake);
        for (const std::string& moved : c.secondNameFirst ? std::vector<std::string>{c.second, c.namesake}
                                                          : std::vector<std::string>{c.namesake, c.second}) {
            client->onLocalBatchMoved({local(moved)}, local("/"), local("/tmp1/"));
        }
        Drain();
        SyncUntilStable();
        const auto tree = ServerTree();
        EXPECT_EQ(tree.count(second) + tree.count(c.second) + tree.count(c.namesake), 0U) << Dump(tree);
        EXPECT_EQ(tree.count(namesake) != 0 ? tree.at(namesake) : "(missing)", c.text) << Dump(tree);
        EXPECT_EQ(Read(second), "the second name");
    }
}

TEST_F(LocalChangeOperationsTest, ABatchMoveOfItemsTheServerLacksAsksForAFullListing) {
    StartWith({{"/from/a.txt", "a"}, {"/to/x.txt", "x"}});
    ASSERT_NO_FATAL_FAILURE();
    Write("/from/local-only.txt", "l");  // no server entry
    std::filesystem::rename(local("/from/local-only.txt"), local("/to/local-only.txt"));
    std::filesystem::rename(local("/from/a.txt"), local("/to/a.txt"));
    client->onLocalBatchMoved({local("/from/a.txt"), local("/from/local-only.txt")}, local("/from/"), local("/to/"));
    Drain();
    EXPECT_EQ(server.readFile("alice", "/to/a.txt"), "a");
    SyncUntilStable();
    ExpectInSync();
    EXPECT_EQ(server.readFile("alice", "/to/local-only.txt"), "l");
}

TEST_F(LocalChangeOperationsTest, ADeniedPathIsNeverSent) {
    StartWith({{"/private/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    client->setDenyList({"/private"});
    Write("/private/new.txt", "n");
    client->onLocalFileCreated(local("/private/new.txt"));
    Drain();
    EXPECT_EQ(ServerTree().count("/private/new.txt"), 0U);
}

}  // namespace
