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

#include "support/TempDir.h"
#include "support/testserver/TestServer.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::TestServer;

// Generous: the suite runs beside many other test programs.
constexpr auto kWaitLimit = 120s;

// The harness binary next to this test program's build folder.
std::string HarnessPath() {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path() / ".." / "support" / "harness" / "tavlo-harness").lexically_normal().string();
}

// Polls a condition until it holds or the limit passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::steady_clock::duration limit = kWaitLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A loopback port that is bound but never listened on: connections to it
// are refused, and no other process can take it while this object lives.
class DeadPort {
public:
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
    ~DeadPort() {
        if (socket_ >= 0) close(socket_);
    }
    DeadPort(const DeadPort&) = delete;
    DeadPort& operator=(const DeadPort&) = delete;
    int port() const { return port_; }

private:
    int socket_;
    int port_ = 0;
};

// One run of tavlo-harness with its own data folder; standard output and
// error go to files (no pipe the child could fill up).
class HarnessRun {
public:
    explicit HarnessRun(const std::vector<std::string>& arguments) {
        std::vector<std::string> args{HarnessPath()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        std::vector<std::string> env{"TAVLO_HOME=" + home_.str()};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "TAVLO_HOME=", 11) != 0) env.emplace_back(*entry);
        }
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The child starts with no blocked signals, whatever this thread has.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        spawned_ = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~HarnessRun() {
        if (spawned_ && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    HarnessRun(const HarnessRun&) = delete;
    HarnessRun& operator=(const HarnessRun&) = delete;

    bool spawned() const { return spawned_; }
    void signal(int number) const { kill(pid_, number); }
    // The exit code once the child ended (bounded); -1 when it did not end
    // in time or was ended by a signal.
    int waitExit(std::chrono::steady_clock::duration limit = kWaitLimit) {
        int status = 0;
        const bool ended = WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended) return -1;
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string out() const { return ReadFile(outPath()); }
    std::string err() const { return ReadFile(errPath()); }
    std::string report() const { return "stdout:\n" + out() + "stderr:\n" + err(); }

private:
    std::string outPath() const { return home_.file("harness.out"); }
    std::string errPath() const { return home_.file("harness.err"); }

    TempDir home_;
    pid_t pid_ = -1;
    bool spawned_ = false;
    bool reaped_ = false;
};

class HarnessProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(HarnessPath())) << HarnessPath();
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
    }
    void TearDown() override {
        server.stop();
        EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
    }
    std::vector<std::string> Arguments(const std::string& user, const std::string& password) const {
        return {"--server", server.baseUrl(), "--user", user, "--password", password, "--folder", folder.str()};
    }

    TempDir serverDir;
    TempDir folder;
    TestServer server{serverDir.str()};
};

TEST_F(HarnessProgramTest, SyncsBothWaysUntilAStopSignalThenExitsZero) {
    for (int stopSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(stopSignal == SIGTERM ? "SIGTERM" : "SIGINT");
        const std::string tag = std::to_string(stopSignal);
        server.putFile("alice", "/from-server-" + tag + ".txt", "server bytes " + tag);
        ASSERT_TRUE(tavlo::test::WriteFile(folder.file("from-local-" + tag + ".txt"), "local bytes " + tag));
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
        EXPECT_TRUE(std::filesystem::is_directory(folder.file(".Fenwix"))) << run.report();

        run.signal(stopSignal);
        EXPECT_EQ(run.waitExit(), 0) << run.report();
        const std::string out = run.out();
        EXPECT_NE(out.find("logged in"), std::string::npos) << out;
        EXPECT_NE(out.find("sync started"), std::string::npos) << out;
        EXPECT_NE(out.find("sync stopped; bye"), std::string::npos) << out;
        EXPECT_EQ(run.err(), "");
    }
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
    const Case cases[] = {
        {"wrong password", "alice", "wrong", "1.3", false, "result 10001: user name or password wrong"},
        {"unknown user", "nobody", "pw", "1.3", false, "user name or password wrong"},
        {"server too old", "alice", "pw", "1.2", false, "version 1.2 is below the client's 1.3"},
        {"server down", "alice", "pw", "1.3", true, "result -100014: network failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.setSystemVersion(c.serverVersion, "1");
        if (!server.running()) {
            ASSERT_TRUE(server.start());
        }
        std::vector<std::string> arguments = Arguments(c.user, c.password);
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
        EXPECT_FALSE(std::filesystem::exists(folder.file(".Fenwix"))) << "no sync root without a login";
    }
}

TEST_F(HarnessProgramTest, AWrongCommandLineExitsTwoWithTheUsage) {
    HarnessRun run({"--server", "http://127.0.0.1:1/uspace", "--user", "alice"});
    ASSERT_TRUE(run.spawned());
    EXPECT_EQ(run.waitExit(), 2) << run.report();
    EXPECT_NE(run.err().find("usage: tavlo-harness --server URL"), std::string::npos) << run.report();
}

}  // namespace
