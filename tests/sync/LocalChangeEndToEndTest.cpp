// The local change road end to end: real files changed in the sync folder,
// real inotify events, the folder-change dispatcher, the change collector,
// the posting thread and the engine's operations, the real services and the
// loopback server. Each scenario changes the folder as a user or an editor
// would and waits (bounded) until the server holds what the folder holds.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "SyncEndToEndFixture.h"
#include "net/PartialDownload.h"
#include "platform/FileOperation.h"
#include "store/Fingerprint.h"
#include "store/FolderLink.h"
#include "support/BusyWriter.h"
#include "support/WaitFor.h"
#include "sync/CDirectoryMonitorMessageThread.h"
#include "sync/FolderWatchHost.h"
#include "sync/SyncFolderNames.h"

using namespace e2e;

namespace {

class LocalChangeEndToEndTest : public SyncEndToEndTest {
protected:
    static constexpr auto kArriveLimit = 60s;
    static constexpr auto kCheckEvery = 5s;

    void SetUp() override {
        SyncEndToEndTest::SetUp();
        if (HasFatalFailure()) return;
        host = std::make_unique<FolderWatchHost>(*client, dispatcher);
        // The idle pause of the posting thread stays a pause, only shorter;
        // while a test holds the thread, it waits there instead.
        host->setSleeper([this](std::chrono::milliseconds) {
            std::unique_lock<std::mutex> lock(holdLock);
            if (!holding) {
                lock.unlock();
                std::this_thread::sleep_for(50ms);
                return;
            }
            parked = true;
            holdChanged.notify_all();
            holdChanged.wait_for(lock, kArriveLimit, [this] { return !holding; });
            parked = false;
        });
        watching.host = host.get();
        client->setCallback(&watching);
    }
    void TearDown() override {
        Release();
        if (host) host->stopForwarding();
        if (client) client->stopSync();
        host.reset();
        SyncEndToEndTest::TearDown();
    }

    // Starts with these server files in sync, then turns the watching on.
    void StartWith(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [path, bytes] : files) server.putFile("alice", path, bytes);
        Start();
        if (HasFatalFailure()) return;
        SyncUntilStable();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(host->isWatching(root())) << host->lastWatchError();
        host->startForwarding();
    }

    // Waits until the server's tree equals the local one (the rows need not
    // have settled yet), then lets the engine settle and compares all. The
    // limit is on a stall: while the server's tree keeps changing (a
    // thousand uploads on a loaded machine), the wait goes on.
    void ExpectArrives() {
        auto end = std::chrono::steady_clock::now() + kArriveLimit;
        auto nextCheck = std::chrono::steady_clock::now() + kCheckEvery;
        // Both trees are read once per round and compared as read: the
        // engine may change either side between two readings.
        auto serverTree = ServerTree();
        auto localTree = LocalTree();
        while (serverTree != localTree && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            // The periodic remote check, as the service would run it.
            if (std::chrono::steady_clock::now() >= nextCheck) {
                driver.check(kWaitLimit);
                nextCheck = std::chrono::steady_clock::now() + kCheckEvery;
            }
            auto nowOnServer = ServerTree();
            if (nowOnServer != serverTree) end = std::chrono::steady_clock::now() + kArriveLimit;
            serverTree = std::move(nowOnServer);
            localTree = LocalTree();
        }
        ASSERT_EQ(serverTree, localTree) << "server:\n" << Dump(serverTree) << "local:\n" << Dump(localTree);
        // Changes still in the collector (a later event of the same save)
        // must not undo what arrived: wait until it is idle, then check.
        ASSERT_TRUE(WaitCollectorIdle());
        SyncUntilStable();
        ExpectInSync();
    }
    // Gathers the window's notices into `heard` until `notice` is among
    // them: the posting thread tells the window on its own round, which may
    // come after what the test waits for has reached the server.
    bool WaitForNotice(std::vector<std::string>& heard, const std::string& notice) {
        return WaitFor([&] {
            for (std::string& taken : watching.taken()) heard.push_back(std::move(taken));
            return std::find(heard.begin(), heard.end(), notice) != heard.end();
        });
    }
    bool WaitCollectorIdle() {
        const auto end = std::chrono::steady_clock::now() + kArriveLimit;
        int quiet = 0;
        while (std::chrono::steady_clock::now() < end) {
            const bool idle = host->collector().queuedCount() == 0 && dispatcher.queuedCount() == 0 &&
                              client->core().operationQueue().empty() && client->core().uploadQueue().empty();
            quiet = idle ? quiet + 1 : 0;
            if (quiet >= 10) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Remove requests that named the path (a save must never delete it).
    // The steps and checks of the deletions in another user's share.
    void DeleteInAShareAndKeepTheOwnersChanges(bool escapeSlashes);
    int RemovesOf(const std::string& serverPath) const {
        return RequestsNaming(serverPath, {"removeToRecycleBin", "remove"});
    }
    // Move requests (single or batch) that named the path.
    int MovesOf(const std::string& serverPath) const { return RequestsNaming(serverPath, {"moveFile", "move"}); }
    int RequestsNaming(const std::string& serverPath, std::initializer_list<const char*> methods) const {
        int count = 0;
        for (const char* method : methods) {
            for (const auto& request : server.requests(method)) {
                if (request.jsonParams.find("'" + serverPath + "'") != std::string::npos ||
                    request.jsonParams.find("\"" + serverPath + "\"") != std::string::npos) {
                    ++count;
                }
            }
        }
        return count;
    }
    int Calls(const std::string& method) const { return static_cast<int>(server.requests(method).size()); }
    static bool WaitFor(const std::function<bool()>& condition) {
        return tavlo::test::WaitFor(condition, kArriveLimit);
    }
    static void Rename(const std::string& from, const std::string& to) {
        std::filesystem::rename(local(from), local(to));
    }

    // Holds the posting thread in its idle pause, so the changes made
    // meanwhile wait in the collector and reach it in one pass on Release.
    bool Hold() {
        std::unique_lock<std::mutex> lock(holdLock);
        holding = true;
        return holdChanged.wait_for(lock, kArriveLimit, [this] { return parked; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(holdLock);
        holding = false;
        holdChanged.notify_all();
    }
    // Waits until every change noticed so far was forwarded to the engine:
    // the collector has handed out all its records, and the posting thread
    // finished the pass that forwarded them (it pauses only between passes).
    bool WaitForwarded() {
        if (!WaitFor([&] { return dispatcher.queuedCount() == 0 && host->collector().queuedCount() == 0; })) {
            return false;
        }
        const bool paused = Hold();
        Release();
        return paused;
    }
    // Waits until the collector holds at least `count` records.
    bool WaitCollected(int count) {
        return WaitFor([&] { return dispatcher.queuedCount() == 0 && host->collector().queuedCount() >= count; });
    }

    // Holds the engine behind one request: the periodic checks are held, and
    // the next `method` request, which `trigger` makes the engine send, waits
    // at the server until the stalls are released (ReleaseAndArrive). False
    // when the request never came (or `trigger` failed).
    bool HoldAt(const char* method, const std::function<void()>& trigger) {
        driver.holdPeriodicChecks(true);
        server.stallNextUntilReleased(method);
        trigger();
        if (HasFatalFailure()) return false;
        return server.waitUntilStalled(kWaitLimit);
    }
    // Waits until the engine has a row for each path and its operation queue
    // is empty: the local changes that named them were taken up.
    bool WaitTakenUp(const std::vector<std::string>& paths) {
        return WaitFor([&] {
            for (const std::string& path : paths) {
                if (client->core().fileInfoMap().getFileInfo(path) == nullptr) return false;
            }
            return client->core().operationQueue().empty();
        });
    }
    // Lets the held request go and the periodic checks run again; once every
    // queue is empty, a check brings down what the server got meanwhile, and
    // then both sides must agree (ExpectArrives).
    void ReleaseAndArrive() {
        server.releaseStalls();
        driver.holdPeriodicChecks(false);
        ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
        ASSERT_TRUE(driver.check(kWaitLimit));
        ExpectArrives();
    }

    // The transfer and operation services pause only a millisecond after
    // each task: many files then come and go within the waits' limits.
    void UseShortPauses() {
        for (auto slot :
             {CSyncClientImpl::kOperationService, CSyncClientImpl::kUploadService, CSyncClientImpl::kDownloadService}) {
            client->core().setServiceFactory(slot, [slot](CSyncClientImpl& owner) -> std::unique_ptr<CCorvBaseService> {
                std::string token;
                owner.getToken(token);
                std::unique_ptr<CCorvBaseService> service;
                if (slot == CSyncClientImpl::kOperationService)
                    service = std::make_unique<OperationService>(&owner.context(), token);
                if (slot == CSyncClientImpl::kUploadService)
                    service = std::make_unique<UploadService>(&owner.context(), token);
                if (slot == CSyncClientImpl::kDownloadService)
                    service = std::make_unique<DownloadService>(&owner.context(), token);
                service->setSleeper([](int) { std::this_thread::sleep_for(1ms); });
                return service;
            });
        }
    }

    CDirectoryMonitorMessageThread dispatcher;
    WatchingWindow watching;
    std::unique_ptr<FolderWatchHost> host;
    std::mutex holdLock;
    std::condition_variable holdChanged;
    bool holding = false;
    bool parked = false;
};

TEST_F(LocalChangeEndToEndTest, NewFilesOfEveryKindReachTheServer) {
    StartWith({{"/synced.txt", "twin content"}});
    ASSERT_NO_FATAL_FAILURE();
    Write("/empty.txt", "");
    Write("/kib.bin", std::string(1024, 'x'));
    Write("/twin.txt", "twin content");
    Write("/.hidden-dot", "dot files stay local");
    std::filesystem::create_directories(local("/folder/inner"));
    Write("/folder/inner/deep.txt", "deep");
    // Written slowly, over more than a second: only the whole file counts.
    {
        std::ofstream slow(local("/slow.txt"), std::ios::binary);
        for (int i = 0; i < 5; ++i) {
            slow << "chunk " << i << "\n" << std::flush;
            std::this_thread::sleep_for(300ms);
        }
    }
    const auto end = std::chrono::steady_clock::now() + kArriveLimit;
    auto expected = LocalTree();
    expected.erase("/.hidden-dot");
    while (ServerTree() != expected && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ServerTree(), expected) << "server:\n" << Dump(ServerTree()) << "local:\n" << Dump(expected);
    ASSERT_TRUE(WaitCollectorIdle());
    EXPECT_EQ(server.readFile("alice", "/slow.txt"), Read("/slow.txt"));
    EXPECT_EQ(ServerTree().count("/.hidden-dot"), 0U) << "dot files are not sent";
}

// A new file with the content of a synced one goes up as a server-side
// copy; an edit of it afterwards is an update of that copy, never taken for
// a change someone else made on the server (no conflict copy).
TEST_F(LocalChangeEndToEndTest, AnEditOfACopiedFileIsAnUpdateOfTheCopy) {
    StartWith({{"/original.txt", "shared content"}});
    ASSERT_NO_FATAL_FAILURE();
    // No check between the copy and the edit: the edit meets the row the
    // copy left.
    driver.holdPeriodicChecks(true);
    Write("/copy.txt", "shared content");
    ASSERT_TRUE(WaitFor([&] { return server.exists("alice", "/copy.txt"); }));
    ASSERT_TRUE(WaitCollectorIdle());
    ASSERT_EQ(Calls("copy"), 1);
    std::this_thread::sleep_for(1100ms);  // the rows keep whole seconds
    Write("/copy.txt", "edited after the copy");
    ASSERT_TRUE(WaitFor([&] { return server.readFile("alice", "/copy.txt") == "edited after the copy"; }));
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    EXPECT_EQ(server.readFile("alice", "/copy.txt"), "edited after the copy");
    EXPECT_EQ(LocalTree(), (std::map<std::string, std::string>{{"/original.txt", "shared content"},
                                                               {"/copy.txt", "edited after the copy"}}))
        << Dump(LocalTree());
}

// A new file with the content of a synced one goes up as a server-side
// copy, and the user edits it while the server still holds the copy
// request. The server copies the bytes it had: the edit must follow as an
// update once the copy is done, whichever way the file was copied.
TEST_F(LocalChangeEndToEndTest, AnEditMadeWhileTheServerCopiesTheFileReachesTheServer) {
    const std::string content(30 * 1024, 't');
    const TempDir elsewhere;  // outside the sync folder
    struct Case {
        const char* what;
        const char* copy;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a copy in the folder", "/report.txt",
         [] { std::filesystem::copy_file(local("/template.txt"), local("/report.txt")); }},
        // Send-to writes the file and then gives it the source's time.
        {"a copy sent to the folder", "/sent.txt",
         [&] {
             ASSERT_TRUE(tavlo::test::WriteFile(elsewhere.file("sent.txt"), content));
             const auto report = platform::FileOperation::Run(platform::FileOperation::Kind::Copy,
                                                              {elsewhere.file("sent.txt")}, root());
             ASSERT_TRUE(report.AllSucceeded());
             ASSERT_EQ(report.items.front().target, local("/sent.txt"));
         }},
    };
    StartWith({{"/template.txt", content}});
    ASSERT_NO_FATAL_FAILURE();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string edited = content + "\na line added while the server copies\n";
        const int copies = Calls("copy");
        // No check walks the folder until the edit is on the server: the
        // copy's end must send it.
        ASSERT_TRUE(HoldAt("copy", c.make)) << "no server-side copy was asked for";
        {
            std::ofstream append(local(c.copy), std::ios::binary | std::ios::app);
            append << "\na line added while the server copies\n";
        }
        ASSERT_EQ(Read(c.copy), edited);
        // The edit's notice reaches the engine while the copy is still held.
        ASSERT_TRUE(WaitForwarded()) << "the edit never reached the engine";
        server.releaseStalls();
        ASSERT_TRUE(tavlo::test::WaitFor([&] { return server.readFile("alice", c.copy) == edited; }, kWaitLimit))
            << "the server kept the content it copied";
        driver.holdPeriodicChecks(false);
        ExpectArrives();
        ASSERT_NO_FATAL_FAILURE();
        EXPECT_EQ(Calls("copy"), copies + 1) << "the content went up as a server-side copy";
        EXPECT_EQ(server.readFile("alice", "/template.txt"), content);
        NextSecond();
    }
}

// A copy made here of a synced file that another device had just changed on
// the server: the server copies its newer text, so the file goes up whole
// over the copy; moved before that upload ran, the move carries the server's
// text to the new name, and the move's end must still send the file. Found
// by the random race test: the copy's row kept the stamps of the file here,
// so the move's end took it for the server's content, marked it in sync and
// the two sides kept two texts under one name for good.
TEST_F(LocalChangeEndToEndTest, ACopyMovedBeforeItGoesUpWholeStillGoesUp) {
    const std::string first(8 * 1024, 'f');
    const std::string theirs(20 * 1024, 'o');
    StartWith({{"/deep.c", first}});
    ASSERT_NO_FATAL_FAILURE();
    driver.holdPeriodicChecks(true);  // the other device's edit stays unseen here
    server.putFile("alice", "/deep.c", theirs);
    // The upload service is kept busy, so the copy's upload waits behind it.
    server.stallNextUntilReleased("uploadFile");
    Write("/busy.bin", std::string(64 * 1024, 'b'));
    ASSERT_TRUE(server.waitUntilStalled(kArriveLimit)) << "the busy upload never started";
    std::filesystem::copy_file(local("/deep.c"), local("/report.doc"));
    ASSERT_TRUE(WaitFor([&] { return Calls("copy") == 1 && client->core().operationQueue().empty(); }))
        << "no server-side copy was made";
    ASSERT_EQ(server.readFile("alice", "/report.doc"), theirs);
    Rename("/report.doc", "/c.txt");
    ASSERT_TRUE(WaitFor([&] { return server.exists("alice", "/c.txt"); })) << "the move was not sent";
    server.releaseStalls();
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(server.readFile("alice", "/c.txt"), first);
    EXPECT_EQ(server.readFile("alice", "/deep.c"), theirs);
}

// A synced file is edited and copied a moment later, before the edit went
// up: the server holds only the text before the edit, so a server-side copy
// of the source would give the copy that old text for good. Both names end
// with the edit's text on the server.
TEST_F(LocalChangeEndToEndTest, ACopyRightAfterAnEditGetsTheEditedText) {
    const std::string content(30 * 1024, 'a');
    const std::string edited = content + "\na line appended before the copy\n";
    StartWith({{"/t/a.txt", content}});
    ASSERT_NO_FATAL_FAILURE();
    // An upload ahead of the edit's is held by the server, so the edit waits
    // in the queue, not yet sent, while the copy is decided.
    ASSERT_TRUE(HoldAt("getFileProperties", [] { Write("/t/first.txt", "a new file whose upload the server holds"); }))
        << "the first upload never asked";
    {
        std::ofstream append(local("/t/a.txt"), std::ios::binary | std::ios::app);
        append << "\na line appended before the copy\n";
    }
    ASSERT_TRUE(WaitFor([&] { return client->core().uploadQueue().containsPath("/t/a.txt"); }))
        << "the edit never reached the engine";
    std::this_thread::sleep_for(100ms);
    std::filesystem::copy_file(local("/t/a.txt"), local("/t/b.txt"));
    ASSERT_TRUE(WaitTakenUp({"/t/b.txt"})) << "the copy never reached the engine";
    server.releaseStalls();
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(server.readFile("alice", "/t/a.txt"), edited);
    EXPECT_EQ(server.readFile("alice", "/t/b.txt"), edited);
}

// A copy of a synced file is made after another device changed the source
// on the server, before this client's next check: the server copies what
// it holds now, which is not the copy's text (here of the same size). The
// copy's own text goes up over it, and the source's change comes down.
TEST_F(LocalChangeEndToEndTest, ACopyOfASourceChangedOnTheServerKeepsItsOwnText) {
    const std::string content(30 * 1024, 'c');
    const std::string theirs(30 * 1024, 'd');
    StartWith({{"/t/a.txt", content}});
    ASSERT_NO_FATAL_FAILURE();
    driver.holdPeriodicChecks(true);
    server.putFile("alice", "/t/a.txt", theirs);
    const int copies = Calls("copy");
    std::filesystem::copy_file(local("/t/a.txt"), local("/t/b.txt"));
    ASSERT_TRUE(WaitFor([&] { return Calls("copy") == copies + 1; })) << "no server-side copy was asked for";
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(server.readFile("alice", "/t/a.txt"), theirs);
    EXPECT_EQ(server.readFile("alice", "/t/b.txt"), content);
    EXPECT_EQ(Read("/t/b.txt"), content);
}

TEST_F(LocalChangeEndToEndTest, EditorSavePatternsAreUpdatesNeverDeletes) {
    struct Save {
        const char* what;
        std::function<void()> save;
    };
    const Save saves[] = {
        {"in place", [] { Write("/doc.txt", "in place"); }},
        {"temp, delete, rename",
         [] {
             Write("/doc.txt.tmp123", "via temp");
             std::filesystem::remove(local("/doc.txt"));
             Rename("/doc.txt.tmp123", "/doc.txt");
         }},
        {"dot temp renamed over",
         [] {
             Write("/.doc.txt.swp", "via dot temp");
             Rename("/.doc.txt.swp", "/doc.txt");
         }},
        {"backup by rename, then a new file",
         [] {
             Rename("/doc.txt", "/.doc.txt.bak");
             Write("/doc.txt", "after backup");
             std::filesystem::remove(local("/.doc.txt.bak"));
         }},
        {"backup by rename to a plain name, then a new file",
         [] {
             Rename("/doc.txt", "/doc.txt~");
             Write("/doc.txt", "after a plain backup");
             std::filesystem::remove(local("/doc.txt~"));
         }},
        // A slow save: the temporary file is renamed into place more than
        // two seconds after the old file was deleted, too late to be taken
        // as one save. All three changes reach the collector in one pass, so
        // the deletion is forwarded while the file is already back: only the
        // check that the deleted file does not exist again keeps it from
        // reaching the server.
        {"temp, delete, rename seconds later in the same pass",
         [this] {
             ASSERT_TRUE(Hold()) << "the posting thread did not pause";
             Write("/doc.txt.tmp456", "slow save");
             std::filesystem::remove(local("/doc.txt"));
             const std::time_t deleted = std::time(nullptr);
             ASSERT_TRUE(WaitCollected(2));
             while (std::time(nullptr) < deleted + 3) std::this_thread::sleep_for(50ms);
             Rename("/doc.txt.tmp456", "/doc.txt");
             ASSERT_TRUE(WaitCollected(3));
             Release();
         }},
    };
    StartWith({{"/doc.txt", "first"}});
    ASSERT_NO_FATAL_FAILURE();
    for (const Save& s : saves) {
        SCOPED_TRACE(s.what);
        s.save();
        ASSERT_NO_FATAL_FAILURE();
        ExpectArrives();
        ASSERT_NO_FATAL_FAILURE();
        EXPECT_EQ(RemovesOf("/doc.txt"), 0);
        NextSecond();  // the next save gets a new modification time
    }
}

// A deletion and a new file of the same name in another folder look like a
// move by name alone; when the new file is unrelated (other bytes), the
// server must end with the new bytes under the new name and the old file
// deleted, never the old bytes carried over to the new name.
TEST_F(LocalChangeEndToEndTest, ADeletionAndAnUnrelatedNewFileOfTheSameName) {
    StartWith({{"/a/report.txt", "the old report"}, {"/b/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    std::filesystem::remove(local("/a/report.txt"));
    Write("/b/report.txt", "an unrelated new report, longer");
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_FALSE(server.exists("alice", "/a/report.txt"));
    EXPECT_EQ(server.readFile("alice", "/b/report.txt"), "an unrelated new report, longer");
    // The old bytes live on only as the deleted file, never as a version of
    // the unrelated new one.
    for (const std::string& text : VersionTexts("/b/report.txt")) EXPECT_NE(text, "the old report");
}

// A file replaced here by a folder of its name, with nothing changed on the
// server: the file is deleted there (this client had its version) and the
// folder takes its name; no conflict copy brings the deleted text back.
// The server's first answers may fail: the name still held by the file, and
// the property read that follows, failed and tried again.
TEST_F(LocalChangeEndToEndTest, AFileReplacedByAFolderHereIsDeletedOnTheServerEvenWhenItsFirstReadFails) {
    StartWith({{"/f/plain.txt", "the old text"}, {"/f/read.txt", "the old text of read"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    for (const bool readFails : {false, true}) {
        SCOPED_TRACE(readFails ? "the first property read fails" : "every answer comes");
        const std::string path = readFails ? "/f/read.txt" : "/f/plain.txt";
        if (readFails) server.failNext(1, 50000, "getFileProperties");
        std::filesystem::remove(local(path));
        std::filesystem::create_directory(local(path));
        Write(path + "/inner.txt", path + " made here");
        ExpectArrives();
        ASSERT_NO_FATAL_FAILURE();
        for (const auto& tree : {LocalTree(), ServerTree()}) {
            EXPECT_EQ(tree.count(path + "/"), 1U) << Dump(tree);
            EXPECT_EQ(FilesHolding(tree, path + " made here"), 1) << Dump(tree);
            EXPECT_EQ(FilesHolding(tree, readFails ? "the old text of read" : "the old text"), 0)
                << "the deleted file came back\n"
                << Dump(tree);
        }
        NextSecond();
    }
}

// Another device deletes a synced file, and the local deletion that follows
// waits in the queue (behind a folder the server is slow to make) while the
// file is replaced here by a folder of its name. The deletion meets the
// folder: it takes nothing, and the folder with its file goes up as new
// local work; no task keeps failing on it.
TEST_F(LocalChangeEndToEndTest, AFolderMadeHereWhereTheServerDeletedTheFileGoesUp) {
    StartWith({{"/g/f.txt", "the file the server deletes"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_TRUE(HoldAt("makeDir", [] { std::filesystem::create_directory(local("/m")); }))
        << "the new folder was never sent";
    ASSERT_TRUE(server.removeItem("alice", "/g/f.txt"));
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(WaitFor([&] { return client->core().operationQueue().containsPath("/g/f.txt"); }))
        << "no local deletion was queued\n"
        << DumpRows();
    std::filesystem::remove(local("/g/f.txt"));
    std::filesystem::create_directory(local("/g/f.txt"));
    Write("/g/f.txt/inner.txt", "made here in the folder");
    ASSERT_TRUE(WaitForwarded()) << "the local change never reached the engine";
    ReleaseAndArrive();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(server.readFile("alice", "/g/f.txt/inner.txt"), "made here in the folder");
    EXPECT_EQ(Read("/g/f.txt/inner.txt"), "made here in the folder");
    EXPECT_EQ(client->core().failedQueue().size(), 0U) << QueueSizes();
    for (const auto& tree : {LocalTree(), ServerTree()}) {
        EXPECT_EQ(FilesHolding(tree, "the file the server deletes"), 0) << Dump(tree);
    }
}

// A synced folder is deleted here, and the server deletion waits in the
// queue (behind a folder the server is slow to make) while a check brings
// down a file another device put in it: the download makes the folder here
// again, and the file's row reads as seen. The deletion takes only what was
// deleted here: the other device's file stays on both sides. Found by the
// random race test (a file renamed by case on the server came down into a
// folder moved away here, and the folder's removal took its text from every
// side).
TEST_F(LocalChangeEndToEndTest, AFolderDeletionKeepsAFileThatCameDownWhileItWaited) {
    const std::string theirs = "another device's text, never deleted here";
    StartWith({{"/n/c.txt", "deleted here with its folder"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_TRUE(HoldAt("makeDir", [] { std::filesystem::create_directory(local("/m")); }))
        << "the new folder was never sent";
    std::filesystem::remove_all(local("/n"));
    ASSERT_TRUE(WaitFor([&] { return client->core().operationQueue().containsPath("/n"); }))
        << "no server deletion was queued\n"
        << DumpRows();
    server.putFile("alice", "/n/DEEP.C", theirs);
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(WaitFor([&] {
        auto row = client->core().fileInfoMap().getFileInfo("/n/DEEP.C");
        return row != nullptr && !row->svrVer.empty() && std::filesystem::exists(local("/n/DEEP.C")) &&
               Read("/n/DEEP.C") == theirs;
    })) << "the other device's file never came down\n"
        << DumpRows();
    // The local notices of the download wait in the collector: what the
    // server holds once the deletion ran is its own doing, not a new upload.
    ASSERT_TRUE(Hold());
    server.releaseStalls();
    ASSERT_TRUE(WaitFor([&] { return client->core().operationQueue().empty(); })) << QueueSizes();
    EXPECT_EQ(server.readFile("alice", "/n/DEEP.C"), theirs) << "the deletion took a file it never saw deleted";
    EXPECT_FALSE(server.exists("alice", "/n/c.txt"));
    Release();
    ReleaseAndArrive();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(server.readFile("alice", "/n/DEEP.C"), theirs);
    EXPECT_EQ(Read("/n/DEEP.C"), theirs);
    EXPECT_FALSE(server.exists("alice", "/n/c.txt"));
    EXPECT_FALSE(std::filesystem::exists(local("/n/c.txt")));
}

// A new file here becomes a folder of its name while its upload still
// waits behind another: the folder's notice finds the file's task queued.
// Nothing is sent for the file (its bytes are gone); the folder and what it
// holds go up, and nothing takes a conflict name on either side.
TEST_F(LocalChangeEndToEndTest, ANewFileReplacedByAFolderBeforeItsUploadRunsGoesUpAsTheFolder) {
    StartWith({{"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_TRUE(HoldAt("uploadFile", [&] { Write("/first.txt", "the first new file"); })) << "no upload was asked for";
    Write("/x", "a new file that becomes a folder");
    ASSERT_TRUE(WaitFor([&] { return client->core().uploadQueue().containsPath("/x"); }));
    std::filesystem::remove(local("/x"));
    std::filesystem::create_directory(local("/x"));
    Write("/x/inner.txt", "made in the folder");
    ASSERT_TRUE(WaitForwarded());
    ReleaseAndArrive();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(RequestsNaming("/x", {"preprocess", "uploadFile", "patchFile"}), 0) << "the folder went up as a file";
    EXPECT_EQ(MovesOf("/x"), 0);
    for (const auto& tree : {LocalTree(), ServerTree()}) {
        EXPECT_EQ(tree.count("/x/"), 1U) << Dump(tree);
        EXPECT_EQ(FilesHolding(tree, "made in the folder"), 1) << Dump(tree);
        for (const auto& [item, bytes] : tree) EXPECT_EQ(item.find("(conflict"), std::string::npos) << Dump(tree);
    }
}

// A file replaced here by a folder with a new file in it, while the removal
// of the server's file is on its way and another device moves that file
// away: the new file goes up only once the folder is made, so the removal
// (which the server runs on whatever stands at the name) never takes a
// folder that the upload made with the new file in it.
TEST_F(LocalChangeEndToEndTest, AFileInAFolderMadeInPlaceOfAFileWaitsForTheFolder) {
    StartWith({{"/p/x", "the file"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    driver.holdPeriodicChecks(true);
    server.stallNextUntilReleased("removeToRecycleBin");
    std::filesystem::remove(local("/p/x"));
    std::filesystem::create_directory(local("/p/x"));
    ASSERT_TRUE(server.waitUntilStalled(kWaitLimit)) << "the file's removal never came";
    ASSERT_TRUE(server.moveItem("alice", "/p/x", "/p/x-2"));
    Write("/p/x/zz.json", "made in the folder");
    ASSERT_TRUE(WaitFor([&] { return StateOf("/p/x/zz.json") != -1; })) << DumpRows();
    // A file queued behind it reaches the server: the upload of the first
    // had its turn before.
    Write("/later.txt", "queued later");
    ASSERT_TRUE(WaitFor([&] { return server.exists("alice", "/later.txt"); })) << DumpRows();
    ReleaseAndArrive();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(server.readFile("alice", "/p/x/zz.json"), "made in the folder");
    EXPECT_EQ(Read("/p/x/zz.json"), "made in the folder");
    EXPECT_EQ(server.readFile("alice", "/p/x-2"), "the file");
}

// Another device replaces a file by a folder of its name, and later the
// folder by a file again. This client follows both: its row takes the
// folder's kind once the folder has come down, so the second change is the
// other device's too, and nothing here is sent as a folder made here (which
// would move the other device's new file aside to a conflict name).
TEST_F(LocalChangeEndToEndTest, AFileThatBecomesAFolderAndAFileAgainOnTheServerFollowsHere) {
    StartWith({{"/k/a.txt", "the first file"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_TRUE(server.removeItem("alice", "/k/a.txt"));
    ASSERT_FALSE(server.putFile("alice", "/k/a.txt/in.txt", "theirs, inside").empty());
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    // Checks that walk the tree meet the folder where the file was.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    NextSecond();
    ASSERT_TRUE(server.removeItem("alice", "/k/a.txt"));
    ASSERT_FALSE(server.putFile("alice", "/k/a.txt", "the file again").empty());
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    for (const auto& tree : {LocalTree(), ServerTree()}) {
        EXPECT_EQ(tree.count("/k/a.txt"), 1U) << Dump(tree);
        EXPECT_EQ(FilesHolding(tree, "the file again"), 1) << Dump(tree);
        for (const auto& [item, bytes] : tree) EXPECT_EQ(item.find("(conflict"), std::string::npos) << Dump(tree);
    }
}

// A path changes kind on one side while the other side changes the item:
// a file becomes a folder, or a folder a file, here or on the server (by
// another device), before this client's next check. Both sides end with
// the same kinds and every text in a visible file on both. Where a file
// and a folder hold one name, the folder keeps it (it may hold many items)
// and the file takes a conflict name, on whichever side it stood.
// The local change reaches the engine by the watcher, by the check's walk
// (its notices lost), or after a check has seen the server's change and
// its download is under way.
TEST_F(LocalChangeEndToEndTest, APathThatChangesKindKeepsEveryTextOnBothSides) {
    enum class Road { kWatcher, kWalk, kWhileDownloading };
    // Each text begins with the item's path (`p`), so no two roads share one
    // (a file with a synced twin's text would go up as a server-side copy).
    struct Case {
        const char* what;
        const char* path;
        std::vector<std::string> files;  // in sync at the start: the path, or an item below it
        std::function<void(TestServer&, const std::string& p)> onServer;
        std::function<void(const std::string& p)> here;
        std::vector<std::string> kept;  // texts (after the path) each in one visible file
        std::vector<std::string> gone;  // texts (after the path) deleted on purpose
        bool downloads;                 // the server's change comes down as a download
        // What the server holds once the watcher's notice was taken up,
        // before any check: a folder at the path ("/"), a file holding this
        // text (after the path), or nothing to see yet ("").
        std::string sentAtOnce;
    };
    const Case cases[] = {
        {"a file becomes a folder here while another device edits it",
         "/f2d",
         {""},
         [](TestServer& s, const std::string& p) { ASSERT_FALSE(s.putFile("alice", p, p + " theirs").empty()); },
         [](const std::string& p) {
             std::filesystem::remove(local(p));
             std::filesystem::create_directory(local(p));
             Write(p + "/a.txt", p + " made here: a");
             Write(p + "/b.txt", p + " made here: b");
         },
         {" theirs", " made here: a", " made here: b"},
         {},
         true,
         "/"},
        {"a folder becomes a file on the server while a file in it is edited here",
         "/d2f",
         {"/a.txt", "/b.txt"},
         [](TestServer& s, const std::string& p) {
             ASSERT_TRUE(s.removeItem("alice", p));
             ASSERT_FALSE(s.putFile("alice", p, p + " theirs").empty());
         },
         [](const std::string& p) { Write(p + "/a.txt", p + " edited here: a"); },
         {" theirs", " edited here: a"},
         {"/b.txt"},
         false,
         ""},
        {"a folder becomes a file here while another device adds to it",
         "/d2fHere",
         {"/a.txt"},
         [](TestServer& s, const std::string& p) {
             ASSERT_FALSE(s.putFile("alice", p + "/new.txt", p + " theirs").empty());
         },
         [](const std::string& p) {
             std::filesystem::remove_all(local(p));
             Write(p, p + " made here: a file");
         },
         {" theirs", " made here: a file"},
         {"/a.txt"},
         true,
         " made here: a file"},
        {"a file becomes a folder on the server while it is edited here",
         "/f2dThere",
         {""},
         [](TestServer& s, const std::string& p) {
             ASSERT_TRUE(s.removeItem("alice", p));
             ASSERT_FALSE(s.putFile("alice", p + "/x.txt", p + " theirs").empty());
         },
         [](const std::string& p) { Write(p, p + " edited here"); },
         {" theirs", " edited here"},
         {},
         false,
         " edited here"},
    };
    const std::pair<Road, const char*> roads[] = {{Road::kWatcher, "told by the watcher"},
                                                  {Road::kWalk, "found by the check's walk"},
                                                  {Road::kWhileDownloading, "while the server's change comes down"}};
    // Each road's cases in a folder of their own.
    std::vector<std::pair<std::string, std::string>> start = {{"/keep.txt", "k"}};
    for (int road = 0; road < 3; ++road) {
        for (const Case& c : cases) {
            // A synced file's text is its own path.
            for (const std::string& below : c.files) {
                const std::string path = "/r" + std::to_string(road) + c.path + below;
                start.emplace_back(path, path);
            }
        }
    }
    StartWith(start);
    ASSERT_FALSE(HasFatalFailure());
    for (int road = 0; road < 3; ++road) {
        const auto [how, roadName] = roads[road];
        for (const Case& c : cases) {
            if (how == Road::kWhileDownloading && !c.downloads) continue;
            SCOPED_TRACE(std::string(c.what) + ", " + roadName);
            const std::string path = "/r" + std::to_string(road) + c.path;
            // The other device's change stays unseen here until the local
            // one has reached the engine and its work is done (or, on the
            // last road, until its download is under way).
            driver.holdPeriodicChecks(true);
            c.onServer(server, path);
            ASSERT_FALSE(HasFatalFailure());
            if (how == Road::kWhileDownloading) {
                ASSERT_TRUE(HoldAt("downloadFile", [&] { ASSERT_TRUE(driver.check(kWaitLimit)); }))
                    << "no download was asked for";
            }
            if (how == Road::kWalk) host->stopForwarding();
            c.here(path);
            ASSERT_FALSE(HasFatalFailure());
            if (how == Road::kWalk) {
                ASSERT_TRUE(WaitCollectorIdle());  // its notices came and were dropped
                host->startForwarding();
            } else {
                ASSERT_TRUE(WaitForwarded()) << "the local change never reached the engine";
            }
            if (how == Road::kWhileDownloading) {
                ReleaseAndArrive();
            } else {
                ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
                if (how == Road::kWatcher && !c.sentAtOnce.empty()) {
                    // The local change goes to the server once it is noticed,
                    // without waiting for a check.
                    const auto sent = [&] {
                        const auto tree = ServerTree();
                        return c.sentAtOnce == "/" ? tree.count(path + "/") == 1
                                                   : FilesHolding(tree, path + c.sentAtOnce) == 1;
                    };
                    EXPECT_TRUE(WaitFor(sent)) << c.sentAtOnce << "\n" << Dump(ServerTree());
                }
                driver.holdPeriodicChecks(false);
                ExpectArrives();
            }
            ASSERT_FALSE(HasFatalFailure());
            for (const auto& tree : {LocalTree(), ServerTree()}) {
                EXPECT_EQ(tree.count(path + "/"), 1U) << "the folder keeps the name\n" << Dump(tree);
                for (const std::string& text : c.kept) {
                    EXPECT_EQ(FilesHolding(tree, path + text), 1) << path + text << "\n" << Dump(tree);
                }
                for (const std::string& text : c.gone) {
                    EXPECT_EQ(FilesHolding(tree, path + text), 0) << path + text << "\n" << Dump(tree);
                }
                for (const auto& [item, bytes] : tree) {
                    EXPECT_FALSE(IsPartialDownloadPath(item)) << item;
                    if (item.rfind(path + " (conflict ", 0) == 0) {
                        EXPECT_NE(item.back(), '/') << "the file takes the conflict name";
                    }
                }
            }
            NextSecond();
        }
    }
    EXPECT_EQ(server.readFile("alice", "/keep.txt"), "k");
}

TEST_F(LocalChangeEndToEndTest, RenamesAndMovesOfFilesAndFolders) {
    StartWith({{"/a/x/a/f", "f"}, {"/a/g.txt", "g"}, {"/ab.txt", "sibling"}, {"/b/keep.txt", "k"}, {"/case.txt", "c"}});
    ASSERT_NO_FATAL_FAILURE();
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"rename a folder", [] { Rename("/a", "/renamed"); }},
        {"move a file to another folder", [] { Rename("/renamed/g.txt", "/b/g.txt"); }},
        {"move a folder into another", [] { Rename("/renamed/x", "/b/x"); }},
        {"rename a file", [] { Rename("/b/keep.txt", "/b/kept.txt"); }},
        {"change the letter case only", [] { Rename("/case.txt", "/Case.txt"); }},
    };
    for (const auto& [what, step] : steps) {
        SCOPED_TRACE(what);
        step();
        ExpectArrives();
        ASSERT_NO_FATAL_FAILURE();
    }
    EXPECT_EQ(server.readFile("alice", "/ab.txt"), "sibling");
    EXPECT_EQ(server.readFile("alice", "/b/x/a/f"), "f");
    EXPECT_EQ(Calls("uploadFile") + Calls("patchFile"), 0) << "moved on the server, never sent again";
}

// A file saved and then, before the collector's next pass, renamed, moved
// into another folder, or carried along by the rename of a folder above it:
// the edit's own notice names a path that is gone by the time it is
// forwarded. The server must move the file and then take the edit, by the
// time the move is done: the new content under the new name, the content
// before the edit as its earlier version.
TEST_F(LocalChangeEndToEndTest, AnEditJustBeforeAMoveReachesTheServer) {
    struct Case {
        const char* what;
        const char* edited;
        const char* from;
        const char* to;
        const char* endsAs;
    };
    const Case cases[] = {
        {"a rename", "/doc.txt", "/doc.txt", "/renamed.txt", "/renamed.txt"},
        {"a move into another folder", "/a/moved.txt", "/a/moved.txt", "/b/moved.txt", "/b/moved.txt"},
        {"a rename of a folder above", "/d/inner.txt", "/d", "/e", "/e/inner.txt"},
    };
    StartWith({{"/doc.txt", "first"}, {"/a/moved.txt", "first"}, {"/b/keep.txt", "k"}, {"/d/inner.txt", "first"}});
    ASSERT_NO_FATAL_FAILURE();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string edit = std::string("edited just before ") + c.what;
        // No check walks the folder until the edit is on the server: the
        // move's end must send it.
        driver.holdPeriodicChecks(true);
        // Both notices reach the collector before its next pass.
        ASSERT_TRUE(Hold()) << "the posting thread did not pause";
        Write(c.edited, edit);
        Rename(c.from, c.to);
        ASSERT_TRUE(WaitCollected(2));
        Release();
        EXPECT_TRUE(tavlo::test::WaitFor([&] { return server.readFile("alice", c.endsAs) == edit; }, kWaitLimit));
        driver.holdPeriodicChecks(false);
        ExpectArrives();
        ASSERT_NO_FATAL_FAILURE();
        // Moved on the server and then changed, never deleted and sent as a
        // new file: the content before the edit is the earlier version.
        EXPECT_EQ(RemovesOf(c.edited), 0);
        EXPECT_EQ(VersionTexts(c.endsAs), (std::vector<std::string>{edit, "first"}));
        NextSecond();
    }
}

// A folder is renamed here (also by letter case alone) and a file is made
// in it at once, while the server is slow to answer the move. The new file
// goes up only after the move: sent first, it would make the folder at its
// new name, the server would refuse the move, and the folder's synced file
// would stay at the old name on the server (and come back here from there).
TEST_F(LocalChangeEndToEndTest, ANewFileInAFolderRenamedHereWaitsForTheMove) {
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        const char* synced;  // the text of the folder's synced file
    };
    const Case cases[] = {
        {"a rename", "/d", "/e", "x of d"},
        {"a rename by case", "/c/sub", "/c/SUB", "x of sub"},
    };
    StartWith({{"/d/x.txt", "x of d"}, {"/c/sub/x.txt", "x of sub"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string from = c.from;
        const std::string to = c.to;
        ASSERT_TRUE(Hold()) << "the posting thread did not pause";
        Rename(from, to);
        Write(to + "/new.txt", "made in the renamed folder");
        ASSERT_TRUE(WaitCollected(2));
        ASSERT_TRUE(HoldAt("moveFile", [&] { Release(); })) << "no move was sent";
        // Time for an upload that does not wait to go ahead of the move.
        tavlo::test::WaitFor([&] { return server.exists("alice", to + "/new.txt"); }, 2s);
        ASSERT_TRUE(client->core().fileInfoMap().getFileInfo(to + "/new.txt") != nullptr)
            << "the new file never reached the engine\n"
            << DumpRows();
        ReleaseAndArrive();
        ASSERT_NO_FATAL_FAILURE();
        EXPECT_FALSE(server.exists("alice", from)) << Dump(ServerTree());
        EXPECT_EQ(server.readFile("alice", to + "/x.txt"), c.synced);
        EXPECT_EQ(server.readFile("alice", to + "/new.txt"), "made in the renamed folder");
        EXPECT_FALSE(Exists(from)) << Dump(LocalTree());
        NextSecond();
    }
}

// A new file's upload is under way (the server holds its request) when the
// user renames the folder it is in. The upload names the old folder: the
// folder's move waits for its end and then carries the file along. Moved
// first, the server would make the old folder again for the file, and the
// folder would come back on every side beside the renamed one.
TEST_F(LocalChangeEndToEndTest, AFolderRenamedWhileAFileInItGoesUpWaitsForThatUpload) {
    StartWith({{"/sub/a.txt", "synced"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_TRUE(HoldAt("uploadFile", [] { Write("/sub/new.txt", "made just before the rename"); }))
        << "the new file's upload never came";
    Rename("/sub", "/sub2");
    ASSERT_TRUE(WaitFor([&] { return client->core().fileInfoMap().getFileInfo("/sub2/a.txt") != nullptr; }))
        << "the rename never reached the engine\n"
        << DumpRows();
    // Time for a move that does not wait to reach the server.
    tavlo::test::WaitFor([&] { return server.exists("alice", "/sub2"); }, 2s);
    ReleaseAndArrive();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_FALSE(server.exists("alice", "/sub")) << Dump(ServerTree());
    EXPECT_EQ(server.readFile("alice", "/sub2/a.txt"), "synced");
    EXPECT_EQ(server.readFile("alice", "/sub2/new.txt"), "made just before the rename");
    EXPECT_FALSE(Exists("/sub")) << Dump(LocalTree());
}

// Another device renames a synced folder by letter case alone just before an
// upload below it reads the server: the file is not at its old spelling, and
// neither is its folder. The upload goes into the folder's new spelling (also
// from two folders down, and for a new file), and the check then follows the
// rename here. Sent to the old spelling, the upload made the old folder again
// on the server beside the renamed one, and the two sides kept one spelling
// each for good (found by the random race test, seeds 110026, 130046 and
// 130073).
TEST_F(LocalChangeEndToEndTest, AnUploadReadingTheServerJustAfterItsFolderWasRenamedByCaseGoesToTheNewSpelling) {
    struct Case {
        const char* what;
        const char* folder;   // renamed on the server
        const char* renamed;  // its new spelling
        const char* file;     // changed here, below the folder
        const char* newFile;  // where the file ends on both sides
    };
    const Case cases[] = {
        {"an edit of a synced file", "/e1", "/E1", "/e1/a.txt", "/E1/a.txt"},
        {"an edit two folders down", "/d1", "/D1", "/d1/sub/deep/c.txt", "/D1/sub/deep/c.txt"},
        {"a new file in a synced folder", "/n1", "/N1", "/n1/sub/new.txt", "/N1/sub/new.txt"},
    };
    StartWith({{"/e1/a.txt", "a as synced\n"},
               {"/e1/keep.txt", "k"},
               {"/d1/sub/deep/c.txt", "c as synced\n"},
               {"/n1/sub/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = std::string("written here: ") + c.what + "\n";
        ASSERT_TRUE(HoldAt("getFileProperties", [&] { Write(c.file, text); })) << "the upload never asked";
        ASSERT_TRUE(server.moveItem("alice", c.folder, c.renamed));
        ReleaseAndArrive();
        ASSERT_NO_FATAL_FAILURE();
        EXPECT_FALSE(server.exists("alice", c.folder)) << "made again: " << Dump(ServerTree());
        EXPECT_EQ(server.readFile("alice", c.newFile), text) << Dump(ServerTree());
        EXPECT_EQ(Read(c.newFile), text) << Dump(LocalTree());
        EXPECT_FALSE(Exists(c.folder)) << Dump(LocalTree());
        NextSecond();
    }
}

// A folder renamed by case on the server after an upload of a new file
// below it read the server, while its preprocess is held there: the rename
// waits for the upload under way, which then makes the old spelling again on
// the server (the new file alone in it, the folder's other items under the
// new spelling). Both spellings stand on the server from then on, so the
// folder's rename is no longer one to follow: each synced item the server
// lists only under the new spelling of a folder above takes that spelling
// here, and the two sides meet. Found by the random race test (seed
// 610024): the items stayed here under the old spelling for good, neither
// fetched nor sent.
TEST_F(LocalChangeEndToEndTest, ItemsTheServerListsOnlyUnderTheNewSpellingOfASplitFolderTakeItHere) {
    StartWith({{"/n1/log.txt", "log as synced\n"}, {"/n1/music/c.txt", "c as synced\n"}});
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_TRUE(HoldAt("preprocess", [] { Write("/n1/music/deep.c", "made here\n"); })) << "the upload never asked";
    ASSERT_TRUE(server.moveItem("alice", "/n1", "/N1"));
    // A check meets the rename while the upload below waits at the server.
    ASSERT_TRUE(driver.check(kWaitLimit));
    server.releaseStalls();
    driver.holdPeriodicChecks(false);
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    // Rows fold case, and both spellings of the folder stand on both sides:
    // the trees are compared, not the rows.
    EXPECT_TRUE(WaitFor([&] {
        if (LocalTree() == ServerTree()) return true;
        driver.check(kWaitLimit);
        return false;
    })) << "local:\n"
        << Dump(LocalTree()) << "server:\n"
        << Dump(ServerTree());
    EXPECT_EQ(Read("/N1/log.txt"), "log as synced\n") << Dump(LocalTree());
    EXPECT_EQ(Read("/N1/music/c.txt"), "c as synced\n") << Dump(LocalTree());
    EXPECT_FALSE(Exists("/n1/log.txt")) << Dump(LocalTree());
    EXPECT_FALSE(Exists("/n1/music/c.txt")) << Dump(LocalTree());
    EXPECT_EQ(server.readFile("alice", "/N1/log.txt"), "log as synced\n") << Dump(ServerTree());
    EXPECT_EQ(server.readFile("alice", "/N1/music/c.txt"), "c as synced\n") << Dump(ServerTree());
    const auto tree = ServerTree();
    EXPECT_EQ(tree.count("/N1/music/deep.c") + tree.count("/n1/music/deep.c"), 1U) << Dump(tree);
}

// An edit of a synced file is moved while its upload waits for the
// server's answer to the version read. The move carries the server's item;
// the edit must still reach the server, and where another device changed
// the file on the server before this client's next check (so the move
// carried that device's text), neither edit may be lost: each ends in a
// visible file on both sides.
TEST_F(LocalChangeEndToEndTest, AnEditMovedWhileItsUploadWaitsLosesNothing) {
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        bool theirs;      // another device changed the file on the server first
        bool seenByWalk;  // the edit is found by the check's walk, not by the watcher
    };
    const Case cases[] = {
        {"moved into another folder after another device's change", "/a/doc.txt", "/b/doc.txt", true, false},
        {"renamed in its folder", "/c/doc.txt", "/c/renamed.txt", false, false},
        {"found by the walk, then renamed", "/e/doc.txt", "/e/renamed.txt", false, true},
    };
    const std::string first = "the synced text\n";
    StartWith({{"/a/doc.txt", first}, {"/b/keep.txt", "k"}, {"/c/doc.txt", first}, {"/e/doc.txt", first}});
    ASSERT_NO_FATAL_FAILURE();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string theirs = std::string("another device's edit, ") + c.what + "\n";
        const std::string ours = first + "a line the user added, " + c.what + "\n";
        ASSERT_TRUE(HoldAt("getFileProperties", [&] {
            if (c.theirs) server.putFile("alice", c.from, theirs);
            if (c.seenByWalk) host->stopForwarding();
            {
                std::ofstream append(local(c.from), std::ios::binary | std::ios::app);
                append << "a line the user added, " << c.what << "\n";
            }
            if (c.seenByWalk) {
                NextSecond();
                ASSERT_TRUE(driver.check(kWaitLimit));
                host->startForwarding();
            }
        })) << "the edit's upload never asked";
        Rename(c.from, c.to);
        ASSERT_TRUE(WaitTakenUp({c.to})) << "the move never reached the engine";
        ReleaseAndArrive();
        ASSERT_NO_FATAL_FAILURE();
        const auto serverTree = ServerTree();
        EXPECT_EQ(FilesHolding(serverTree, ours), 1) << Dump(serverTree);
        // The move is the user's: nothing comes back at the old name.
        EXPECT_FALSE(Exists(c.from));
        EXPECT_FALSE(server.exists("alice", c.from));
        if (c.theirs) {
            EXPECT_EQ(FilesHolding(serverTree, theirs), 1) << Dump(serverTree);
        } else {
            EXPECT_EQ(server.readFile("alice", c.to), ours);
        }
        NextSecond();
    }
}

// An edit the server refuses for good (its space is full) stays an edit:
// the refused row keeps the size and time of the text the server has, so a
// rename later still carries the edit, which goes up once the server takes it.
TEST_F(LocalChangeEndToEndTest, AnEditRefusedForGoodAndThenRenamedStillReachesTheServer) {
    StartWith({{"/doc.txt", "the synced text\n"}});
    ASSERT_NO_FATAL_FAILURE();
    const std::string edit = "the synced text\nand an edit the full space refused\n";
    server.failNext(1, 60088, "patchFile");
    server.failNext(1, 60088, "preprocess");
    ASSERT_TRUE(tavlo::test::WriteFile(local("/doc.txt"), edit));
    ASSERT_TRUE(WaitFor([&] { return StateOf("/doc.txt") == 5; })) << DumpRows();
    Rename("/doc.txt", "/renamed.txt");
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(server.readFile("alice", "/renamed.txt"), edit);
}

// Another device's edit listed by a check whose download the server holds,
// and the file moved meanwhile: the client holds only the content before
// that edit, so nothing may vouch for the edit's version here. Found by the
// random race test: the move's end marked the row in sync at the new
// version, so the moved file kept the old text for good while the server
// held the edit under the new name; where the sizes differed, the walk then
// sent the old text up as a delta on the new version, and the server's file
// became a mix of both texts that no one wrote.
TEST_F(LocalChangeEndToEndTest, AFileMovedWhileItsServerEditComesDownGetsThatEditAtItsNewName) {
    std::string first = "first text\n";
    std::string other = "another device's text\n";
    for (int i = 0; first.size() < 6000; ++i) first += "first line " + std::to_string(i) + "\n";
    for (int i = 0; other.size() < 6000; ++i) other += "other device line " + std::to_string(i * 7) + "\n";
    StartWith({{"/m/doc.txt", first}, {"/m/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    server.putFile("alice", "/m/doc.txt", other);
    server.stallNext(4s, "downloadFile");
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(server.waitUntilStalled(kWaitLimit)) << "the edit's download was not asked for";
    Rename("/m/doc.txt", "/m/moved.txt");
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    // Every file on both sides holds a text that was written, and the other
    // device's edit stands in one.
    bool otherFound = false;
    for (const auto& tree : {LocalTree(), ServerTree()}) {
        for (const auto& [path, bytes] : tree) {
            if (path.back() == '/' || bytes == "k") continue;
            EXPECT_TRUE(bytes == first || bytes == other) << path << " holds a mix: " << bytes.substr(0, 40);
            otherFound = otherFound || bytes == other;
        }
    }
    EXPECT_TRUE(otherFound);
}

// Another device's edit listed by a check while the downloads ahead of it
// are held, and the file moved (and, in one case, edited) before its download
// started: the row names the edit's version while its signature is still
// that of the content before it. Found by the random race test: the move's
// end sent the file up as a delta built on that old signature, named as one
// on the new version, and the server's file became bytes no one wrote (or,
// with the edit, the edit replaced the other device's text unseen). The old
// signature is no basis of a delta on the new version: the moved file
// waits for that version, which comes down; an edit goes beside it.
TEST_F(LocalChangeEndToEndTest, AFileMovedBeforeItsServerEditComesDownSendsNoDeltaOnTheOldSignature) {
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        bool edited;  // the user edits the moved file before the move is sent
    };
    const Case cases[] = {
        {"moved only", "/m/doc.txt", "/m/moved.txt", false},
        {"moved and edited", "/e/doc.txt", "/e/moved.txt", true},
    };
    // The other device's text is longer, so the old content's delta applies
    // to it (as a mix) rather than being refused.
    std::string first = "first text\n";
    std::string other = "another device's text\n";
    for (int i = 0; first.size() < 6000; ++i) first += "first line " + std::to_string(i) + "\n";
    for (int i = 0; other.size() < 7000; ++i) other += "other device line " + std::to_string(i * 7) + "\n";
    StartWith({{"/a/blocker.txt", "b"}, {"/m/doc.txt", first}, {"/e/doc.txt", first}});
    ASSERT_NO_FATAL_FAILURE();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string edit = first + "a line the user added\n";
        driver.holdPeriodicChecks(true);
        // The download listed first is held, so the file's own waits queued.
        server.putFile("alice", "/a/blocker.txt", std::string("blocker before ") + c.what);
        server.putFile("alice", c.from, other);
        server.stallNextUntilReleased("downloadFile");
        ASSERT_TRUE(driver.check(kWaitLimit));
        ASSERT_TRUE(server.waitUntilStalled(kWaitLimit)) << "no download was asked for";
        {
            const auto row = client->core().fileInfoMap().getFileInfo(c.from);
            ASSERT_TRUE(row && row->is(SyncState::RemoteNew)) << "the file's download started first";
        }
        Rename(c.from, c.to);
        if (c.edited) {
            std::ofstream append(local(c.to), std::ios::binary | std::ios::app);
            append << "a line the user added\n";
        }
        ASSERT_TRUE(WaitFor([&] { return MovesOf(c.from) == 1 && client->core().operationQueue().empty(); }))
            << "the move was not sent";
        // What the move's end queues runs now, while the downloads wait.
        ASSERT_TRUE(WaitFor([&] { return client->core().uploadQueue().empty(); })) << QueueSizes();
        server.releaseStalls();
        driver.holdPeriodicChecks(false);
        ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
        ExpectArrives();
        ASSERT_NO_FATAL_FAILURE();
        EXPECT_EQ(RequestsNaming(c.to, {"patchFile", "uploadFile"}), 0) << "sent over the other device's version";
        EXPECT_EQ(server.readFile("alice", c.to), other);
        // Every file on both sides holds a text that was written, and the
        // user's edit stands beside the other device's.
        bool editFound = false;
        for (const auto& tree : {LocalTree(), ServerTree()}) {
            for (const auto& [path, bytes] : tree) {
                if (path.back() == '/' || path.rfind("/a/", 0) == 0) continue;
                EXPECT_TRUE(bytes == first || bytes == other || bytes == edit)
                    << path << " holds a mix: " << bytes.substr(0, 40);
                editFound = editFound || bytes == edit;
            }
        }
        EXPECT_EQ(editFound, c.edited);
        NextSecond();
    }
}

// Another device's edit listed by a check, and the file moved here before
// that edit came down: its download still waiting behind another one, or
// running (held by the server) while the file moves to another folder.
// The server's move carries the other device's version; the file here holds
// the text before it (or the user's edit of that). Found by the random race
// test (seeds 5077, 5240): the move's end took the row's stamps, already
// those of the other device's version, for an edit here and sent the old
// text up over that version, first as a delta that did not fit it; the same
// with a real edit here; and a move to another folder marked the row in
// sync with the server's version while the file kept the old text for good.
TEST_F(LocalChangeEndToEndTest, AFileMovedBeforeAnotherDevicesEditCameDownSendsNothingOverThatEdit) {
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        const char* ahead;  // a file whose download the server holds first; none: the file's own
        bool editedHere;
    };
    const Case cases[] = {
        {"renamed while its download waits", "/w1/doc.txt", "/w1/renamed.txt", "/w1/a.txt", false},
        {"edited and renamed while its download waits", "/w2/doc.txt", "/w2/renamed.txt", "/w2/a.txt", true},
        {"moved to another folder while it comes down", "/w3/doc.txt", "/w3b/doc.txt", nullptr, false},
        {"moved to another folder under a new name while it comes down", "/w4/doc.txt", "/w4b/other.txt", nullptr,
         false},
    };
    std::string first = "the synced text\n";
    for (int i = 0; first.size() < 600; ++i) first += "synced line " + std::to_string(i) + "\n";
    std::vector<std::pair<std::string, std::string>> files = {{"/w3b/keep.txt", "k"}, {"/w4b/keep.txt", "k"}};
    for (const Case& c : cases) {
        files.emplace_back(c.from, first);
        if (c.ahead != nullptr) files.emplace_back(c.ahead, "ahead");
    }
    StartWith(files);
    ASSERT_NO_FATAL_FAILURE();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string theirs = std::string("another device's edit, ") + c.what + "\n";
        const std::string ours = first + "a line the user added, " + c.what + "\n";
        driver.holdPeriodicChecks(true);
        if (c.ahead != nullptr) server.putFile("alice", c.ahead, std::string("ahead, changed: ") + c.what);
        server.putFile("alice", c.from, theirs);
        server.stallNextUntilReleased("downloadFile");
        ASSERT_TRUE(driver.check(kWaitLimit));
        ASSERT_TRUE(server.waitUntilStalled(kWaitLimit)) << "no download was asked for";
        // 2: remote new (its download still queued), 4: downloading.
        ASSERT_TRUE(WaitFor([&] { return StateOf(c.from) == (c.ahead != nullptr ? 2 : 4); })) << DumpRows();
        if (c.editedHere) {
            std::ofstream append(local(c.from), std::ios::binary | std::ios::app);
            append << "a line the user added, " << c.what << "\n";
        }
        std::filesystem::create_directories(local(c.to).substr(0, local(c.to).rfind('/')));
        Rename(c.from, c.to);
        ASSERT_TRUE(WaitFor([&] { return MovesOf(c.from) == 1 && client->core().operationQueue().empty(); }))
            << "the move was not sent";
        // Whatever the move's end queued goes up while the download is held.
        ASSERT_TRUE(WaitFor([&] { return client->core().uploadQueue().empty(); })) << QueueSizes();
        server.releaseStalls();
        driver.holdPeriodicChecks(false);
        ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
        ASSERT_TRUE(driver.check(kWaitLimit));
        ExpectArrives();
        ASSERT_NO_FATAL_FAILURE();
        const auto holding = [](const std::map<std::string, std::string>& tree, const std::string& text) {
            return std::count_if(tree.begin(), tree.end(), [&](const auto& item) { return item.second == text; });
        };
        const auto serverTree = ServerTree();
        EXPECT_EQ(server.readFile("alice", c.to), theirs) << Dump(serverTree);
        EXPECT_EQ(holding(serverTree, theirs), 1) << Dump(serverTree);
        if (c.editedHere) {
            EXPECT_EQ(holding(serverTree, ours), 1) << Dump(serverTree);
        }
        EXPECT_FALSE(server.exists("alice", c.from));
        NextSecond();
    }
}

// Such a move done on the server while its row was not marked: the client
// ended first, or the move's end found no row at the new name yet (the
// local-change road renames the row just after queuing the move). The next
// check finds the row pending at the new name and the server's item there.
// Found by the random race test (seed 5240): that check marked the row in
// sync with the other device's version, and its walk then took the file's
// other time for an edit and sent the old text up over that version.
TEST_F(LocalChangeEndToEndTest, AnUnmarkedMoveOfAFileWhoseNewerVersionNeverCameDownFetchesThatVersion) {
    std::string first = "the synced text\n";
    for (int i = 0; first.size() < 600; ++i) first += "synced line " + std::to_string(i) + "\n";
    const std::string theirs = "another device's edit\n";
    StartWith({{"/p/doc.txt", first}, {"/p/a.txt", "ahead"}});
    ASSERT_NO_FATAL_FAILURE();
    driver.holdPeriodicChecks(true);
    server.putFile("alice", "/p/a.txt", "ahead, changed");
    server.putFile("alice", "/p/doc.txt", theirs);
    server.stallNextUntilReleased("downloadFile");
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(server.waitUntilStalled(kWaitLimit)) << "no download was asked for";
    ASSERT_TRUE(WaitFor([&] { return StateOf("/p/doc.txt") == 2; })) << DumpRows();
    Rename("/p/doc.txt", "/p/renamed.txt");
    ASSERT_TRUE(WaitFor([&] { return MovesOf("/p/doc.txt") == 1 && client->core().operationQueue().empty(); }))
        << "the move was not sent";
    server.releaseStalls();
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    client->stopSync();
    // The row as the move left it before its mark: pending at the new name.
    Exec("update syncState set state=7 where path='/p/renamed.txt'");
    SyncArg::instance().setStateLoaded(false);
    Start();
    ASSERT_NO_FATAL_FAILURE();
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(server.readFile("alice", "/p/renamed.txt"), theirs);
    EXPECT_EQ(Read("/p/renamed.txt"), theirs);
    EXPECT_FALSE(server.exists("alice", "/p/doc.txt"));
}

// Files renamed while a file in the data folder is written all along, as
// the engine writes its database there: the system may queue those writes
// between the two halves of a rename. Each rename still reaches the server
// as a move of its file, never as a removal and a new file. Found under
// load (the scenario above): the file renamed while its newer version
// waited to come down was sent up as a new file, and no move was sent.
TEST_F(LocalChangeEndToEndTest, FilesRenamedWhileTheDataFolderIsWrittenAreMovedOnTheServer) {
    constexpr int kFiles = 20;
    const auto name = [](const char* stem, int i) { return "/p/" + std::string(stem) + std::to_string(i) + ".txt"; };
    const auto text = [](int i) { return "the text of file " + std::to_string(i) + "\n"; };
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < kFiles; ++i) files.emplace_back(name("f", i), text(i));
    StartWith(files);
    ASSERT_NO_FATAL_FAILURE();
    const int uploads = Calls("uploadFile");
    const int copies = Calls("copy");
    tavlo::test::BusyWriter writer(local(std::string("/") + kHiddenDataFolder + "/busy"));
    ASSERT_TRUE(WaitFor([&] { return writer.writes() > 0; }));
    for (int i = 0; i < kFiles; ++i) Rename(name("f", i), name("g", i));
    writer.stop();
    ASSERT_TRUE(WaitFor([&] {
        for (int i = 0; i < kFiles; ++i) {
            if (MovesOf(name("f", i)) == 0) return false;
        }
        return client->core().operationQueue().empty();
    })) << "not every rename was sent as a move\n"
        << Dump(ServerTree());
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(MovesOf(name("f", i)), 1) << name("f", i);
        EXPECT_EQ(RemovesOf(name("f", i)), 0) << name("f", i);
        EXPECT_EQ(server.readFile("alice", name("g", i)), text(i));
    }
    EXPECT_EQ(Calls("uploadFile"), uploads);
    EXPECT_EQ(Calls("copy"), copies);
}

// A file of the same name as one the client has just written (a download's
// replace) or one the user has just written anew, moved at once into a new
// folder: the move is sent for the moved file, and the other file is neither
// moved nor deleted on the server, not even for a moment.
TEST_F(LocalChangeEndToEndTest, AMoveIsSentOnlyForTheFileThatMoved) {
    struct Case {
        const char* what;
        const char* untouched;  // written by the download or the user
        const char* from;
        const char* newFolder;
        const char* to;
        bool byDownload;
    };
    const Case cases[] = {
        {"a downloaded edit", "/r1/j.txt", "/p1/y/j.txt", "/p1/newer", "/p1/newer/j.txt", true},
        {"a local edit written anew", "/r2/j.txt", "/p2/y/j.txt", "/p2/newer", "/p2/newer/j.txt", false},
    };
    StartWith({{"/r1/j.txt", "r1 first"},
               {"/p1/y/j.txt", "moved one"},
               {"/r2/j.txt", "r2 first"},
               {"/p2/y/j.txt", "moved two"}});
    ASSERT_NO_FATAL_FAILURE();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string edit = std::string("edited by ") + c.what;
        const std::string moved = Read(c.from);
        driver.holdPeriodicChecks(true);
        // The write's notices and the move's reach the collector in one pass.
        ASSERT_TRUE(Hold()) << "the posting thread did not pause";
        if (c.byDownload) {
            server.putFile("alice", c.untouched, edit);
            ASSERT_TRUE(driver.check(kWaitLimit));
            ASSERT_TRUE(WaitFor([&] { return Read(c.untouched) == edit; }));
        } else {
            std::filesystem::remove(local(c.untouched));
            Write(c.untouched, edit);
        }
        std::filesystem::create_directory(local(c.newFolder));
        Rename(c.from, c.to);
        ASSERT_TRUE(WaitCollected(3));
        // Where the new folder's watch came too late for the move's second
        // half, the watcher reports the move's first half as a removal once
        // its short wait for the second is over.
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(WaitCollected(3));
        Release();
        driver.holdPeriodicChecks(false);
        ExpectArrives();
        ASSERT_NO_FATAL_FAILURE();
        EXPECT_EQ(server.readFile("alice", c.untouched), edit);
        EXPECT_EQ(server.readFile("alice", c.to), moved);
        EXPECT_EQ(MovesOf(c.untouched), 0);
        EXPECT_EQ(RemovesOf(c.untouched), 0);
        // The moved file keeps its history: moved, not deleted and sent anew.
        EXPECT_EQ(RemovesOf(c.from), 0);
        EXPECT_EQ(MovesOf(c.from), 1);
        NextSecond();
    }
}

// A folder deleted with its files while a folder of its name is made
// elsewhere a moment later, both in one pass of the collector: the names
// agree, but the folders are two. Nothing is moved on the server, not even
// for a moment (another device would download the deleted files from the
// new folder meanwhile).
TEST_F(LocalChangeEndToEndTest, AFolderDeletedWhileAFolderOfItsNameIsMadeElsewhereIsNoMove) {
    StartWith({{"/old/x/f1", "f1"}, {"/old/x/f2", "f2"}, {"/old/keep.txt", "k"}, {"/new/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    driver.holdPeriodicChecks(true);
    ASSERT_TRUE(Hold()) << "the posting thread did not pause";
    std::filesystem::remove_all(local("/old/x"));
    std::this_thread::sleep_for(100ms);
    std::filesystem::create_directory(local("/new/x"));
    Write("/new/x/g1", "g1");
    // The two deletions of the files, the folder's, the new folder and its file.
    ASSERT_TRUE(WaitCollected(5));
    Release();
    ASSERT_TRUE(WaitCollectorIdle());
    EXPECT_EQ(Calls("moveFile") + Calls("move"), 0) << "something was moved on the server";
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_FALSE(server.exists("alice", "/old/x"));
    EXPECT_EQ(server.readFile("alice", "/new/x/g1"), "g1");
    EXPECT_FALSE(server.exists("alice", "/new/x/f1"));
    EXPECT_EQ(MovesOf("/old/x"), 0);
    EXPECT_EQ(Calls("moveFile") + Calls("move"), 0);
}

// A folder moved into another while a new folder of its old name is made
// (a camera app that goes on writing photos): the move is the folder's own,
// so the server moves it, keeping its files' history and whatever is shared
// of it, and the new folder goes up beside it as new.
TEST_F(LocalChangeEndToEndTest, AFolderMovedWhileANewFolderOfItsOldNameIsMadeStaysAMove) {
    StartWith({{"/Camera/p1.jpg", "photo one"}, {"/Camera/p2.jpg", "photo two"}, {"/Archive/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    const int uploads = Calls("uploadFile") + Calls("patchFile");
    driver.holdPeriodicChecks(true);
    ASSERT_TRUE(Hold()) << "the posting thread did not pause";
    Rename("/Camera", "/Archive/Camera");
    std::filesystem::create_directory(local("/Camera"));
    Write("/Camera/p3.jpg", "photo three");
    // The move's two halves, the new folder and its file.
    ASSERT_TRUE(WaitCollected(4));
    Release();
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(server.readFile("alice", "/Archive/Camera/p1.jpg"), "photo one");
    EXPECT_EQ(server.readFile("alice", "/Camera/p3.jpg"), "photo three");
    EXPECT_EQ(MovesOf("/Camera"), 1);
    EXPECT_EQ(RemovesOf("/Camera"), 0);
    EXPECT_EQ(RemovesOf("/Camera/p1.jpg"), 0);
    // Only the new photo went up: the moved ones were never sent again.
    EXPECT_EQ(Calls("uploadFile") + Calls("patchFile"), uploads + 1);
}

// Another device replaces a synced folder by a file of its name. The
// folder's files, one of them moved in here (so its row comes before the
// folder's in the check's pass), hold only synced content: the folder goes
// here as it went on the server, and the file comes down at its name. Found
// by the random race test (seed 42003): the file moved in was handed to its
// local removal first, and then counted as work of this client in the
// folder, so the folder was kept, made again on the server, and the other
// device's file moved aside to a conflict name.
TEST_F(LocalChangeEndToEndTest, AFolderReplacedByAFileElsewhereGoesHereWhenItHoldsNothingUnsent) {
    StartWith({{"/moved.txt", "moved in"}, {"/n/img.png", "img"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    Rename("/moved.txt", "/n/moved.txt");
    ASSERT_TRUE(WaitFor([&] { return server.exists("alice", "/n/moved.txt"); })) << "the move was not sent";
    ASSERT_TRUE(WaitCollectorIdle());
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    const int moves = Calls("moveFile") + Calls("move");
    const int uploads = Calls("uploadFile") + Calls("patchFile");
    const int makeDirs = Calls("makeDir");
    ASSERT_TRUE(server.removeItem("alice", "/n"));
    ASSERT_FALSE(server.putFile("alice", "/n", "theirs").empty());
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(Read("/n"), "theirs");
    EXPECT_EQ(server.readFile("alice", "/n"), "theirs");
    EXPECT_EQ(Calls("moveFile") + Calls("move"), moves) << "the other device's file was moved aside";
    EXPECT_EQ(Calls("makeDir"), makeDirs) << "the folder was made again";
    EXPECT_EQ(Calls("uploadFile") + Calls("patchFile"), uploads);
}

// A file renamed (or moved up a folder) and another deleted in a folder,
// and at the same moment the folder itself renamed or moved into another
// folder (a script, a file manager's undo): all of it reaches the collector
// in one pass, or the folder's move in a later one (a busy machine). The work
// queued under the folder follows the folder to its new place: the
// deletion reaches the server, the rename goes as a move, and after the
// folder's move nothing is sent or fetched again.
TEST_F(LocalChangeEndToEndTest, ChangesInAFolderMovedAtOnceFollowTheFolder) {
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        bool deletionRetried;  // its first request gets no answer: it is tried again after the folder's move
        const char* moved = "/deep/h-renamed.txt";  // where the file in the folder goes
    };
    const Case cases[] = {
        {"a rename of the folder", "/proj", "/proj-renamed", false},
        {"a move into another folder", "/work", "/dest/work", false},
        {"a rename of the folder, the deletion tried again", "/retry", "/retry-renamed", true},
        {"the file moved up a folder under its name, then the folder renamed", "/up", "/up-renamed", false, "/h.txt"},
    };
    std::vector<std::pair<std::string, std::string>> files = {{"/dest/d.txt", "d"}};
    for (const Case& c : cases) {
        for (const char* name : {"/deep/h.txt", "/i.txt", "/keep.txt"})
            files.emplace_back(c.from + std::string(name), name);
    }
    StartWith(files);
    ASSERT_NO_FATAL_FAILURE();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string from = c.from;
        const std::string to = c.to;
        const int uploads = Calls("uploadFile") + Calls("patchFile");
        const int downloads = Calls("downloadFile");
        driver.holdPeriodicChecks(true);
        if (c.deletionRetried) server.dropNext("removeToRecycleBin");
        ASSERT_TRUE(Hold()) << "the posting thread did not pause";
        Rename(from + "/deep/h.txt", from + c.moved);
        std::filesystem::remove(local(from + "/i.txt"));
        Rename(from, to);
        // The inner rename, the deletion and the folder's move.
        ASSERT_TRUE(WaitCollected(3));
        Release();
        ASSERT_TRUE(WaitCollectorIdle());
        ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
        driver.holdPeriodicChecks(false);
        ExpectArrives();
        ASSERT_NO_FATAL_FAILURE();
        EXPECT_FALSE(server.exists("alice", to + "/i.txt"));
        EXPECT_FALSE(std::filesystem::exists(local(to + "/i.txt")));
        EXPECT_EQ(server.readFile("alice", to + c.moved), "/deep/h.txt");
        EXPECT_FALSE(server.exists("alice", to + "/deep/h.txt"));
        EXPECT_EQ(MovesOf(from), 1);
        EXPECT_EQ(MovesOf(from + "/deep/h.txt") + MovesOf(to + "/deep/h.txt"), 1) << "the inner rename is a move";
        EXPECT_EQ(RemovesOf(to + "/deep/h.txt") + RemovesOf(from + "/deep/h.txt"), 0);
        EXPECT_EQ(Calls("uploadFile") + Calls("patchFile"), uploads) << "nothing went up again";
        EXPECT_EQ(Calls("downloadFile"), downloads) << "nothing came down again";
    }
}

// A folder moved here while another device's new file in it waits to come
// down (the download queue is held behind another download, and the move is
// not yet forwarded): the new file is not brought into a folder made anew at
// the old place. It follows the folder to its new place on the server and
// comes down there; the old place stays gone on both sides.
TEST_F(LocalChangeEndToEndTest, ANewFileOfAFolderMovedHereBeforeItCameDownFollowsTheFolder) {
    StartWith({{"/a.txt", "a"}, {"/m/docs/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    driver.holdPeriodicChecks(true);
    server.stallNextUntilReleased("downloadFile");
    ASSERT_FALSE(server.putFile("alice", "/a.txt", "a, edited there").empty());
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(server.waitUntilStalled(kWaitLimit)) << "the first download never came";
    ASSERT_TRUE(Hold());
    Rename("/m", "/m2");
    const std::string theirs = "another device's new file";
    ASSERT_FALSE(server.putFile("alice", "/m/docs/new.txt", theirs).empty());
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(WaitFor([&] { return client->core().fileInfoMap().getFileInfo("/m/docs/new.txt") != nullptr; }))
        << DumpRows();
    server.releaseStalls();
    ASSERT_TRUE(WaitFor([&] { return client->core().downloadQueue().empty(); })) << QueueSizes();
    Release();
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(server.readFile("alice", "/m2/docs/new.txt"), theirs);
    EXPECT_EQ(Read("/m2/docs/new.txt"), theirs);
    EXPECT_EQ(Read("/m2/docs/keep.txt"), "k");
    EXPECT_FALSE(Exists("/m"));
    EXPECT_FALSE(server.exists("alice", "/m"));
    EXPECT_EQ(RemovesOf("/m2/docs/new.txt"), 0);
}

// The same for a file that was here in sync, whose newer version from
// another device waits to come down when its folder is moved here: whether
// the move is still in the collector when the download's turn comes (the
// row still names the old place) or was forwarded already (the row went
// with the folder), no folder is made anew at the old place. The newer
// version comes down at the new place, and nothing goes up for the old.
TEST_F(LocalChangeEndToEndTest, AFileOfAFolderMovedHereBeforeItsNewerVersionCameDownFollowsTheFolder) {
    struct Case {
        const char* folder;
        const char* movedTo;
        bool forwardedFirst;
    };
    const Case cases[] = {{"/m0", "/moved0", false}, {"/m1", "/moved1", true}};
    std::vector<std::pair<std::string, std::string>> files = {{"/a.txt", "a"}};
    for (const Case& c : cases) files.emplace_back(std::string(c.folder) + "/docs/f.txt", "first");
    StartWith(files);
    ASSERT_NO_FATAL_FAILURE();
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string file = std::string(c.folder) + "/docs/f.txt";
        const std::string movedFile = std::string(c.movedTo) + "/docs/f.txt";
        driver.holdPeriodicChecks(true);
        server.stallNextUntilReleased("downloadFile");
        ASSERT_FALSE(server.putFile("alice", "/a.txt", "a, edit " + std::to_string(++round)).empty());
        ASSERT_TRUE(driver.check(kWaitLimit));
        ASSERT_TRUE(server.waitUntilStalled(kWaitLimit)) << "the first download never came";
        ASSERT_TRUE(Hold());
        Rename(c.folder, c.movedTo);
        ASSERT_TRUE(WaitCollected(1));
        const std::string theirs = std::string("another device's edit of ") + c.folder;
        ASSERT_FALSE(server.putFile("alice", file, theirs).empty());
        // Checks until one lists the edit (the server's change mark may
        // not have moved since the last listing).
        ASSERT_TRUE(WaitFor([&] { return driver.check(kWaitLimit) && StateOf(file) == 2; })) << DumpRows();
        if (c.forwardedFirst) {
            Release();
            ASSERT_TRUE(WaitFor([&] { return StateOf(movedFile) != -1; })) << DumpRows();
        }
        server.releaseStalls();
        ASSERT_TRUE(WaitFor([&] { return client->core().downloadQueue().empty(); })) << QueueSizes();
        EXPECT_FALSE(Exists(c.folder)) << "the download made the moved folder anew";
        Release();
        driver.holdPeriodicChecks(false);
        ExpectArrives();
        ASSERT_NO_FATAL_FAILURE();
        EXPECT_EQ(server.readFile("alice", movedFile), theirs);
        EXPECT_EQ(Read(movedFile), theirs);
        EXPECT_FALSE(Exists(c.folder));
        EXPECT_FALSE(server.exists("alice", c.folder));
        // The file held the content synced here: the newer version replaced
        // it, and no conflict copy kept it as an edit.
        const auto moved = LocalTree(c.movedTo);
        EXPECT_EQ(FilesHolding(moved, "first"), 0) << Dump(moved);
    }
}

// Ten files and a folder moved into another folder just as a check runs:
// the check meets the moves while the collector still holds them (the
// posting thread is held), so the old paths are gone and the new ones
// unknown. It takes none of them for a deletion or a new file; the
// collector then forwards them as moves.
TEST_F(LocalChangeEndToEndTest, ACheckThatMeetsMovesNotYetForwardedLeavesThemToTheCollector) {
    std::vector<std::pair<std::string, std::string>> files = {{"/mvd/x.txt", "x"}, {"/dest/keep.txt", "k"}};
    for (int i = 0; i < 10; ++i) files.emplace_back("/mv/f" + std::to_string(i) + ".txt", "text " + std::to_string(i));
    StartWith(files);
    ASSERT_NO_FATAL_FAILURE();
    const int uploads = Calls("uploadFile") + Calls("patchFile");
    driver.holdPeriodicChecks(true);
    ASSERT_TRUE(Hold()) << "the posting thread did not pause";
    for (int i = 0; i < 10; ++i) {
        const std::string name = "/f" + std::to_string(i) + ".txt";
        Rename("/mv" + name, "/dest" + name);
    }
    Rename("/mvd", "/dest/mvd");
    // Each move's two halves.
    ASSERT_TRUE(WaitCollected(22));
    ASSERT_TRUE(driver.check(kWaitLimit));
    Release();
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    for (int i = 0; i < 10; ++i) {
        const std::string name = "/f" + std::to_string(i) + ".txt";
        EXPECT_EQ(RemovesOf("/mv" + name), 0) << name;
        EXPECT_EQ(server.readFile("alice", "/dest" + name), "text " + std::to_string(i));
    }
    EXPECT_EQ(RemovesOf("/mvd"), 0);
    EXPECT_EQ(MovesOf("/mvd"), 1);
    EXPECT_EQ(Calls("uploadFile") + Calls("patchFile"), uploads) << "the moved files were sent again";
}

// A new file renamed before its upload ran: nothing of it is on the server,
// so no move is sent; it goes up under its new name. Where another device
// put a file at its old name meanwhile, that file is no version of this one:
// it is neither moved nor overwritten, and comes down beside it.
TEST_F(LocalChangeEndToEndTest, ANewFileRenamedBeforeItsUploadMovesNothingOfAnotherDevice) {
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        const char* theirs;  // what another device put at the old name, or null
    };
    const Case cases[] = {
        {"nothing at the old name", "/a.txt", "/b.txt", nullptr},
        {"another device's file at the old name", "/c.txt", "/d.txt", "theirs"},
    };
    StartWith({{"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ours = std::string("ours, ") + c.what;
        // An upload ahead of it is held by the server, so the new file's
        // upload waits in the queue.
        ASSERT_TRUE(HoldAt("uploadFile", [&] {
            Write(std::string(c.from) + ".first", std::string("first, ") + c.what);
        })) << "the first upload never asked";
        Write(c.from, ours);
        ASSERT_TRUE(WaitFor([&] { return client->core().fileInfoMap().getFileInfo(c.from) != nullptr; }));
        if (c.theirs != nullptr) server.putFile("alice", c.from, c.theirs);
        const int moves = Calls("moveFile");
        Rename(c.from, c.to);
        ASSERT_TRUE(WaitTakenUp({c.to})) << "the rename never reached the engine";
        ReleaseAndArrive();
        ASSERT_NO_FATAL_FAILURE();
        EXPECT_EQ(Calls("moveFile"), moves);
        EXPECT_EQ(server.readFile("alice", c.to), ours);
        EXPECT_EQ(Read(c.to), ours);
        if (c.theirs != nullptr) {
            EXPECT_EQ(server.readFile("alice", c.from), c.theirs);
            EXPECT_EQ(Read(c.from), c.theirs);
        } else {
            EXPECT_FALSE(Exists(c.from)) << "the old name came back";
        }
        NextSecond();
    }
}

// A file the user writes where another device's new file, listed by a
// check, waits to come down, then renames: the row names the other device's
// version, but none of its content was ever here. Found by the random race
// test (seed 6263): the rename was sent as a server move of that version,
// which carried the other device's file off to the new name, where the
// user's text then went up over it. The user's file goes up under its new
// name as a new one, and the other device's stays at its name and comes
// down there.
TEST_F(LocalChangeEndToEndTest, AFileRenamedWhereAnotherDevicesNewFileWaitsToComeDownMovesNothingOfIt) {
    StartWith({{"/n/keep.txt", "k"}, {"/n/ahead.txt", "ahead"}});
    ASSERT_NO_FATAL_FAILURE();
    const std::string theirs = "another device's new file";
    const std::string ours = "the user's own file of that name";
    // A download ahead of it is held, so the new file's own waits queued.
    ASSERT_TRUE(HoldAt("downloadFile", [&] {
        server.putFile("alice", "/n/ahead.txt", "ahead, changed");
        ASSERT_TRUE(driver.check(kWaitLimit));
    })) << "no download was asked for";
    server.putFile("alice", "/n/data.bin", theirs);
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(WaitFor([&] { return StateOf("/n/data.bin") == 2; })) << DumpRows();
    const int moves = Calls("moveFile") + Calls("move");
    Write("/n/data.bin", ours);
    Rename("/n/data.bin", "/n/Plan.odt");
    ASSERT_TRUE(WaitTakenUp({"/n/Plan.odt"})) << "the rename never reached the engine";
    ReleaseAndArrive();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(Calls("moveFile") + Calls("move"), moves) << "the other device's file was moved";
    EXPECT_EQ(server.readFile("alice", "/n/Plan.odt"), ours);
    EXPECT_EQ(server.readFile("alice", "/n/data.bin"), theirs);
    EXPECT_EQ(Read("/n/Plan.odt"), ours);
    EXPECT_EQ(Read("/n/data.bin"), theirs);
}

// New files moved into another folder before their uploads ran, one alone
// and four at once: the collector sends a move across folders as a batch
// move, which the server would carry out on whatever stands at the old
// names. Where another device put files of those names there meanwhile,
// they are not this client's files: nothing of them is moved, the user's
// texts go up under their new names and the other device's stay at the old
// place and come down. The control: the server's items at the old names
// hold the moved files' bytes, as they do when this client's own uploads got
// there first; those are moved, in one move request and with no upload. (The
// uploads here wait until the files have moved, and only one is under way at
// a time, so the test puts those bytes there itself.) A batch of both kinds
// moves the one kind and sends the other.
TEST_F(LocalChangeEndToEndTest, NewFilesMovedAcrossFoldersBeforeTheirUploadMoveNothingOfAnotherDevice) {
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        // One letter per file: at its old name the server holds another
        // device's file ('t') or this file's bytes ('o').
        std::string atOldNames;
    };
    const Case cases[] = {
        {"one file over another device's", "/s1", "/d1", "t"},
        {"four files over another device's", "/s4", "/d4", "tttt"},
        {"four files over their own uploads", "/o4", "/p4", "oooo"},
        {"four files, two over another device's", "/m4", "/n4", "toot"},
    };
    std::vector<std::pair<std::string, std::string>> start;
    for (const Case& c : cases) {
        start.emplace_back(std::string(c.from) + "/keep.txt", "k");
        start.emplace_back(std::string(c.to) + "/keep.txt", "k");
    }
    StartWith(start);
    ASSERT_NO_FATAL_FAILURE();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int files = static_cast<int>(c.atOldNames.size());
        const auto theirs = [&](int i) { return c.atOldNames[static_cast<std::size_t>(i - 1)] == 't'; };
        const auto at = [](const char* folder, int i) {
            return std::string(folder) + "/f" + std::to_string(i) + ".txt";
        };
        // Of one length, so only the digests tell them apart.
        const auto ours = [&](int i) { return "ours " + std::to_string(i) + ", " + c.what; };
        const auto others = [&](int i) { return "them " + std::to_string(i) + ", " + c.what; };
        // An upload ahead of them is held by the server, so the new files'
        // uploads wait in the queue.
        ASSERT_TRUE(HoldAt("uploadFile", [&] {
            Write(std::string("/first") + c.from + ".txt", std::string("first, ") + c.what);
        })) << "the first upload never asked";
        for (int i = 1; i <= files; ++i) Write(at(c.from, i), ours(i));
        ASSERT_TRUE(WaitFor([&] {
            for (int i = 1; i <= files; ++i) {
                if (!client->core().fileInfoMap().getFileInfo(at(c.from, i))) return false;
            }
            return true;
        }));
        for (int i = 1; i <= files; ++i) server.putFile("alice", at(c.from, i), theirs(i) ? others(i) : ours(i));
        const int uploads = Calls("uploadFile");
        // All moves reach the collector before its next pass.
        ASSERT_TRUE(Hold()) << "the posting thread did not pause";
        for (int i = 1; i <= files; ++i) Rename(at(c.from, i), at(c.to, i));
        ASSERT_TRUE(WaitCollected(2 * files));
        Release();
        std::vector<std::string> moved;
        for (int i = 1; i <= files; ++i) moved.push_back(at(c.to, i));
        ASSERT_TRUE(WaitTakenUp(moved)) << "the moves never reached the engine";
        ReleaseAndArrive();
        ASSERT_NO_FATAL_FAILURE();
        int sentAsNew = 0;
        for (int i = 1; i <= files; ++i) {
            SCOPED_TRACE(at(c.to, i));
            EXPECT_EQ(server.readFile("alice", at(c.to, i)), ours(i));
            EXPECT_EQ(Read(at(c.to, i)), ours(i));
            if (theirs(i)) {
                ++sentAsNew;
                EXPECT_EQ(MovesOf(at(c.from, i)), 0) << "another device's file was moved";
                EXPECT_EQ(server.readFile("alice", at(c.from, i)), others(i));
                EXPECT_EQ(Read(at(c.from, i)), others(i));
            } else {
                EXPECT_EQ(MovesOf(at(c.from, i)), 1);
                EXPECT_FALSE(server.exists("alice", at(c.from, i)));
                EXPECT_FALSE(Exists(at(c.from, i))) << "the old name came back";
            }
        }
        EXPECT_EQ(Calls("move"), sentAsNew < files ? 1 : 0) << "the files that moved, moved together";
        EXPECT_EQ(Calls("uploadFile"), uploads + 1 + sentAsNew) << "the first file and those not moved went up";
        server.clearRequests();
        NextSecond();
    }
}

// An edit already handed to the engine, its update still waiting in the
// queue, and then the file moved into another folder: the move carries the
// content the server had, and the edit goes up once the move is done, with
// no check needed to find it.
// Another device saves a longer version of a file; a check lists it, but its
// download has not begun (it waits behind another download, which the server
// holds). The file, still holding the text synced here, is moved to another
// folder: the row's size, time and digest are all of that text, so the move
// is the same file's and goes to the server as a move, with the file's
// history; the other device's version then comes down at the new place.
TEST_F(LocalChangeEndToEndTest, AFileMovedWhileItsListedNewerVersionWaitsToComeDownIsAMove) {
    StartWith({{"/t/a.txt", "first"}, {"/t/b.txt", "b"}, {"/u/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    const std::pair<const char*, const char*> edits[] = {{"/t/a.txt", "another device's longer edit of a"},
                                                         {"/t/b.txt", "another device's longer edit of b"}};
    ASSERT_TRUE(HoldAt("downloadFile", [&] {
        for (const auto& [path, text] : edits) ASSERT_FALSE(server.putFile("alice", path, text).empty());
        ASSERT_TRUE(driver.check(kWaitLimit));
    })) << "no download was asked for";
    // One download is held at the server; the other file's waits in the queue.
    ASSERT_TRUE(WaitFor([&] { return StateOf("/t/a.txt") + StateOf("/t/b.txt") == 4 + 2; })) << DumpRows();
    const bool aWaits = StateOf("/t/a.txt") == 2;
    const std::string name = aWaits ? "a.txt" : "b.txt";
    const std::string theirs = aWaits ? edits[0].second : edits[1].second;
    const std::string synced = aWaits ? "first" : "b";
    Rename("/t/" + name, "/u/" + name);
    ASSERT_TRUE(WaitTakenUp({"/u/" + name})) << "the move never reached the engine";
    ReleaseAndArrive();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(MovesOf("/t/" + name), 1);
    EXPECT_FALSE(server.exists("alice", "/t/" + name));
    EXPECT_EQ(Read("/u/" + name), theirs);
    EXPECT_EQ(VersionTexts("/u/" + name), (std::vector<std::string>{theirs, synced}));
}

TEST_F(LocalChangeEndToEndTest, AnEditWaitingToGoUpFollowsItsFileMovedAcrossFolders) {
    StartWith({{"/e/x.txt", "first"}, {"/f/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    // An upload ahead of the update is held by the server.
    ASSERT_TRUE(HoldAt("uploadFile", [] {
        NextSecond();
        Write("/held.txt", "held");
    })) << "the first upload never asked";
    Write("/e/x.txt", "fixed");  // of the same length: still the known file when it moves
    ASSERT_TRUE(WaitFor([&] { return client->core().uploadQueue().containsPath("/e/x.txt"); }));
    Rename("/e/x.txt", "/f/x.txt");
    ASSERT_TRUE(WaitTakenUp({"/f/x.txt"})) << "the move never reached the engine";
    server.releaseStalls();
    EXPECT_TRUE(tavlo::test::WaitFor([&] { return server.readFile("alice", "/f/x.txt") == "fixed"; }, kWaitLimit))
        << server.readFile("alice", "/f/x.txt");
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(MovesOf("/e/x.txt"), 1);
    EXPECT_EQ(VersionTexts("/f/x.txt"), (std::vector<std::string>{"fixed", "first"}));
}

// A file or a folder renamed by letter case alone on another device is
// renamed here too (a folder with what lies below it): the local item takes
// the listed spelling and its row follows, and nothing goes down or up for
// it, nor any move or deletion back to the server.
TEST_F(LocalChangeEndToEndTest, ARenameByCaseOnTheServerIsFollowedHereWithoutATransfer) {
    struct Case {
        const char* from;
        const char* to;
        std::vector<std::pair<std::string, std::string>> files;  // below `to` (or `to` itself), and their bytes
        const char* writtenAfter;  // then written here: the watching follows the new spelling
    };
    const Case cases[] = {
        {"/music/log.txt", "/music/LOG.TXT", {{"", "the log"}}, "/music/LOG.TXT"},
        {"/sub/n", "/sub/N", {{"/x.txt", "x"}, {"/deep/y.txt", "y"}}, "/sub/N/deep/new.txt"},
    };
    StartWith({{"/music/log.txt", "the log"}, {"/sub/n/x.txt", "x"}, {"/sub/n/deep/y.txt", "y"}});
    ASSERT_NO_FATAL_FAILURE();
    const char* const kChanges[] = {"downloadFile", "uploadFile", "patchFile",          "preprocess", "moveFile",
                                    "move",         "remove",     "removeToRecycleBin", "makeDir",    "copy"};
    const auto changeRequests = [&] {
        std::size_t count = 0;
        for (const char* method : kChanges) count += server.requests(method).size();
        return count;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        const std::size_t before = changeRequests();
        ASSERT_TRUE(server.moveItem("alice", c.from, c.to));
        ExpectArrives();
        ASSERT_NO_FATAL_FAILURE();
        EXPECT_FALSE(Exists(c.from));
        for (const auto& [below, bytes] : c.files) EXPECT_EQ(Read(std::string(c.to) + below), bytes) << below;
        EXPECT_EQ(StateOf(c.to), 0) << DumpRows();
        EXPECT_EQ(changeRequests(), before) << DumpRows();
        Write(c.writtenAfter, "written after");
        ExpectArrives();
        ASSERT_NO_FATAL_FAILURE();
        EXPECT_EQ(server.readFile("alice", c.writtenAfter), "written after");
    }
}

// Another device deletes a file and makes a new one at a name that differs
// from it only in case: the server holds only the new name, at another
// version, so it is no rename by case. The old file goes here too and the
// new one comes down; nothing goes back to the server.
TEST_F(LocalChangeEndToEndTest, AFileReplacedOnTheServerByANewOneOfItsNameInAnotherCaseComesDown) {
    StartWith({{"/n/Plan.odt", ""}, {"/n/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_TRUE(server.removeItem("alice", "/n/Plan.odt"));
    ASSERT_FALSE(server.putFile("alice", "/n/pLAN.ODT", "their new file").empty());
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_FALSE(Exists("/n/Plan.odt"));
    EXPECT_EQ(Read("/n/pLAN.ODT"), "their new file");
    EXPECT_EQ(server.readFile("alice", "/n/pLAN.ODT"), "their new file");
    EXPECT_EQ(RemovesOf("/n/pLAN.ODT"), 0);
}

// A folder made here beside a synced one whose name differs from it only in
// case stays here alone (the server can hold only one of the two), and so
// does everything made in it: no folder or file below it goes up, and the
// server gains no folder of that spelling.
TEST_F(LocalChangeEndToEndTest, ItemsMadeInAFolderBesideItsCaseTwinStayHere) {
    StartWith({{"/n/MUSIC/a.txt", "synced"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    std::filesystem::create_directories(local("/n/music/sub"));
    Write("/n/music/log.txt", "made in the twin");
    Write("/n/music/sub/x.txt", "made deeper in the twin");
    ASSERT_TRUE(WaitForwarded()) << "the local change never reached the engine";
    ASSERT_TRUE(WaitCollectorIdle());
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    for (const auto& [item, bytes] : ServerTree()) {
        EXPECT_NE(item.rfind("/n/music", 0), 0U) << "sent from the twin folder: " << item;
    }
    EXPECT_EQ(server.requests("makeDir").size(), 0U);
    EXPECT_EQ(Read("/n/music/sub/x.txt"), "made deeper in the twin");
    EXPECT_EQ(server.readFile("alice", "/n/MUSIC/a.txt"), "synced");
}

// A folder renamed by case on the server, and then made again there at its
// old spelling by another device that put a file in it: both folders come
// here, the row of the folder spelt as the renamed one. The server holds the
// old spelling itself, so it is no second name of this client's own: a file
// made here in it goes up there, whether the watcher tells of it or the
// check's walk finds it (its notices lost). Found by the random race test
// (seed 410112): the file stayed here, never sent.
TEST_F(LocalChangeEndToEndTest, AFileMadeInASecondSpellingTheServerHoldsGoesUp) {
    const std::pair<bool, const char*> roads[] = {{false, "told by the watcher"}, {true, "found by the check's walk"}};
    StartWith({{"/w0/sub/a.txt", "a0"}, {"/w1/sub/a.txt", "a1"}});
    ASSERT_NO_FATAL_FAILURE();
    const auto treesMeet = [&] {
        return WaitFor([&] {
            if (LocalTree() == ServerTree()) return true;
            driver.check(kWaitLimit);
            return false;
        });
    };
    for (int road = 0; road < 2; ++road) {
        const auto [byWalk, roadName] = roads[road];
        SCOPED_TRACE(roadName);
        const std::string top = "/w" + std::to_string(road);
        ASSERT_TRUE(server.moveItem("alice", top + "/sub", top + "/SUB"));
        ASSERT_TRUE(treesMeet()) << "local:\n" << Dump(LocalTree()) << "server:\n" << Dump(ServerTree());
        ASSERT_FALSE(server.putFile("alice", top + "/sub/theirs.txt", "theirs").empty());
        // Both folders share one row here (rows fold case): the trees are
        // compared, not the rows.
        ASSERT_TRUE(treesMeet()) << "local:\n" << Dump(LocalTree()) << "server:\n" << Dump(ServerTree());
        ASSERT_EQ(Read(top + "/sub/theirs.txt"), "theirs");
        ASSERT_EQ(Read(top + "/SUB/a.txt"), "a" + std::to_string(road));
        // No check but the walk's own one sends the files.
        driver.holdPeriodicChecks(true);
        if (byWalk) host->stopForwarding();
        std::filesystem::create_directories(local(top + "/sub/deep"));
        Write(top + "/sub/new.txt", "made here " + top);
        Write(top + "/sub/deep/x.txt", "made deeper " + top);
        if (byWalk) {
            ASSERT_TRUE(WaitCollectorIdle());  // its notices came and were dropped
            host->startForwarding();
            ASSERT_TRUE(driver.check(kWaitLimit));
        } else {
            ASSERT_TRUE(WaitForwarded()) << "the local change never reached the engine";
        }
        EXPECT_TRUE(WaitFor([&] {
            return server.readFile("alice", top + "/sub/new.txt") == "made here " + top &&
                   server.readFile("alice", top + "/sub/deep/x.txt") == "made deeper " + top;
        })) << Dump(ServerTree());
        driver.holdPeriodicChecks(false);
        EXPECT_TRUE(treesMeet()) << "local:\n" << Dump(LocalTree()) << "server:\n" << Dump(ServerTree());
        EXPECT_EQ(server.readFile("alice", top + "/SUB/a.txt"), "a" + std::to_string(road));
        const auto tree = ServerTree();
        EXPECT_EQ(tree.count(top + "/SUB/new.txt") + tree.count(top + "/SUB/deep/"), 0U) << Dump(tree);
    }
}

// A folder whose name differs only in case from a synced file beside it is
// a second name too, left alone like a file twin: the folder made fresh, and
// a left-alone file twin replaced by a folder, stay here with all they hold.
// No folder of either spelling is made on the server, and the synced files
// keep their content there.
TEST_F(LocalChangeEndToEndTest, AFolderBesideASyncedFileOfItsNameInOtherCaseStaysHere) {
    StartWith({{"/n/img.png", "picture"}, {"/n/doc.txt", "document"}});
    ASSERT_NO_FATAL_FAILURE();
    Write("/n/IMG.PNG", "the file twin");
    ASSERT_TRUE(WaitForwarded()) << "the local change never reached the engine";
    std::filesystem::remove(local("/n/IMG.PNG"));
    std::filesystem::create_directories(local("/n/IMG.PNG"));
    Write("/n/IMG.PNG/data.bin", "in the folder that replaced the twin");
    std::filesystem::create_directories(local("/n/DOC.TXT/sub"));
    Write("/n/DOC.TXT/sub/x.txt", "in a folder made beside a synced file");
    ASSERT_TRUE(WaitForwarded()) << "the local change never reached the engine";
    ASSERT_TRUE(WaitCollectorIdle());
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    for (const auto& [item, bytes] : ServerTree()) {
        EXPECT_NE(item.rfind("/n/IMG.PNG", 0), 0U) << "sent from the twin folder: " << item;
        EXPECT_NE(item.rfind("/n/DOC.TXT", 0), 0U) << "sent from the twin folder: " << item;
    }
    EXPECT_EQ(server.requests("makeDir").size(), 0U);
    EXPECT_EQ(server.requests("uploadFile").size(), 0U);
    EXPECT_EQ(server.readFile("alice", "/n/img.png"), "picture");
    EXPECT_EQ(server.readFile("alice", "/n/doc.txt"), "document");
    EXPECT_EQ(Read("/n/img.png"), "picture");
    EXPECT_EQ(Read("/n/IMG.PNG/data.bin"), "in the folder that replaced the twin");
    EXPECT_EQ(Read("/n/DOC.TXT/sub/x.txt"), "in a folder made beside a synced file");
}

// A second name left alone here and its namesake are moved into another
// folder in one instant, and a check walks the folder while the server
// still holds the batch move: the namesake's row stays at its old place
// until the move has run, so nothing here knows either name at the new
// place yet. The second name stays here alone beside its namesake; it is
// never sent. Found by the random race test (seed 61527): the walk sent it
// up as a new file, and the server then held both names.
TEST_F(LocalChangeEndToEndTest, ASecondNameMovedWithItsNamesakeStaysHereWhileTheMoveWaits) {
    StartWith({{"/c.txt", "synced"}, {"/tmp1/x.txt", "x"}});
    ASSERT_NO_FATAL_FAILURE();
    Write("/C.TXT", "the second name, left alone here");
    ASSERT_TRUE(WaitForwarded()) << "the local change never reached the engine";
    ASSERT_TRUE(WaitCollectorIdle());
    ASSERT_FALSE(server.exists("alice", "/C.TXT")) << "the second name was sent";
    ASSERT_TRUE(HoldAt("move", [] {
        Rename("/C.TXT", "/tmp1/C.TXT");
        Rename("/c.txt", "/tmp1/c.txt");
    })) << "no batch move was sent";
    // Every notice of the moves is taken up, so the check walks the folder.
    ASSERT_TRUE(WaitForwarded()) << "the moves' notices were never forwarded";
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(WaitFor([&] { return client->core().uploadQueue().empty(); })) << QueueSizes();
    server.releaseStalls();
    driver.holdPeriodicChecks(false);
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    SyncUntilStable();
    ASSERT_NO_FATAL_FAILURE();
    const auto tree = ServerTree();
    EXPECT_EQ(tree.count("/tmp1/C.TXT") + tree.count("/C.TXT") + tree.count("/c.txt"), 0U) << Dump(tree);
    EXPECT_EQ(server.readFile("alice", "/tmp1/c.txt"), "synced");
    EXPECT_EQ(RequestsNaming("/tmp1/C.TXT", {"uploadFile", "preprocess", "copy"}), 0);
    EXPECT_EQ(Read("/tmp1/C.TXT"), "the second name, left alone here");
    EXPECT_EQ(Read("/tmp1/c.txt"), "synced");
}

// A file made here, not sent yet, while another device makes two files on
// the server whose names differ only in case, one of them the local file's
// own name (the other made first, or in the same second and sorting
// first): the check takes the server's file of the local spelling, whose
// download keeps the local file as a conflict copy that then goes up, and
// leaves the other spelling on the server alone. Nothing stays here unsent.
// (The check fetched the other spelling, and the user's file stayed here as
// a second name beside it, never sent.)
TEST_F(LocalChangeEndToEndTest, ANewFileMeetingTwoServerSpellingsOfItsNameGoesUpBesideItsNamesake) {
    StartWith({{"/n/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_TRUE(Hold());
    Write("/n/data.bin", "made here");
    ASSERT_TRUE(WaitCollected(1));
    ASSERT_FALSE(server.putFile("alice", "/n/DATA.BIN", "their second name").empty());
    ASSERT_FALSE(server.putFile("alice", "/n/data.bin", "theirs").empty());
    // The check meets the local file before its creation is forwarded.
    ASSERT_TRUE(driver.check(kWaitLimit));
    Release();
    ASSERT_TRUE(WaitFor([&] { return FilesHolding(ServerTree(), "made here") == 1; })) << Dump(ServerTree());
    ASSERT_TRUE(WaitCollectorIdle());
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    EXPECT_EQ(Read("/n/data.bin"), "theirs");
    EXPECT_FALSE(Exists("/n/DATA.BIN"));
    EXPECT_EQ(server.readFile("alice", "/n/DATA.BIN"), "their second name");
    auto expected = ServerTree();
    expected.erase("/n/DATA.BIN");
    EXPECT_EQ(LocalTree(), expected) << "local:\n" << Dump(LocalTree()) << "server:\n" << Dump(ServerTree());
}

// A file made here, not sent yet, while another device makes a file on the
// server whose name differs from it only in case: the local file moves
// aside to a conflict name and goes up from there, and the server's file
// comes down. Both end on both sides. (The server's file came down beside
// the local one, which stayed here as a second name, never sent.)
TEST_F(LocalChangeEndToEndTest, ANewFileMeetingAServerFileOfItsNameInOtherCaseGoesUpAsAConflictCopy) {
    StartWith({{"/n/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_TRUE(Hold());
    Write("/n/c.txt", "made here");
    ASSERT_TRUE(WaitCollected(1));
    ASSERT_FALSE(server.putFile("alice", "/n/C.TXT", "theirs").empty());
    // The check meets the local file before its creation is forwarded.
    ASSERT_TRUE(driver.check(kWaitLimit));
    Release();
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(Read("/n/C.TXT"), "theirs");
    EXPECT_FALSE(Exists("/n/c.txt"));
    EXPECT_EQ(FilesHolding(LocalTree(), "made here"), 1) << Dump(LocalTree());
}

// The local item was changed while another device renamed it by case: an
// edit not yet forwarded goes with the file to the new spelling and then up
// there; a rename here not yet forwarded wins (the server's item ends under
// the name given here). Nothing is lost and no second copy is left.
TEST_F(LocalChangeEndToEndTest, ALocalChangeMeetingARenameByCaseOnTheServerIsKept) {
    struct Case {
        const char* what;
        const char* path;
        const char* serverTo;
        const char* localTo;  // null: edited in place
        const char* endsAs;
    };
    const Case cases[] = {
        {"edited here", "/e.txt", "/E.TXT", nullptr, "/E.TXT"},
        {"renamed here", "/r.txt", "/R.TXT", "/mine.txt", "/mine.txt"},
    };
    StartWith({{"/e.txt", "e synced"}, {"/r.txt", "r synced"}});
    ASSERT_NO_FATAL_FAILURE();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Hold());
        const std::string bytes = c.localTo ? "r synced" : "edited here";
        if (c.localTo) {
            Rename(c.path, c.localTo);
        } else {
            Write(c.path, bytes);
        }
        ASSERT_TRUE(WaitCollected(1));
        ASSERT_TRUE(server.moveItem("alice", c.path, c.serverTo));
        ASSERT_TRUE(driver.check(kWaitLimit));
        Release();
        ExpectArrives();
        ASSERT_NO_FATAL_FAILURE();
        EXPECT_EQ(Read(c.endsAs), bytes);
        EXPECT_EQ(server.readFile("alice", c.endsAs), bytes);
        EXPECT_EQ(LocalTree().size(), 2u) << Dump(LocalTree());
    }
}

// A file renamed here while another device renamed it by case on the
// server, and a check that lists the server while the move is on its way
// (under load the service's own check met the move so). The listed new
// spelling is the moved file, no new server file: it never comes down
// beside the renamed one, and the server's file ends under the name given
// here, moved, not sent again.
TEST_F(LocalChangeEndToEndTest, AServerRenameByCaseOfAFileBeingMovedHereIsNotFetched) {
    StartWith({{"/r.txt", "r synced"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    const int uploads = Calls("uploadFile") + Calls("copy");
    ASSERT_TRUE(Hold());
    Rename("/r.txt", "/mine.txt");
    ASSERT_TRUE(WaitCollected(1));
    ASSERT_TRUE(server.moveItem("alice", "/r.txt", "/R.TXT"));
    ASSERT_TRUE(HoldAt("moveFile", [&] { Release(); })) << "no move was sent";
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(WaitFor([&] { return client->core().downloadQueue().empty(); })) << QueueSizes();
    EXPECT_FALSE(Exists("/R.TXT")) << "the moved file came down under the server's spelling\n" << Dump(LocalTree());
    ReleaseAndArrive();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(LocalTree(), (std::map<std::string, std::string>{{"/keep.txt", "k"}, {"/mine.txt", "r synced"}}))
        << Dump(LocalTree());
    EXPECT_FALSE(server.exists("alice", "/R.TXT"));
    EXPECT_EQ(server.readFile("alice", "/mine.txt"), "r synced");
    EXPECT_EQ(Calls("uploadFile") + Calls("copy"), uploads) << "the moved file was sent again";
}

// Another device renames a file by case while this client's edit of it
// waits to go up (behind another upload): the server has nothing at the old
// spelling when the upload asks. The edit reaches the file under its new
// spelling; no second file of the old spelling is made beside it there.
TEST_F(LocalChangeEndToEndTest, AnEditWaitingToGoUpFollowsARenameByCaseOnTheServer) {
    StartWith({{"/e.txt", "e synced"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_TRUE(HoldAt("uploadFile", [&] { Write("/first.txt", "the first new file"); })) << "no upload was asked for";
    Write("/e.txt", "edited here");
    ASSERT_TRUE(WaitFor([&] { return client->core().uploadQueue().containsPath("/e.txt"); }));
    ASSERT_TRUE(server.moveItem("alice", "/e.txt", "/E.TXT"));
    ReleaseAndArrive();
    ASSERT_NO_FATAL_FAILURE();
    for (const auto& tree : {LocalTree(), ServerTree()}) {
        EXPECT_EQ(FilesHolding(tree, "edited here"), 1) << Dump(tree);
        EXPECT_EQ(FilesHolding(tree, "e synced"), 0) << Dump(tree);
        EXPECT_EQ(tree.count("/e.txt") + tree.count("/E.TXT"), 1U) << Dump(tree);
    }
}

TEST_F(LocalChangeEndToEndTest, DeletionsOfFilesAndFolders) {
    StartWith({{"/a/x/a/f", "f"},
               {"/a/one.txt", "1"},
               {"/ab.txt", "sibling"},
               {"/d/1.txt", "1"},
               {"/d/2.txt", "2"},
               {"/d/3.txt", "3"},
               {"/single.txt", "s"}});
    ASSERT_NO_FATAL_FAILURE();
    std::filesystem::remove(local("/single.txt"));
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    std::filesystem::remove_all(local("/a"));
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(server.readFile("alice", "/ab.txt"), "sibling");
    for (const char* name : {"/d/1.txt", "/d/2.txt", "/d/3.txt"}) std::filesystem::remove(local(name));
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    // A folder deleted with its files and made again at once.
    Write("/again/old.txt", "old");
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    std::filesystem::remove_all(local("/again"));
    Write("/again/new.txt", "new");
    ExpectArrives();
    EXPECT_EQ(ServerTree().count("/again/old.txt"), 0U);
}

// A folder deleted here while another device changed it on the server, after
// this client's last look: a new file, a new version of a known file and a
// file moved in from elsewhere. The deletion takes only what this client has
// seen; the other device's items stay on the server, with the folders that
// lead to them, and come down here again.
TEST_F(LocalChangeEndToEndTest, AFolderDeletionTakesNothingThisClientHasNotSeen) {
    StartWith({{"/docs/a.txt", "a"},
               {"/docs/sub/b.txt", "b"},
               {"/docs/old/c.txt", "c"},
               {"/elsewhere.txt", "moved in"},
               {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    driver.holdPeriodicChecks(true);
    ASSERT_FALSE(server.putFile("alice", "/docs/new.txt", "made there").empty());
    ASSERT_FALSE(server.putFile("alice", "/docs/sub/b.txt", "b edited there").empty());
    ASSERT_TRUE(server.moveItem("alice", "/elsewhere.txt", "/docs/old/moved.txt"));
    std::filesystem::remove_all(local("/docs"));
    ASSERT_TRUE(WaitFor([&] { return RemovesOf("/docs/a.txt") + RemovesOf("/docs") > 0; }));
    ASSERT_TRUE(WaitCollectorIdle());
    EXPECT_EQ(server.readFile("alice", "/docs/new.txt"), "made there");
    EXPECT_EQ(server.readFile("alice", "/docs/sub/b.txt"), "b edited there");
    EXPECT_EQ(server.readFile("alice", "/docs/old/moved.txt"), "moved in");
    // What this client had seen is gone from the server.
    EXPECT_FALSE(server.exists("alice", "/docs/a.txt"));
    EXPECT_FALSE(server.exists("alice", "/docs/old/c.txt"));
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(Read("/docs/new.txt"), "made there");
    EXPECT_EQ(Read("/docs/sub/b.txt"), "b edited there");
    EXPECT_EQ(Read("/docs/old/moved.txt"), "moved in");
    EXPECT_EQ(server.readFile("alice", "/keep.txt"), "k");
}

// The same with a server that writes "/" in its JSON texts as "\/": the
// listing the deletion looks at is read as the check reads it, so the other
// device's items are seen there and stay.
TEST_F(LocalChangeEndToEndTest, AFolderDeletionReadsAListingWithEscapedSlashes) {
    server.setEscapeSlashes(true);
    StartWith({{"/docs/a.txt", "a"}, {"/docs/sub/b.txt", "b"}, {"/docs/old/c.txt", "c"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    driver.holdPeriodicChecks(true);
    ASSERT_FALSE(server.putFile("alice", "/docs/new.txt", "made there").empty());
    ASSERT_FALSE(server.putFile("alice", "/docs/sub/b.txt", "b edited there").empty());
    std::filesystem::remove_all(local("/docs"));
    ASSERT_TRUE(WaitFor([&] { return RemovesOf("/docs/a.txt") + RemovesOf("/docs") > 0; }));
    ASSERT_TRUE(WaitCollectorIdle());
    EXPECT_EQ(server.readFile("alice", "/docs/new.txt"), "made there");
    EXPECT_EQ(server.readFile("alice", "/docs/sub/b.txt"), "b edited there");
    EXPECT_FALSE(server.exists("alice", "/docs/a.txt"));
    EXPECT_FALSE(server.exists("alice", "/docs/old"));
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(Read("/docs/new.txt"), "made there");
    EXPECT_EQ(Read("/docs/sub/b.txt"), "b edited there");
}

// The same while a check has already listed the other device's new file
// and its download is still on its way: a file that never came down here is
// not one the user deleted.
TEST_F(LocalChangeEndToEndTest, AFolderDeletionTakesNoFileStillComingDown) {
    StartWith({{"/docs/a.txt", "a"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    driver.holdPeriodicChecks(true);
    ASSERT_FALSE(server.putFile("alice", "/docs/new.txt", "made there").empty());
    server.stallNextUntilReleased("downloadFile");
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(server.waitUntilStalled(kArriveLimit));
    std::filesystem::remove_all(local("/docs"));
    ASSERT_TRUE(WaitFor([&] { return RemovesOf("/docs/a.txt") + RemovesOf("/docs") > 0; }));
    ASSERT_TRUE(WaitFor([&] { return client->core().operationQueue().empty(); }));
    EXPECT_EQ(server.readFile("alice", "/docs/new.txt"), "made there");
    EXPECT_FALSE(server.exists("alice", "/docs/a.txt"));
    server.releaseStalls();
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(Read("/docs/new.txt"), "made there");
}

// A folder deletion that leaves another device's file: what it removes
// before a subfolder takes time (here the batch removal of the files is
// held), and a subfolder is looked at again right before it goes, so a file
// put there meanwhile stays too.
TEST_F(LocalChangeEndToEndTest, AFolderDeletionLooksAgainAtEachSubfolderBeforeItGoes) {
    StartWith({{"/docs/a.txt", "a"}, {"/docs/sub/b.txt", "b"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    driver.holdPeriodicChecks(true);
    ASSERT_FALSE(server.putFile("alice", "/docs/new.txt", "made there").empty());
    server.stallNextUntilReleased("remove");
    std::filesystem::remove_all(local("/docs"));
    ASSERT_TRUE(server.waitUntilStalled(kArriveLimit));
    ASSERT_FALSE(server.putFile("alice", "/docs/sub/late.txt", "made there later").empty());
    server.releaseStalls();
    ASSERT_TRUE(WaitCollectorIdle());
    EXPECT_EQ(server.readFile("alice", "/docs/new.txt"), "made there");
    EXPECT_EQ(server.readFile("alice", "/docs/sub/late.txt"), "made there later");
    EXPECT_FALSE(server.exists("alice", "/docs/a.txt"));
    EXPECT_FALSE(server.exists("alice", "/docs/sub/b.txt"));
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(Read("/docs/sub/late.txt"), "made there later");
}

// Another device saves a new version of a file and then deletes its folder,
// while that version is still coming down here. What the other device deleted
// and nothing here changed stays deleted on both sides; a file edited here
// meanwhile stays, and goes up, on both sides. Each both while the download
// waits when the deletion comes and when the download ends first (refused:
// the file is gone).
TEST_F(LocalChangeEndToEndTest, AFolderDeletedElsewhereWhileItsNewerFileComesDownStaysDeleted) {
    struct Case {
        const char* folder;
        bool editedHere;
        bool downloadEndsFirst;
    };
    const Case cases[] = {{"/c0", false, false}, {"/c1", false, true}, {"/c2", true, false}, {"/c3", true, true}};
    std::vector<std::pair<std::string, std::string>> files = {{"/keep.txt", "k"}};
    for (const Case& c : cases) {
        files.emplace_back(std::string(c.folder) + "/f.txt", "first");
        files.emplace_back(std::string(c.folder) + "/sub/g.txt", "g");
    }
    StartWith(files);
    ASSERT_NO_FATAL_FAILURE();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = c.folder;
        const std::string file = folder + "/f.txt";
        ASSERT_TRUE(HoldAt("downloadFile", [&] {
            ASSERT_FALSE(server.putFile("alice", file, "another device's edit").empty());
            ASSERT_TRUE(driver.check(kWaitLimit));
        })) << "no download was asked for";
        ASSERT_TRUE(WaitFor([&] { return StateOf(file) == 4; })) << DumpRows();
        if (c.editedHere) {
            Write(file, "edited here");
            ASSERT_TRUE(WaitCollectorIdle());
        }
        ASSERT_TRUE(server.removeItem("alice", folder));
        if (c.downloadEndsFirst) {
            server.releaseStalls();
            ASSERT_TRUE(WaitFor([&] { return client->core().downloadQueue().empty(); })) << QueueSizes();
            // The check comes as a later one would: once the refusal is in
            // the row, and in a later second (the rows keep whole seconds; a
            // check leaves alone a row written in the second of its look at
            // the server), so it takes the file's deletion itself.
            ASSERT_TRUE(WaitFor([&] { return StateOf(file) != 4; })) << DumpRows();
            const std::time_t ended = std::time(nullptr);
            ASSERT_TRUE(WaitFor([&] { return std::time(nullptr) > ended; }));
            ASSERT_TRUE(driver.check(kWaitLimit));
        } else {
            ASSERT_TRUE(driver.check(kWaitLimit));
            ASSERT_TRUE(WaitFor([&] { return client->core().operationQueue().empty(); })) << QueueSizes();
            server.releaseStalls();
        }
        driver.holdPeriodicChecks(false);
        ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
        ASSERT_TRUE(driver.check(kWaitLimit));
        ExpectArrives();
        ASSERT_NO_FATAL_FAILURE();
        if (c.editedHere) {
            EXPECT_EQ(server.readFile("alice", file), "edited here");
            EXPECT_EQ(Read(file), "edited here");
            EXPECT_FALSE(server.exists("alice", folder + "/sub/g.txt"));
        } else {
            EXPECT_FALSE(server.exists("alice", folder)) << "the deleted folder came back";
            EXPECT_FALSE(Exists(folder));
        }
    }
    EXPECT_EQ(server.readFile("alice", "/keep.txt"), "k");
}

// A deletion whose look at the server is refused with a code other than
// "not found" (the listing of a deleted folder, the read of a deleted file):
// the refusal says nothing of what the server holds there, so nothing is
// removed; the user is told (notice 2 on the path) and the item comes down
// here again.
TEST_F(LocalChangeEndToEndTest, ADeletionWhoseLookIsRefusedKeepsTheItemAndSaysSo) {
    struct Case {
        const char* deleted;
        const char* look;  // the request refused
    };
    const Case cases[] = {{"/docs", "listAllDir"}, {"/single.txt", "getFileProperties"}};
    StartWith({{"/docs/a.txt", "a"}, {"/docs/sub/b.txt", "b"}, {"/single.txt", "s"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deleted);
        const auto before = ServerTree();
        const int removes = Calls("removeToRecycleBin") + Calls("remove");
        driver.holdPeriodicChecks(true);
        const int looks = Calls(c.look);
        server.failNext(1, 60038, c.look);
        // Deleted as a file manager does, into a trash folder outside the
        // synced folder: one deletion of the item. (A removal file by file
        // is reported file by file, and on a loaded machine the files'
        // deletions may reach the engine before the folder's, each with its
        // own look.)
        TempDir trash;
        std::filesystem::rename(local(c.deleted), trash.path() / "deleted");
        ASSERT_TRUE(WaitFor([&] { return Calls(c.look) > looks && client->core().operationQueue().empty(); }))
            << "the deletion never looked at the server; " << QueueSizes();
        EXPECT_EQ(ServerTree(), before);
        std::vector<std::string> notices;
        EXPECT_TRUE(WaitForNotice(notices, std::string("2 ") + c.deleted)) << "no refusal notice";
        driver.holdPeriodicChecks(false);
        ExpectArrives();
        ASSERT_NO_FATAL_FAILURE();
        EXPECT_EQ(LocalTree(), before);
        EXPECT_EQ(Calls("removeToRecycleBin") + Calls("remove"), removes);
    }
}

// A folder of many files deleted here after another device added items to
// it, one beside the files and one deep below: what this client saw goes,
// and the requests grow with the folders on the way to the kept items, not
// with the files. A subfolder everything of which was seen goes whole (one
// item in the recycle bin); the other files go together in one batch.
TEST_F(LocalChangeEndToEndTest, AFolderDeletionThatKeepsItemsSendsRequestsPerFolderNotPerFile) {
    UseShortPauses();
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 500; ++i) files.emplace_back("/big/f" + std::to_string(i) + ".txt", std::to_string(i));
    for (const char* path : {"/big/sub/a.txt", "/big/sub/inner/b.txt", "/big/mid/y.txt", "/big/mid/deep/x.txt"})
        files.emplace_back(path, path);
    files.emplace_back("/keep.txt", "k");
    StartWith(files);
    ASSERT_NO_FATAL_FAILURE();
    driver.holdPeriodicChecks(true);
    ASSERT_FALSE(server.putFile("alice", "/big/new.txt", "theirs").empty());
    ASSERT_FALSE(server.putFile("alice", "/big/mid/deep/late.txt", "theirs, deep").empty());
    const std::size_t before = server.requests().size();
    // Deleted as a file manager does, into a trash folder outside the
    // synced folder: one deletion of the folder.
    TempDir trash;
    std::filesystem::rename(local("/big"), trash.path() / "big");
    ASSERT_TRUE(WaitFor([&] { return RemovesOf("/big/sub") > 0; })) << "the deletion was never sent";
    ASSERT_TRUE(WaitCollectorIdle());
    const auto sent = server.requests();
    std::string methods;
    for (std::size_t i = before; i < sent.size(); ++i) methods += sent[i].jsonMethod + " ";
    // The folder's listing, one batch of files, and the whole subfolder
    // looked at again and removed.
    EXPECT_LE(sent.size() - before, 4U) << methods;
    EXPECT_EQ(RemovesOf("/big/sub"), 1);
    EXPECT_EQ(RemovesOf("/big/sub/a.txt") + RemovesOf("/big/sub/inner"), 0) << "the subfolder went item by item";
    EXPECT_EQ(server.readFile("alice", "/big/new.txt"), "theirs");
    EXPECT_EQ(server.readFile("alice", "/big/mid/deep/late.txt"), "theirs, deep");
    for (const char* path : {"/big/f0.txt", "/big/f499.txt", "/big/sub", "/big/mid/y.txt", "/big/mid/deep/x.txt"})
        EXPECT_FALSE(server.exists("alice", path)) << path << " was not deleted";
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(Read("/big/new.txt"), "theirs");
    EXPECT_EQ(Read("/big/mid/deep/late.txt"), "theirs, deep");
    EXPECT_EQ(server.readFile("alice", "/keep.txt"), "k");
}

// bob shares a folder with alice, with write rights. bob edits two files
// and adds one on the server; just after, before alice's client looked
// again, alice deletes one of the edited files, the folder of the other and
// a file nobody changed. As in her own space, a file goes only while the
// server holds the version she deleted, and a folder only with what she has
// seen below it: bob's texts end in visible files on both sides. Run with a
// server that writes "/" in its JSON texts as it is and with one that writes
// it as "\/" (the share list's path included).
void LocalChangeEndToEndTest::DeleteInAShareAndKeepTheOwnersChanges(bool escapeSlashes) {
    server.setEscapeSlashes(escapeSlashes);
    for (const char* path : {"/proj/doc.txt", "/proj/sub/s1.txt", "/proj/sub/s2.txt", "/proj/gone.txt"})
        ASSERT_FALSE(server.putFile("bob", path, path).empty());
    StartWith({});
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_FALSE(server.addShare({.owner = "bob", .path = "/proj", .targets = {"alice"}, .writable = true}).empty());
    Sync();
    client->setDenyList({});
    SyncUntilStable();
    const std::vector<std::string> folders = ShareFolders();
    ASSERT_EQ(folders.size(), 1U) << DumpRows();
    const std::string base = folders[0];
    ASSERT_EQ(Read(base + "/sub/s1.txt"), "/proj/sub/s1.txt");
    driver.holdPeriodicChecks(true);
    ASSERT_FALSE(server.putFile("bob", "/proj/doc.txt", "bob's edit").empty());
    ASSERT_FALSE(server.putFile("bob", "/proj/sub/s1.txt", "bob's edit below").empty());
    ASSERT_FALSE(server.putFile("bob", "/proj/sub/new.txt", "bob's new file").empty());
    std::filesystem::remove(local(base + "/doc.txt"));
    std::filesystem::remove_all(local(base + "/sub"));
    std::filesystem::remove(local(base + "/gone.txt"));
    ASSERT_TRUE(WaitFor([&] { return !server.exists("bob", "/proj/gone.txt"); })) << "the deletions were never sent";
    ASSERT_TRUE(WaitCollectorIdle());
    driver.holdPeriodicChecks(false);
    SyncUntilStable();
    ASSERT_TRUE(WaitCollectorIdle());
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

TEST_F(LocalChangeEndToEndTest, DeletionsInAnotherUsersShareKeepTheOwnersChanges) {
    DeleteInAShareAndKeepTheOwnersChanges(false);
}

TEST_F(LocalChangeEndToEndTest, DeletionsInAnotherUsersShareKeepTheOwnersChangesWithEscapedSlashes) {
    DeleteInAShareAndKeepTheOwnersChanges(true);
}

// A synced file is copied while the operation queue is held (a new
// folder's request waits at the server), and meanwhile another device puts
// a file of the copy's name on the server. A server-side copy would replace
// that file, which this client has never seen: the copy goes up as a new
// file instead, and both texts end in visible files on both sides.
TEST_F(LocalChangeEndToEndTest, ACopyNeverReplacesWhatAnotherDevicePutAtItsName) {
    const std::string ours(20 * 1024, 'o');
    const std::string theirs = "another device's file of the copy's name";
    StartWith({{"/t/a.txt", ours}});
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_TRUE(HoldAt("makeDir", [] { std::filesystem::create_directory(local("/held")); }))
        << "the new folder's request never came";
    std::filesystem::copy_file(local("/t/a.txt"), local("/t/b.txt"));
    ASSERT_TRUE(WaitFor([&] { return client->core().fileInfoMap().getFileInfo("/t/b.txt") != nullptr; }))
        << "the copy never reached the engine";
    ASSERT_FALSE(server.putFile("alice", "/t/b.txt", theirs).empty());
    ReleaseAndArrive();
    ASSERT_NO_FATAL_FAILURE();
    for (const auto& tree : {ServerTree(), LocalTree()}) {
        EXPECT_EQ(FilesHolding(tree, theirs), 1) << Dump(tree);
        EXPECT_EQ(FilesHolding(tree, ours), 2) << Dump(tree);
    }
    EXPECT_EQ(server.readFile("alice", "/t/a.txt"), ours);
}

// A new file with a synced file's bytes goes up as a server-side copy, and
// the copy request fails before the server did the work. While the copy
// waits for its retry, another device puts a file of that name on the
// server. The retry only looks at the name: the file there is not the
// copy's content, so it is not this client's to replace. The upload keeps
// both texts on every side.
TEST_F(LocalChangeEndToEndTest, ARetriedCopyNeverTakesAnotherDevicesFileAtItsNameForItsOwn) {
    const std::string ours(20 * 1024, 'o');
    const std::string theirs = "another device's file of the copy's name";
    // The copy's wait before its retry runs on a clock the test moves on
    // (static: the service may still read it after the test's body ends).
    static std::atomic<std::int64_t> ahead{0};
    ahead = 0;
    client->core().setServiceFactory(
        CSyncClientImpl::kOperationService, [](CSyncClientImpl& owner) -> std::unique_ptr<CCorvBaseService> {
            std::string token;
            owner.getToken(token);
            auto service = std::make_unique<OperationService>(&owner.context(), token);
            service->setSleeper(
                [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20))); });
            service->setClock([] { return static_cast<std::int64_t>(std::time(nullptr)) + ahead.load(); });
            return service;
        });
    StartWith({{"/t/a.txt", ours}});
    ASSERT_NO_FATAL_FAILURE();
    driver.holdPeriodicChecks(true);  // the other device's file stays unseen by the checks
    server.dropNext("copy");
    std::filesystem::copy_file(local("/t/a.txt"), local("/t/b.txt"));
    // The copy waits in the queue for its retry.
    ASSERT_TRUE(WaitFor([&] { return Calls("copy") == 1 && !client->core().operationQueue().empty(); }))
        << "no server-side copy was asked for";
    ASSERT_FALSE(server.exists("alice", "/t/b.txt")) << "the dropped copy was made";
    ASSERT_FALSE(server.putFile("alice", "/t/b.txt", theirs).empty());
    ahead += OperationService::kCopyWaitSeconds;
    ASSERT_TRUE(WaitFor([&] { return client->core().operationQueue().empty(); })) << QueueSizes();
    ReleaseAndArrive();
    ASSERT_NO_FATAL_FAILURE();
    for (const auto& tree : {ServerTree(), LocalTree()}) {
        EXPECT_EQ(FilesHolding(tree, theirs), 1) << Dump(tree);
        EXPECT_EQ(FilesHolding(tree, ours), 2) << Dump(tree);
    }
    // The conflict copy holds the source's bytes too, and may go as a copy
    // of its own: only the copies to b.txt count.
    const auto copies = server.requests("copy");
    EXPECT_EQ(std::count_if(copies.begin(), copies.end(),
                            [](const auto& request) {
                                return request.jsonParams.find("\"destFileName\":\"b.txt\"") != std::string::npos;
                            }),
              1)
        << "the copy was sent again";
    EXPECT_EQ(server.readFile("alice", "/t/a.txt"), ours);
}

// A synced file deleted here while the server's newer version of it, from
// another device, is coming down: the row names that version, which this
// client has not had. The deletion never takes it: nothing is removed on the
// server, and the download puts the other device's text back here.
TEST_F(LocalChangeEndToEndTest, AFileDeletedWhileAnotherDevicesEditComesDownKeepsThatEdit) {
    StartWith({{"/d/doc.txt", "first"}, {"/d/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    const std::string theirs = "another device's edit";
    ASSERT_TRUE(HoldAt("downloadFile", [&] {
        server.putFile("alice", "/d/doc.txt", theirs);
        ASSERT_TRUE(driver.check(kWaitLimit));
    })) << "no download was asked for";
    ASSERT_TRUE(WaitFor([&] { return StateOf("/d/doc.txt") == 4; })) << DumpRows();
    std::filesystem::remove(local("/d/doc.txt"));
    // The deletion reaches the engine, and whatever it queues runs, while
    // the download is held.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(WaitFor([&] { return client->core().operationQueue().empty(); })) << QueueSizes();
    ReleaseAndArrive();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(RemovesOf("/d/doc.txt"), 0);
    EXPECT_EQ(server.readFile("alice", "/d/doc.txt"), theirs);
    EXPECT_EQ(Read("/d/doc.txt"), theirs);
}

// Two files deleted together, one of them a file whose newer version from
// another device failed to come down here: the user never had that version,
// so the deletion of several files keeps it as the deletion of that file
// alone would. It comes down again; the other file goes.
TEST_F(LocalChangeEndToEndTest, DeletingSeveralFilesKeepsAnotherDevicesVersionThatNeverCameDown) {
    StartWith({{"/d/doc.txt", "first"}, {"/d/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    driver.holdPeriodicChecks(true);
    const std::string theirs = "another device's edit";
    ASSERT_FALSE(server.putFile("alice", "/d/doc.txt", theirs).empty());
    server.failNext(3, 60003, "downloadFile");
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(WaitFor([&] { return StateOf("/d/doc.txt") == 6; })) << DumpRows();
    // Both deletions reach the engine in one forwarding pass.
    ASSERT_TRUE(Hold());
    std::filesystem::remove(local("/d/doc.txt"));
    std::filesystem::remove(local("/d/keep.txt"));
    ASSERT_TRUE(WaitCollected(2));
    Release();
    ASSERT_TRUE(WaitForwarded());
    ASSERT_TRUE(WaitFor([&] { return RemovesOf("/d/keep.txt") > 0; })) << "the deletions were never sent";
    ASSERT_TRUE(WaitFor([&] { return client->core().operationQueue().empty(); })) << QueueSizes();
    EXPECT_EQ(server.readFile("alice", "/d/doc.txt"), theirs);
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(server.readFile("alice", "/d/doc.txt"), theirs);
    EXPECT_EQ(Read("/d/doc.txt"), theirs);
    EXPECT_FALSE(server.exists("alice", "/d/keep.txt"));
}

// The engine's own deletion of a file the server removed reaches the
// collector after the file's row went, and joins a deletion made here in the
// same folder into one batch; the operation queue is held behind a rename
// meanwhile. Before the batch's removals run, another device puts a new file
// at the removed file's path and a check lists it: that file is no item this
// client deleted, so it stays on the server and comes down. The control: the
// file deleted here goes.
TEST_F(LocalChangeEndToEndTest, TheEnginesOwnDeletionNeverRemovesAFilePutAtItsPathLater) {
    StartWith({{"/d/x.txt", "x"}, {"/d/y.txt", "y"}, {"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    driver.holdPeriodicChecks(true);
    ASSERT_TRUE(Hold());
    ASSERT_TRUE(server.removeItem("alice", "/d/x.txt"));
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(WaitFor([&] {
        return !std::filesystem::exists(local("/d/x.txt")) &&
               client->core().fileInfoMap().getFileInfo("/d/x.txt") == nullptr;
    })) << DumpRows();
    ASSERT_TRUE(WaitCollected(1)) << "the engine's deletion never reached the collector";
    server.stallNextUntilReleased("moveFile");
    Rename("/keep.txt", "/keep2.txt");
    std::filesystem::remove(local("/d/y.txt"));
    ASSERT_TRUE(WaitCollected(3));
    Release();
    ASSERT_TRUE(server.waitUntilStalled(kWaitLimit)) << "the rename's request never came";
    ASSERT_TRUE(WaitForwarded());
    const std::string theirs = "another device's new file";
    ASSERT_FALSE(server.putFile("alice", "/d/x.txt", theirs).empty());
    ASSERT_TRUE(driver.check(kWaitLimit));
    ASSERT_TRUE(WaitFor([&] { return client->core().fileInfoMap().getFileInfo("/d/x.txt") != nullptr; })) << DumpRows();
    server.releaseStalls();
    ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    EXPECT_EQ(RemovesOf("/d/x.txt"), 0);
    EXPECT_EQ(server.readFile("alice", "/d/x.txt"), theirs);
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(server.readFile("alice", "/d/x.txt"), theirs);
    EXPECT_EQ(Read("/d/x.txt"), theirs);
    EXPECT_FALSE(server.exists("alice", "/d/y.txt"));
    EXPECT_EQ(server.readFile("alice", "/keep2.txt"), "k");
}

// Deletions sent after another device changed what was deleted here: the
// operation queue is held (a new folder's request waits at the server) while
// the user deletes a folder and a file, and meanwhile another device moves a
// file into the folder, makes a folder with a file in it there, edits a file
// in its subfolder and saves a new version of the deleted file. The server
// loses only what this client saw: the folder's other items go, what the
// other device put or changed stays and comes down, with the folders it
// needs. The control: an untouched folder and file deleted alongside go whole.
TEST_F(LocalChangeEndToEndTest, ADeletionNeverTakesWhatAnotherDeviceChangedMeanwhile) {
    StartWith({{"/docs/a.txt", "a"},
               {"/docs/sub/b.txt", "b"},
               {"/docs/sub/c.txt", "c"},
               {"/docs/old/d.txt", "d"},
               {"/notes.md", "notes"},
               {"/b.txt", "moved in"},
               {"/plain/e.txt", "e"},
               {"/plain.txt", "p"}});
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_TRUE(HoldAt("makeDir", [] { std::filesystem::create_directory(local("/held")); }))
        << "the new folder's request never came";
    std::filesystem::remove_all(local("/docs"));
    std::filesystem::remove(local("/notes.md"));
    std::filesystem::remove_all(local("/plain"));
    std::filesystem::remove(local("/plain.txt"));
    for (const char* path : {"/docs", "/notes.md", "/plain", "/plain.txt"}) {
        ASSERT_TRUE(WaitFor([&] {
            const auto row = client->core().fileInfoMap().getFileInfo(path);
            return row && row->is(SyncState::Pending);
        })) << path
            << ": the deletion never reached the engine";
    }
    ASSERT_TRUE(server.moveItem("alice", "/b.txt", "/docs/x"));
    ASSERT_FALSE(server.putFile("alice", "/docs/new/n.txt", "theirs, new").empty());
    ASSERT_FALSE(server.putFile("alice", "/docs/sub/c.txt", "theirs, edited").empty());
    ASSERT_FALSE(server.putFile("alice", "/notes.md", "theirs, notes").empty());
    server.releaseStalls();
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    const std::pair<const char*, const char*> kept[] = {{"/docs/x", "moved in"},
                                                        {"/docs/new/n.txt", "theirs, new"},
                                                        {"/docs/sub/c.txt", "theirs, edited"},
                                                        {"/notes.md", "theirs, notes"}};
    for (const auto& [path, text] : kept) {
        EXPECT_EQ(server.readFile("alice", path), text) << path;
        EXPECT_EQ(Read(path), text) << path;
    }
    for (const char* path : {"/docs/a.txt", "/docs/sub/b.txt", "/docs/old", "/plain", "/plain.txt"}) {
        EXPECT_FALSE(server.exists("alice", path)) << path << " was not deleted";
    }
}

TEST_F(LocalChangeEndToEndTest, AThousandFilesAndFiftyFoldersMadeMovedAndDeletedAtOnce) {
    // A thousand uploads with the real pause after each would take minutes.
    UseShortPauses();
    StartWith({});
    ASSERT_NO_FATAL_FAILURE();
    for (int folder = 0; folder < 50; ++folder) {
        const std::string base = "/bulk/f" + std::to_string(folder);
        std::filesystem::create_directories(local(base));
        for (int file = 0; file < 20; ++file) {
            Write(base + "/n" + std::to_string(file) + ".txt", base + " " + std::to_string(file));
        }
    }
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    std::filesystem::create_directories(local("/moved"));
    for (int folder = 0; folder < 50; folder += 2) {
        Rename("/bulk/f" + std::to_string(folder), "/moved/f" + std::to_string(folder));
    }
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    std::filesystem::remove_all(local("/bulk"));
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(ServerTree().count("/moved/f48/n19.txt"), 1U);
}

TEST_F(LocalChangeEndToEndTest, LostChangesMakeTheNextCheckCompareTheWholeTree) {
    StartWith({{"/kept.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    // The checks have walked the folder while the watcher was idle: nothing
    // local is pending any more.
    ASSERT_TRUE(WaitCollectorIdle());
    SyncUntilStable();
    // A change the collector never forwards (as after an overflowed event
    // queue): its notices are dropped as the posting thread's pass begins.
    std::atomic<bool> dropping{true};
    host->setBeforePass([&] {
        if (dropping.load()) host->collector().clear();
    });
    Write("/missed.txt", "missed");
    ASSERT_TRUE(WaitCollectorIdle());  // its notices came and were dropped
    dropping = false;
    watching.taken();
    // The watcher reports the loss as it does for an overflow.
    host->collector().OnReadDirectoryChangesError(platform::DirectoryChangeWatcher::kNotifyEnumDir, root());
    // The service's own periodic check (not a forced one, which always walks
    // the folder) lists the whole tree and walks the folder again.
    EXPECT_TRUE(WaitFor([&] { return server.readFile("alice", "/missed.txt") == "missed"; }));
    // The window hears of the loss.
    std::vector<std::string> notices;
    EXPECT_TRUE(WaitForNotice(notices, "21 " + root()));
    host->setBeforePass(nullptr);
}

// Changes made while forwarding was off (a pause, or the moment between
// the start's first walk and forwarding going on) were never seen: once
// forwarding is on again, the next check compares the whole tree and sends
// them. Found by a random race seed: a folder renamed by case right after a
// start was neither sent nor removed.
TEST_F(LocalChangeEndToEndTest, ChangesMadeWhileForwardingWasOffGoUpOnceItIsOnAgain) {
    StartWith({{"/kept.txt", "k"}, {"/old/a.txt", "a"}});
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_TRUE(WaitCollectorIdle());
    SyncUntilStable();
    host->stopForwarding();
    Write("/unseen.txt", "unseen");
    Rename("/old", "/OLD");
    ASSERT_TRUE(WaitCollectorIdle());  // their notices came and were dropped
    host->startForwarding();
    // The service's own periodic check, not a forced one.
    EXPECT_TRUE(WaitFor([&] {
        const auto tree = ServerTree();
        return tree.count("/unseen.txt") == 1 && tree.count("/OLD/a.txt") == 1 && tree.count("/old/a.txt") == 0;
    })) << QueueSizes();
    EXPECT_EQ(server.readFile("alice", "/unseen.txt"), "unseen");
    EXPECT_EQ(server.readFile("alice", "/OLD/a.txt"), "a");
}

// A forwarding pass that fails neither ends the posting thread nor makes it
// try again at once: it is traced, the window hears of it, the thread takes
// its idle pause, and the next check compares the whole tree, so the
// changes still reach the server.
TEST_F(LocalChangeEndToEndTest, AFailedForwardingPassIsToldPausedAndLosesNothing) {
    StartWith({});
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_TRUE(WaitCollectorIdle());
    std::mutex lock;
    std::vector<std::string> rounds;
    host->setSleeper([&](std::chrono::milliseconds pause) {
        {
            std::lock_guard<std::mutex> guard(lock);
            rounds.push_back("pause " + std::to_string(pause.count()));
        }
        std::this_thread::sleep_for(50ms);
    });
    std::atomic<int> passes{0};
    host->setBeforePass([&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            rounds.push_back("pass");
        }
        if (passes++ == 0) throw std::runtime_error("out of memory");
    });
    watching.taken();

    Write("/after.txt", "after");
    EXPECT_TRUE(WaitFor([&] { return server.readFile("alice", "/after.txt") == "after"; }));
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto failed = std::find(rounds.begin(), rounds.end(), "pass");
        ASSERT_NE(failed, rounds.end());
        ASSERT_NE(failed + 1, rounds.end());
        EXPECT_EQ(*(failed + 1), "pause 1000");
    }
    std::vector<std::string> notices;
    EXPECT_TRUE(WaitForNotice(notices, "22 "));
    EXPECT_TRUE(WaitForNotice(notices, "21 " + root()));
    host->setBeforePass(nullptr);
}

// A pause and a quick resume: the resume comes while the posting thread,
// which found forwarding off, is ending. That thread goes on (or a new one
// starts), forwarding stays on, and a change made afterwards reaches the
// server. The test holds the thread at that moment, so the order is the
// same on every run.
TEST_F(LocalChangeEndToEndTest, AResumeThatMeetsTheEndingPostingThreadKeepsForwarding) {
    StartWith({});
    ASSERT_NO_FATAL_FAILURE();
    std::mutex lock;
    std::condition_variable changed;
    bool ending = false;
    bool resumed = false;
    host->setBeforeEnd([&] {
        std::unique_lock<std::mutex> guard(lock);
        ending = true;
        changed.notify_all();
        changed.wait_for(guard, kArriveLimit, [&] { return resumed; });
    });
    ASSERT_TRUE(Hold()) << "the posting thread did not pause";
    host->stopForwarding();
    Release();
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, kArriveLimit, [&] { return ending; })) << "the thread did not end";
    }
    host->startForwarding();
    {
        std::lock_guard<std::mutex> guard(lock);
        resumed = true;
        changed.notify_all();
    }
    // The thread runs on: it comes back to its idle pause, and forwarding
    // stays on meanwhile.
    {
        std::lock_guard<std::mutex> guard(holdLock);
        holding = true;
    }
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(holdLock);
        return parked || !host->forwarding();
    }));
    ASSERT_TRUE(host->forwarding()) << "the ending thread turned forwarding off";
    {
        std::lock_guard<std::mutex> guard(holdLock);
        ASSERT_TRUE(parked) << "no posting thread runs after the resume";
    }
    Release();
    host->setBeforeEnd(nullptr);
    Write("/after.txt", "after");
    EXPECT_TRUE(WaitFor([&] { return server.readFile("alice", "/after.txt") == "after"; }));
    EXPECT_TRUE(host->forwarding());
}

// A linked folder whose link the user deletes from the synced folder, after
// another device edited one of its files and added one: as for any folder,
// the deletion takes only what this client has seen, and the other device's
// texts stay on the server and come down again.
TEST_F(LocalChangeEndToEndTest, ALinkedFolderDeletedHereKeepsWhatAnotherDeviceChanged) {
    StartWith({});
    ASSERT_NO_FATAL_FAILURE();
    TempDir outside;
    ASSERT_TRUE(tavlo::test::WriteFile(outside.file("a.txt"), "a"));
    ASSERT_TRUE(tavlo::test::WriteFile(outside.file("b.txt"), "b"));
    ASSERT_TRUE(client->addLink(outside.str(), true, "", "Linked"));
    ASSERT_TRUE(WaitFor([&] { return host->isWatching(outside.str()); })) << host->lastWatchError();
    ASSERT_TRUE(WaitFor([&] {
        return server.readFile("alice", "/Linked/a.txt") == "a" && server.readFile("alice", "/Linked/b.txt") == "b";
    }));
    ASSERT_TRUE(WaitCollectorIdle());
    SyncUntilStable();
    driver.holdPeriodicChecks(true);
    ASSERT_FALSE(server.putFile("alice", "/Linked/a.txt", "another device's edit").empty());
    ASSERT_FALSE(server.putFile("alice", "/Linked/new.txt", "another device's file").empty());
    std::filesystem::remove(local("/Linked"));
    ASSERT_TRUE(WaitFor([&] { return RemovesOf("/Linked/b.txt") + RemovesOf("/Linked") > 0; }))
        << "the deletion was never sent";
    ASSERT_TRUE(WaitCollectorIdle());
    EXPECT_EQ(server.readFile("alice", "/Linked/a.txt"), "another device's edit");
    EXPECT_EQ(server.readFile("alice", "/Linked/new.txt"), "another device's file");
    EXPECT_FALSE(server.exists("alice", "/Linked/b.txt"));
    driver.holdPeriodicChecks(false);
    ExpectArrives();
    ASSERT_NO_FATAL_FAILURE();
    EXPECT_EQ(Read("/Linked/a.txt"), "another device's edit");
    EXPECT_EQ(Read("/Linked/new.txt"), "another device's file");
}

TEST_F(LocalChangeEndToEndTest, LinkedFoldersAreWatchedAndUnlinkingKeepsTheirContents) {
    StartWith({});
    ASSERT_NO_FATAL_FAILURE();
    TempDir outside;
    ASSERT_TRUE(tavlo::test::WriteFile(outside.file("before.txt"), "before"));
    ASSERT_TRUE(client->addLink(outside.str(), true, "", "Linked"));
    ASSERT_TRUE(WaitFor([&] { return host->isWatching(outside.str()); })) << host->lastWatchError();
    const auto end = std::chrono::steady_clock::now() + kArriveLimit;
    while (server.readFile("alice", "/Linked/before.txt") != "before" && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(server.readFile("alice", "/Linked/before.txt"), "before");
    // A file made in the linked folder itself reaches the server.
    ASSERT_TRUE(tavlo::test::WriteFile(outside.file("after.txt"), "after"));
    while (server.readFile("alice", "/Linked/after.txt") != "after" && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(server.readFile("alice", "/Linked/after.txt"), "after");
    // Unlinking keeps every file of the linked folder.
    ASSERT_TRUE(WaitCollectorIdle());
    client->unlinkFolder(outside.str(), "/Linked", false, false);
    EXPECT_EQ(tavlo::test::ReadFile(outside.file("before.txt")), "before");
    EXPECT_EQ(tavlo::test::ReadFile(outside.file("after.txt")), "after");
    EXPECT_FALSE(host->isWatching(outside.str()));
}

}  // namespace

// Group spaces are not synchronised: a file made in the group folder never
// goes up, so its deletion here removes nothing on the server, not even an
// item the server holds at that path that this client never had.
TEST_F(LocalChangeEndToEndTest, AFileDeletedInTheGroupFolderRemovesNoServerItem) {
    const std::string path = std::string("/") + kGroupFolder + "/g.txt";
    const std::string theirs = "an item at the group folder's name, never synced here";
    ASSERT_FALSE(server.putFile("alice", path, theirs).empty());
    StartWith({{"/keep.txt", "k"}});
    ASSERT_NO_FATAL_FAILURE();
    std::filesystem::create_directories(local(std::string("/") + kGroupFolder));
    Write(path, "made here");
    ASSERT_TRUE(WaitFor([&] { return client->core().fileInfoMap().getFileInfo(path) != nullptr; }));
    ASSERT_TRUE(WaitCollectorIdle());
    ASSERT_TRUE(WaitQueuesEmpty());
    std::filesystem::remove(local(path));
    ASSERT_TRUE(WaitFor([&] { return client->core().fileInfoMap().getFileInfo(path) == nullptr; }))
        << "the deletion was never handled";
    ASSERT_TRUE(WaitCollectorIdle());
    ASSERT_TRUE(WaitQueuesEmpty());
    EXPECT_EQ(server.readFile("alice", path), theirs);
    EXPECT_EQ(RemovesOf(path), 0);
}
