// A client killed in the middle of its work (SIGKILL, as a power cut or a
// crash would end it) and started again on the same data: every local change
// made before the kill reaches the server as what it was, a transfer under
// way is finished or started again but never mixes two texts, and what the
// user deleted or moved never comes back from the server. Each run is the
// tavlo-harness program as a user runs it (inotify, the change collector,
// the real services) against the loopback server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/FolderTree.h"
#include "support/HarnessRun.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"

namespace {

using namespace std::chrono_literals;
using tavlo::test::DescribeFolderTree;
using tavlo::test::FolderTree;
using tavlo::test::HarnessRun;
using tavlo::test::ReadFolderTree;
using tavlo::test::TempDir;
using tavlo::test::TestServer;
using tavlo::test::WaitFor;
namespace fs = std::filesystem;

// The sync folder's items as relative path -> bytes, without the client's
// data folder and its folder decoration.
FolderTree Tree(const std::string& folder) {
    return ReadFolderTree(folder,
                          [](const fs::path& relative) { return relative == ".Fenwix" || relative == "Desktop.ini"; });
}

// A text of `size` bytes that names itself in its first line, so that a
// file's bytes tell which text it holds and whether it holds only that one.
std::string Text(const std::string& name, std::size_t size) {
    std::string text = name + "\n";
    std::uint64_t state = std::hash<std::string>{}(name) | 1;
    text.reserve(size);
    while (text.size() < size) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        text.push_back(static_cast<char>('a' + (state >> 59)));
    }
    text.resize(size);
    return text;
}

class KillRecoveryEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(tavlo::test::HarnessPath()));
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
        ASSERT_TRUE(server.start());
    }
    void TearDown() override {
        if (run && run->running()) {
            run->signal(SIGTERM);
            EXPECT_EQ(run->waitExit(90s), 0) << run->report();
        }
        server.stop();
        EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
    }

    // Starts the client on the kept data folder and waits until it runs.
    // Its periodic checks come about once a minute: the test's probes run
    // the checks it waits for, so no check meets the changes a test makes
    // half forwarded.
    void StartClient() {
        ++runs;
        probes = 0;
        const std::vector<std::string> args{"--server", server.baseUrl(), "--user",    "alice", "--password",
                                            "pw",       "--folder",       folder.str()};
        run = std::make_unique<HarnessRun>(args, std::vector<std::string>{"TAVLO_HARNESS_TICK_MS=999"}, home.str(),
                                           "run" + std::to_string(runs));
        ASSERT_TRUE(run->spawned());
        ASSERT_TRUE(WaitFor([&] { return Started() || !run->running(); }, 60s)) << run->report();
        ASSERT_TRUE(Started()) << run->report();
    }
    bool Started() const { return run->out().find("sync started") != std::string::npos; }
    // SIGKILL: nothing of the client's own stop runs.
    void Kill() {
        run->signal(SIGKILL);
        EXPECT_LT(run->waitExit(60s), -1) << "not ended by the signal";
    }

    // One probe line of the current run ("probe N: ..."), empty until written.
    std::string ProbeLine(int number) const {
        const std::string out = run->out();
        const std::string key = "probe " + std::to_string(number) + ": ";
        const auto at = out.find(key);
        if (at == std::string::npos) return std::string();
        const auto end = out.find('\n', at);
        return end == std::string::npos ? std::string() : out.substr(at, end - at);
    }
    // Waits until two probes in a row (a forced check each) find nothing
    // queued, nothing held by the collector and the server unchanged.
    bool WaitQuiet() {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        int quiet = 0;
        while (std::chrono::steady_clock::now() < deadline && run->running()) {
            const auto before = server.heartbeatValue("alice");
            run->signal(SIGUSR1);
            const int number = ++probes;
            if (!WaitFor([&] { return !ProbeLine(number).empty() || !run->running(); }, 60s)) return false;
            const std::string line = ProbeLine(number);
            const bool idle = line.find(" op=0 up=0 down=0 ") != std::string::npos &&
                              line.find(" collector=0 deferred=0 check=ok") != std::string::npos;
            if (idle && server.heartbeatValue("alice") == before) {
                if (++quiet == 2) return true;
            } else {
                quiet = 0;
                std::this_thread::sleep_for(100ms);
            }
        }
        return false;
    }

    std::string Local(const std::string& path) const { return folder.str() + path; }
    FolderTree LocalTree() const { return Tree(folder.str()); }
    FolderTree ServerTree() const { return Tree(server.spaceFolder("alice")); }
    std::string Report() const {
        std::string requests;
        for (const auto& record : server.requests()) {
            std::string params = record.jsonParams;
            if (params.size() > 300) params = params.substr(0, 300) + "...";
            requests += "  #" + std::to_string(record.seq) + " " +
                        (record.jsonMethod.empty() ? record.headerMethod : record.jsonMethod) + " " + params;
            if (record.errorCode != 0) requests += " -> " + std::to_string(record.errorCode);
            requests += "\n";
        }
        return "local:\n" + DescribeFolderTree(LocalTree(), "  ") + "server:\n" +
               DescribeFolderTree(ServerTree(), "  ") + "requests:\n" + requests + "client:\n" + run->report();
    }
    // Both sides hold `expected` once the client is quiet.
    void ExpectBothHold(const FolderTree& expected) {
        ASSERT_TRUE(WaitQuiet()) << Report();
        EXPECT_EQ(LocalTree(), expected) << Report();
        EXPECT_EQ(ServerTree(), expected) << Report();
    }
    // The number of the next request the server receives.
    std::uint64_t NextRequest() const {
        const auto all = server.requests();
        return all.empty() ? 0 : all.back().seq + 1;
    }
    // Requests of these methods from request `from` on that named the path.
    int RequestsNaming(const std::string& path, std::initializer_list<const char*> methods,
                       std::uint64_t from = 0) const {
        int count = 0;
        for (const char* method : methods) {
            for (const auto& request : server.requests(method)) {
                if (request.seq < from) continue;
                if (request.jsonParams.find("'" + path + "'") != std::string::npos ||
                    request.jsonParams.find("\"" + path + "\"") != std::string::npos) {
                    ++count;
                }
            }
        }
        return count;
    }

    TempDir serverDir;
    TempDir folder;
    TempDir home;
    TestServer server{serverDir.str()};
    std::unique_ptr<HarnessRun> run;
    int runs = 0;
    int probes = 0;
};

// Deletions, a rename, a move to another folder, a folder deletion, an edit
// and a new file, made just before the kill, in three states: nothing of
// them reached the engine yet (the collector holds a change until it is a
// second old); the engine queued them and the server holds the first
// removal (answered only after the client died); or one removal is held
// while the other changes were queued behind it and never sent.
TEST_F(KillRecoveryEndToEndTest, LocalChangesMadeJustBeforeAKillReachTheServerAsWhatTheyWere) {
    enum class Held { kNothing, kFirstRemoval, kAllBehindARemoval };
    struct Case {
        const char* folder;
        const char* name;
        Held held;
    };
    const Case cases[] = {
        {"/early", "killed before the collector forwarded anything", Held::kNothing},
        {"/held", "killed while the server holds the first removal", Held::kFirstRemoval},
        {"/queued", "killed while the changes wait behind a held removal", Held::kAllBehindARemoval},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = c.folder;
        server.putFile("alice", base + "/first-gone.txt", "first gone");
        server.putFile("alice", base + "/gone.txt", "gone");
        server.putFile("alice", base + "/also-gone.txt", "also gone");
        server.putFile("alice", base + "/old-name.txt", "renamed text");
        server.putFile("alice", base + "/moving.txt", "moved text");
        server.putFile("alice", base + "/edited.txt", "before the edit");
        server.putFile("alice", base + "/doomed/inner.txt", "inner");
        server.putFile("alice", base + "/doomed/deeper/leaf.txt", "leaf");
        server.makeFolder("alice", base + "/target");
        if (!run) StartClient();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(WaitQuiet()) << Report();
        ASSERT_EQ(LocalTree(), ServerTree()) << Report();

        const std::uint64_t changed = NextRequest();
        if (c.held != Held::kNothing) server.stallNextUntilReleased("removeToRecycleBin");
        fs::remove(Local(base + "/first-gone.txt"));
        if (c.held == Held::kAllBehindARemoval) {
            // The operation queue stands still behind this removal.
            ASSERT_TRUE(server.waitUntilStalled(60s)) << Report();
        }
        fs::remove(Local(base + "/gone.txt"));
        fs::remove(Local(base + "/also-gone.txt"));
        fs::rename(Local(base + "/old-name.txt"), Local(base + "/new-name.txt"));
        fs::rename(Local(base + "/moving.txt"), Local(base + "/target/moving.txt"));
        fs::remove_all(Local(base + "/doomed"));
        ASSERT_TRUE(tavlo::test::WriteFile(Local(base + "/edited.txt"), "after the edit"));
        const std::string newText = "new in " + base;
        ASSERT_TRUE(tavlo::test::WriteFile(Local(base + "/new.txt"), newText));
        if (c.held == Held::kFirstRemoval) {
            ASSERT_TRUE(server.waitUntilStalled(60s)) << Report();
        } else if (c.held == Held::kAllBehindARemoval) {
            // The edit and the new file go up beside the held operation
            // queue; the changes made before them were handed over with them.
            ASSERT_TRUE(WaitFor([&] {
                return server.readFile("alice", base + "/edited.txt") == "after the edit" &&
                       server.readFile("alice", base + "/new.txt") == newText;
            })) << Report();
        }
        const FolderTree expected = LocalTree();
        Kill();
        server.releaseStalls();
        const std::uint64_t restarted = NextRequest();

        StartClient();
        ASSERT_FALSE(HasFatalFailure());
        ExpectBothHold(expected);
        for (const char* gone :
             {"/first-gone.txt", "/gone.txt", "/also-gone.txt", "/old-name.txt", "/moving.txt", "/doomed/inner.txt"}) {
            EXPECT_EQ(RequestsNaming(base + gone, {"downloadFile"}, restarted), 0) << base + gone << " came back\n"
                                                                                   << Report();
        }
        if (c.held != Held::kNothing) {
            // Known to the engine before the kill: the rename goes as a move.
            EXPECT_GT(RequestsNaming(base + "/old-name.txt", {"moveFile", "move"}, changed), 0)
                << "the rename went as no move\n"
                << Report();
        }
        ASSERT_FALSE(HasFailure());
    }
}

// An edit whose upload a kill left unsent is resumed at the restart; the
// file, edited again while the client was down, is renamed before that
// upload runs. The moved row must still hold the size and time of the text
// the server has, so that the edit follows the file to its new name.
TEST_F(KillRecoveryEndToEndTest, AnUnsentEditRenamedBeforeItsResumedUploadReachesTheNewName) {
    server.putFile("alice", "/a.txt", "first text");
    StartClient();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitQuiet()) << Report();

    // The edit's upload is under way when the client dies: it waits for
    // the server's answer to its look at the file (nothing was sent yet).
    server.stallNextUntilReleased("getFileProperties");
    ASSERT_TRUE(tavlo::test::WriteFile(Local("/a.txt"), "second text, never sent"));
    ASSERT_TRUE(server.waitUntilStalled(60s)) << Report();
    Kill();
    server.releaseStalls();
    ASSERT_EQ(server.readFile("alice", "/a.txt"), "first text");
    // Edited again while the client is down.
    const std::string edit = "third text, written while the client was down";
    ASSERT_TRUE(tavlo::test::WriteFile(Local("/a.txt"), edit));

    // The resumed upload waits for the server's answer while the file is
    // renamed and the rename reaches the server.
    server.stallNextUntilReleased("getFileProperties");
    StartClient();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(server.waitUntilStalled(60s)) << Report();
    fs::rename(Local("/a.txt"), Local("/b.txt"));
    ASSERT_TRUE(WaitFor([&] { return server.exists("alice", "/b.txt"); })) << Report();
    server.releaseStalls();

    ExpectBothHold({{"/b.txt", edit}});
}

// A file renamed here, killed while the server did the move: the client never
// learnt it was done. Meanwhile another device made a folder at the new name
// and moved the file aside to a conflict name (same version and size). After
// the restart the client does not send the move again from the conflict
// name (refused at every check, it never came to rest): it takes the
// server's state, the folder at the new name and the file at the other.
TEST_F(KillRecoveryEndToEndTest, AMoveDoneUnseenBeforeAKillIsNotSentAgainOntoAFolderMadeAtItsName) {
    server.putFile("alice", "/old.txt", "the moved text");
    StartClient();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitQuiet()) << Report();

    server.stallNextUntilReleased("moveFile");
    fs::rename(Local("/old.txt"), Local("/docs"));
    ASSERT_TRUE(server.waitUntilStalled(60s)) << Report();
    Kill();
    server.releaseStalls();
    ASSERT_TRUE(WaitFor([&] { return server.readFile("alice", "/docs") == "the moved text"; })) << Report();
    ASSERT_TRUE(server.moveItem("alice", "/docs", "/docs (conflict)"));
    ASSERT_TRUE(server.makeFolder("alice", "/docs"));
    ASSERT_TRUE(server.putFile("alice", "/docs/in.txt", "in the folder").size() > 0);

    const std::uint64_t restarted = NextRequest();
    StartClient();
    ASSERT_FALSE(HasFatalFailure());
    ExpectBothHold({{"/docs (conflict)", "the moved text"}, {"/docs/", ""}, {"/docs/in.txt", "in the folder"}});
    EXPECT_LE(RequestsNaming("/docs", {"moveFile"}, restarted), 0) << Report();
}

// A large file's transfer cut by a kill: a new file's upload, and an edit's
// update (a delta of nearly the whole file), each held by the server after
// part of its bytes. While the client is down the file is rewritten with its
// size and time kept, or left alone. After the restart the server must hold
// exactly the file's text: bytes already held are continued only when they
// are of that very text, otherwise the upload starts again.
TEST_F(KillRecoveryEndToEndTest, AnUploadCutByAKillNeverMixesTwoTexts) {
    constexpr std::size_t kSize = 20 * 1024 * 1024;
    constexpr std::uint64_t kHeldAfter = 6 * 1024 * 1024;
    struct Case {
        const char* path;
        bool update;     // an edit of a synced file (sent as a delta), else a new file
        bool rewritten;  // rewritten while the client is down
    };
    const Case cases[] = {
        {"/new-rewritten.bin", false, true},
        {"/new-unchanged.bin", false, false},
        {"/update-rewritten.bin", true, true},
    };
    StartClient();
    ASSERT_FALSE(HasFatalFailure());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = c.path;
        if (c.update) {
            server.putFile("alice", path, Text(path + " synced", kSize));
            ASSERT_TRUE(WaitQuiet()) << Report();
            ASSERT_EQ(tavlo::test::ReadFile(Local(path)), Text(path + " synced", kSize));
        }
        server.holdUploadAfter(kHeldAfter, c.update ? "patchFile" : "uploadFile");
        const std::string sent = Text(path + " first", kSize);
        ASSERT_TRUE(tavlo::test::WriteFile(Local(path), sent));
        ASSERT_TRUE(server.waitUntilStalled(120s)) << Report();
        Kill();
        std::string expected = sent;
        if (c.rewritten) {
            const auto time = fs::last_write_time(Local(path));
            expected = Text(path + " rewritten", kSize);
            ASSERT_TRUE(tavlo::test::WriteFile(Local(path), expected));
            fs::last_write_time(Local(path), time);
        }
        server.releaseStalls();
        // The held request is recorded once the server let it go.
        const char* method = c.update ? "patchFile" : "uploadFile";
        ASSERT_TRUE(WaitFor([&] {
            for (const auto& request : server.requests(method)) {
                if (request.fault.rfind("held", 0) == 0) return true;
            }
            return false;
        })) << Report();
        server.clearRequests();
        const std::uint64_t restarted = NextRequest();

        StartClient();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(WaitQuiet()) << Report();
        EXPECT_TRUE(server.readFile("alice", path) == expected) << "the server holds another text";
        EXPECT_TRUE(tavlo::test::ReadFile(Local(path)) == expected) << "the local file changed";
        if (!c.update) {
            // Where the restarted upload began: after the held bytes only
            // when they are of this text.
            std::string offsets;
            for (const auto& request : server.requests("uploadFile")) {
                if (request.seq >= restarted && request.jsonParams.find("'" + path + "'") != std::string::npos) {
                    const auto at = request.jsonParams.find("\"offset\":");
                    offsets += request.jsonParams.substr(at + 9, request.jsonParams.find(',', at) - at - 9) + " ";
                }
            }
            EXPECT_EQ(offsets, (c.rewritten ? std::string("0") : std::to_string(kHeldAfter)) + " ") << Report();
        }
        ASSERT_FALSE(HasFailure());
    }
}

// Another device moves a folder; this client is killed while it applies the
// move (the new place coming down, the old one going). After the restart
// the files stand only at the new place, on both sides, and none is lost.
TEST_F(KillRecoveryEndToEndTest, AFolderMoveOfAnotherDeviceHalfAppliedEndsAtTheNewPlaceOnly) {
    FolderTree expected;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "/f" + std::to_string(i) + ".txt";
        server.putFile("alice", "/proj" + name, "text " + std::to_string(i));
        expected["/moved/proj" + name] = "text " + std::to_string(i);
    }
    server.putFile("alice", "/proj/deep/leaf.txt", "leaf");
    server.putFile("alice", "/other.txt", "deleted here");
    expected["/moved/"] = "";
    expected["/moved/proj/"] = "";
    expected["/moved/proj/deep/"] = "";
    expected["/moved/proj/deep/leaf.txt"] = "leaf";
    StartClient();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitQuiet()) << Report();

    // A deletion made here is held at the server: the operation queue, which
    // also removes local items, stands still behind it.
    server.stallNextUntilReleased("removeToRecycleBin");
    fs::remove(Local("/other.txt"));
    ASSERT_TRUE(server.waitUntilStalled(60s)) << Report();
    ASSERT_TRUE(server.makeFolder("alice", "/moved"));
    ASSERT_TRUE(server.moveItem("alice", "/proj", "/moved/proj"));
    // A check sees the move: the new place comes down, the old one waits
    // for its removal here.
    run->signal(SIGUSR1);
    const int number = ++probes;
    ASSERT_TRUE(WaitFor([&] { return !ProbeLine(number).empty(); })) << Report();
    ASSERT_TRUE(WaitFor([&] { return LocalTree().count("/moved/proj/f5.txt") != 0; })) << Report();
    Kill();
    server.releaseStalls();

    StartClient();
    ASSERT_FALSE(HasFatalFailure());
    ExpectBothHold(expected);
}

}  // namespace
