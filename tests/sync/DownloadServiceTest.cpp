// The download service against the loopback server and a real sync root:
// downloads with digest and signature, resume after a cut, the refused file,
// retries into the failed queue, the long-path refusal, the local change a
// remote change must not overwrite, downloads with notice, and the run-loop
// rules it shares with the other queue services (deny test, idle notice,
// stop).
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "net/HttpClient.h"
#include "store/Fingerprint.h"
#include "store/HelperPaths.h"
#include "store/SignatureFiles.h"
#include "sync/DownloadService.h"
#include "sync/LocalConflict.h"
#include "sync/ServiceTestFixture.h"

namespace {

using tavlo::test::ReadFile;
using tavlo::test::WriteFile;
namespace fs = std::filesystem;

class DownloadServiceTest : public tavlo::test::ServiceTest {
protected:
    // A server file with a row in state 2 and a type 8 task for it.
    Task* QueueDownload(const std::string& path, const std::string& bytes, bool resume = false) {
        const std::string version = server.putFile("alice", path, bytes);
        EXPECT_FALSE(version.empty());
        AddRow(path, 2, version);
        // Complete before it is queued: a running service may take it at once.
        auto* task = new Task(TASK_DOWNLOAD, Item(path), PathInfo::none());
        task->setVersion(version);
        task->setSize(static_cast<std::int64_t>(bytes.size()));
        task->setTransferFlag(resume ? 1 : 0);
        downloads.push(std::unique_ptr<Task>(task));
        return task;
    }

    // The local file holds `text`, the content its row was synced with.
    void WriteSyncedLocal(const std::string& path, const std::string& text) {
        WriteFile(local(path), text);
        auto row = Row(path);
        row->sha256 = Sha256OfWholeFile(local(path));
        map->updateFileInfo(*row);
    }

    static std::string Bytes(std::size_t n) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
        return s;
    }

    // Files in a folder whose names contain "(conflict".
    static std::vector<std::string> ConflictFiles(const std::string& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().filename().string().find("(conflict") != std::string::npos) out.push_back(e.path().string());
        }
        return out;
    }
};

TEST_F(DownloadServiceTest, DownloadStoresBytesDigestSignatureAndLogRow) {
    const std::string bytes = Bytes(1 << 20);
    QueueDownload("/docs/a.bin", bytes);
    auto service = Make<DownloadService>();
    Drain(*service, downloads);

    EXPECT_TRUE(ReadFile(local("/docs/a.bin")) == bytes);
    for (const auto& r : server.requests("downloadFile")) EXPECT_EQ(r.errorCode, 0) << r.jsonParams;
    auto row = Row("/docs/a.bin");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, 0);
    EXPECT_EQ(row->svrVer, server.currentVersion("alice", "/docs/a.bin"));
    EXPECT_EQ(row->locVer, row->svrVer);
    EXPECT_EQ(row->sha256, Sha256OfFile(local("/docs/a.bin")));
    ASSERT_FALSE(row->feature.empty());
    EXPECT_TRUE(fs::exists(GetDataFolderPath(root(), row->feature)));
    EXPECT_TRUE(service->digest().empty());
    EXPECT_EQ(LogRows(), std::vector<std::string>({"4|0|/docs/a.bin"}));
    EXPECT_TRUE(failed.empty());
    EXPECT_TRUE(uploads.empty()) << "a download sends nothing back";
}

TEST_F(DownloadServiceTest, EachServiceKeepsTheRunningDigestOfItsOwnTransfer) {
    // Two services (as for two sync roots in one process) receive blocks of
    // their transfers interleaved; neither digest takes the other's bytes.
    auto first = Make<DownloadService>();
    auto second = Make<DownloadService>();
    first->onData("ab", 2, false);
    second->onData("xy", 2, false);
    first->onData("c", 1, false);
    second->onData("z", 1, false);
    first->onData(nullptr, 0, true);
    second->onData(nullptr, 0, true);
    WriteFile(root() + "/abc.tmp", "abc");
    WriteFile(root() + "/xyz.tmp", "xyz");
    EXPECT_EQ(first->digest(), Sha256OfWholeFile(root() + "/abc.tmp"));
    EXPECT_EQ(second->digest(), Sha256OfWholeFile(root() + "/xyz.tmp"));
}

TEST_F(DownloadServiceTest, CutDownloadResumesFromItsPartialFileByteExact) {
    // Below and above the 32 MiB mark.
    for (const std::size_t size : {std::size_t{3} << 20, std::size_t{40} << 20}) {
        SCOPED_TRACE(size);
        server.clearRequests();
        const std::string bytes = Bytes(size);
        QueueDownload("/big.bin", bytes, true);
        WriteFile(local("/big.bin"), "old local copy");
        // The old copy is in sync with its row: no conflict copy is needed.
        {
            auto row = Row("/big.bin");
            row->sha256 = Sha256OfWholeFile(local("/big.bin"));
            map->updateFileInfo(*row);
        }
        server.cutTransferAfter(size / 3, "downloadFile");
        auto service = Make<DownloadService>();
        service->attachCallback();

        service->runPass();  // cut: the local file is untouched, the task comes back
        EXPECT_EQ(ReadFile(local("/big.bin")), "old local copy");
        ASSERT_EQ(downloads.size(), 1u);
        EXPECT_EQ(downloads.front()->retryCount(), 1);
        EXPECT_GT(HttpClient::resumeOffset(local("/big.bin")), 0u);

        Drain(*service, downloads);
        EXPECT_TRUE(ReadFile(local("/big.bin")) == bytes);
        EXPECT_FALSE(fs::exists(HttpClient::partialPath(local("/big.bin"))));
        EXPECT_EQ(Row("/big.bin")->sha256, Sha256OfWholeFile(local("/big.bin")));  // resumed part included
        auto requests = server.requests("downloadFile");
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].jsonParams.find("\"offset\":0"), std::string::npos) << requests[1].jsonParams;
        EXPECT_TRUE(ConflictFiles(root()).empty());
        fs::remove(local("/big.bin"));
        Exec(stateDb(), "delete from syncState");
    }
}

TEST_F(DownloadServiceTest, RefusedForGoodDropsRowAndPartialButKeepsTheLocalFile) {
    QueueDownload("/gone.txt", "server bytes");
    WriteFile(local("/gone.txt"), "user's bytes");
    WriteFile(HttpClient::partialPath(local("/gone.txt")), "part");
    server.failNext(1, 60002, "downloadFile");
    auto service = Make<DownloadService>();
    Drain(*service, downloads);

    EXPECT_FALSE(Row("/gone.txt"));
    EXPECT_FALSE(fs::exists(HttpClient::partialPath(local("/gone.txt"))));
    EXPECT_EQ(ReadFile(local("/gone.txt")), "user's bytes");
    EXPECT_TRUE(ConflictFiles(root()).empty());
    EXPECT_TRUE(downloads.empty());
    EXPECT_TRUE(failed.empty());
}

// The row of a queued download went before the download ran (a folder
// deleted here took the rows below it while the server kept the file): the
// file is not fetched, so no file without a row is left to go up again as a
// new one (after the server moved its item away, it would come back there).
TEST_F(DownloadServiceTest, ADownloadWhoseRowIsGoneIsLeft) {
    QueueDownload("/kept/img.png", "server bytes");
    ASSERT_TRUE(map->deleteFileInfo("/kept/img.png"));
    auto service = Make<DownloadService>();
    Drain(*service, downloads);

    EXPECT_TRUE(server.requests("downloadFile").empty());
    EXPECT_FALSE(fs::exists(local("/kept/img.png")));
    EXPECT_FALSE(fs::exists(local("/kept")));
    EXPECT_FALSE(Row("/kept/img.png"));
    EXPECT_TRUE(downloads.empty());
    EXPECT_TRUE(failed.empty());
    EXPECT_TRUE(uploads.empty());
}

// A queued download whose file, or a folder above it, was renamed by case
// here before it ran (the rows follow such a rename) comes down where its
// row now is: it neither makes the old spelling again beside the renamed
// folder nor leaves the renamed file behind.
TEST_F(DownloadServiceTest, ADownloadFollowsARenameByCaseMadeHereWhileItWaited) {
    struct Case {
        const char* queued;
        const char* renamedFrom;
        const char* renamedTo;
        const char* placed;
    };
    for (const Case& c : {Case{"/work/img.png", "/work", "/WORK", "/WORK/img.png"},
                          Case{"/docs/img.png", "/docs/img.png", "/docs/IMG.PNG", "/docs/IMG.PNG"}}) {
        SCOPED_TRACE(c.queued);
        const bool folder = std::string(c.renamedFrom) != c.queued;
        if (folder) {
            AddRow(c.renamedFrom, 0, "", "", "", true);
            fs::create_directories(local(c.renamedFrom));
        }
        QueueDownload(c.queued, "server bytes");
        if (!folder) {
            // The synced content the row knows is here, then renamed.
            WriteFile(local(c.queued), "old bytes");
            auto row = Row(c.queued);
            row->sha256 = Sha256OfWholeFile(local(c.queued));
            map->updateFileInfo(*row);
        }
        fs::rename(local(c.renamedFrom), local(c.renamedTo));
        ASSERT_TRUE(map->renameFolder(c.renamedFrom, c.renamedTo));
        auto service = Make<DownloadService>();
        Drain(*service, downloads);

        EXPECT_FALSE(fs::exists(local(c.renamedFrom)));
        EXPECT_EQ(ReadFile(local(c.placed)), "server bytes");
        EXPECT_TRUE(ConflictFiles(fs::path(local(c.placed)).parent_path().string()).empty());
        auto row = Row(c.placed);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->path, c.placed);
        EXPECT_EQ(row->state, 0);
        EXPECT_EQ(row->sha256, Sha256OfWholeFile(local(c.placed)));
        EXPECT_TRUE(downloads.empty());
        EXPECT_TRUE(uploads.empty());
    }
}

TEST_F(DownloadServiceTest, RefusedForGoodKeepsTheDigestOfALocalFileThatIsTheSyncedContent) {
    QueueDownload("/kept.txt", "server bytes");
    WriteFile(local("/kept.txt"), "synced bytes");
    {
        auto row = Row("/kept.txt");
        row->sha256 = Sha256OfWholeFile(local("/kept.txt"));
        row->feature = MakeSignatureFile(root(), local("/kept.txt"));
        map->updateFileInfo(*row);
    }
    const std::string signature = GetDataFolderPath(root(), Row("/kept.txt")->feature);
    server.failNext(1, 60002, "downloadFile");
    auto service = Make<DownloadService>();
    Drain(*service, downloads);

    EXPECT_EQ(ReadFile(local("/kept.txt")), "synced bytes");
    auto row = Row("/kept.txt");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, 0);
    EXPECT_EQ(row->sha256, Sha256OfWholeFile(local("/kept.txt")));
    EXPECT_EQ(row->svrVer, "") << "no server version is known to hold these bytes";
    EXPECT_EQ(row->feature, "") << "a delta against the old content would not fit the server's version";
    EXPECT_FALSE(fs::exists(signature));
    EXPECT_TRUE(downloads.empty());
    EXPECT_TRUE(ConflictFiles(root()).empty());
}

// The server's file is deleted while its newer version is on its way (the
// server holds the download meanwhile), and the local file is the synced
// content: the row that keeps the file is written while the task is still
// queued. A check looks at the queues before it loads the rows; had the task
// left first, the check could meet the row still downloading without its
// task, drop it as an unfinished download of an item gone from the server,
// and the file, known to no row, would go up again as a new one. Another
// connection holds the database's write lock, so the row's write waits in
// its retry pause, where the queue is looked at and the lock let go.
TEST_F(DownloadServiceTest, ARefusedDownloadWritesItsRowBeforeItsTaskLeavesTheQueue) {
    const std::string path = "/going/kept.txt";
    QueueDownload(path, "server bytes");
    WriteSyncedLocal(path, "synced bytes");
    server.stallNextUntilReleased("downloadFile");
    auto service = Make<DownloadService>();
    service->attachCallback();
    std::thread pass([&] { service->runPass(); });
    const bool held = server.waitUntilStalled(std::chrono::seconds(10));
    EXPECT_TRUE(held);
    EXPECT_TRUE(server.removeItem("alice", path));
    sqlite3* other = nullptr;
    EXPECT_EQ(sqlite3_open_v2(stateDb().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<bool> queuedAtWrite;
    map->setSleeper([&](std::chrono::milliseconds) {
        queuedAtWrite.push_back(downloads.containsPath(path));
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    });
    server.releaseStalls();
    pass.join();
    map->setSleeper(nullptr);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(other);
    ASSERT_TRUE(held);

    EXPECT_EQ(queuedAtWrite, std::vector<bool>{true}) << "the task left its queue before its row was written";
    EXPECT_EQ(ReadFile(local(path)), "synced bytes");
    auto row = Row(path);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, 0);
    EXPECT_EQ(row->svrVer, "");
    EXPECT_TRUE(downloads.empty());
    EXPECT_TRUE(failed.empty());
}

// A download that starts while the new folder above it is being made here
// (the operation service makes the folder, then its row turns in sync)
// comes down: a folder row in sync tells that the folder went only when the
// folder is missing once the row is read. Each folder is made the moment its
// file's download starts, so the making falls between the service's look at
// the folder and its read of the row in some of the rounds.
TEST_F(DownloadServiceTest, ADownloadStartedWhileItsNewFolderIsMadeComesDown) {
    constexpr int kFolders = 400;
    const auto folder = [](int i) { return "/made" + std::to_string(i); };
    for (int i = 0; i < kFolders; ++i) {
        AddRow(folder(i), static_cast<int>(SyncState::Pending), "", "", "", true);
        QueueDownload(folder(i) + "/f.txt", "bytes " + std::to_string(i));
        auto row = Row(folder(i) + "/f.txt");  // a new file: no content here yet
        ASSERT_TRUE(row);
        row->locVer.clear();
        ASSERT_TRUE(map->updateFileInfo(*row));
    }
    auto service = Make<DownloadService>();
    std::atomic<bool> done{false};
    // The folder's row turns in sync in a transaction that commits right
    // after the folder is made: the folder stands before any reader meets
    // the row in sync, and the two come as close together as they can.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(stateDb().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(other, 5000);
    sqlite3_exec(other, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);  // a commit without a wait for the disk
    std::thread maker([&] {
        for (int i = 0; i < kFolders && !done; ++i) {
            const std::string file = folder(i) + "/f.txt";
            while (!done && StateOf(file) == static_cast<int>(SyncState::RemoteNew)) std::this_thread::yield();
            // A delay of 0 to 120 us spreads the making over the service's
            // steps from round to round.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((i * 7) % 120);
            while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
            const std::string update =
                "BEGIN IMMEDIATE; UPDATE syncState SET state = 0 WHERE path = '" + folder(i) + "';";
            sqlite3_exec(other, update.c_str(), nullptr, nullptr, nullptr);
            fs::create_directory(local(folder(i)));
            sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        }
    });
    Drain(*service, downloads, kFolders * 2);
    done = true;
    maker.join();
    sqlite3_close_v2(other);

    int lost = 0;
    for (int i = 0; i < kFolders; ++i) {
        const std::string file = folder(i) + "/f.txt";
        if (!fs::exists(local(file)) || StateOf(file) != 0) ++lost;
        EXPECT_EQ(ReadFile(local(file)), "bytes " + std::to_string(i)) << file;
        EXPECT_EQ(StateOf(file), 0) << file;
    }
    EXPECT_EQ(lost, 0) << "downloads left as if their folder had gone";
    EXPECT_TRUE(downloads.empty());
}

// The folders a download makes here for its file get their rows in sync:
// the server holds them. A server folder that replaced a file of its name
// is made here only this way (the file's row held the name until its
// removal), and without a row a file the user made beside it at a name that
// differs only in case took the name from it and went up (found by the
// random race test, seed 540174). No row below a folder that has none, and
// none over a row of the name in another spelling.
TEST_F(DownloadServiceTest, FoldersADownloadMakesGetTheirRowsInSync) {
    const auto folderRow = [&](const std::string& path) {
        const auto row = Row(path);
        return row && row->path == path && row->isDir != 0 && row->is(SyncState::InSync);
    };
    AddRow("/kept", 0, "", "", "", true);
    fs::create_directory(local("/kept"));
    fs::create_directory(local("/norow"));
    AddRow("/t", 0, "", "", "", true);
    fs::create_directory(local("/t"));
    AddRow("/t/X", 0, "7");  // a file of the name in upper case
    QueueDownload("/n/x/b.txt", "b");
    QueueDownload("/kept/deep/er/c.txt", "c");
    QueueDownload("/norow/sub/d.txt", "d");
    QueueDownload("/t/x/e.txt", "e");
    auto service = Make<DownloadService>();
    Drain(*service, downloads, 8);
    for (const char* file : {"/n/x/b.txt", "/kept/deep/er/c.txt", "/norow/sub/d.txt", "/t/x/e.txt"}) {
        EXPECT_TRUE(fs::exists(local(file))) << file;
    }
    for (const char* folder : {"/n", "/n/x", "/kept/deep", "/kept/deep/er"}) EXPECT_TRUE(folderRow(folder)) << folder;
    EXPECT_FALSE(Row("/norow/sub"));
    const auto twin = Row("/t/x");
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->path, "/t/X");
    EXPECT_EQ(twin->isDir, 0);
}

TEST_F(DownloadServiceTest, ThreeFailedAttemptsGoToTheFailedQueueWithStateSix) {
    Task* task = QueueDownload("/flaky.txt", "x");
    server.failNext(3, 60003, "downloadFile");
    auto service = Make<DownloadService>();
    service->attachCallback();
    for (int i = 0; i < 3; ++i) service->runPass();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(task->retryCount(), 3);
    EXPECT_EQ(StateOf("/flaky.txt"), 4);

    service->runPass();  // the fourth pass fails it without a call
    EXPECT_TRUE(downloads.empty());
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.front(), task);
    EXPECT_EQ(StateOf("/flaky.txt"), 6);
    EXPECT_EQ(server.requests("downloadFile").size(), 3u);
    EXPECT_FALSE(fs::exists(local("/flaky.txt")));
}

TEST_F(DownloadServiceTest, LocalPathsOfMoreThan255CharactersAreRefused) {
    const std::size_t base = root().size() + 1;  // root + "/"
    struct Case {
        std::size_t length;
        bool refused;
    };
    for (const Case c : {Case{255, false}, Case{256, true}}) {
        const std::string name = "/" + std::string(c.length - base, 'n');
        QueueDownload(name, "data");
        auto service = Make<DownloadService>();
        Drain(*service, downloads);
        EXPECT_EQ(fs::exists(local(name)), !c.refused) << c.length;
        EXPECT_EQ(Row(name) == nullptr, c.refused) << c.length;
        const auto notices = listener.notices();
        EXPECT_EQ(std::count(notices.begin(), notices.end(), "2 " + name), c.refused ? 1 : 0) << c.length;
    }
}

TEST_F(DownloadServiceTest, RemoteChangeKeepsAnUnsyncedLocalChangeUnderAConflictName) {
    const std::string synced = "synced text";
    QueueDownload("/notes.txt", "remote edit");
    WriteFile(local("/notes.txt"), "local edit not uploaded");
    {
        // The row knows the content last synced, not the local edit.
        WriteFile(root() + "/synced.tmp", synced);
        auto row = Row("/notes.txt");
        row->sha256 = Sha256OfFile(root() + "/synced.tmp");
        fs::remove(root() + "/synced.tmp");
        map->updateFileInfo(*row);
    }
    auto service = Make<DownloadService>();
    Drain(*service, downloads);

    EXPECT_EQ(ReadFile(local("/notes.txt")), "remote edit");
    const auto conflicts = ConflictFiles(root());
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(ReadFile(conflicts[0]), "local edit not uploaded");
    EXPECT_NE(conflicts[0].find("/notes (conflict "), std::string::npos);
    EXPECT_EQ(conflicts[0].substr(conflicts[0].size() - 5), ").txt");
}

TEST_F(DownloadServiceTest, NoConflictCopyWhenTheLocalFileIsInSyncOrEqualsTheNewBytes) {
    // In sync with its row.
    QueueDownload("/a.txt", "new a");
    WriteFile(local("/a.txt"), "old a");
    auto row = Row("/a.txt");
    row->sha256 = Sha256OfFile(local("/a.txt"));
    map->updateFileInfo(*row);
    // Unknown to the row but already holding the new bytes.
    QueueDownload("/b.txt", "same b");
    WriteFile(local("/b.txt"), "same b");
    auto service = Make<DownloadService>();
    Drain(*service, downloads);

    EXPECT_EQ(ReadFile(local("/a.txt")), "new a");
    EXPECT_EQ(ReadFile(local("/b.txt")), "same b");
    EXPECT_TRUE(ConflictFiles(root()).empty());
}

TEST_F(DownloadServiceTest, AnEditMadeWhileTheDownloadRunsIsKeptUnderAConflictName) {
    struct Case {
        const char* what;
        const char* before;  // nullptr: no local file when the download starts
        std::function<void(const std::string& file)> edit;
        const char* kept;
    };
    const Case cases[] = {
        {"written in place", "synced text", [](const std::string& f) { WriteFile(f, "edited meanwhile"); },
         "edited meanwhile"},
        {"saved by rename", "synced text",
         [](const std::string& f) {
             WriteFile(f + ".tmp", "saved meanwhile");
             fs::rename(f + ".tmp", f);
         },
         "saved meanwhile"},
        {"created meanwhile", nullptr, [](const std::string& f) { WriteFile(f, "made meanwhile"); }, "made meanwhile"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "/live" + std::to_string(n++) + ".txt";
        QueueDownload(path, "remote version");
        if (c.before != nullptr) {
            // The local file is the synced content: no conflict before the transfer.
            WriteSyncedLocal(path, c.before);
        }
        server.stallNextUntilReleased("downloadFile");
        auto service = Make<DownloadService>();
        service->attachCallback();
        std::thread pass([&] { service->runPass(); });
        EXPECT_TRUE(server.waitUntilStalled(std::chrono::seconds(10)));
        c.edit(local(path));
        server.releaseStalls();
        pass.join();

        EXPECT_EQ(ReadFile(local(path)), "remote version");
        std::vector<std::string> conflicts;
        for (const std::string& f : ConflictFiles(root())) {
            if (f.find(root() + path.substr(0, path.size() - 4) + " (conflict") == 0) conflicts.push_back(f);
        }
        ASSERT_EQ(conflicts.size(), 1u);
        EXPECT_EQ(ReadFile(conflicts[0]), c.kept);
        EXPECT_EQ(StateOf(path), 0);
        EXPECT_EQ(Row(path)->sha256, Sha256OfWholeFile(local(path)));
        EXPECT_TRUE(downloads.empty());
    }
}

// An edit made once the download stands in place, before its row is marked
// (its notice finds the row still downloading, so nothing else sends it):
// the row records the file the download put there, never the edit, and the
// edit goes up as an update. A signature made of the edited file is no
// basis for a delta of the server's version, so the row names none.
TEST_F(DownloadServiceTest, AnEditMadeOnceTheDownloadIsInPlaceIsSentAsAnUpdate) {
    const std::string remote = "remote version";
    const std::pair<const char*, std::function<void(const std::string& file)>> edits[] = {
        {"written in place", [](const std::string& f) { WriteFile(f, "remote version, edited"); }},
        {"written in place, same size", [](const std::string& f) { WriteFile(f, "REMOTE VERSION"); }},
        {"saved by rename",
         [](const std::string& f) {
             WriteFile(f + ".tmp", "remote version, saved");
             fs::rename(f + ".tmp", f);
         }},
    };
    int n = 0;
    for (const auto& [what, edit] : edits) {
        SCOPED_TRACE(what);
        uploads.clear();
        const std::string path = "/placed" + std::to_string(n++) + ".txt";
        QueueDownload(path, remote);
        auto service = Make<DownloadService>();
        service->setPlacedHook(edit);
        Drain(*service, downloads);

        EXPECT_NE(ReadFile(local(path)), remote) << "the edit was lost";
        auto row = Row(path);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->state, 0);
        EXPECT_EQ(row->size, remote.size());
        EXPECT_TRUE(row->feature.empty());
        const Task* update = uploads.findByPath(path);
        ASSERT_NE(update, nullptr) << "the edit is not sent";
        EXPECT_EQ(update->type(), TASK_UPDATE);
        EXPECT_TRUE(ConflictFiles(root()).empty());
    }
}

TEST_F(DownloadServiceTest, FailedDownloadLeavesTheLocalFileAndNoConflictCopy) {
    QueueDownload("/keep.txt", "remote");
    WriteFile(local("/keep.txt"), "mine");
    server.failNext(1, 60003, "downloadFile");
    auto service = Make<DownloadService>();
    service->attachCallback();
    service->runPass();
    EXPECT_EQ(ReadFile(local("/keep.txt")), "mine");
    EXPECT_TRUE(ConflictFiles(root()).empty());
}

TEST_F(DownloadServiceTest, GroupSpaceDownloadFinishesWithoutAServerCall) {
    AddRow("/g.txt", 2, "7");
    Push(downloads, TASK_DOWNLOAD, Item("/g.txt", SPACE_GROUP), PathInfo::none(), "7");
    auto service = Make<DownloadService>();
    Drain(*service, downloads);
    EXPECT_EQ(StateOf("/g.txt"), 0);
    EXPECT_TRUE(server.requests("downloadFile").empty());
}

TEST_F(DownloadServiceTest, DownloadWithNoticePostsEachFailedAttemptThenFails) {
    server.putFile("alice", "/n.txt", "n");
    Push(downloads, TASK_DOWNLOAD_NOTIFY, Item("/n.txt"));
    server.failNext(3, 60003, "downloadFile");
    auto service = Make<DownloadService>();
    service->attachCallback();
    for (int i = 0; i < 4; ++i) service->runPass();
    EXPECT_EQ(failed.size(), 1u);
    ASSERT_EQ(taskSink->records.size(), 3u);
    for (const TaskInfoRecord& r : taskSink->records) {
        EXPECT_EQ(r.TaskType, 8);
        EXPECT_EQ(r.FileName, "n.txt");
        EXPECT_EQ(r.ServicePath, "/n.txt");
        EXPECT_EQ(r.Speed, -1);
    }
}

TEST_F(DownloadServiceTest, DownloadAndUnpackHandsTheFileToTheUnpackerWhateverTheResult) {
    server.putFile("alice", "/z.zip", "zip bytes");
    Task* task = Push(downloads, TASK_DOWNLOAD_UNPACK, Item("/z.zip"));
    task->setSize(9);
    std::vector<std::string> unpacked;
    auto service = Make<DownloadService>();
    service->setUnpackHook([&](const std::string& path) { unpacked.push_back(path); });
    server.failNext(1, 60003, "downloadFile");
    Drain(*service, downloads);
    EXPECT_EQ(ReadFile(local("/z.zip")), "zip bytes");
    EXPECT_EQ(unpacked, std::vector<std::string>({local("/z.zip"), local("/z.zip")}));
    EXPECT_TRUE(LogRows().empty());
}

TEST_F(DownloadServiceTest, DeniedTasksAreDeletedWithoutStateChange) {
    AddRow("/den/a.txt", 2, "1");
    AddRow("/denx.txt", 2, server.putFile("alice", "/denx.txt", "x"));
    Push(downloads, TASK_DOWNLOAD, Item("/den/a.txt"));
    Push(downloads, TASK_DOWNLOAD, Item("/denx.txt"), PathInfo::none(), Row("/denx.txt")->svrVer)->setSize(1);
    auto service = Make<DownloadService>();
    service->setDenySource([] { return std::vector<std::string>{"/den", "/exact/"}; });
    Drain(*service, downloads);
    EXPECT_EQ(StateOf("/den/a.txt"), 2);
    EXPECT_EQ(StateOf("/denx.txt"), 0);  // same letters, no "/" after them: not denied
    EXPECT_TRUE(service->isDenied("/exact/"));
    EXPECT_FALSE(service->isDenied("/exact/b"));
    EXPECT_TRUE(service->isDenied("/den"));
    EXPECT_FALSE(service->isTaskDenied(Task(TASK_UPLOAD, Item("/den/b.txt", SPACE_BACKUP), PathInfo::none())));
    EXPECT_TRUE(service->isTaskDenied(Task(TASK_UPLOAD, Item("/den/b.txt"), PathInfo::none())));
    EXPECT_TRUE(failed.empty());
}

TEST_F(DownloadServiceTest, OneIdleNoticeAfterTheQueueEmptiesOnlyWhenAllQueuesAreEmpty) {
    QueueDownload("/i.txt", "i");
    auto service = Make<DownloadService>();
    Drain(*service, downloads);
    service->runPass();
    service->runPass();
    auto idle = [&] {
        int n = 0;
        for (const auto& s : listener.statuses) n += (s.type == 4 && s.noticeCode == 0) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(idle(), 1);
    EXPECT_TRUE(listener.statuses.back().allSynced);

    // With work left in another queue the idle notice does not reach the window.
    SyncArg::instance().setStateLoaded(true);
    QueueDownload("/j.txt", "j");
    Push(operations, TASK_MARKER, Item("/m"));
    Drain(*service, downloads);
    EXPECT_EQ(idle(), 1);
    operations.clear();
    QueueDownload("/k.txt", "k");
    Drain(*service, downloads);
    EXPECT_EQ(idle(), 2);
    EXPECT_FALSE(listener.statuses.back().allSynced);
}

TEST_F(DownloadServiceTest, StopEndsTheRunningLoopAndWaitsForIt) {
    auto service = std::make_unique<DownloadService>(&SyncArg::instance(), token);
    std::thread loop([&] { service->run(); });
    QueueDownload("/t.txt", "t");
    for (int i = 0; i < 500 && !downloads.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(downloads.empty());
    service->stop();
    service->waitUntilStopped();
    EXPECT_FALSE(service->isRunning());
    loop.join();
    EXPECT_EQ(ReadFile(local("/t.txt")), "t");
}

}  // namespace
