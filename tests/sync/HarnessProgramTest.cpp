// The tavlo-harness program as a child process against the in-process
// loopback server: it logs in, syncs its folder both ways, stops cleanly on
// SIGTERM or SIGINT with exit 0, and a failed login ends it with exit 1 and
// the reason on standard error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/HarnessRun.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using tavlo::test::HarnessPath;
using tavlo::test::HarnessRun;
using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::TestServer;
using tavlo::test::WaitFor;

// A loopback port that is bound but never listened on: connections to it
// are refused, and no other process can take it while this object lives.
class DeadPort {
public:
    // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads back
    // which one; if any step fails, port_ stays 0, which the failed-login test asserts against.
    DeadPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    // Closing the socket releases the port, so it stays refused only for as long as the object
    // lives.
    ~DeadPort() {
        if (socket_ >= 0) close(socket_);
    }
    // A copy would close the same descriptor a second time.
    DeadPort(const DeadPort&) = delete;
    DeadPort& operator=(const DeadPort&) = delete;
    int port() const { return port_; }

private:
    int socket_;
    int port_ = 0;
};

class HarnessProgramTest : public ::testing::Test {
protected:
    // The harness binary must be built before this test runs; alice with password "pw" is the only
    // account the cases log in with.
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(HarnessPath())) << HarnessPath();
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
    }
    // The server is stopped before its recorded protocol violations are read, so requests still in
    // flight are counted too.
    void TearDown() override {
        server.stop();
        EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
    }
    // The URL is always at index 1, which the server-down case overwrites with the dead port's
    // address.
    std::vector<std::string> Arguments(const std::string& user, const std::string& password) const {
        return {"--server", server.baseUrl(), "--user", user, "--password", password, "--folder", folder.str()};
    }

    TempDir serverDir;
    TempDir folder;
    // Built from serverDir, which is declared earlier and is therefore constructed first.
    TestServer server{serverDir.str()};
};

// Both rounds share one folder and one server; the signal number in each file name keeps a round's
// files apart from the other's.
TEST_F(HarnessProgramTest, SyncsBothWaysUntilAStopSignalThenExitsZero) {
    for (int stopSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(stopSignal == SIGTERM ? "SIGTERM" : "SIGINT");
        const std::string tag = std::to_string(stopSignal);
        server.putFile("alice", "/from-server-" + tag + ".txt", "server bytes " + tag);
        // The local file is written before the program starts, so its first sync already has
        // something to upload.
        ASSERT_TRUE(tavlo::test::WriteFile(folder.file("from-local-" + tag + ".txt"), "local bytes " + tag));
        // The server is started only once and keeps running across rounds; the harness is a new
        // process each round.
        if (!server.running()) {
            ASSERT_TRUE(server.start());
        }

        HarnessRun run(Arguments("alice", "pw"));
        ASSERT_TRUE(run.spawned());
        const std::string arrived = folder.file("from-server-" + tag + ".txt");
        EXPECT_TRUE(WaitFor([&] { return ReadFile(arrived) == "server bytes " + tag; })) << run.report();
        EXPECT_TRUE(WaitFor([&] {
            return server.readFile("alice", "/from-local-" + tag + ".txt") == "local bytes " + tag;
        })) << run.report();
        // The client's data folder is created inside the synced folder once it runs.
        EXPECT_TRUE(std::filesystem::is_directory(folder.file(".Fenwix"))) << run.report();

        run.signal(stopSignal);
        // The program must end with exit 0 and write nothing to standard error for either signal.
        EXPECT_EQ(run.waitExit(), 0) << run.report();
        const std::string out = run.out();
        EXPECT_NE(out.find("logged in"), std::string::npos) << out;
        EXPECT_NE(out.find("sync started"), std::string::npos) << out;
        EXPECT_NE(out.find("sync stopped; bye"), std::string::npos) << out;
        EXPECT_EQ(run.err(), "");
    }
}

// A stop signal while a download waits on a server that stopped answering:
// the program ends without waiting out the download's 60-second time-out.
TEST_F(HarnessProgramTest, AStopSignalDuringAStalledDownloadEndsTheProgramAtOnce) {
    server.putFile("alice", "/slow.txt", "the server never sends this");
    // The next download request is held by the server, and waitUntilStalled confirms the program
    // has reached it before the signal is sent.
    server.stallNextUntilReleased("downloadFile");
    ASSERT_TRUE(server.start());
    HarnessRun run(Arguments("alice", "pw"));
    ASSERT_TRUE(run.spawned());
    ASSERT_TRUE(server.waitUntilStalled(60s)) << run.report();
    const auto signalled = std::chrono::steady_clock::now();
    run.signal(SIGTERM);
    // Well below the time-out, so only the stop can have ended the download.
    EXPECT_EQ(run.waitExit(30s), 0) << run.report();
    // The elapsed time is only recorded in the test report; the 30-second bound on waitExit is
    // what is checked.
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    RecordProperty("seconds_to_exit", std::to_string(seconds));
    // The held request is released only after the program has exited, so it cannot have ended the
    // download.
    server.releaseStalls();
    EXPECT_NE(run.out().find("sync stopped; bye"), std::string::npos) << run.report();
    // The held download never delivered its bytes, so no local file may appear.
    EXPECT_FALSE(std::filesystem::exists(folder.file("slow.txt")));
}

TEST_F(HarnessProgramTest, AFailedLoginExitsOneWithTheReasonOnStandardError) {
    struct Case {
        const char* what;
        std::string user;
        std::string password;
        std::string serverVersion;
        bool serverDown;
        std::string reason;
    };
    // Each reason is matched as a substring of standard error, so a case checks only the part it
    // names.
    const Case cases[] = {
        {"wrong password", "alice", "wrong", "1.3", false, "result 10001: user name or password wrong"},
        {"unknown user", "nobody", "pw", "1.3", false, "user name or password wrong"},
        {"server too old", "alice", "pw", "1.2", false, "version 1.2 is below the client's 1.3"},
        {"server down", "alice", "pw", "1.3", true, "result -100014: network failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The version is set in every case so that the "1.2" case does not carry over into the
        // next one.
        server.setSystemVersion(c.serverVersion, "1");
        if (!server.running()) {
            ASSERT_TRUE(server.start());
        }
        std::vector<std::string> arguments = Arguments(c.user, c.password);
        // Made in every iteration but used only by the server-down case; it lives until the
        // iteration ends, so the port stays refused while the program runs.
        DeadPort dead;
        if (c.serverDown) {
            ASSERT_NE(dead.port(), 0);
            arguments[1] = "http://127.0.0.1:" + std::to_string(dead.port()) + "/uspace";
        }

        HarnessRun run(arguments);
        ASSERT_TRUE(run.spawned());
        EXPECT_EQ(run.waitExit(), 1) << run.report();
        EXPECT_NE(run.err().find(c.reason), std::string::npos) << run.report();
        EXPECT_EQ(run.out().find("sync started"), std::string::npos) << run.report();
        // A failed login must stop the program before it creates its data folder.
        EXPECT_FALSE(std::filesystem::exists(folder.file(".Fenwix"))) << "no sync root without a login";
    }
}

TEST_F(HarnessProgramTest, AWrongCommandLineExitsTwoWithTheUsage) {
    // The password and folder options are missing, so the command line is rejected before any
    // connection is made.
    HarnessRun run({"--server", "http://127.0.0.1:1/uspace", "--user", "alice"});
    ASSERT_TRUE(run.spawned());
    EXPECT_EQ(run.waitExit(), 2) << run.report();
    EXPECT_NE(run.err().find("usage: tavlo-harness --server URL"), std::string::npos) << run.report();
}

}  // namespace
