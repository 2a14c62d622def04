/*
 * Checks that TestServer serves over TLS with a certificate made during the test, and that a
 * client trusting a different certificate cannot reach it. SetUp initialises Poco's SSL support,
 * writes a certificate and key under the temp folder, and switches the server to HTTPS before
 * starting it. systemVersion opens an HTTPS session to the loopback port whose context trusts only
 * the given certificate file, then sends getSystemVersion through WireCall.
 */
#include <gtest/gtest.h>

#include <string>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetSSL.h>

#include "support/TempDir.h"
#include "support/testserver/TestCertificate.h"
#include "support/testserver/TestServer.h"
#include "support/testserver/WireCall.h"

namespace tavlo::test {
namespace {

// The test server over HTTPS on a free loopback port.
class TestServerHttpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Poco::Net::initializeSSL();
        ASSERT_TRUE(MakeTestCertificate(dir.file("tls"), certificate));
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
        // HTTPS is chosen before start() so the listener opens with TLS from its first connection.
        server.useHttps(certificate.certFile, certificate.keyFile);
        ASSERT_TRUE(server.start());
    }

    WireReply systemVersion(const std::string& trustedCert) {
        // The client context has no certificate or key of its own, takes trustedCert as its only
        // CA location, verifies strictly with a chain depth of 9, and loads no default CAs, so
        // only the given file can make the handshake succeed.
        Poco::Net::Context::Ptr context = new Poco::Net::Context(
            Poco::Net::Context::TLS_CLIENT_USE, "", "", trustedCert, Poco::Net::Context::VERIFY_STRICT, 9, false);
        Poco::Net::HTTPSClientSession session("127.0.0.1", server.port(), context);
        return WireCall(session, "/uspace",
                        {.endpoint = "/system.action",
                         .headerMethod = "getSystemVersion",
                         .jsonParams = R"({"method":"getSystemVersion", "params":{} })"});
    }

    TempDir dir;
    TestCertificate certificate;
    // The server root lives in a folder separate from "tls" and "other" under the same TempDir,
    // which is declared first so it exists when the server is constructed.
    TestServer server{dir.file("root")};
};

TEST_F(TestServerHttpsTest, ServesHttpsWithATestMadeCertificate) {
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(server.baseUrl(), "https://" + hostPort + "/uspace");
    EXPECT_EQ(server.hostPort(), hostPort);
    auto reply = systemVersion(certificate.certFile);
    ASSERT_TRUE(reply.ok) << reply.error;
    // A successful call proves the TLS handshake and the HTTP exchange both completed.
    EXPECT_NE(reply.body.find("\"main\":\"1.3\""), std::string::npos) << reply.body;
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
}

TEST_F(TestServerHttpsTest, ACertificateTheClientDoesNotTrustFails) {
    TestCertificate other;
    ASSERT_TRUE(MakeTestCertificate(dir.file("other"), other, "other"));
    auto reply = systemVersion(other.certFile);
    EXPECT_FALSE(reply.ok);
    // The substring "ertificate" matches the error text whether it spells Certificate or
    // certificate.
    EXPECT_NE(reply.error.find("ertificate"), std::string::npos) << reply.error;
    // The handshake fails before any HTTP request arrives, so the request log stays empty.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tavlo::test
