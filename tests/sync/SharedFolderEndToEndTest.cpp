// Work in a folder bob shares with alice, end to end: alice's client with
// real inotify, the change collector and the real services against the
// loopback server, where bob acts through the server's own calls (his
// share, his files). Each scenario changes alice's copy as she would and
// waits (bounded) until both sides settle.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SyncEndToEndFixture.h"
#include "support/WaitFor.h"
#include "sync/CDirectoryMonitorMessageThread.h"
#include "sync/FolderWatchHost.h"

using namespace e2e;

namespace {

class WatchingWindow : public NoticeWindow {
public:
    void WatchFolders(bool start, const std::string& path) override {
        if (host != nullptr) host->watchFolders(start, path);
    }
    FolderWatchHost* host = nullptr;
};

class SharedFolderEndToEndTest : public SyncEndToEndTest {
protected:
    static constexpr auto kArriveLimit = 60s;
    static constexpr char kShare[] = "/others share/proj..bob";

    void SetUp() override {
        SyncEndToEndTest::SetUp();
        if (HasFatalFailure()) return;
        host = std::make_unique<FolderWatchHost>(*client, dispatcher);
        host->setSleeper([](std::chrono::milliseconds) { std::this_thread::sleep_for(50ms); });
        watching.host = host.get();
        client->setCallback(&watching);
    }
    void TearDown() override {
        if (host) host->stopForwarding();
        if (client) client->stopSync();
        host.reset();
        SyncEndToEndTest::TearDown();
    }

    // bob shares /proj (with these files) with alice, who takes the share
    // off her deny list; both sides in sync, then her folder is watched.
    void StartWithShare(const std::vector<std::pair<std::string, std::string>>& bobFiles) {
        ASSERT_TRUE(server.makeFolder("bob", "/proj"));
        // A second share stays: a share list that lost every share at once
        // is taken for a server fault and withdraws nothing.
        ASSERT_TRUE(server.makeFolder("bob", "/stays"));
        ASSERT_FALSE(server.addShare({.owner = "bob", .path = "/stays", .targets = {"alice"}}).empty());
        for (const auto& [path, bytes] : bobFiles) ASSERT_FALSE(server.putFile("bob", path, bytes).empty());
        shareId = server.addShare({.owner = "bob", .path = "/proj", .targets = {"alice"}, .writable = true});
        ASSERT_FALSE(shareId.empty());
        Start();
        if (HasFatalFailure()) return;
        // A share seen for the first time waits on the deny list for the
        // user's choice: alice chooses to sync it.
        client->core().setDenyList({});
        SyncUntilStable();
        if (HasFatalFailure()) return;
        for (const auto& [path, bytes] : bobFiles) {
            ASSERT_EQ(Read(std::string(kShare) + path.substr(5)), bytes) << path;
        }
        ASSERT_TRUE(host->isWatching(root())) << host->lastWatchError();
        host->startForwarding();
    }
    // Waits until the engine has taken up what the folder holds (collector
    // and queues idle several times in a row).
    bool WaitIdle() {
        int quiet = 0;
        return tavlo::test::WaitFor(
            [&] {
                const bool idle = host->collector().queuedCount() == 0 && dispatcher.queuedCount() == 0 &&
                                  client->core().operationQueue().empty() && client->core().uploadQueue().empty() &&
                                  client->core().downloadQueue().empty();
                quiet = idle ? quiet + 1 : 0;
                return quiet >= 10;
            },
            kArriveLimit);
    }
    static std::string InShare(const std::string& path) { return std::string(kShare) + path; }
    static void Rename(const std::string& from, const std::string& to) {
        std::filesystem::rename(local(from), local(to));
    }

    CDirectoryMonitorMessageThread dispatcher;
    WatchingWindow watching;
    std::unique_ptr<FolderWatchHost> host;
    std::string shareId;
};

// bob withdraws the share while alice edits a file in it and makes a new
// one: both stay in her folder, whether her changes were refused by the
// server before the check that finds the share gone, or wait at the server
// while that check runs.
class WithdrawnShareTest : public SharedFolderEndToEndTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WithdrawnShareTest, WorkInAShareWithdrawnMeanwhileStaysVisible) {
    const bool heldAtServer = GetParam();
    StartWithShare({{"/proj/a.txt", "a"}, {"/proj/keep.txt", "keep"}});
    ASSERT_FALSE(HasFatalFailure());
    // Only the checks the test asks for run.
    driver.holdPeriodicChecks(true);
    if (heldAtServer) {
        // The first upload's look at the server waits there, and the other
        // upload behind it.
        server.stallNextUntilReleased("getFileProperties");
    } else {
        ASSERT_TRUE(server.removeShare(shareId));
    }
    Write(InShare("/a.txt"), "a, edited by alice");
    Write(InShare("/mine.txt"), "alice's new file");
    if (heldAtServer) {
        ASSERT_TRUE(server.waitUntilStalled(kArriveLimit)) << QueueSizes();
        ASSERT_TRUE(server.removeShare(shareId));
        ASSERT_TRUE(driver.check(kWaitLimit));
        server.releaseStalls();
    }
    // Sent and refused (the share is gone), or still waiting.
    ASSERT_TRUE(WaitIdle()) << QueueSizes();
    driver.holdPeriodicChecks(false);
    SyncUntilStable();
    ASSERT_TRUE(WaitIdle()) << QueueSizes();

    EXPECT_EQ(Read(InShare("/a.txt")), "a, edited by alice");
    EXPECT_EQ(Read(InShare("/mine.txt")), "alice's new file");
    EXPECT_FALSE(Exists(InShare("/keep.txt"))) << "an untouched file of the withdrawn share goes";
    // bob's space keeps what he had; nothing of alice's reached it.
    EXPECT_EQ(server.readFile("bob", "/proj/keep.txt"), "keep");
    EXPECT_EQ(server.readFile("bob", "/proj/a.txt"), "a");
    EXPECT_FALSE(server.exists("bob", "/proj/mine.txt"));
}

INSTANTIATE_TEST_SUITE_P(WhenWithdrawn, WithdrawnShareTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WhileHerChangesWaitAtTheServer" : "AfterHerChangesWereRefused";
                         });

// alice moves a file between bob's share and her own space. The server
// moves nothing between two spaces: the file goes up at its new place, and
// the old one is deleted only while the server holds the version alice had
// (an edit bob made meanwhile stays in his share and comes down to her).
struct CrossMove {
    const char* what;
    std::string from;  // alice's client paths
    std::string to;
    bool bobEditsFirst;  // bob edits the file before alice's move is sent
};

void PrintTo(const CrossMove& move, std::ostream* out) { *out << move.what; }

class CrossSpaceMoveTest : public SharedFolderEndToEndTest, public ::testing::WithParamInterface<CrossMove> {};

TEST_P(CrossSpaceMoveTest, AMoveBetweenSpacesIsAnUploadThereAndACheckedDeletionHere) {
    const CrossMove& move = GetParam();
    ASSERT_FALSE(server.putFile("alice", "/mine/in.txt", "in").empty());
    StartWithShare({{"/proj/out.txt", "out"}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Read("/mine/in.txt"), "in");
    const std::string text = Read(move.from);
    // bob's path of an item of the share, "" for alice's own space.
    auto bobsPath = [](const std::string& path) {
        const std::string share = kShare;
        return path.rfind(share + "/", 0) == 0 ? "/proj" + path.substr(share.size()) : std::string();
    };
    if (move.bobEditsFirst) {
        // alice's client has not looked since.
        driver.holdPeriodicChecks(true);
        ASSERT_FALSE(server.putFile("bob", bobsPath(move.from), "bob's edit").empty());
    }
    Rename(move.from, move.to);
    ASSERT_TRUE(WaitIdle()) << QueueSizes();
    driver.holdPeriodicChecks(false);
    SyncUntilStable();
    ASSERT_TRUE(WaitIdle()) << QueueSizes();

    // The moved file at its new place, on both sides.
    EXPECT_EQ(Read(move.to), text);
    const std::string toBob = bobsPath(move.to);
    EXPECT_EQ(toBob.empty() ? server.readFile("alice", move.to) : server.readFile("bob", toBob), text);
    // At the old place: gone, or bob's edit on both sides.
    const std::string fromBob = bobsPath(move.from);
    const std::string left = move.bobEditsFirst ? "bob's edit" : "";
    EXPECT_EQ(fromBob.empty() ? server.readFile("alice", move.from) : server.readFile("bob", fromBob), left);
    EXPECT_EQ(Exists(move.from) ? Read(move.from) : std::string(), left);
    EXPECT_EQ(LocalTree(), ServerTree()) << "local:\n" << Dump(LocalTree()) << "server:\n" << Dump(ServerTree());
}

INSTANTIATE_TEST_SUITE_P(
    Moves, CrossSpaceMoveTest,
    ::testing::Values(CrossMove{"OutOfTheShare", "/others share/proj..bob/out.txt", "/mine/out.txt", false},
                      CrossMove{"OutOfTheShareAfterBobsEdit", "/others share/proj..bob/out.txt", "/mine/out.txt", true},
                      CrossMove{"OutOfTheShareUnderANewName", "/others share/proj..bob/out.txt", "/mine/renamed.txt",
                                false},
                      CrossMove{"IntoTheShare", "/mine/in.txt", "/others share/proj..bob/in.txt", false}),
    [](const ::testing::TestParamInfo<CrossMove>& info) { return std::string(info.param.what); });

// A move the server answers with "another space" (9004) goes as the file
// uploaded at its new name and a deletion of the old one, which takes only
// the version this client had: another device's edit there stays.
TEST_F(SharedFolderEndToEndTest, AMoveTheServerCannotDoGoesAsAnUploadAndACheckedDeletion) {
    struct Case {
        std::string from;
        std::string to;
        std::string otherDevicesEdit;  // put at `from` before the move is sent; "" for none
    };
    const Case cases[] = {{"/mine/a.txt", "/mine/b.txt", ""}, {"/mine/c.txt", "/mine/d.txt", "edit of another device"}};
    for (const Case& c : cases) ASSERT_FALSE(server.putFile("alice", c.from, "text of " + c.from).empty());
    StartWithShare({{"/proj/x.txt", "x"}});
    ASSERT_FALSE(HasFatalFailure());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        driver.holdPeriodicChecks(true);
        if (!c.otherDevicesEdit.empty()) {
            ASSERT_FALSE(server.putFile("alice", c.from, c.otherDevicesEdit).empty());
        }
        server.failNext(1, 9004, "moveFile");
        Rename(c.from, c.to);
        ASSERT_TRUE(server.waitForRequests("moveFile", 1, kArriveLimit));
        ASSERT_TRUE(WaitIdle()) << QueueSizes();
        driver.holdPeriodicChecks(false);
        SyncUntilStable();
        ASSERT_TRUE(WaitIdle()) << QueueSizes();
        EXPECT_EQ(server.readFile("alice", c.to), "text of " + c.from);
        EXPECT_EQ(server.readFile("alice", c.from), c.otherDevicesEdit);
        EXPECT_EQ(LocalTree(), ServerTree()) << "local:\n" << Dump(LocalTree()) << "server:\n" << Dump(ServerTree());
        server.clearRequests();
    }
}

}  // namespace
