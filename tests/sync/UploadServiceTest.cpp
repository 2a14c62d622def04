// The upload service against the loopback server and a real sync root:
// whole uploads and librsync deltas (the server stores the right bytes),
// the result-code table with its notices and log rows, the daily limit of
// the 60088 notice, retries into the failed queue, an edit made while a file
// is sent, a server copy changed since the last check (kept beside the local
// edit, never overwritten), a new file that meets a file or folder of its
// name on the server, and the backup-space path.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "net/TransferInfo.h"
#include "store/Fingerprint.h"
#include "store/HelperPaths.h"
#include "sync/BusyGuard.h"
#include "sync/DownloadService.h"
#include "sync/LocalChangeOperations.h"
#include "sync/OperationService.h"
#include "sync/ServiceTestFixture.h"
#include "sync/SyncDenyList.h"
#include "sync/UploadService.h"

namespace {

using tavlo::test::ReadFile;
using tavlo::test::TestServer;
using tavlo::test::WriteFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UploadServiceTest : public tavlo::test::ServiceTest {
protected:
    // A local file with a row in state 1 and an upload task for it; the
    // server has nothing at its path (an earlier case's file goes).
    Task* QueueNew(const std::string& path, const std::string& bytes) {
        server.removeItem("alice", path);
        EXPECT_TRUE(WriteFile(local(path), bytes));
        AddRow(path, 1);
        return Push(uploads, TASK_UPLOAD, Item(path));
    }
    // Uploads the file whole once, so its row names a signature.
    void Synced(const std::string& path, const std::string& bytes) {
        QueueNew(path, bytes);
        auto service = Make<UploadService>();
        Drain(*service, uploads);
        ASSERT_EQ(StateOf(path), 0);
        server.clearRequests();
        Exec(userDb(), "delete from log");
    }
    // Local edit of a synced file, queued as an update; with `delta` false
    // the row names no signature, so it would go up whole.
    void EditSynced(const std::string& path, const std::string& bytes, bool delta) {
        if (!delta) Exec(stateDb(), "update syncState set feature='' where path='" + path + "'");
        WriteFile(local(path), bytes);
        Push(uploads, TASK_UPDATE, Item(path));
    }
    // The files of the root whose names hold "(conflict", as name -> bytes.
    static std::map<std::string, std::string> ConflictCopies() {
        std::map<std::string, std::string> copies;
        for (const auto& entry : fs::directory_iterator(root())) {
            const std::string name = entry.path().filename().string();
            if (name.find("(conflict") != std::string::npos) copies[name] = ReadFile(entry.path().string());
        }
        return copies;
    }
    std::size_t Sent() { return server.requests("uploadFile").size() + server.requests("patchFile").size(); }
    static std::string Text(std::size_t n, char seed) {
        std::string s;
        for (std::size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + " " + seed + "\n";
        return s;
    }
};

TEST_F(UploadServiceTest, NewFileIsUploadedWholeAndSigned) {
    const std::string bytes = Text(100000, 'a');
    QueueNew("/docs/a.txt", bytes);
    auto service = Make<UploadService>();
    Drain(*service, uploads);

    EXPECT_TRUE(server.readFile("alice", "/docs/a.txt") == bytes);
    auto row = Row("/docs/a.txt");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, 0);
    EXPECT_EQ(row->svrVer, server.currentVersion("alice", "/docs/a.txt"));
    EXPECT_EQ(row->locVer, row->svrVer);
    EXPECT_EQ(row->sha256, Sha256OfFile(local("/docs/a.txt")));
    ASSERT_FALSE(row->feature.empty());
    EXPECT_TRUE(fs::exists(GetDataFolderPath(root(), row->feature)));
    EXPECT_EQ(LogRows(), std::vector<std::string>({"3|0|/docs/a.txt"}));
    // One look at the path first: nothing stands there, so no digest is
    // asked for.
    EXPECT_EQ(server.requests("getFileProperties").size(), 1u);
    EXPECT_TRUE(server.requests("getFileDigest").empty());
}

TEST_F(UploadServiceTest, ChangedFileWithASignatureIsSentAsADelta) {
    const std::string first = Text(200000, 'a');
    Synced("/d.txt", first);
    const std::string oldSig = GetDataFolderPath(root(), Row("/d.txt")->feature);
    std::string second = first;
    second.replace(1000, 10, "CHANGED!!!");
    second += "appended\n";
    WriteFile(local("/d.txt"), second);
    Push(uploads, TASK_UPDATE, Item("/d.txt"), PathInfo::none(), Row("/d.txt")->svrVer);
    auto service = Make<UploadService>();
    Drain(*service, uploads);

    EXPECT_TRUE(server.readFile("alice", "/d.txt") == second);
    EXPECT_EQ(server.requests("patchFile").size(), 1u);
    EXPECT_TRUE(server.requests("uploadFile").empty());
    auto row = Row("/d.txt");
    EXPECT_EQ(row->state, 0);
    EXPECT_EQ(row->svrVer, server.currentVersion("alice", "/d.txt"));
    EXPECT_NE(GetDataFolderPath(root(), row->feature), oldSig);
    EXPECT_TRUE(fs::exists(GetDataFolderPath(root(), row->feature)));
    EXPECT_FALSE(fs::exists(oldSig));
    EXPECT_FALSE(fs::exists(oldSig + ".delta"));
    EXPECT_EQ(row->sha256, Sha256OfFile(local("/d.txt")));

    // The window hears of the user's file, never of the delta in the data
    // folder.
    std::lock_guard<std::mutex> lock(listener.mutex);
    int progress = 0;
    for (const TransferStatus& status : listener.statuses) {
        if (status.type != 1) continue;
        ++progress;
        EXPECT_EQ(status.path, local("/d.txt"));
    }
    EXPECT_GT(progress, 0);
}

// A delta is built only on a signature of the version it names as its
// basis. A row that does not record which version its content (and so its
// signature) is of goes up whole. A row that names the server's newer
// version while its content is still the older one (listed, not yet come
// down) sends nothing at all: the server's version comes down and the local
// edit of the older content stays beside it, while unchanged older content
// is simply replaced.
TEST_F(UploadServiceTest, ASignatureOfAnotherVersionIsNoDeltaBasis) {
    struct Case {
        const char* what;
        const char* path;
        bool newerListed;  // the row names the server's newer version
        bool edited;       // the local file holds an edit of the synced content
    };
    const Case cases[] = {
        {"version of the content unknown", "/u.txt", false, true},
        {"newer version listed, content edited", "/n.txt", true, true},
        {"newer version listed, content unchanged", "/k.txt", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string first = Text(60000, 'a');
        const std::string theirs = Text(70000, 't');
        std::string mine = first;
        if (c.edited) mine.replace(1000, 10, "CHANGED!!!");
        Synced(c.path, first);
        ASSERT_FALSE(Row(c.path)->feature.empty());
        const std::string synced = Row(c.path)->svrVer;
        const std::string syncedDigest = Row(c.path)->sha256;
        if (c.newerListed) {
            server.putFile("alice", c.path, theirs);
            Exec(stateDb(), "update syncState set svrVer='" + server.currentVersion("alice", c.path) +
                                "' where path='" + c.path + "'");
        } else {
            Exec(stateDb(), std::string("update syncState set locVer='' where path='") + c.path + "'");
        }
        WriteFile(local(c.path), mine);
        Push(uploads, TASK_UPDATE, Item(c.path), PathInfo::none(), Row(c.path)->svrVer);
        auto uploader = Make<UploadService>();
        Drain(*uploader, uploads);
        EXPECT_TRUE(server.requests("patchFile").empty());
        if (!c.newerListed) {
            EXPECT_EQ(server.requests("uploadFile").size(), 1u);
            EXPECT_TRUE(server.readFile("alice", c.path) == mine);
            auto row = Row(c.path);
            EXPECT_EQ(row->state, 0);
            EXPECT_EQ(row->locVer, row->svrVer);
            continue;
        }
        EXPECT_EQ(Sent(), 0u);
        EXPECT_TRUE(server.readFile("alice", c.path) == theirs);
        // The row still vouches for the synced content, not for the edit.
        EXPECT_EQ(Row(c.path)->locVer, synced);
        EXPECT_EQ(Row(c.path)->sha256, syncedDigest);
        ASSERT_EQ(downloads.size(), 1u);
        auto downloader = Make<DownloadService>();
        Drain(*downloader, downloads);
        EXPECT_TRUE(ReadFile(local(c.path)) == theirs);
        const auto copies = ConflictCopies();
        if (c.edited) {
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_TRUE(copies.begin()->second == mine);
            fs::remove(root() + "/" + copies.begin()->first);
        } else {
            EXPECT_TRUE(copies.empty());
        }
        auto row = Row(c.path);
        EXPECT_EQ(row->state, 0);
        EXPECT_EQ(row->locVer, server.currentVersion("alice", c.path));
        EXPECT_EQ(row->svrVer, row->locVer);
        server.clearRequests();
    }
}

TEST_F(UploadServiceTest, RefusedPatchFallsBackToAWholeUploadInTheSameAttempt) {
    Synced("/p.txt", Text(50000, 'a'));
    const std::string second = Text(60000, 'b');
    WriteFile(local("/p.txt"), second);
    Push(uploads, TASK_UPDATE, Item("/p.txt"), PathInfo::none(), Row("/p.txt")->svrVer);
    server.failNext(1, 60003, "patchFile");
    auto service = Make<UploadService>();
    service->attachCallback();
    service->runPass();
    EXPECT_TRUE(uploads.empty());
    EXPECT_TRUE(server.readFile("alice", "/p.txt") == second);
    EXPECT_EQ(server.requests("uploadFile").size(), 1u);
    EXPECT_EQ(StateOf("/p.txt"), 0);
}

// The server's copy changed after the last check (another device, the web):
// the upload sends nothing over it but hands the file to the download side,
// which keeps the local edit under a conflict name and puts the server's
// version at the file's name. A rename here while the server is asked leaves
// the hand-over to the move: the move takes the server's file to the new
// name, where the edit meets it again, and nothing comes back under the old
// name.
TEST_F(UploadServiceTest, AServerChangeSinceTheLastCheckIsKeptBesideTheLocalEdit) {
    struct Case {
        const char* what;
        bool delta;
        bool renamed;  // renamed to /d.txt during the version read
    };
    const Case cases[] = {{"whole", false, false}, {"delta", true, false}, {"renamed during the read", true, true}};
    SyncDenyList denyList(root());
    LocalChangeOperations changes(
        SyncArg::instance(), *map, denyList, operations,
        {[] {}, [] { return nullptr; }, [] { return root(); }, [](int, const std::string&) {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exec(stateDb(), "delete from syncState");
        for (const char* name : {"/c.txt", "/d.txt"}) {
            fs::remove_all(local(name));
            server.removeItem("alice", name);
        }
        for (const auto& [name, bytes] : ConflictCopies()) fs::remove(root() + "/" + name);
        Synced("/c.txt", Text(40000, 'a'));
        const std::string synced = Row("/c.txt")->svrVer;
        const std::string theirs = Text(41000, 's');
        const std::string mine = Text(42000, 'm');
        server.putFile("alice", "/c.txt", theirs);
        ASSERT_NE(server.currentVersion("alice", "/c.txt"), synced);
        if (c.renamed) {
            // The edit takes the road of a local change: the row takes the
            // new content's digest and the update is queued.
            WriteFile(local("/c.txt"), mine);
            BusyGuard busy(SyncArg::instance().busyFlag(), SyncArg::kBusyLimitMs);
            changes.onLocalFileModified(local("/c.txt"));
            ASSERT_EQ(uploads.size(), 1u);
        } else {
            EditSynced("/c.txt", mine, c.delta);
        }

        auto uploader = Make<UploadService>();
        std::string name = "/c.txt";
        if (c.renamed) {
            server.stallNextUntilReleased("getFileProperties");
            uploader->attachCallback();
            std::thread pass([&] { uploader->runPass(); });
            const bool stalled = server.waitUntilStalled(5s);
            if (stalled) {
                fs::rename(local("/c.txt"), local("/d.txt"));
                BusyGuard busy(SyncArg::instance().busyFlag(), SyncArg::kBusyLimitMs);
                changes.onLocalRenamed(local("/c.txt"), local("/d.txt"));
            }
            server.releaseStalls();
            pass.join();
            ASSERT_TRUE(stalled);
            name = "/d.txt";
            // Nothing is fetched to the old name; the row at the new one no
            // longer vouches for the local content.
            EXPECT_TRUE(downloads.empty());
            EXPECT_TRUE(uploads.empty());
            EXPECT_FALSE(Row("/c.txt"));
            ASSERT_TRUE(Row(name));
            EXPECT_TRUE(Row(name)->sha256.empty());
            // The move takes the server's file to the new name, where the
            // row's version is not the server's: the next check fetches it.
            auto mover = Make<OperationService>();
            Drain(*mover, operations);
            EXPECT_FALSE(server.exists("alice", "/c.txt"));
            EXPECT_TRUE(server.readFile("alice", name) == theirs);
            const std::string current = server.currentVersion("alice", name);
            EXPECT_NE(Row(name)->svrVer, current);
            Push(downloads, TASK_DOWNLOAD, Item(name), PathInfo::none(), current)
                ->setSize(static_cast<std::int64_t>(theirs.size()));
        } else {
            const std::string current = server.currentVersion("alice", name);
            Drain(*uploader, uploads);
            EXPECT_EQ(server.requests("getFileProperties").size(), 1u);
            EXPECT_TRUE(server.readFile("alice", name) == theirs);
            auto row = Row(name);
            EXPECT_EQ(row->state, 2);
            EXPECT_EQ(row->svrVer, current);
            ASSERT_EQ(downloads.size(), 1u);
            EXPECT_EQ(downloads.front()->type(), TASK_DOWNLOAD);
            EXPECT_EQ(downloads.front()->version(), current);
            EXPECT_EQ(downloads.front()->size(), static_cast<std::int64_t>(theirs.size()));
        }
        EXPECT_EQ(Sent(), 0u);
        const std::string current = server.currentVersion("alice", name);

        auto downloader = Make<DownloadService>();
        Drain(*downloader, downloads);
        EXPECT_TRUE(ReadFile(local(name)) == theirs);
        const auto copies = ConflictCopies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies.begin()->first.rfind(name.substr(1, 1) + " (conflict ", 0), 0u) << copies.begin()->first;
        EXPECT_TRUE(copies.begin()->second == mine);
        auto row = Row(name);
        EXPECT_EQ(row->state, 0);
        EXPECT_EQ(row->svrVer, current);
        EXPECT_EQ(row->sha256, Sha256OfFile(local(name)));
        EXPECT_FALSE(fs::exists(local(c.renamed ? "/c.txt" : "/d.txt")));
    }
}

// A new file here meets a file that another device put at its name since the
// last check. Other bytes are kept by the conflict rule (the server's file at
// the name, the local one as a conflict copy); the same bytes make the row in
// sync at the server's version, and nothing is sent either way.
TEST_F(UploadServiceTest, ANewFileThatMeetsAServerFileOfItsNameOverwritesNothing) {
    struct Case {
        const char* what;
        std::string theirs;
        std::string mine;
        std::size_t digestRequests;
    };
    const Case cases[] = {
        {"other content", Text(20000, 's'), Text(21000, 'm'), 0},
        {"other bytes of the same size", Text(20000, 's'), Text(20000, 'm'), 1},
        {"same content", Text(20000, 'b'), Text(20000, 'b'), 1},
        {"both empty", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exec(stateDb(), "delete from syncState");
        server.clearRequests();
        for (const auto& [name, bytes] : ConflictCopies()) fs::remove(root() + "/" + name);
        QueueNew("/new.txt", c.mine);
        server.putFile("alice", "/new.txt", c.theirs);
        const std::string theirVersion = server.currentVersion("alice", "/new.txt");

        auto uploader = Make<UploadService>();
        Drain(*uploader, uploads);
        EXPECT_EQ(Sent(), 0u);
        EXPECT_EQ(server.requests("getFileProperties").size(), 1u);
        EXPECT_EQ(server.requests("getFileDigest").size(), c.digestRequests);
        EXPECT_EQ(server.versions("alice", "/new.txt").size(), 1u);
        auto row = Row("/new.txt");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->svrVer, theirVersion);
        if (c.theirs == c.mine) {
            EXPECT_EQ(row->state, 0);
            EXPECT_EQ(row->locVer, theirVersion);
            EXPECT_EQ(row->sha256, Sha256OfWholeFile(local("/new.txt")));
            ASSERT_FALSE(row->feature.empty());
            EXPECT_TRUE(fs::exists(GetDataFolderPath(root(), row->feature)));
            EXPECT_TRUE(downloads.empty());
        } else {
            EXPECT_EQ(row->state, 2);
            ASSERT_EQ(downloads.size(), 1u);
            auto downloader = Make<DownloadService>();
            Drain(*downloader, downloads);
        }
        EXPECT_TRUE(ReadFile(local("/new.txt")) == c.theirs);
        const auto copies = ConflictCopies();
        if (c.theirs == c.mine) {
            EXPECT_TRUE(copies.empty());
        } else {
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_TRUE(copies.begin()->second == c.mine);
            EXPECT_EQ(StateOf("/new.txt"), 0);
        }
    }
}

// A new file's upload looked at its path (free), and the server then took
// long to prepare it (a busy server, held here); meanwhile another device put
// a file there. A new file names no version, so its bytes would replace that
// file unseen: the upload looks again and sends nothing, and its next try
// meets the server's file and keeps both. Found by the random race test (seed
// 610007): an upload whose preparation the server held eight seconds replaced
// a file another client had moved there, whose text then stood only in the
// server's history.
TEST_F(UploadServiceTest, ANewFileWhoseSlowPreparationMetAServerFileOfItsNameReplacesNothing) {
    const std::string mine = Text(21000, 'm');
    const std::string theirs = Text(20000, 's');
    QueueNew("/slow.txt", mine);
    server.stallNextUntilReleased("preprocess");
    auto uploader = Make<UploadService>();
    uploader->attachCallback();
    std::thread pass([&] { uploader->runPass(); });
    const bool stalled = server.waitUntilStalled(5s);
    if (stalled) {
        server.putFile("alice", "/slow.txt", theirs);
        std::this_thread::sleep_for(2500ms);  // longer than a quick preparation
    }
    server.releaseStalls();
    pass.join();
    ASSERT_TRUE(stalled);
    EXPECT_EQ(Sent(), 0u);
    EXPECT_TRUE(server.readFile("alice", "/slow.txt") == theirs) << "the other device's file was replaced";
    Drain(*uploader, uploads);
    EXPECT_EQ(Sent(), 0u);
    EXPECT_TRUE(server.readFile("alice", "/slow.txt") == theirs);
    auto downloader = Make<DownloadService>();
    Drain(*downloader, downloads);
    EXPECT_TRUE(ReadFile(local("/slow.txt")) == theirs);
    const auto copies = ConflictCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies.begin()->second == mine);
}

// The server listed a file that has not come down here yet (its row waits for
// the download, or the download failed) when a local file at its name is
// queued as a new upload. The upload's start must not hide that the row
// waits: the server's version is one this client never had, so nothing is
// sent over it; the download brings it, and the local file is kept beside it.
TEST_F(UploadServiceTest, AFileListedButNotYetHereIsNotReplacedByAnUploadAsNew) {
    struct Case {
        const char* what;
        SyncState state;
    };
    const Case cases[] = {{"download waits", SyncState::RemoteNew},
                          {"download runs", SyncState::Downloading},
                          {"download failed", SyncState::DownloadFailed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exec(stateDb(), "delete from syncState");
        server.clearRequests();
        for (const auto& [name, bytes] : ConflictCopies()) fs::remove(root() + "/" + name);
        const std::string theirs = Text(20000, 's');
        const std::string mine = Text(21000, 'm');
        server.removeItem("alice", "/listed.txt");
        server.putFile("alice", "/listed.txt", theirs);
        const std::string theirVersion = server.currentVersion("alice", "/listed.txt");
        ASSERT_TRUE(WriteFile(local("/listed.txt"), mine));
        // The row as the check's listing made it: the server's version,
        // none whose content was here.
        AddRow("/listed.txt", toInt(c.state), theirVersion);
        Exec(stateDb(), "update syncState set locVer='' where path='/listed.txt'");
        Push(uploads, TASK_UPLOAD, Item("/listed.txt"));

        auto uploader = Make<UploadService>();
        Drain(*uploader, uploads);
        EXPECT_EQ(Sent(), 0u);
        EXPECT_EQ(server.versions("alice", "/listed.txt").size(), 1u);
        EXPECT_TRUE(server.readFile("alice", "/listed.txt") == theirs);
        EXPECT_EQ(StateOf("/listed.txt"), toInt(SyncState::RemoteNew));
        ASSERT_EQ(downloads.size(), 1u);
        EXPECT_EQ(downloads.front()->version(), theirVersion);

        auto downloader = Make<DownloadService>();
        Drain(*downloader, downloads);
        EXPECT_TRUE(ReadFile(local("/listed.txt")) == theirs);
        const auto copies = ConflictCopies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(copies.begin()->second == mine);
        EXPECT_EQ(StateOf("/listed.txt"), 0);
    }
}

// A folder stands on the server at the name of a file going up (a new one, or
// one whose server file was replaced by a folder): nothing is sent over it.
// The local file moves aside to a conflict name and goes up from there; the
// name is left to the folder.
TEST_F(UploadServiceTest, AFileThatMeetsAServerFolderOfItsNameMovesAsideToAConflictName) {
    for (const bool known : {false, true}) {
        SCOPED_TRACE(known ? "known file" : "new file");
        Exec(stateDb(), "delete from syncState");
        for (const auto& [name, bytes] : ConflictCopies()) {
            fs::remove(root() + "/" + name);
            server.removeItem("alice", "/" + name);
        }
        if (known) {
            Synced("/f.txt", "synced");
            EditSynced("/f.txt", "mine", true);
            ASSERT_TRUE(server.removeItem("alice", "/f.txt"));
        } else {
            QueueNew("/f.txt", "mine");
        }
        server.clearRequests();
        ASSERT_TRUE(server.makeFolder("alice", "/f.txt"));

        auto uploader = Make<UploadService>();
        Drain(*uploader, uploads);
        EXPECT_FALSE(fs::exists(local("/f.txt")));
        EXPECT_FALSE(Row("/f.txt"));
        const auto copies = ConflictCopies();
        ASSERT_EQ(copies.size(), 1u);
        const std::string copy = "/" + copies.begin()->first;
        EXPECT_EQ(copy.rfind("/f (conflict ", 0), 0u) << copy;
        EXPECT_EQ(copies.begin()->second, "mine");
        EXPECT_EQ(server.readFile("alice", copy), "mine");
        EXPECT_EQ(StateOf(copy), 0);
        EXPECT_EQ(server.requests("uploadFile").size(), 1u);  // the copy's own upload
        EXPECT_TRUE(server.requests("patchFile").empty());
        const auto tree = server.listTree("alice");
        EXPECT_NE(std::find(tree.begin(), tree.end(), "/f.txt/"), tree.end());
        EXPECT_TRUE(failed.empty());
    }
}

// The server holds the row's version, or no longer has the file: the edit
// goes up as before, after one properties request.
TEST_F(UploadServiceTest, AnUnchangedOrVanishedServerCopyIsSentAsBefore) {
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "gone from the server" : "unchanged");
        Exec(stateDb(), "delete from syncState");
        Synced("/u.txt", Text(30000, 'a'));
        if (gone) {
            ASSERT_TRUE(server.removeItem("alice", "/u.txt"));
        }
        std::string edit = Text(30000, 'a');
        edit.replace(100, 6, "EDITED");
        EditSynced("/u.txt", edit, true);
        auto service = Make<UploadService>();
        Drain(*service, uploads);
        EXPECT_EQ(server.requests("getFileProperties").size(), 1u);
        EXPECT_TRUE(server.readFile("alice", "/u.txt") == edit);
        EXPECT_EQ(StateOf("/u.txt"), 0);
        EXPECT_TRUE(downloads.empty());
        EXPECT_TRUE(ConflictCopies().empty());
    }
}

// A properties request that fails is no answer: nothing is sent and the task
// is tried again like a failed transfer, into the failed queue after its
// third attempt.
TEST_F(UploadServiceTest, AFailedPropertiesRequestSendsNothingAndIsRetried) {
    struct Case {
        const char* what;
        std::function<void(TestServer&)> fault;
        int failures;
        std::vector<std::string> logRows;
    };
    const Case cases[] = {
        // Every connection is closed unanswered (a single drop of a kept
        // connection is sent again on a new one).
        {"connection dropped", [](TestServer& s) { s.dropEvery("getFileProperties"); }, 1, {"6|5|/n.txt"}},
        {"server error", [](TestServer& s) { s.failNext(1, 5000, "getFileProperties"); }, 1, {}},
        {"three failures", [](TestServer& s) { s.failNext(3, 60000, "getFileProperties"); }, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exec(stateDb(), "delete from syncState");
        uploads.clear();
        failed.clear();
        Synced("/n.txt", "synced");
        EditSynced("/n.txt", "edited", true);
        c.fault(server);
        auto service = Make<UploadService>();
        service->attachCallback();
        for (int i = 1; i <= c.failures; ++i) {
            service->runPass();
            ASSERT_EQ(uploads.size(), 1u);
            EXPECT_EQ(uploads.front()->retryCount(), i);
            EXPECT_EQ(StateOf("/n.txt"), 3);
        }
        EXPECT_EQ(Sent(), 0u);
        EXPECT_EQ(server.readFile("alice", "/n.txt"), "synced");
        EXPECT_EQ(LogRows(), c.logRows);
        server.clearFaults();
        Drain(*service, uploads);
        if (c.failures == QueueService::kMaxRetries) {
            EXPECT_EQ(failed.size(), 1u);
            EXPECT_EQ(StateOf("/n.txt"), 5);
            EXPECT_EQ(server.readFile("alice", "/n.txt"), "synced");
        } else {
            EXPECT_EQ(server.readFile("alice", "/n.txt"), "edited");
            EXPECT_EQ(StateOf("/n.txt"), 0);
        }
        EXPECT_TRUE(downloads.empty());
    }
}

TEST_F(UploadServiceTest, CodesAbove60000EndTheTaskWithStateFiveLogRowAndNotice) {
    struct Case {
        int code;
        std::string logRow;  // action|type|path
        std::string notice;
    };
    const std::vector<Case> cases = {
        {60001, "3|1|/r.txt", "1 /r.txt"},  {60023, "3|2|/r.txt", "2 /r.txt"},  {60087, "3|3|/r.txt", "10 /r.txt"},
        {60088, "3|4|/r.txt", "11 /r.txt"}, {60050, "3|0|/r.txt", "-1 /r.txt"},
    };
    for (const Case& c : cases) {
        Exec(userDb(), "delete from log");
        Exec(stateDb(), "delete from syncState");
        listener.statuses.clear();
        QueueNew("/r.txt", "refused");
        server.failNext(1, c.code, "uploadFile");
        auto service = Make<UploadService>();
        service->attachCallback();
        service->runPass();
        EXPECT_TRUE(uploads.empty()) << c.code;
        EXPECT_TRUE(failed.empty()) << c.code;
        EXPECT_EQ(StateOf("/r.txt"), 5) << c.code;
        EXPECT_EQ(LogRows(), std::vector<std::string>({c.logRow})) << c.code;
        EXPECT_EQ(listener.notices(), std::vector<std::string>({c.notice})) << c.code;
    }
}

TEST_F(UploadServiceTest, QuotaNoticeAtMostThreeTimesInTheDayOfItsFirstNotice) {
    auto service = Make<UploadService>();
    std::int64_t now = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
    service->setClock([&] { return now; });
    EXPECT_FALSE(service->refusalNoticeAllowed(""));
    EXPECT_TRUE(service->refusalNoticeAllowed("/q"));
    now += 60;
    EXPECT_TRUE(service->refusalNoticeAllowed("/q"));
    now += 60;
    EXPECT_TRUE(service->refusalNoticeAllowed("/q"));
    now += 60;
    EXPECT_FALSE(service->refusalNoticeAllowed("/q"));  // the fourth within the hour
    EXPECT_TRUE(service->refusalNoticeAllowed("/other"));
    now = 1'700'000'000 + 10 * 3600;  // the next morning, within 24 hours
    EXPECT_FALSE(service->refusalNoticeAllowed("/q"));
    now = 1'700'000'000 + 86400;  // 24 hours after the first: a new count
    EXPECT_TRUE(service->refusalNoticeAllowed("/q"));
    EXPECT_TRUE(service->refusalNoticeAllowed("/q"));
}

TEST_F(UploadServiceTest, RetriedFailuresKeepTheirCountAndEndInTheFailedQueue) {
    Task* task = QueueNew("/f.txt", "f");
    server.failNext(3, 60000, "uploadFile");
    auto service = Make<UploadService>();
    service->attachCallback();
    for (int i = 1; i <= 3; ++i) {
        service->runPass();
        EXPECT_EQ(task->retryCount(), i);
        EXPECT_EQ(StateOf("/f.txt"), 3);
    }
    service->runPass();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.front(), task);
    EXPECT_TRUE(uploads.empty());
    EXPECT_EQ(StateOf("/f.txt"), 5);
    EXPECT_TRUE(LogRows().empty());
}

TEST_F(UploadServiceTest, TransportFailureIsLoggedAndRetried) {
    Task* task = QueueNew("/t.txt", "t");
    server.dropNext("uploadFile");
    auto service = Make<UploadService>();
    service->attachCallback();
    service->runPass();
    EXPECT_EQ(task->retryCount(), 1);
    EXPECT_EQ(LogRows(), std::vector<std::string>({"3|5|/t.txt"}));
    Drain(*service, uploads);
    EXPECT_EQ(server.readFile("alice", "/t.txt"), "t");
    EXPECT_EQ(StateOf("/t.txt"), 0);
}

TEST_F(UploadServiceTest, MissingLocalFileOrRowFailsAtOnce) {
    AddRow("/gone.txt", 1);
    Push(uploads, TASK_UPLOAD, Item("/gone.txt"));
    WriteFile(local("/norow.txt"), "x");
    Push(uploads, TASK_UPLOAD, Item("/norow.txt"));
    auto service = Make<UploadService>();
    Drain(*service, uploads);
    EXPECT_EQ(failed.size(), 2u);
    EXPECT_EQ(StateOf("/gone.txt"), 5);
    EXPECT_TRUE(server.requests("uploadFile").empty());
}

// An edit queued to go up before its folder was renamed by case here (the
// rows follow such a rename, and the move reached the server) goes up from
// where its row now is: it is not failed for a file missing at the old
// spelling, which left the row failed until a later check sent it again.
TEST_F(UploadServiceTest, AnUploadFollowsARenameByCaseMadeHereWhileItWaited) {
    AddRow("/work", 0, "", "", "", true);
    Synced("/work/a.txt", "as synced");
    EditSynced("/work/a.txt", "edited here", false);
    fs::rename(local("/work"), local("/WORK"));
    ASSERT_TRUE(map->renameFolder("/work", "/WORK"));
    ASSERT_TRUE(server.moveItem("alice", "/work", "/WORK"));
    auto service = Make<UploadService>();
    Drain(*service, uploads);

    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(server.readFile("alice", "/WORK/a.txt"), "edited here");
    EXPECT_FALSE(fs::exists(local("/work")));
    auto row = Row("/WORK/a.txt");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->path, "/WORK/a.txt");
    EXPECT_EQ(row->state, 0);
    EXPECT_EQ(row->svrVer, server.currentVersion("alice", "/WORK/a.txt"));
    EXPECT_EQ(row->sha256, Sha256OfFile(local("/WORK/a.txt")));
}

// Edits the file the moment the transfer reports its last byte read, either
// as an editor's atomic save (a new file renamed over the old one: the
// upload completes with the old bytes) or in place (the file grows under
// the running upload, which is then not completed).
class EditingUploadService : public UploadService {
public:
    EditingUploadService(SyncArg* arg, const std::string& token, std::string path, std::string bytes, bool atomic)
        : UploadService(arg, token), path_(std::move(path)), bytes_(std::move(bytes)), atomic_(atomic) {}
    void onProgress(TransferInfo* info) override {
        if (!edited && info != nullptr && info->type == TRANSFER_UPLOAD && info->position == info->total) {
            edited = true;
            if (atomic_) {
                WriteFile(path_ + ".new", bytes_);
                fs::rename(path_ + ".new", path_);
            } else {
                WriteFile(path_, bytes_);
            }
        }
        UploadService::onProgress(info);
    }
    bool edited = false;

private:
    std::string path_;
    std::string bytes_;
    bool atomic_;
};

TEST_F(UploadServiceTest, AnEditMadeDuringTheUploadIsUploadedAfterwards) {
    struct Case {
        bool atomic;
        int retriesAfterFirstPass;  // the in-place edit costs the attempt
    };
    for (const Case c : {Case{true, 0}, Case{false, 1}}) {
        SCOPED_TRACE(c.atomic);
        Exec(stateDb(), "delete from syncState");
        const std::string before = Text(300000, 'a');
        const std::string edit = Text(310000, 'e');
        QueueNew("/e.txt", before);
        EditingUploadService service(&SyncArg::instance(), token, local("/e.txt"), edit, c.atomic);
        service.setSleeper([](int) {});
        service.attachCallback();
        service.runPass();
        ASSERT_TRUE(service.edited);
        EXPECT_NE(StateOf("/e.txt"), 0);  // never marked in sync with the edit
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads.front()->retryCount(), c.retriesAfterFirstPass);

        Drain(service, uploads);
        EXPECT_TRUE(server.readFile("alice", "/e.txt") == edit);
        auto row = Row("/e.txt");
        EXPECT_EQ(row->state, 0);
        EXPECT_EQ(row->svrVer, server.currentVersion("alice", "/e.txt"));
        EXPECT_EQ(row->sha256, Sha256OfFile(local("/e.txt")));
    }
}

// Runs `atLastByte` once, when the transfer reports its last byte read.
class HookedUploadService : public UploadService {
public:
    HookedUploadService(SyncArg* arg, const std::string& token, std::function<void()> atLastByte)
        : UploadService(arg, token), atLastByte_(std::move(atLastByte)) {}
    void onProgress(TransferInfo* info) override {
        if (atLastByte_ && info != nullptr && info->type == TRANSFER_UPLOAD && info->position == info->total) {
            std::exchange(atLastByte_, nullptr)();
        }
        UploadService::onProgress(info);
    }

private:
    std::function<void()> atLastByte_;
};

// The server has the file but the row cannot take the new version (another
// connection holds the database): the task is not finished as if the row
// were saved; it goes round again and ends in sync once the row can be
// written.
TEST_F(UploadServiceTest, AnUploadWhoseRowCannotBeSavedIsNotFinished) {
    for (const bool delta : {false, true}) {
        SCOPED_TRACE(delta ? "delta" : "whole");
        Exec(stateDb(), "delete from syncState");
        uploads.clear();
        const std::string first = Text(100000, 'a');
        std::string second = first;
        second.replace(500, 8, "CHANGED!");
        if (delta) {
            Synced("/s.txt", first);
            WriteFile(local("/s.txt"), second);
            Push(uploads, TASK_UPDATE, Item("/s.txt"), PathInfo::none(), Row("/s.txt")->svrVer);
        } else {
            QueueNew("/s.txt", second);
        }
        const std::string oldFeature = Row("/s.txt")->feature;

        sqlite3* blocker = nullptr;
        ASSERT_EQ(sqlite3_open_v2(stateDb().c_str(), &blocker, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        HookedUploadService service(&SyncArg::instance(), token,
                                    [&] { sqlite3_exec(blocker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr); });
        service.setSleeper([](int) {});
        service.attachCallback();
        service.runPass();
        sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(blocker);

        EXPECT_TRUE(server.readFile("alice", "/s.txt") == second);
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads.front()->retryCount(), 1);
        auto row = Row("/s.txt");
        EXPECT_EQ(row->state, 3);
        EXPECT_EQ(row->feature, oldFeature);
        if (delta) {
            EXPECT_TRUE(fs::exists(GetDataFolderPath(root(), oldFeature)));
        }

        Drain(service, uploads);
        row = Row("/s.txt");
        EXPECT_EQ(row->state, 0);
        EXPECT_EQ(row->svrVer, server.currentVersion("alice", "/s.txt"));
        EXPECT_TRUE(fs::exists(GetDataFolderPath(root(), row->feature)));
    }
}

TEST_F(UploadServiceTest, BackupUploadsWriteBackupRowsAndRefusalsReachTheTaskWindow) {
    WriteFile(local("/mybackup/plan 1/a.txt"), "backup");
    WriteFile(local("/mybackup/b.txt"), "no blank");
    WriteFile(local("/mybackup/c.txt"), "refused");
    Push(uploads, TASK_UPLOAD, Item("/mybackup/plan 1/a.txt", SPACE_BACKUP));
    Push(uploads, TASK_UPLOAD, Item("/mybackup/b.txt", SPACE_BACKUP));
    Push(uploads, TASK_UPLOAD, Item("/mybackup/c.txt", SPACE_BACKUP));
    auto service = Make<UploadService>();
    service->attachCallback();
    service->runPass();
    service->runPass();
    server.failNext(1, 60001, "uploadFile");
    service->runPass();

    EXPECT_EQ(server.readFile("alice", "/mybackup/plan 1/a.txt"), "backup");
    EXPECT_EQ(server.readFile("alice", "/mybackup/b.txt"), "no blank");
    const auto rows = LogRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "3|0|/mybackup/plan 1/a.txt");
    EXPECT_EQ(rows[1].substr(0, 3), "14|");  // the backup upload row
    EXPECT_EQ(rows[2], "3|0|/mybackup/b.txt");
    EXPECT_EQ(rows[3], "3|1|/mybackup/c.txt");
    ASSERT_EQ(taskSink->records.size(), 1u);
    EXPECT_EQ(taskSink->records[0].TaskType, 7);
    EXPECT_EQ(taskSink->records[0].FileName, "c.txt");
    EXPECT_EQ(StateOf("/mybackup/c.txt"), -1);  // no state rows on this path
    EXPECT_TRUE(uploads.empty());
}

}  // namespace
