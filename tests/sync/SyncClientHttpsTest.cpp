// The client core over HTTPS: the network configuration file (named after
// the executable, here pointed at a file of the test) makes the TLS client
// trust a test CA, and the server's certificate stays verified. The HTTPS port
// is pointed at the test server's own free port.
#include <gtest/gtest.h>

#include <memory>

#include <Poco/Net/Context.h>

#include "net/CNetProxy.h"
#include "net/HttpClient.h"
#include "net/HttpSessions.h"
#include "net/ResultCodes.h"
#include "net/TlsSettings.h"
#include "SyncClientTestSupport.h"
#include "support/testserver/TestCertificate.h"
#include "sync/NetSSLApp.h"
#include "sync/SyncArg.h"

namespace {

// The certificate and the configuration file, made once: the network
// library reads its configuration once per process.
struct TlsFiles {
    tavlo::test::TempDir dir;
    tavlo::test::TestCertificate certificate;
    std::string configFile;
    bool made = false;
};

TlsFiles& tlsFiles() {
    static TlsFiles files;
    return files;
}

class SyncClientHttpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TlsFiles& files = tlsFiles();
        if (files.made) return;
        files.made = tavlo::test::MakeTestCertificate(files.dir.str(), files.certificate);
        files.configFile = files.dir.file("tavlo.properties");
        tavlo::test::WriteFile(files.configFile,
                               "openSSL.client.caConfig = " + files.certificate.certFile +
                                   "\n"
                                   "openSSL.client.verificationMode = relaxed\n"
                                   "openSSL.client.loadDefaultCAs = true\n"
                                   "openSSL.client.invalidCertificateHandler.name = RejectCertificateHandler\n");
        NetSSLApp::setConfigurationFile(files.configFile);
    }

    void SetUp() override {
        ASSERT_TRUE(tlsFiles().made) << "openssl could not make the test certificate";
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
        server.useHttps(tlsFiles().certificate.certFile, tlsFiles().certificate.keyFile);
        ASSERT_TRUE(server.start());
        // The client's HTTPS port is 443; here it is the server's own port.
        setHttpsPort(server.port());
        core = std::make_unique<CSyncClientImpl>(synctest::programRoot());
        // The endpoints as site.ini gives them: plain scheme, another port.
        const std::string base = "http://127.0.0.1:8080/uspace";
        core->setServers(base + "/user.action", base + "/file.action", base + "/shared.action",
                         base + "/shareGroup.action");
        core->setHttps(true);
    }
    void TearDown() override {
        setHttpsPort(0);
        core->setHttps(false);
        TlsSettings::setContext(nullptr);
        EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
    }

    tavlo::test::TempDir dir;
    tavlo::test::TestServer server{dir.file("server")};
    std::unique_ptr<CSyncClientImpl> core;
};

TEST_F(SyncClientHttpsTest, TheConfigurationFileMakesTheTestCaTrusted) {
    EXPECT_TRUE(NetSSLApp::configurationLoaded());
    EXPECT_TRUE(HttpClient::isHttps());
    EXPECT_TRUE(SyncArg::instance().httpsOn());
    ASSERT_EQ(core->login("alice", "pw", ""), 0);
    FileNodeList root;
    EXPECT_EQ(core->listDir("/", "-1", root), 0);
    EXPECT_EQ(server.requests("userAuthentication").size(), 1u);
}

TEST_F(SyncClientHttpsTest, AServerTheClientCannotVerifyIsRefused) {
    // The default context: the system's store only, which does not know the
    // test CA. Nothing is accepted without verification.
    Poco::Net::Context::Params params;
    params.verificationMode = Poco::Net::Context::VERIFY_RELAXED;
    params.loadDefaultCAs = true;
    TlsSettings::setContext(new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, params));
    EXPECT_EQ(core->login("alice", "pw", ""), ERR_NETWORK);
    EXPECT_EQ(core->fileProxy(), nullptr);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
