// The engine end to end: a logged-in, started CSyncClient with the real
// services against the loopback server and a real sync root. Each scenario
// arranges one side, forces a check, waits until every queue is empty and
// compares both trees and the state rows.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "store/FolderDecoration.h"
#include "ListingReply.h"
#include "SyncEndToEndFixture.h"
#include "support/WaitFor.h"
#include "sync/CBackupService.h"

using namespace e2e;

using tavlo::test::FileEntry;
using tavlo::test::Listing;

namespace {

// A gate for the queue services: while it is closed, a service's pause waits
// at it (after the pause itself, `pause` long).
class ServiceGate {
public:
    explicit ServiceGate(std::chrono::milliseconds pause) : pause_(pause) {}
    // A factory for the client's service of that kind whose pauses wait at
    // the gate.
    template <typename Service>
    static CSyncClientImpl::ServiceFactory Gated(std::shared_ptr<ServiceGate> gate) {
        return [gate](CSyncClientImpl& owner) -> std::unique_ptr<CCorvBaseService> {
            std::string token;
            owner.getToken(token);
            auto service = std::make_unique<Service>(&owner.context(), token);
            service->setSleeper([gate](int) { gate->pause(); });
            return service;
        };
    }
    // Closes the gate and waits (up to `limit`) until `services` services
    // wait at it.
    bool close(int services, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> guard(lock_);
        closed_ = true;
        return changed_.wait_for(guard, limit, [&] { return parked_ >= services; });
    }
    void open() {
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = false;
        changed_.notify_all();
    }
    // A gate for all three queue services of the client.
    static std::shared_ptr<ServiceGate> ForQueueServices(CSyncClientImpl& core, std::chrono::milliseconds pause) {
        auto gate = std::make_shared<ServiceGate>(pause);
        core.setServiceFactory(CSyncClientImpl::kOperationService, Gated<OperationService>(gate));
        core.setServiceFactory(CSyncClientImpl::kUploadService, Gated<UploadService>(gate));
        core.setServiceFactory(CSyncClientImpl::kDownloadService, Gated<DownloadService>(gate));
        return gate;
    }

private:
    void pause() {
        std::this_thread::sleep_for(pause_);
        std::unique_lock<std::mutex> guard(lock_);
        ++parked_;
        changed_.notify_all();
        changed_.wait(guard, [&] { return !closed_; });
        --parked_;
    }

    const std::chrono::milliseconds pause_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool closed_ = false;
    int parked_ = 0;
};

}  // namespace

TEST_F(SyncEndToEndTest, RemoteFilesAndFoldersArriveAtTheStart) {
    server.putFile("alice", "/a.txt", "hello");
    server.putFile("alice", "/docs/sub/b.txt", std::string(70000, 'b'));
    server.makeFolder("alice", "/empty");
    Start();
    ExpectInSync();
    EXPECT_EQ(Read("/docs/sub/b.txt"), std::string(70000, 'b'));
    EXPECT_TRUE(std::filesystem::is_directory(local("/empty")));
}

TEST_F(SyncEndToEndTest, RemoteAddsAfterTheStartArriveAtTheNextCheck) {
    Start();
    server.putFile("alice", "/new.txt", "new");
    server.putFile("alice", "/folder/inner.txt", "inner");
    server.makeFolder("alice", "/folder/deeper");
    SyncUntilStable();
    ExpectInSync();
}

TEST_F(SyncEndToEndTest, ARemoteChangeReplacesTheLocalCopyWhateverItsSize) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"old local file smaller", "abc", "abcdefghij"},
        {"equal size", "abcdefghij", "ABCDEFGHIJ"},
        {"old local file larger", std::string(5000, 'x'), "short"},
    };
    server.putFile("alice", "/f0.txt", cases[0].before);
    server.putFile("alice", "/f1.txt", cases[1].before);
    server.putFile("alice", "/f2.txt", cases[2].before);
    Start();
    ExpectInSync();
    std::this_thread::sleep_for(1100ms);  // the new versions are written in a later second
    for (int i = 0; i < 3; ++i) server.putFile("alice", "/f" + std::to_string(i) + ".txt", cases[i].after);
    SyncUntilStable();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Read("/f" + std::to_string(i) + ".txt"), cases[i].after) << cases[i].what;
    ExpectInSync();
    // No conflict copies: the old local copies were the synced ones.
    EXPECT_EQ(LocalTree().size(), 3u) << Dump(LocalTree());
}

TEST_F(SyncEndToEndTest, ARemoteDeleteRemovesTheLocalCopyAndItsRow) {
    server.putFile("alice", "/gone.txt", "bye");
    server.putFile("alice", "/stay.txt", "stay");
    server.putFile("alice", "/olddir/x.txt", "x");
    Start();
    ExpectInSync();
    std::this_thread::sleep_for(1100ms);  // the rows are older than the next check
    server.removeItem("alice", "/gone.txt");
    server.removeItem("alice", "/olddir");
    SyncUntilStable();
    EXPECT_FALSE(Exists("/gone.txt"));
    EXPECT_FALSE(Exists("/olddir")) << DumpRows() << QueueSizes() << DumpLog() << driver.notices();
    EXPECT_EQ(StateOf("/gone.txt"), -1);
    EXPECT_EQ(StateOf("/olddir/x.txt"), -1);
    ExpectInSync();
}

// A folder deleted on the server goes locally only with what the client
// knows as synced there. Between the check that queued the local delete and
// the operation service taking it up, the user made a file and a folder in
// it, edited a file and added one to a seen subfolder: those stay (with the
// folders that hold them) and go up again; what was synced goes.
TEST_F(SyncEndToEndTest, ARemoteFolderDeleteKeepsWhatTheClientHasNotSeenBelowIt) {
    // The operation service's pauses wait at the gate while it is closed,
    // so a queued task waits there too.
    auto gate = std::make_shared<ServiceGate>(std::chrono::milliseconds(kIdlePauseMs));
    client->core().setServiceFactory(CSyncClientImpl::kOperationService, ServiceGate::Gated<OperationService>(gate));
    server.putFile("alice", "/stay.txt", "stay");
    server.putFile("alice", "/olddir/x.txt", "x");
    server.putFile("alice", "/olddir/edited.txt", "as synced");
    server.putFile("alice", "/olddir/sub/y.txt", "y");
    server.putFile("alice", "/olddir/seen/z.txt", "z");
    Start();
    ExpectInSync();
    std::this_thread::sleep_for(1100ms);  // the rows are older than the next check
    ASSERT_TRUE(gate->close(1, kWaitLimit));
    server.removeItem("alice", "/olddir");
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_FALSE(client->core().operationQueue().empty()) << DumpRows();
    Write("/olddir/new.txt", "made here");
    Write("/olddir/edited.txt", "edited here");
    Write("/olddir/made/deep.c", "made in a new folder");
    Write("/olddir/seen/w.txt", "made in a seen folder");
    gate->open();
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    SyncUntilStable();
    const std::map<std::string, std::string> kept = {
        {"/olddir/", ""},
        {"/olddir/edited.txt", "edited here"},
        {"/olddir/made/", ""},
        {"/olddir/made/deep.c", "made in a new folder"},
        {"/olddir/new.txt", "made here"},
        {"/olddir/seen/", ""},
        {"/olddir/seen/w.txt", "made in a seen folder"},
        {"/stay.txt", "stay"},
    };
    EXPECT_EQ(LocalTree(), kept) << Dump(LocalTree()) << DumpRows();
    ExpectInSync();
}

TEST_F(SyncEndToEndTest, AnEmptyListingDeletesNothing) {
    for (int i = 0; i < 5; ++i) server.putFile("alice", "/keep" + std::to_string(i) + ".txt", "keep");
    Start();
    ExpectInSync();
    std::this_thread::sleep_for(1100ms);
    const auto before = LocalTree();
    server.replyRawNext(Listing({}), "listAllDir");
    Sync();
    EXPECT_EQ(LocalTree(), before);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(StateOf("/keep" + std::to_string(i) + ".txt"), 0);
    EXPECT_EQ(ServerTree().size(), 5u) << Dump(ServerTree()) << DumpRows();
    // The next real listing agrees again.
    Sync();
    ExpectInSync();
}

// Another device (or the web) deleted everything in the space: the listing
// is empty while many rows are in sync, the server confirms that the items
// are gone, and the client follows like any other deletion and settles.
TEST_F(SyncEndToEndTest, ASpaceEmptiedOnTheServerIsFollowedAndSettles) {
    const std::vector<std::string> files = {"/a.txt", "/b.txt", "/c.txt", "/d.txt", "/docs/e.txt", "/docs/f.txt"};
    for (const std::string& file : files) server.putFile("alice", file, "synced " + file);
    Start();
    ExpectInSync();
    ASSERT_EQ(LocalTree().size(), files.size() + 1) << Dump(LocalTree());
    std::this_thread::sleep_for(1100ms);  // the rows are older than the next check
    for (const char* item : {"/a.txt", "/b.txt", "/c.txt", "/d.txt", "/docs"}) {
        ASSERT_TRUE(server.removeItem("alice", item));
    }
    ASSERT_TRUE(ServerTree().empty()) << Dump(ServerTree());
    SyncUntilStable();
    EXPECT_TRUE(LocalTree().empty()) << Dump(LocalTree()) << DumpRows() << driver.notices();
    EXPECT_TRUE(Rows().empty()) << DumpRows();
    EXPECT_TRUE(ServerTree().empty()) << Dump(ServerTree());
    const std::string refused = std::to_string(static_cast<int>(CSyncHandler::NoticeKind::kEmptiedListing)) + " /\n";
    EXPECT_EQ(driver.notices().find(refused), std::string::npos) << driver.notices();
}

TEST_F(SyncEndToEndTest, AMaliciousServerNameTouchesNothingOutsideTheRoot) {
    Start();
    const std::filesystem::path outside = std::filesystem::path(root()).parent_path();
    server.replyRawNext(
        Listing({FileEntry("/../escape.txt"), FileEntry("/a/../../x.txt"), FileEntry("/ok/..\\\\..\\\\evil.txt")}),
        "listAllDir");
    Sync();
    EXPECT_FALSE(std::filesystem::exists(outside / "escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(outside / "x.txt"));
    EXPECT_FALSE(std::filesystem::exists(outside / "evil.txt"));
    EXPECT_TRUE(LocalTree().empty()) << Dump(LocalTree());
    EXPECT_TRUE(Rows().empty()) << DumpRows();
}

TEST_F(SyncEndToEndTest, AShareThatAppearsLandsUnderOthersShare) {
    server.putFile("bob", "/proj/plan.txt", "the plan");
    server.putFile("bob", "/proj/sub/notes.txt", "notes");
    Start();
    ASSERT_FALSE(server.addShare({.owner = "bob", .path = "/proj", .targets = {"alice"}}).empty());
    // A share seen for the first time goes into the deny list: nothing arrives
    // until the user lets it through.
    Sync();
    std::vector<std::string> denied;
    client->getDenyList(denied);
    ASSERT_EQ(denied.size(), 1u);
    EXPECT_EQ(denied[0].rfind(std::string("/") + kOthersShareFolder + "/", 0), 0u) << denied[0];
    const std::filesystem::path shares = local("/") + kOthersShareFolder;
    EXPECT_TRUE(LocalTree(std::string("/") + kOthersShareFolder).empty() || !std::filesystem::exists(shares));

    client->setDenyList({});
    Sync();
    const std::vector<std::string> folders = ShareFolders();
    ASSERT_EQ(folders.size(), 1u) << DumpRows();
    const std::string& base = folders[0];
    EXPECT_EQ(LocalTree(base), (std::map<std::string, std::string>{
                                   {"/plan.txt", "the plan"}, {"/sub/", ""}, {"/sub/notes.txt", "notes"}}));
    // The personal space stays as it was, and nothing of bob's space changed.
    EXPECT_TRUE(LocalTree().empty());
    EXPECT_EQ(server.readFile("bob", "/proj/plan.txt"), "the plan");
}

TEST_F(SyncEndToEndTest, ABatchMoveInAShareKeepsTheRowsBelowTheMovedFolder) {
    server.putFile("bob", "/proj/from/sub/c.txt", "c");
    server.putFile("bob", "/proj/to/x.txt", "x");
    Start();
    ASSERT_FALSE(server.addShare({.owner = "bob", .path = "/proj", .targets = {"alice"}}).empty());
    Sync();
    client->setDenyList({});
    SyncUntilStable();
    const std::vector<std::string> folders = ShareFolders();
    ASSERT_EQ(folders.size(), 1u) << DumpRows();
    const std::string& base = folders[0];
    ASSERT_EQ(Read(base + "/from/sub/c.txt"), "c");
    // The move is held at the server so a check runs while it is queued.
    // No periodic check comes between the rename on disk and its report
    // (no watcher here holds the walk in that moment, as one would).
    driver.holdPeriodicChecks(true);
    server.stallNextUntilReleased("move");
    std::filesystem::rename(local(base + "/from/sub"), local(base + "/to/sub"));
    client->onLocalBatchMoved({local(base + "/from/sub")}, local(base + "/from/"), local(base + "/to/"));
    ASSERT_TRUE(server.waitUntilStalled(kWaitLimit)) << "the move never reached the server";
    ASSERT_TRUE(driver.check(kWaitLimit));
    driver.holdPeriodicChecks(false);
    // The row below the moved folder is still "in sync" at the old place
    // until the move carries it over: its file is gone from there, yet it
    // is no local deletion.
    EXPECT_EQ(server.requests("remove").size() + server.requests("removeToRecycleBin").size(), 0u);
    EXPECT_EQ(StateOf(base + "/from/sub/c.txt"), 0) << DumpRows();
    server.releaseStalls();
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    SyncUntilStable();
    EXPECT_EQ(server.readFile("bob", "/proj/to/sub/c.txt"), "c");
    EXPECT_FALSE(server.exists("bob", "/proj/from/sub"));
    EXPECT_EQ(Read(base + "/to/sub/c.txt"), "c");
}

// bob shares a folder with alice, with write rights. bob edits two files
// and adds one on the server; alice deletes one of the edited files, the
// folder of the other and a file nobody changed, and her next check finds
// both. As in her own space, a file goes only while the server holds the
// version she deleted, and a folder only with what she has seen below it:
// bob's texts end in visible files on both sides.
TEST_F(SyncEndToEndTest, DeletionsFoundByACheckInAnotherUsersShareKeepTheOwnersChanges) {
    for (const char* path : {"/proj/doc.txt", "/proj/sub/s1.txt", "/proj/sub/s2.txt", "/proj/gone.txt"})
        ASSERT_FALSE(server.putFile("bob", path, path).empty());
    Start();
    ASSERT_FALSE(server.addShare({.owner = "bob", .path = "/proj", .targets = {"alice"}, .writable = true}).empty());
    Sync();
    client->setDenyList({});
    SyncUntilStable();
    const std::vector<std::string> folders = ShareFolders();
    ASSERT_EQ(folders.size(), 1U) << DumpRows();
    const std::string base = folders[0];
    ASSERT_EQ(Read(base + "/sub/s1.txt"), "/proj/sub/s1.txt");
    ASSERT_FALSE(server.putFile("bob", "/proj/doc.txt", "bob's edit").empty());
    ASSERT_FALSE(server.putFile("bob", "/proj/sub/s1.txt", "bob's edit below").empty());
    ASSERT_FALSE(server.putFile("bob", "/proj/sub/new.txt", "bob's new file").empty());
    std::filesystem::remove(local(base + "/doc.txt"));
    std::filesystem::remove_all(local(base + "/sub"));
    std::filesystem::remove(local(base + "/gone.txt"));
    SyncUntilStable();
    const std::pair<const char*, const char*> kept[] = {
        {"/doc.txt", "bob's edit"}, {"/sub/s1.txt", "bob's edit below"}, {"/sub/new.txt", "bob's new file"}};
    for (const auto& [path, text] : kept) {
        EXPECT_EQ(server.readFile("bob", std::string("/proj") + path), text) << path;
        EXPECT_EQ(Read(base + path), text) << path;
    }
    for (const char* path : {"/proj/gone.txt", "/proj/sub/s2.txt"})
        EXPECT_FALSE(server.exists("bob", path)) << path << " was not deleted";
    EXPECT_FALSE(Exists(base + "/gone.txt"));
    EXPECT_FALSE(Exists(base + "/sub/s2.txt"));
}

TEST_F(SyncEndToEndTest, UploadResultCodesAbove60000EndTheTaskWithTheirNotice) {
    Start();
    struct Case {
        int code;
        int notice;  // the notice code the window gets (any other code: -1)
    };
    const Case cases[] = {{60001, 1}, {60023, 2}, {60087, 10}, {60088, 11}, {60099, -1}};
    for (const Case& c : cases) {
        const std::string path = "/up" + std::to_string(c.code) + ".txt";
        Write(path, "local bytes");
        server.failNext(1, c.code, "uploadFile");
        window.taken();
        ASSERT_TRUE(QueueNewLocalFile(path)) << c.code;
        ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
        EXPECT_EQ(StateOf(path), 5) << c.code;
        EXPECT_FALSE(server.exists("alice", path)) << c.code;
        EXPECT_EQ(Read(path), "local bytes") << c.code;
        // The notice is posted as the task ends: it may come just after the
        // queues are empty.
        std::vector<std::string> notices;
        tavlo::test::WaitFor([&] {
            for (std::string& notice : window.taken()) notices.push_back(std::move(notice));
            return !notices.empty();
        });
        EXPECT_EQ(notices, std::vector<std::string>{std::to_string(c.notice) + " " + path}) << c.code;
    }
    // One attempt each: a code above 60000 is never retried.
    std::string sent;
    for (const auto& request : server.requests("uploadFile")) sent += request.jsonParams + "\n";
    EXPECT_EQ(server.requests("uploadFile").size(), std::size(cases)) << sent;
}

// A file changed here and on the server since the last check keeps both
// contents, whichever comes first: the local edit on its way up before any
// check saw the server's change (the upload asks the server for the file's
// version), or both found by one check. The server's version keeps the name
// on both sides; the local edit becomes a conflict copy
// "name (conflict YYYY-MM-DD HHMMSS).txt" beside it, uploaded as a file of
// its own. The server never holds the local edit under the name.
TEST_F(SyncEndToEndTest, BothSidesChangedLosesNeitherContent) {
    const std::vector<std::string> names = {"queued", "checked"};
    for (const std::string& name : names) server.putFile("alice", "/" + name + ".txt", "first");
    Start();
    std::this_thread::sleep_for(1100ms);  // the edits are made in a later second
    for (const std::string& name : names) {
        Write("/" + name + ".txt", "local edit of " + name);
        server.putFile("alice", "/" + name + ".txt", "remote edit of " + name);
    }
    // The local change reaches the upload queue before any check runs.
    ASSERT_TRUE(QueueNewLocalFile("/queued.txt"));
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    SyncUntilStable();

    const auto tree = LocalTree();
    EXPECT_EQ(tree.size(), 4u) << Dump(tree);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = "/" + name + ".txt";
        EXPECT_EQ(Read(path), "remote edit of " + name);
        const std::regex copyName("/" + name + R"( \(conflict \d{4}-\d{2}-\d{2} \d{6}\)\.txt)");
        std::vector<std::string> copies;
        for (const auto& [other, bytes] : tree) {
            if (std::regex_match(other, copyName)) copies.push_back(other);
        }
        EXPECT_EQ(copies.size(), 1u) << Dump(tree);
        if (copies.size() == 1u) {
            EXPECT_EQ(Read(copies[0]), "local edit of " + name);
            EXPECT_EQ(server.readFile("alice", copies[0]), "local edit of " + name);
        }
        EXPECT_EQ(VersionTexts(path), (std::vector<std::string>{"remote edit of " + name, "first"}));
    }
    ExpectInSync();
}

// A file made locally and on the server under one name before either side
// knew of the other: neither content is lost.
TEST_F(SyncEndToEndTest, BothSidesCreatedOneNameLosesNeitherContent) {
    Start();
    Write("/twin.txt", "made here");
    server.putFile("alice", "/twin.txt", "made there");
    SyncUntilStable();
    // The server's file keeps the name; the local one moves aside to a
    // conflict copy "twin (conflict YYYY-MM-DD HHMMSS).txt" in the same
    // folder, which is uploaded as a file of its own.
    const auto tree = LocalTree();
    ASSERT_EQ(tree.size(), 2u) << Dump(tree);
    EXPECT_EQ(Read("/twin.txt"), "made there");
    const auto copy =
        std::find_if(tree.begin(), tree.end(), [](const auto& entry) { return entry.first != "/twin.txt"; });
    ASSERT_NE(copy, tree.end());
    EXPECT_TRUE(std::regex_match(copy->first, std::regex(R"(/twin \(conflict \d{4}-\d{2}-\d{2} \d{6}\)\.txt)")))
        << copy->first;
    EXPECT_EQ(copy->second, "made here");
    EXPECT_EQ(server.readFile("alice", copy->first), "made here");
    EXPECT_EQ(server.versions("alice", "/twin.txt").size(), 1u);  // "made here" was never sent under the name
    ExpectInSync();
}

// A file made here reaches the upload queue after another device put
// something at its name on the server, but before a check saw it. Nothing
// this client made replaces it: other bytes keep both files (the server's at
// the name, this one's as a conflict copy beside it, on both sides); the same
// bytes are one file, never sent; a folder keeps the name, and the local file
// goes up as a conflict copy beside it.
TEST_F(SyncEndToEndTest, ANewFileMeetsWhatAnotherDevicePutAtItsNameSinceTheLastCheck) {
    Start();
    Write("/other.txt", "made here");
    server.putFile("alice", "/other.txt", "made there");
    Write("/same.txt", "made on both");
    server.putFile("alice", "/same.txt", "made on both");
    Write("/folder.txt", "a file here");
    ASSERT_TRUE(server.makeFolder("alice", "/folder.txt"));
    server.putFile("alice", "/folder.txt/inside.txt", "inside");
    for (const char* path : {"/other.txt", "/same.txt", "/folder.txt"}) ASSERT_TRUE(QueueNewLocalFile(path)) << path;
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    SyncUntilStable();

    const auto tree = LocalTree();
    EXPECT_EQ(tree.size(), 6u) << Dump(tree);
    EXPECT_EQ(Read("/other.txt"), "made there");
    EXPECT_EQ(Read("/same.txt"), "made on both");
    EXPECT_EQ(Read("/folder.txt/inside.txt"), "inside");
    for (const std::string name : {"other", "folder"}) {
        SCOPED_TRACE(name);
        const std::regex copyName("/" + name + R"( \(conflict \d{4}-\d{2}-\d{2} \d{6}\)\.txt)");
        std::vector<std::string> copies;
        for (const auto& [path, bytes] : tree) {
            if (std::regex_match(path, copyName)) copies.push_back(path);
        }
        ASSERT_EQ(copies.size(), 1u) << Dump(tree);
        EXPECT_EQ(Read(copies[0]), name == "other" ? "made here" : "a file here");
    }
    // Neither named file was ever sent over.
    EXPECT_EQ(server.versions("alice", "/other.txt").size(), 1u);
    EXPECT_EQ(server.versions("alice", "/same.txt").size(), 1u);
    ExpectInSync();
}

TEST_F(SyncEndToEndTest, ADownloadCutByTheServerResumesByteExact) {
    std::string bytes(3 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 7);
    server.putFile("alice", "/big.bin", bytes);
    server.cutTransferAfter(1 << 20, "downloadFile");
    Start();
    EXPECT_TRUE(Read("/big.bin") == bytes);
    EXPECT_GE(server.requests("downloadFile").size(), 2u);
    ExpectInSync();
}

// A stop while a download waits on a server that stopped answering ends at
// once instead of waiting out the download's 60-second time-out; the next
// start fetches the file.
TEST_F(SyncEndToEndTest, AStopDuringAStalledDownloadDoesNotWaitForTheServer) {
    const std::string bytes(100000, 's');
    server.putFile("alice", "/slow.bin", bytes);
    server.stallNextUntilReleased("downloadFile");
    driver.reset();
    client->startSync();
    ASSERT_TRUE(server.waitUntilStalled(kWaitLimit)) << QueueSizes();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        client->stopSync();
        stopped = true;
    });
    // Well below the time-out, so only the stop can have ended the download.
    const bool ended = tavlo::test::WaitFor([&] { return stopped.load(); }, 30s);
    server.releaseStalls();
    stopper.join();
    EXPECT_TRUE(ended) << "the stop waited for the stalled server";
    EXPECT_FALSE(Exists("/slow.bin"));

    Start();
    EXPECT_EQ(Read("/slow.bin"), bytes);
    ExpectInSync();
}

// A file replaced while the engine was stopped, in the second its download
// was put in place, has the time its row records: the start's walk still
// sends the edit (its size is not the row's), and leaves alone a file
// rewritten with the same bytes.
TEST_F(SyncEndToEndTest, AnEditInTheSecondOfItsDownloadIsSentByTheNextStart) {
    struct Case {
        const char* path;
        const char* edit;
    };
    const Case cases[] = {
        {"/longer.txt", "an edit longer than the download"},
        {"/rewritten.txt", "download bytes:"},  // the download's own bytes again
    };
    for (const Case& c : cases) server.putFile("alice", c.path, "download bytes:");
    Start();
    ExpectInSync();
    client->stopSync();
    for (const Case& c : cases) {
        struct stat placed {};
        ASSERT_EQ(::stat(local(c.path).c_str(), &placed), 0) << c.path;
        Write(c.path, c.edit);
        const struct timespec times[2] = {placed.st_atim, placed.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, local(c.path).c_str(), times, 0), 0) << c.path;
    }

    Start();
    SyncUntilStable();
    for (const Case& c : cases) EXPECT_EQ(server.readFile("alice", c.path), c.edit) << c.path;
    EXPECT_EQ(server.versions("alice", "/rewritten.txt").size(), 1u) << "the same bytes went up again";
    ExpectInSync();
}

// A folder and a file renamed by letter case alone while the engine was
// stopped: the start's walk finds the new spellings and no item at the
// rows' spellings, and sends each as a move. Nothing is deleted on the
// server and nothing goes up again.
TEST_F(SyncEndToEndTest, ARenameByCaseWhileStoppedIsSentAsAMove) {
    const std::map<std::string, std::string> files = {
        {"/work/Projects/a.txt", "a"}, {"/work/c.txt", "c"}, {"/n/log.txt", "log"}, {"/n/keep.txt", "k"}};
    for (const auto& [path, bytes] : files) server.putFile("alice", path, bytes);
    Start();
    ExpectInSync();
    client->stopSync();
    std::filesystem::rename(local("/work"), local("/WORK"));
    std::filesystem::rename(local("/n/log.txt"), local("/n/LOG.TXT"));

    Start();
    SyncUntilStable();
    const std::map<std::string, std::string> expected = {
        {"/WORK/", ""}, {"/WORK/Projects/", ""}, {"/WORK/Projects/a.txt", "a"}, {"/WORK/c.txt", "c"},
        {"/n/", ""},    {"/n/LOG.TXT", "log"},   {"/n/keep.txt", "k"}};
    EXPECT_EQ(ServerTree(), expected) << Dump(ServerTree());
    EXPECT_EQ(server.requests("remove").size() + server.requests("removeToRecycleBin").size(), 0u);
    EXPECT_EQ(server.requests("uploadFile").size() + server.requests("patchFile").size(), 0u);
    ExpectInSync();
}

// Folders renamed by case here while work below them waited in the queues
// (the client had just started, its watcher not yet running): the check that
// meets the rename sends it as a move of the same folder, never as a deletion
// of the old spelling and new items under the new one. Downloads, the making
// of a folder the server added and an edit waiting to go up follow the
// rename at once and end under the new spelling; a folder made here whose
// making waits makes the rename wait for a later check.
TEST_F(SyncEndToEndTest, ARenameByCaseWhileWorkBelowIsQueuedIsSentAsAMove) {
    // The queue services' pauses wait at the gate while it is closed, so a
    // queued task waits there too.
    CSyncClientImpl& core = client->core();
    auto gate = ServiceGate::ForQueueServices(core, std::chrono::milliseconds(kIdlePauseMs));
    server.putFile("alice", "/work/a.txt", "a as synced");
    server.putFile("alice", "/work/b.txt", "b");
    server.putFile("alice", "/work/deep/c.txt", "c");
    server.putFile("alice", "/docs/d.txt", "d as synced");
    server.putFile("alice", "/docs/e.txt", "e");
    server.putFile("alice", "/notes/g.txt", "g");
    Start();
    ExpectInSync();
    std::this_thread::sleep_for(1100ms);  // the rows are older than the next check
    ASSERT_TRUE(gate->close(3, kWaitLimit));
    server.putFile("alice", "/work/a.txt", "a changed on the server");
    server.putFile("alice", "/work/new/f.txt", "f");
    server.makeFolder("alice", "/work/empty");
    Write("/docs/d.txt", "d edited here, waiting to go up");
    std::filesystem::create_directory(local("/notes/made"));
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_FALSE(core.downloadQueue().empty()) << DumpRows();
    ASSERT_FALSE(core.uploadQueue().empty()) << DumpRows();
    std::filesystem::rename(local("/work"), local("/WORK"));
    std::filesystem::rename(local("/docs"), local("/DOCS"));
    std::filesystem::rename(local("/notes"), local("/NOTES"));
    ASSERT_TRUE(driver.check(kWaitLimit));
    gate->open();
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    SyncUntilStable();
    const std::map<std::string, std::string> expected = {
        {"/DOCS/", ""},
        {"/DOCS/d.txt", "d edited here, waiting to go up"},
        {"/DOCS/e.txt", "e"},
        {"/NOTES/", ""},
        {"/NOTES/g.txt", "g"},
        {"/NOTES/made/", ""},
        {"/WORK/", ""},
        {"/WORK/a.txt", "a changed on the server"},
        {"/WORK/b.txt", "b"},
        {"/WORK/deep/", ""},
        {"/WORK/deep/c.txt", "c"},
        {"/WORK/empty/", ""},
        {"/WORK/new/", ""},
        {"/WORK/new/f.txt", "f"},
    };
    ExpectBothSidesWithoutRemovals(expected);
}

// Folders renamed by case on the server while work below them waited in
// the queues here: the check follows each rename at once, and the work that
// had not started goes where its row now is: a changed file and a new
// folder coming down, an edit and a new file going up, a folder made here.
// Nothing is sent under the old spellings, which the server would take as
// new folders beside the renamed ones.
TEST_F(SyncEndToEndTest, ARenameByCaseOnTheServerTakesTheWorkQueuedBelowAlong) {
    CSyncClientImpl& core = client->core();
    auto gate = ServiceGate::ForQueueServices(core, std::chrono::milliseconds(kIdlePauseMs));
    server.putFile("alice", "/work/a.txt", "a as synced");
    server.putFile("alice", "/work/b.txt", "b");
    server.putFile("alice", "/docs/d.txt", "d as synced");
    server.putFile("alice", "/notes/g.txt", "g");
    Start();
    ExpectInSync();
    std::this_thread::sleep_for(1100ms);  // the rows are older than the next check
    ASSERT_TRUE(gate->close(3, kWaitLimit));
    server.putFile("alice", "/work/a.txt", "a changed on the server");
    server.putFile("alice", "/work/new/f.txt", "f");
    Write("/docs/d.txt", "d edited here, waiting to go up");
    Write("/docs/n.txt", "new here, waiting to go up");
    std::filesystem::create_directory(local("/notes/made"));
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_FALSE(core.downloadQueue().empty()) << DumpRows();
    ASSERT_FALSE(core.uploadQueue().empty()) << DumpRows();
    ASSERT_TRUE(server.moveItem("alice", "/work", "/WORK"));
    ASSERT_TRUE(server.moveItem("alice", "/docs", "/DOCS"));
    ASSERT_TRUE(server.moveItem("alice", "/notes", "/NOTES"));
    ASSERT_TRUE(driver.check(kWaitLimit));
    gate->open();
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    SyncUntilStable();
    const std::map<std::string, std::string> expected = {
        {"/DOCS/", ""},
        {"/DOCS/d.txt", "d edited here, waiting to go up"},
        {"/DOCS/n.txt", "new here, waiting to go up"},
        {"/NOTES/", ""},
        {"/NOTES/g.txt", "g"},
        {"/NOTES/made/", ""},
        {"/WORK/", ""},
        {"/WORK/a.txt", "a changed on the server"},
        {"/WORK/b.txt", "b"},
        {"/WORK/new/", ""},
        {"/WORK/new/f.txt", "f"},
    };
    ExpectBothSidesWithoutRemovals(expected);
}

// A folder renamed by case on the server while a download below it is under
// way here: the rename waits for that download, and the server's items
// under the new spelling wait with it. Fetched at once, they would make the
// new spelling here beside the old folder, which could then never take it:
// the old folder would stay here for good, its files missing under the new
// spelling.
TEST_F(SyncEndToEndTest, ARenameByCaseOnTheServerWaitsForADownloadBelowAndBringsNothingBesideIt) {
    server.putFile("alice", "/work/a.txt", "a as synced");
    server.putFile("alice", "/work/b.txt", "b");
    Start();
    ExpectInSync();
    std::this_thread::sleep_for(1100ms);  // the rows are older than the next check
    server.putFile("alice", "/work/a.txt", "a changed on the server");
    server.stallNextUntilReleased("downloadFile");
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(server.waitUntilStalled(kWaitLimit)) << QueueSizes() << DumpRows();
    ASSERT_TRUE(server.moveItem("alice", "/work", "/WORK"));
    server.putFile("alice", "/WORK/new.txt", "new");
    server.putFile("alice", "/WORK/sub/c.txt", "c");
    ASSERT_TRUE(driver.check(kWaitLimit));
    server.releaseStalls();
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    SyncUntilStable();
    const std::map<std::string, std::string> expected = {
        {"/WORK/", ""},       {"/WORK/a.txt", "a changed on the server"},
        {"/WORK/b.txt", "b"}, {"/WORK/new.txt", "new"},
        {"/WORK/sub/", ""},   {"/WORK/sub/c.txt", "c"},
    };
    EXPECT_EQ(LocalTree(), expected) << Dump(LocalTree()) << DumpRows() << driver.notices();
    EXPECT_EQ(ServerTree(), expected) << Dump(ServerTree());
    ExpectInSync();
}

// A deletion here that had not reached the server when the client stopped
// (its row waits, its task is gone), below a folder another device then
// renamed by case: the restart follows the rename before it resumes that
// deletion, which then takes the item at its new spelling. Resumed at the
// old spelling, it would find nothing there and the item would come back.
TEST_F(SyncEndToEndTest, AnUnsentDeletionBelowAFolderRenamedByCaseOnTheServerTakesTheItemThere) {
    server.putFile("alice", "/work/x.txt", "x");
    server.putFile("alice", "/work/keep.txt", "k");
    Start();
    ExpectInSync();
    client->stopSync();
    std::filesystem::remove(local("/work/x.txt"));
    Exec("update syncState set state=" + toText(SyncState::Pending) + " where path='/work/x.txt';");
    ASSERT_TRUE(server.moveItem("alice", "/work", "/WORK"));
    Start();
    SyncUntilStable();
    const std::map<std::string, std::string> expected = {{"/WORK/", ""}, {"/WORK/keep.txt", "k"}};
    EXPECT_EQ(ServerTree(), expected) << Dump(ServerTree()) << DumpRows() << driver.notices();
    EXPECT_EQ(LocalTree(), expected) << Dump(LocalTree());
    ExpectInSync();
}

TEST_F(SyncEndToEndTest, ADownloadRefusedThreeTimesEndsInTheFailedQueue) {
    server.putFile("alice", "/stuck.txt", "stuck");
    server.failNext(3, 60000, "downloadFile");
    driver.reset();
    client->startSync();
    // Only the start's own work: a periodic check after the third refusal
    // (a busy machine is slow to look) would fetch the file again.
    driver.holdPeriodicChecks(true);
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    EXPECT_FALSE(Exists("/stuck.txt"));
    EXPECT_EQ(client->core().failedQueue().size(), 1u);
    EXPECT_EQ(StateOf("/stuck.txt"), 6);
    EXPECT_EQ(server.requests("downloadFile").size(), 3u);
}

// A download the server refuses for good keeps the local file. When the file
// can be fetched again, a local file that still holds the content last
// synced is replaced without a conflict copy; a real edit loses nothing.
TEST_F(SyncEndToEndTest, AFileRefusedForGoodIsReplacedLaterAndOnlyAnEditIsKept) {
    server.putFile("alice", "/plain.txt", "plain v1");
    server.putFile("alice", "/edited.txt", "edited v1");
    Start();
    ExpectInSync();
    std::this_thread::sleep_for(1100ms);  // the new versions are written in a later second
    server.putFile("alice", "/plain.txt", "plain v2");
    server.putFile("alice", "/edited.txt", "edited v2");
    server.failNext(2, 60002, "downloadFile");
    Sync();
    EXPECT_EQ(Read("/plain.txt"), "plain v1");
    EXPECT_EQ(Read("/edited.txt"), "edited v1");
    EXPECT_EQ(LocalTree().size(), 2u) << Dump(LocalTree());

    Write("/edited.txt", "a local edit");
    SyncUntilStable();
    EXPECT_EQ(Read("/plain.txt"), "plain v2");
    for (const auto& [path, bytes] : LocalTree()) {
        EXPECT_EQ(path.find("/plain (conflict"), std::string::npos) << "the synced copy was kept: " << path;
    }
    // Both contents of the edited file survive: locally (under its name or
    // a conflict name) or on the server (current or earlier version).
    std::vector<std::string> seen;
    for (const auto& [path, bytes] : LocalTree()) seen.push_back(bytes);
    for (const std::string& text : VersionTexts("/edited.txt")) seen.push_back(text);
    const auto has = [&](const std::string& bytes) { return std::find(seen.begin(), seen.end(), bytes) != seen.end(); };
    EXPECT_TRUE(has("a local edit")) << Dump(LocalTree());
    EXPECT_TRUE(has("edited v2")) << Dump(LocalTree());
    EXPECT_EQ(Read("/edited.txt"), server.readFile("alice", "/edited.txt"));
}

TEST_F(SyncEndToEndTest, TheEngineStartsTheRealServicesInItsSlots) {
    server.putFile("alice", "/a.txt", "hello");
    // Before a login there is no token: no service is made.
    {
        CSyncClient bare(root());
        bare.core().setSleeper([](std::chrono::milliseconds) {});
        bare.startSync();
        for (int slot = 0; slot < CSyncClientImpl::kServiceCount; ++slot) {
            EXPECT_EQ(bare.core().service(static_cast<CSyncClientImpl::ServiceSlot>(slot)), nullptr) << slot;
        }
        bare.stopSync();
    }
    CSyncClient fresh(root());
    CSyncClientImpl& core = fresh.core();
    core.setServers(server.endpointUrl("/user.action"), server.endpointUrl("/file.action"),
                    server.endpointUrl("/shared.action"), server.endpointUrl("/shareGroup.action"));
    core.setMessageEndpoint(server.endpointUrl("/message.action"));
    ASSERT_EQ(fresh.login("alice", "pw", ""), 0);
    fresh.setSyncRoot(root());
    std::filesystem::remove(local("/Desktop.ini"));
    core.setSleeper([](std::chrono::milliseconds) {});
    fresh.startSync();
    EXPECT_NE(dynamic_cast<CheckService*>(core.service(CSyncClientImpl::kCheckService)), nullptr);
    EXPECT_NE(dynamic_cast<OperationService*>(core.service(CSyncClientImpl::kOperationService)), nullptr);
    EXPECT_NE(dynamic_cast<UploadService*>(core.service(CSyncClientImpl::kUploadService)), nullptr);
    EXPECT_NE(dynamic_cast<DownloadService*>(core.service(CSyncClientImpl::kDownloadService)), nullptr);
    EXPECT_NE(dynamic_cast<CBackupService*>(core.service(CSyncClientImpl::kBackupService)), nullptr);
    // The start check finds the file; the download service fetches it.
    const auto end = std::chrono::steady_clock::now() + kWaitLimit;
    while (Read("/a.txt") != "hello" && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(Read("/a.txt"), "hello");
    EXPECT_TRUE(fresh.isServerReachable());
    fresh.stopSync();
    for (int slot = 0; slot < CSyncClientImpl::kServiceCount; ++slot) {
        EXPECT_EQ(core.service(static_cast<CSyncClientImpl::ServiceSlot>(slot)), nullptr) << slot;
    }
    EXPECT_FALSE(fresh.isServerReachable());
}

// setSyncRoot writes no folder decoration ("Desktop.ini" means nothing to
// a Linux desktop). One that an earlier version wrote into the root stays
// local and is left in place, while a user's file of that name syncs.
TEST_F(SyncEndToEndTest, TheRootsDecorationFileStaysLocal) {
    client->setSyncRoot(root());
    EXPECT_FALSE(Exists("/Desktop.ini"));
    ASSERT_TRUE(WriteDesktopIni(local("/Desktop.ini"), kRootIconIndex, root()));
    Write("/sub/Desktop.ini", "[my own settings]\n");
    client->setSyncRoot(root());
    Start();
    Sync();
    EXPECT_FALSE(server.exists("alice", "/Desktop.ini"));
    EXPECT_EQ(StateOf("/Desktop.ini"), -1);
    EXPECT_TRUE(Exists("/Desktop.ini"));
    EXPECT_EQ(server.readFile("alice", "/sub/Desktop.ini"), "[my own settings]\n");
}

TEST_F(SyncEndToEndTest, ANewLocalFileIsUploadedAndInSync) {
    Start();
    Write("/mine.txt", "my bytes");
    ASSERT_TRUE(QueueNewLocalFile("/mine.txt"));
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    EXPECT_EQ(server.readFile("alice", "/mine.txt"), "my bytes");
    ExpectInSync();
}
