// Kept connections: one thread's calls and transfers to one server share a
// connection; a read that finds its kept connection closed by the server is
// sent once more on a new one, a change never is; a change of server, a
// log-out or a failed exchange ends the kept connection; a stop ends a call
// that waits on a kept connection at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "NetTestSupport.h"
#include "net/CFileActionProxy.h"
#include "net/CShareActionProxy.h"
#include "net/HttpClient.h"
#include "net/HttpSessions.h"
#include "net/ResultCodes.h"
#include "support/WaitFor.h"

namespace {

using nettest::ServerTest;
using tavlo::test::ReadFile;
using tavlo::test::RequestRecord;
using tavlo::test::WaitFor;
using tavlo::test::WriteFile;

class HttpClientKeepAliveTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // Each test starts without connections kept from the one before.
        DropKeptSessions();
        std::filesystem::create_directories(dir.file("local"));
    }

    // The connection of the last request of `method` the server answered.
    std::uint64_t lastConnection(const std::string& method) const {
        const auto records = server.requests(method);
        return records.empty() ? 0 : records.back().connection;
    }

    static std::set<std::uint64_t> connectionsOf(const std::vector<RequestRecord>& records) {
        std::set<std::uint64_t> connections;
        for (const auto& record : records) connections.insert(record.connection);
        return connections;
    }

    std::string local(const std::string& name) { return dir.file("local/" + name); }
};

TEST_F(HttpClientKeepAliveTest, CallsAndTransfersOfOneThreadShareOneConnection) {
    server.putFile("alice", "/down.txt", "from the server");
    WriteFile(local("up.txt"), "from the client");
    {
        auto client = fileClient();
        for (int i = 0; i < 10; ++i) EXPECT_GE(client->heartbeat(), 0);
        std::string version;
        EXPECT_EQ(client->uploadFile(local("up.txt"), "/up.txt", version, 0, 15, "-1"), 0);
        EXPECT_EQ(client->downloadFile(local("down.txt"), "/down.txt", server.currentVersion("alice", "/down.txt"), 15,
                                       0, "-1"),
                  0);
    }
    // Another client object on the same thread: the same connection.
    auto other = fileClient();
    FileNodeList nodes;
    EXPECT_EQ(other->listDir("/", "-1", nodes), 0);
    const auto records = sent(13);
    ASSERT_EQ(records.size(), 13u);
    EXPECT_EQ(connectionsOf(records).size(), 1u);
    EXPECT_EQ(ReadFile(local("down.txt")), "from the server");
    EXPECT_EQ(server.readFile("alice", "/up.txt"), "from the client");

    // Another thread never shares it.
    std::thread([&] { EXPECT_GE(fileClient()->heartbeat(), 0); }).join();
    EXPECT_NE(lastConnection("heartbeat"), records.front().connection);
    expectNoViolations();
}

// The server closes the kept connection as the next request arrives (it
// answers nothing): a read is sent once more on a new connection, a change
// is reported as failed and never sent twice.
TEST_F(HttpClientKeepAliveTest, AKeptConnectionClosedByTheServerIsResentOnlyForReads) {
    server.putFile("alice", "/down.txt", "0123456789");
    WriteFile(local("up.txt"), "abc");
    struct Case {
        const char* method;  // as the server records it
        bool resent;
        std::function<bool(HttpClient&)> call;  // true when it succeeded
    };
    const Case cases[] = {
        {"heartbeat", true, [](HttpClient& c) { return c.heartbeat() >= 0; }},
        {"getFileDigest", true, [](HttpClient& c) { return c.getFileDigest("/down.txt", "-1").size() == 64; }},
        {"listAllDir", true,
         [](HttpClient& c) {
             FileNodeList nodes;
             return c.listAllDir("/", "-1", nodes) == 0;
         }},
        {"downloadFile", true,
         [&](HttpClient& c) {
             return c.downloadFile(local("down.txt"), "/down.txt", server.currentVersion("alice", "/down.txt"), 10, 0,
                                   "-1") == 0;
         }},
        {"makeDir", false, [](HttpClient& c) { return c.makeDir("/made", "-1") == 0; }},
        {"moveFile", false, [](HttpClient& c) { return c.moveFile("/down.txt", "", "/moved.txt", "-1") == 0; }},
        {"uploadFile", false,
         [&](HttpClient& c) {
             std::string version;
             return c.uploadFile(local("up.txt"), "/up.txt", version, 0, 3, "-1") == 0;
         }},
    };
    auto client = fileClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        ASSERT_GE(client->heartbeat(), 0);  // a kept connection
        const std::uint64_t kept = lastConnection("heartbeat");
        const std::size_t before = server.requests(c.method).size();
        server.dropNext(c.method);
        EXPECT_EQ(c.call(*client), c.resent);
        const auto records = server.requests(c.method);
        ASSERT_EQ(records.size(), before + (c.resent ? 2 : 1));
        EXPECT_EQ(records[before].connection, kept);
        if (c.resent) {
            EXPECT_NE(records.back().connection, kept);
        }
    }
    EXPECT_FALSE(server.exists("alice", "/made"));
    EXPECT_FALSE(server.exists("alice", "/moved.txt"));
    EXPECT_FALSE(server.exists("alice", "/up.txt"));

    // On a new connection the same failure is a failure: nothing is resent.
    DropKeptSessions();
    server.dropNext("heartbeat");
    const std::size_t before = server.requests("heartbeat").size();
    EXPECT_EQ(client->heartbeat(), ERR_NETWORK);
    EXPECT_EQ(server.requests("heartbeat").size(), before + 1);
    expectNoViolations();
}

TEST_F(HttpClientKeepAliveTest, AServerThatClosedBetweenRequestsIsAskedOnANewConnection) {
    auto client = fileClient();
    ASSERT_GE(client->heartbeat(), 0);
    const std::uint64_t first = lastConnection("heartbeat");
    // The server ends every connection (a restart on the same port) while
    // the client keeps its own open.
    const std::uint16_t port = server.port();
    server.stop();
    ASSERT_TRUE(server.start(port, std::chrono::seconds(10)));
    EXPECT_EQ(client->makeDir("/after-restart", "-1"), 0);
    EXPECT_TRUE(server.exists("alice", "/after-restart"));
    EXPECT_EQ(server.requests("makeDir").size(), 1u);
    EXPECT_NE(lastConnection("makeDir"), first);
    expectNoViolations();
}

// What ends a kept connection: the next request comes on a new one.
TEST_F(HttpClientKeepAliveTest, AChangeOfServerALogOutOrAFailureEndsTheKeptConnection) {
    tavlo::test::TempDir otherDir;
    tavlo::test::TestServer other(otherDir.file("server"));
    ASSERT_TRUE(other.addUser({.userName = "alice", .password = "pw"}));
    ASSERT_TRUE(other.start());
    HttpClient otherLogin(other.endpointUrl("/user.action"));
    ASSERT_EQ(otherLogin.userAuthentication("alice", "pw", "", "0123456789abcdef"), 0);
    server.putFile("alice", "/f.txt", "0123456789");

    struct Case {
        const char* what;
        std::function<void()> between;
    };
    const Case cases[] = {
        {"another server in between",
         [&] {
             HttpClient elsewhere(other.endpointUrl("/file.action"));
             elsewhere.token = otherLogin.token;
             EXPECT_GE(elsewhere.heartbeat(), 0);
             EXPECT_EQ(other.requests("heartbeat").size(), 1u);
         }},
        {"a log-out",
         [&] {
             HttpClient session(endpoint("/user.action"));
             ASSERT_EQ(session.userAuthentication("alice", "pw", "", "0123456789abcdef"), 0);
             EXPECT_EQ(session.logout(), 0);
         }},
        {"a download cut short",
         [&] {
             server.cutTransferAfter(4, "downloadFile");
             EXPECT_EQ(fileClient()->downloadFile(local("f.txt"), "/f.txt", server.currentVersion("alice", "/f.txt"),
                                                  10, 0, "-1"),
                       ERR_NETWORK);
         }},
    };
    auto client = fileClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(client->heartbeat(), 0);
        ASSERT_GE(client->heartbeat(), 0);
        const std::uint64_t kept = lastConnection("heartbeat");
        EXPECT_EQ(server.requests("heartbeat").back().connection, server.requests("heartbeat").rbegin()[1].connection);
        c.between();
        ASSERT_GE(client->heartbeat(), 0);
        EXPECT_NE(lastConnection("heartbeat"), kept);
    }
    EXPECT_TRUE(other.violations().empty()) << other.describeViolations();
    expectNoViolations();
}

// A stop ends a call or transfer that waits on a server that stopped
// answering, on a kept connection, whichever client of a proxy runs it.
TEST_F(HttpClientKeepAliveTest, AStopEndsAnExchangeWaitingOnAKeptConnection) {
    server.putFile("alice", "/big.bin", std::string(100000, 'b'));
    const std::string version = server.currentVersion("alice", "/big.bin");
    struct Case {
        const char* method;
        std::function<int(CNetProxy&)> call;
        std::function<std::unique_ptr<CNetProxy>()> make;
    };
    const auto files = [&] { return std::make_unique<CFileActionProxy>(endpoint("/file.action"), token); };
    const Case cases[] = {
        {"listAllDir",
         [](CNetProxy& p) {
             FileNodeList nodes;
             return p.listAllDirRoot(nodes);
         },
         files},
        {"downloadFile",
         [&](CNetProxy& p) {
             std::string v = version;
             return p.downloadFile(local("big.bin"), "/big.bin", v, 100000, false, "-1");
         },
         files},
        {"getOtherSharedList",
         [](CNetProxy& p) {
             std::vector<ShareInfo> shares;
             return p.getOtherSharedList(shares);
         },
         [&] { return std::make_unique<CShareActionProxy>(endpoint("/shared.action"), token); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        std::unique_ptr<CNetProxy> proxy = c.make();
        const std::size_t earlier = server.requests(c.method).size();
        server.stallNextUntilReleased(c.method);
        std::atomic<bool> done{false};
        int result = 0;
        std::thread worker([&] {
            ASSERT_GE(fileClient()->heartbeat(), 0);  // the connection the call then keeps
            result = c.call(*proxy);
            done = true;
        });
        ASSERT_TRUE(server.waitUntilStalled(std::chrono::seconds(30)));
        proxy->cancel();
        // Ended by the stop, not by the server (still stalled) or the
        // 60-second time-out.
        EXPECT_TRUE(WaitFor([&] { return done.load(); }, std::chrono::seconds(30)));
        server.releaseStalls();
        worker.join();
        EXPECT_EQ(result, ERR_NETWORK);
        // Stopped for good: a later call fails without being sent. (The
        // released request is recorded once the server has answered it.)
        ASSERT_TRUE(server.waitForRequests(c.method, earlier + 1, std::chrono::seconds(30)));
        EXPECT_EQ(c.call(*proxy), ERR_NETWORK);
        EXPECT_EQ(server.requests(c.method).size(), earlier + 1);
    }
    EXPECT_FALSE(std::filesystem::exists(local("big.bin")));
    expectNoViolations();
}

}  // namespace
