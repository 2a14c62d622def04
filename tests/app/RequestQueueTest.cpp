/*
 * Tests RequestQueue, which runs numbered requests against a logged-in CSyncClient and reports
 * each finished listing by calling the request's notify with a reply message. Push queues a
 * request and, while the queue is started, makes a worker thread on demand. Stop ends the worker
 * but keeps what is queued, and Start runs it again. RunRequest does one request on the calling
 * thread; the tests use it for link kinds and failures. GetResults reads back what the listings
 * gathered.
 */
#include "app/mainwindow/RequestQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "store/CLocalDb.h"
#include "store/StoreNames.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"
#include "sync/CSyncClient.h"

namespace {

using namespace std::chrono_literals;

// The engine of a logged-in "alice" against the loopback server, with "bob"
// sharing a folder with her.
class RequestQueueTest : public ::testing::Test {
protected:
    // One sync root serves every test of the process. The static folder and its state database are
    // made on first use and then reused, so a test that adds links removes them again.
    static std::string Root() {
        static tavlo::test::TempDir folder;
        static const std::string root = [] {
            const std::string path = folder.file("root");
            std::filesystem::create_directories(path + "/" + kHiddenDataFolder);
            GetSyncRootDb(path).EnsureSchema();
            return path;
        }();
        return root;
    }

    void SetUp() override {
        // Alice owns /Docs with a.txt and bob shares /Proj with her, so both listings have
        // something to return.
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
        ASSERT_TRUE(server.addUser({.userName = "bob", .password = "pw2"}));
        ASSERT_TRUE(server.makeFolder("alice", "/Docs"));
        ASSERT_FALSE(server.putFile("alice", "/Docs/a.txt", "a").empty());
        ASSERT_TRUE(server.makeFolder("bob", "/Proj"));
        ASSERT_FALSE(server.addShare({.owner = "bob", .path = "/Proj", .targets = {"alice"}}).empty());
        ASSERT_TRUE(server.start());
        engine.setServers(server.endpointUrl("/user.action"), server.endpointUrl("/file.action"),
                          server.endpointUrl("/shared.action"), server.endpointUrl("/shareGroup.action"));
        engine.setMessageEndpoint(server.endpointUrl("/message.action"));
        ASSERT_EQ(engine.login("alice", "pw", ""), 0);
        queue.SetEngine(&engine);
    }
    // Stop ends any worker before the engine and server members it uses are destroyed.
    void TearDown() override { queue.Stop(); }

    // Records the messages the requests post.
    std::function<void(unsigned)> Recorder() {
        // For pushed requests the worker calls notify from its own thread, so the list is guarded
        // by the mutex and Posted returns a copy.
        return [this](unsigned m) {
            std::lock_guard<std::mutex> g(lock);
            posted.push_back(m);
        };
    }
    std::vector<unsigned> Posted() {
        std::lock_guard<std::mutex> g(lock);
        return posted;
    }

    tavlo::test::TempDir dir;
    tavlo::test::TestServer server{dir.file("server")};
    CSyncClient engine{Root()};
    RequestQueue queue;
    std::mutex lock;
    std::vector<unsigned> posted;
};

// Matches an entry by exact name or by any part of its disk path, so an entry such as a.txt is
// found either way.
bool HasName(const FileNodeList& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const FileNode& n) { return n.name == name || n.diskPath.find(name) != std::string::npos; });
}

// A running queue with nothing queued has no thread at all; the first
// request makes the worker, which then waits for the next one.
TEST_F(RequestQueueTest, ARunningQueueMakesItsWorkerOnlyForARequest) {
    queue.Start();
    EXPECT_TRUE(queue.IsRunning());
    EXPECT_FALSE(queue.HasWorker());
    // Push is what makes the worker. The loop then waits up to 5000 rounds of 2 ms, about ten
    // seconds, for the reply.
    queue.Push({.kind = 4, .folders = {}, .notify = Recorder()});
    EXPECT_TRUE(queue.HasWorker());
    for (int i = 0; i < 5000 && Posted().empty(); ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(Posted(), std::vector<unsigned>{WM_REQUEST_REPLY4});
    queue.Stop();
    EXPECT_FALSE(queue.HasWorker());
    EXPECT_FALSE(queue.IsRunning());
}

TEST_F(RequestQueueTest, TheWorkerRunsListingsInOrderAndTellsTheWindow) {
    queue.Push({.kind = 4, .folders = {}, .notify = Recorder()});
    queue.Push({.kind = 3, .folders = {}, .notify = Recorder()});
    // Kind 9 sits between known kinds and must be dropped without a message, while the other two
    // still reply in push order.
    queue.Push({.kind = 9, .folders = {}, .notify = Recorder()});  // unknown: nothing
    queue.Start();
    EXPECT_TRUE(queue.IsRunning());
    for (int i = 0; i < 5000 && queue.Pending() > 0; ++i) std::this_thread::sleep_for(2ms);
    queue.Stop();
    EXPECT_FALSE(queue.IsRunning());
    EXPECT_EQ(queue.Pending(), 0u);
    EXPECT_EQ(Posted(), (std::vector<unsigned>{WM_REQUEST_REPLY4, WM_REQUEST_REPLY3}));

    RequestQueue::Results r = queue.GetResults();
    // The shared folder appears in this form under its owner's name, and the remote tree holds
    // both the folder and its file.
    EXPECT_EQ(r.shareFolders, std::vector<std::string>{"/others share/Proj..bob"});
    EXPECT_TRUE(HasName(r.remoteTree, "Docs"));
    EXPECT_TRUE(HasName(r.remoteTree, "a.txt"));
}

TEST_F(RequestQueueTest, AFailedListingTellsNobody) {
    // Each failNext fails only one server request, so each listing meets its own failure. Neither
    // posts a message or leaves share results.
    server.failNext(1, 10001);
    queue.RunRequest({.kind = 4, .folders = {}, .notify = Recorder()});
    server.failNext(1, 10001);
    queue.RunRequest({.kind = 3, .folders = {}, .notify = Recorder()});
    EXPECT_TRUE(Posted().empty());
    EXPECT_TRUE(queue.GetResults().shareFolders.empty());
}

TEST_F(RequestQueueTest, WithoutAnEngineOrFoldersRequestsDoNothing) {
    // Link requests with no folders ask nothing. After the engine is removed no kind reaches the
    // server, which clearRequests makes observable.
    queue.RunRequest({.kind = 1, .folders = {}, .notify = Recorder()});
    queue.RunRequest({.kind = 2, .folders = {}, .notify = Recorder()});
    server.clearRequests();
    queue.SetEngine(nullptr);
    queue.RunRequest({.kind = 3, .folders = {}, .notify = Recorder()});
    queue.RunRequest({.kind = 1, .folders = {{"/Docs", "/tmp/x"}}, .notify = Recorder()});
    EXPECT_TRUE(Posted().empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RequestQueueTest, LinkRequestsReachTheEngine) {
    engine.setSyncRoot(Root());
    const std::string one = dir.file("One");
    std::filesystem::create_directories(one);
    // Kind 1 records the link with its local path and makes a symbolic link under the root.
    queue.RunRequest({.kind = 1, .folders = {{"/One", one}}, .notify = Recorder()});
    LinkMap links;
    ASSERT_TRUE(engine.loadLinks(links));
    ASSERT_EQ(links.count("/One"), 1u);
    EXPECT_EQ(links.at("/One").locPath, one);
    EXPECT_TRUE(std::filesystem::is_symlink(Root() + "/One"));

    std::filesystem::remove(Root() + "/One");  // the link went missing
    // Kind 2 restores a link whose symbolic link is gone. Neither link kind posts a message.
    queue.RunRequest({.kind = 2, .folders = {{"/One", one}}, .notify = Recorder()});
    EXPECT_TRUE(std::filesystem::is_symlink(Root() + "/One"));
    EXPECT_TRUE(Posted().empty());
    // Clearing the links keeps the shared root empty for later tests.
    engine.applyLinks({});
}

// Requests queued while the worker is stopped wait for it; once it runs
// again each is done once, in order, and its window is told.
TEST_F(RequestQueueTest, RequestsQueuedWhileStoppedRunOnceTheWorkerRunsAgain) {
    auto waitFor = [&](std::size_t told) {
        for (int i = 0; i < 5000 && Posted().size() < told; ++i) std::this_thread::sleep_for(2ms);
        return Posted().size() == told;
    };
    queue.Start();
    // A second Start must not make a second worker or repeat work.
    queue.Start();
    queue.Push({.kind = 4, .folders = {}, .notify = Recorder()});
    ASSERT_TRUE(waitFor(1));
    queue.Stop();

    queue.Push({.kind = 3, .folders = {}, .notify = Recorder()});
    queue.Push({.kind = 4, .folders = {}, .notify = Recorder()});
    // Pushing while stopped only queues. Both requests run once after Start, in order, after the
    // one reply from before Stop.
    EXPECT_FALSE(queue.HasWorker()) << "a stopped queue makes no worker";
    EXPECT_EQ(queue.Pending(), 2u);
    EXPECT_EQ(Posted().size(), 1u);
    queue.Start();
    ASSERT_TRUE(waitFor(3));
    queue.Stop();
    EXPECT_EQ(queue.Pending(), 0u);
    EXPECT_EQ(Posted(), (std::vector<unsigned>{WM_REQUEST_REPLY4, WM_REQUEST_REPLY3, WM_REQUEST_REPLY4}));
}

}  // namespace
