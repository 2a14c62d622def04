// Service calls through a real HTTP proxy on loopback (tinyproxy, started by
// the test on a free port with its own configuration, in the foreground, and
// stopped at the end), while transfers always go direct.
#include <gtest/gtest.h>

#include <string>

#include "NetTestSupport.h"
#include "net/HttpClient.h"
#include "net/ProxySettings.h"

namespace {

using nettest::FreePort;
using nettest::ServerTest;
using nettest::TinyProxy;

class HttpClientProxyTest : public ServerTest {
protected:
    void TearDown() override { ProxySettings::instance().set("", 0, 0, "", ""); }

    // Whether the server's last request of `method` came through the proxy.
    bool lastCameThroughProxy(const std::string& method) {
        const auto records = sent(1, method);
        return !records.empty() && records.back().hasHeader("Via");
    }
};

TEST_F(HttpClientProxyTest, ServiceCallsUseTheProxyTransfersGoDirect) {
    TinyProxy proxy(dir.str());
    ASSERT_TRUE(proxy.running()) << "tinyproxy did not start (scripts/install-deps installs it)";
    ProxySettings::instance().set("127.0.0.1", proxy.port(), 1, "", "");
    server.putFile("alice", "/a.txt", "hello");
    auto client = fileClient();

    EXPECT_GE(client->heartbeat(), 0);
    EXPECT_TRUE(lastCameThroughProxy("heartbeat"));

    server.clearRequests();
    EXPECT_EQ(client->downloadFile(dir.file("a.txt"), "/a.txt", server.currentVersion("alice", "/a.txt"), 5, 0, ""), 0);
    EXPECT_FALSE(lastCameThroughProxy("downloadFile"));
    server.clearRequests();
    std::string version;
    EXPECT_EQ(client->uploadFile(dir.file("a.txt"), "/b.txt", version, 0, 5, ""), 0);
    EXPECT_FALSE(lastCameThroughProxy("uploadFile"));

    // Any type but 1 means no proxy.
    ProxySettings::instance().set("127.0.0.1", proxy.port(), 2, "", "");
    server.clearRequests();
    EXPECT_GE(client->heartbeat(), 0);
    EXPECT_FALSE(lastCameThroughProxy("heartbeat"));
    expectNoViolations();
}

TEST_F(HttpClientProxyTest, ProxyCredentials) {
    TinyProxy proxy(dir.str(), "proxyuser", "proxysecret");
    ASSERT_TRUE(proxy.running());
    auto client = fileClient();

    ProxySettings::instance().set("127.0.0.1", proxy.port(), 1, "proxyuser", "proxysecret");
    EXPECT_GE(client->heartbeat(), 0);
    EXPECT_TRUE(lastCameThroughProxy("heartbeat"));

    // Without them the proxy answers with its own page, which is no reply.
    ProxySettings::instance().set("127.0.0.1", proxy.port(), 1, "", "");
    EXPECT_EQ(client->makeDir("/x", ""), ERR_BAD_REPLY);
}

TEST_F(HttpClientProxyTest, AProxyThatIsDownFailsCallsButNotTransfers) {
    ProxySettings::instance().set("127.0.0.1", FreePort(), 1, "", "");
    server.putFile("alice", "/a.txt", "hello");
    auto client = fileClient();
    EXPECT_EQ(client->makeDir("/x", ""), ERR_NETWORK);
    EXPECT_EQ(client->downloadFile(dir.file("a.txt"), "/a.txt", server.currentVersion("alice", "/a.txt"), 5, 0, ""), 0);
}

}  // namespace
