// Work in a folder bob shares with alice, end to end: alice's client with
// real inotify, the change collector and the real services against the
// loopback server, where bob acts through the server's own calls (his
// share, his files). Each scenario changes alice's copy as she would and
// waits (bounded) until both sides settle.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SyncEndToEndFixture.h"
#include "support/WaitFor.h"
#include "sync/CDirectoryMonitorMessageThread.h"
#include "sync/FolderWatchHost.h"

using namespace e2e;

namespace {

class SharedFolderEndToEndTest : public WatchedEndToEndTest {
protected:
    // bob shares each folder (with these files, paths in his space) with
    // alice, who takes the shares off her deny list; both sides in sync,
    // then her folder is watched. The shares' ids go to `shareIds`.
    void StartWithShares(const std::vector<std::string>& folders,
                         const std::vector<std::pair<std::string, std::string>>& bobFiles) {
        // A share that stays: a share list that lost every share at once is
        // taken for a server fault and withdraws nothing.
        ASSERT_TRUE(server.makeFolder("bob", "/stays"));
        ASSERT_FALSE(server.addShare({.owner = "bob", .path = "/stays", .targets = {"alice"}}).empty());
        for (const std::string& folder : folders) {
            ASSERT_TRUE(server.makeFolder("bob", folder));
            shareIds[folder] =
                server.addShare({.owner = "bob", .path = folder, .targets = {"alice"}, .writable = true});
            ASSERT_FALSE(shareIds[folder].empty());
        }
        for (const auto& [path, bytes] : bobFiles) ASSERT_FALSE(server.putFile("bob", path, bytes).empty());
        Start();
        if (HasFatalFailure()) return;
        // A share seen for the first time waits on the deny list for the
        // user's choice: alice chooses to sync it.
        client->core().setDenyList({});
        SyncUntilStable();
        if (HasFatalFailure()) return;
        for (const auto& [path, bytes] : bobFiles) ASSERT_EQ(Read(AlicesPath(path)), bytes) << path;
        ASSERT_TRUE(host->isWatching(root())) << host->lastWatchError();
        host->startForwarding();
    }
    // alice's client path of a path in bob's space ("/p/x" -> "/others share/p..bob/x").
    static std::string AlicesPath(const std::string& bobsPath) {
        const std::size_t slash = bobsPath.find('/', 1);
        const std::string folder = bobsPath.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        return "/others share/" + folder + "..bob" + (slash == std::string::npos ? "" : bobsPath.substr(slash));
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
    static void Rename(const std::string& from, const std::string& to) {
        std::filesystem::rename(local(from), local(to));
    }

    std::map<std::string, std::string> shareIds;
};

// bob withdraws shares while alice edits a file in each and makes a new
// one: both stay in her folder, whether her changes were refused by the
// server before the check that finds the share gone (/p1), or wait at the
// server while that check runs (/p2).
TEST_F(SharedFolderEndToEndTest, WorkInAShareWithdrawnMeanwhileStaysVisible) {
    const std::string folders[] = {"/p1", "/p2"};
    StartWithShares({"/p1", "/p2"},
                    {{"/p1/a.txt", "a"}, {"/p1/keep.txt", "keep"}, {"/p2/a.txt", "a"}, {"/p2/keep.txt", "keep"}});
    ASSERT_FALSE(HasFatalFailure());
    // Only the checks the test asks for run.
    driver.holdPeriodicChecks(true);
    // /p1: withdrawn first; alice's uploads are refused.
    ASSERT_TRUE(server.removeShare(shareIds["/p1"]));
    Write(AlicesPath("/p1/a.txt"), "a, edited by alice");
    Write(AlicesPath("/p1/mine.txt"), "alice's new file");
    ASSERT_TRUE(WaitIdle()) << QueueSizes();
    // /p2: the first upload's look at the server waits there (and the other
    // upload behind it) while the check that finds both shares gone runs.
    server.stallNextUntilReleased("getFileProperties");
    Write(AlicesPath("/p2/a.txt"), "a, edited by alice");
    Write(AlicesPath("/p2/mine.txt"), "alice's new file");
    ASSERT_TRUE(server.waitUntilStalled(kArriveLimit)) << QueueSizes();
    ASSERT_TRUE(server.removeShare(shareIds["/p2"]));
    ASSERT_TRUE(driver.check(kWaitLimit));
    server.releaseStalls();
    ASSERT_TRUE(WaitIdle()) << QueueSizes();
    driver.holdPeriodicChecks(false);
    SyncUntilStable();
    ASSERT_TRUE(WaitIdle()) << QueueSizes();

    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(Read(AlicesPath(folder + "/a.txt")), "a, edited by alice");
        EXPECT_EQ(Read(AlicesPath(folder + "/mine.txt")), "alice's new file");
        EXPECT_FALSE(Exists(AlicesPath(folder + "/keep.txt"))) << "an untouched file of a withdrawn share goes";
        // bob's space keeps what he had; nothing of alice's reached it.
        EXPECT_EQ(server.readFile("bob", folder + "/keep.txt"), "keep");
        EXPECT_EQ(server.readFile("bob", folder + "/a.txt"), "a");
        EXPECT_FALSE(server.exists("bob", folder + "/mine.txt"));
    }
}

// alice moves files between bob's share and her own space. The server
// moves nothing between two spaces: a file goes up at its new place, and the
// old one is deleted only while the server holds the version alice had (an
// edit bob made meanwhile stays in his share and comes down to her). A move
// that keeps the name goes on the batch road, one with a new name on its own.
TEST_F(SharedFolderEndToEndTest, AMoveBetweenSpacesIsAnUploadThereAndACheckedDeletionHere) {
    struct Case {
        std::string from;  // alice's client paths
        std::string to;
        bool bobEditsFirst;  // bob edits the file before alice's move is sent
    };
    const Case cases[] = {
        {"/others share/proj..bob/out1.txt", "/mine/out1.txt", false},
        {"/others share/proj..bob/out2.txt", "/mine/out2.txt", true},
        {"/others share/proj..bob/out3.txt", "/mine/renamed.txt", false},
        {"/mine/in.txt", "/others share/proj..bob/in.txt", false},
    };
    ASSERT_FALSE(server.putFile("alice", "/mine/in.txt", "in").empty());
    StartWithShares({"/proj"}, {{"/proj/out1.txt", "out1"}, {"/proj/out2.txt", "out2"}, {"/proj/out3.txt", "out3"}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Read("/mine/in.txt"), "in");
    // bob's path of an item of the share, "" for alice's own space.
    auto bobsPath = [](const std::string& path) {
        const std::string share = "/others share/proj..bob";
        return path.rfind(share + "/", 0) == 0 ? "/proj" + path.substr(share.size()) : std::string();
    };
    auto serverText = [&](const std::string& path) {
        const std::string bobs = bobsPath(path);
        return bobs.empty() ? server.readFile("alice", path) : server.readFile("bob", bobs);
    };
    for (const Case& move : cases) {
        SCOPED_TRACE(move.from + " -> " + move.to);
        const std::string text = Read(move.from);
        // alice's client does not look at the server meanwhile.
        driver.holdPeriodicChecks(true);
        if (move.bobEditsFirst) {
            ASSERT_FALSE(server.putFile("bob", bobsPath(move.from), "bob's edit").empty());
        }
        Rename(move.from, move.to);
        ASSERT_TRUE(WaitIdle()) << QueueSizes();
        driver.holdPeriodicChecks(false);
        SyncUntilStable();
        ASSERT_TRUE(WaitIdle()) << QueueSizes();

        // The moved file at its new place, on both sides.
        EXPECT_EQ(Read(move.to), text);
        EXPECT_EQ(serverText(move.to), text);
        // At the old place: gone, or bob's edit on both sides.
        const std::string left = move.bobEditsFirst ? "bob's edit" : "";
        EXPECT_EQ(serverText(move.from), left);
        EXPECT_EQ(Exists(move.from) ? Read(move.from) : std::string(), left);
        EXPECT_EQ(LocalTree(), ServerTree()) << "local:\n" << Dump(LocalTree()) << "server:\n" << Dump(ServerTree());
    }
}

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
    StartWithShares({"/proj"}, {{"/proj/x.txt", "x"}});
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
    driver.holdPeriodicChecks(true);
    ASSERT_TRUE(WaitIdle()) << QueueSizes();
}

}  // namespace
