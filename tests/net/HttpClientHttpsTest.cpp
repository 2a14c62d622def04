// HTTPS: with the switch on, every call and transfer goes over TLS to the
// HTTPS port (443) of the endpoint's host, and the server's certificate is
// verified: a test certificate is refused until the client's TLS settings
// trust it. The HTTPS port is pointed at the test server's own free port, so
// these tests need no root and run beside any other.
#include <gtest/gtest.h>

#include <string>

#include "NetTestSupport.h"
#include "net/HttpClient.h"
#include "net/HttpSessions.h"
#include "net/TlsSettings.h"
#include "support/TempDir.h"
#include "support/testserver/TestCertificate.h"
#include "support/testserver/TestServer.h"

namespace {

using nettest::patternBytes;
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

}  // namespace
