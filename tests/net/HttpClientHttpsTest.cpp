// HTTPS: with the switch on, every call and transfer goes over TLS to the
// HTTPS port (443) of the endpoint's host, and the server's certificate is
// verified: a test certificate is refused until the client's TLS settings
// trust it. The HTTPS port is pointed at the test server's own free port, so
// these tests need no root and run beside any other.
#include <gtest/gtest.h>

#include <string>

#include <Poco/Net/IPAddress.h>

#include "NetTestSupport.h"
#include "net/HttpClient.h"
#include "net/HttpSessions.h"
#include "net/ProxySettings.h"
#include "net/TlsSettings.h"
#include "support/TempDir.h"
#include "support/testserver/TestCertificate.h"
#include "support/testserver/TestServer.h"

namespace {

using nettest::patternBytes;
using nettest::TinyProxy;
using tavlo::test::ReadFile;
using tavlo::test::WriteFile;

class HttpClientHttpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tavlo::test::MakeTestCertificate(dir.str(), certificate));
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
        server.useHttps(certificate.certFile, certificate.keyFile);
        ASSERT_TRUE(server.start());
        // The client's HTTPS port is 443; here it is the server's own port.
        setHttpsPort(server.port());
        HttpClient::setHttps(true);
    }
    void TearDown() override {
        HttpClient::setHttps(false);
        setHttpsPort(0);
        TlsSettings::setContext(nullptr);
    }

    // The endpoint as site.ini would give it: plain scheme, another port.
    static std::string plainEndpoint(const std::string& path) { return "http://127.0.0.1:8080/uspace" + path; }

    tavlo::test::TempDir dir;
    tavlo::test::TestCertificate certificate;
    tavlo::test::TestServer server{dir.file("server")};
};

TEST(HttpsPort, Is443UnlessATestPointsItElsewhere) {
    EXPECT_EQ(httpsPort(), 443);
    setHttpsPort(8443);
    EXPECT_EQ(httpsPort(), 8443);
    setHttpsPort(0);
    EXPECT_EQ(httpsPort(), 443);
}

TEST_F(HttpClientHttpsTest, AnUntrustedCertificateIsRefused) {
    HttpClient client(plainEndpoint("/user.action"));
    EXPECT_EQ(client.userAuthentication("alice", "pw", "", ""), ERR_NETWORK);
    EXPECT_TRUE(client.token.empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientHttpsTest, ATrustedCertificateCarriesCallsAndTransfers) {
    ASSERT_TRUE(TlsSettings::trustCaFile(certificate.certFile));
    HttpClient login(plainEndpoint("/user.action"));
    ASSERT_EQ(login.userAuthentication("alice", "pw", "", ""), 0) << server.describeViolations();
    EXPECT_EQ(login.url(), "https://127.0.0.1:8080/uspace/user.action");

    HttpClient files(plainEndpoint("/file.action"));
    files.token = login.token;
    EXPECT_GE(files.heartbeat(), 0);

    const std::string content = patternBytes(700000);
    WriteFile(dir.file("up.bin"), content);
    std::string version;
    EXPECT_EQ(files.uploadFile(dir.file("up.bin"), "/up.bin", version, 0, content.size(), ""), 0);
    EXPECT_TRUE(server.readFile("alice", "/up.bin") == content);
    EXPECT_EQ(files.downloadFile(dir.file("down.bin"), "/up.bin", version, content.size(), 0, ""), 0);
    EXPECT_TRUE(ReadFile(dir.file("down.bin")) == content);
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();

    // A short upload over TLS is dropped, never ended as complete.
    std::string stale = version;
    EXPECT_EQ(files.uploadFile(dir.file("up.bin"), "/up.bin", stale, 0, content.size() + 10, ""), ERR_NETWORK);
    EXPECT_EQ(server.currentVersion("alice", "/up.bin"), version);

    // Back to the default context: the system's store does not know the test CA.
    TlsSettings::setContext(nullptr);
    EXPECT_EQ(files.heartbeat(), ERR_NETWORK);
}

TEST_F(HttpClientHttpsTest, AMissingCaFileChangesNothing) {
    EXPECT_FALSE(TlsSettings::trustCaFile(dir.file("no-such-ca.pem")));
    HttpClient client(plainEndpoint("/user.action"));
    EXPECT_EQ(client.userAuthentication("alice", "pw", "", ""), ERR_NETWORK);
}

// A trusted certificate that names another host is refused, direct and
// through the proxy's tunnel. The network library skips the name check for
// a host that resolves to a loopback address, but does not count 127.0.0.1
// in its IPv6 form (::ffff:127.0.0.1) as one: a server reached there, over
// loopback all the same, has its name checked as a remote one would. The
// certificate for that address is accepted on the same route, so the refusal
// is the name's.
class HttpsHostNameTest : public ::testing::Test {
protected:
    void TearDown() override {
        ProxySettings::instance().set("", 0, 0, "", "");
        HttpClient::setHttps(false);
        setHttpsPort(0);
        TlsSettings::setContext(nullptr);
    }
};

TEST_F(HttpsHostNameTest, ACertificateForAnotherHostIsRefusedDirectAndThroughTheProxy) {
    const std::string host = "::ffff:127.0.0.1";
    if (Poco::Net::IPAddress(host).isLoopback()) {
        GTEST_SKIP() << "this network library skips the name check for " << host;
    }
    struct Case {
        const char* what;
        const char* names;
        bool proxy;
        int expected;
    };
    const Case cases[] = {
        {"certificate for the host, direct", "IP:::ffff:127.0.0.1", false, 0},
        {"certificate for another host, direct", "DNS:other.example", false, ERR_NETWORK},
        {"certificate for the host, through the proxy", "IP:::ffff:127.0.0.1", true, 0},
        {"certificate for another host, through the proxy", "DNS:other.example", true, ERR_NETWORK},
    };
    tavlo::test::TempDir dir;
    TinyProxy proxy(dir.str());
    ASSERT_TRUE(proxy.running()) << "tinyproxy did not start (scripts/install-deps installs it)";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir.file("case" + std::to_string(++n));
        tavlo::test::TestCertificate certificate;
        ASSERT_TRUE(tavlo::test::MakeTestCertificate(folder, certificate, "server", "tavlo test", c.names));
        tavlo::test::TestServer server(folder + "/server");
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
        server.useHttps(certificate.certFile, certificate.keyFile);
        ASSERT_TRUE(server.start());
        setHttpsPort(server.port());
        HttpClient::setHttps(true);
        ASSERT_TRUE(TlsSettings::trustCaFile(certificate.certFile));
        ProxySettings::instance().set(c.proxy ? "127.0.0.1" : "", c.proxy ? proxy.port() : 0, c.proxy ? 1 : 0, "", "");

        HttpClient login("http://[" + host + "]:8080/uspace/user.action");
        EXPECT_EQ(login.userAuthentication("alice", "pw", "", ""), c.expected);
        EXPECT_EQ(server.requests().empty(), c.expected != 0);
        const std::string tunnel = "CONNECT " + host + ":" + std::to_string(server.port());
        EXPECT_EQ(ReadFile(dir.file("tinyproxy.log")).find(tunnel) != std::string::npos, c.proxy);
    }
}

}  // namespace
