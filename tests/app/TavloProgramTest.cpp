// The tavlo program run as real processes: single instance, second start,
// restart after a log-out, stop signals, send-to, and a whole auto-login
// against the loopback server.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/IniFile.h"
#include "platform/SingleInstanceLock.h"
#include "support/HarnessRun.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"

namespace {

using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::WaitFor;
using tavlo::test::WriteFile;
namespace fs = std::filesystem;

std::string BuildPath(const char* relative) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    return (self.parent_path() / ".." / ".." / relative).lexically_normal().string();
}
std::string ProgramPath() { return BuildPath("src/app/program/tavlo"); }
std::string SetupToolPath() { return BuildPath("tests/support/demosetup/tavlo-demo-setup"); }

// One process with its own environment; output goes to files.
class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::string& outputStem)
        : m_out(outputStem + ".out"), m_err(outputStem + ".err") {
        std::vector<std::string> args{program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = environment;
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Nothing else of this process reaches the child: the loopback server's
        // sockets there would keep connections open that this process closed.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        m_spawned = posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
        if (m_spawned && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Spawned() const { return m_spawned; }
    void Signal(int number) const { kill(m_pid, number); }
    bool Running() {
        if (m_reaped) return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
        m_reaped = true;
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1 - WTERMSIG(status);
        return false;
    }
    // The exit code; -1 when it did not end in time, below -1 when a signal ended it.
    int WaitExit(std::chrono::steady_clock::duration limit = tavlo::test::kWaitLimit) {
        if (!WaitFor([&] { return !Running(); }, limit)) return -1;
        return m_code;
    }
    // Whether the process has a handler for the signal (SigCgt in /proc).
    bool Catches(int number) const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (number - 1)) & 1;
        }
        return false;
    }
    std::string Err() const { return ReadFile(m_err); }
    std::string Report() const { return "stdout:\n" + ReadFile(m_out) + "stderr:\n" + Err(); }

private:
    std::string m_out, m_err;
    pid_t m_pid = -1;
    bool m_spawned = false;
    bool m_reaped = false;
    int m_code = -1;
};

// The folders of a test: a runtime folder shared by every process of the
// test (the lock and the send-to socket live there), data folders, and a
// folder of fake desktop programs put first on PATH.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
        fs::create_directories(Runtime());
        fs::permissions(Runtime(), fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(m_dir.file("bin"));
        // xdg-open records what it was asked to open.
        const std::string fake = m_dir.file("bin/xdg-open");
        ASSERT_TRUE(WriteFile(fake, "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + OpenedRecord() + "'\n"));
        fs::permissions(fake, fs::perms::owner_all);
    }

    std::string Runtime() const { return m_dir.file("run"); }
    std::string Home(const std::string& name) const { return m_dir.file(name); }
    std::string OpenedRecord() const { return m_dir.file("opened.txt"); }
    std::string Ini(const std::string& home) const { return home + "/config/site.ini"; }

    std::vector<std::string> Environment(const std::string& home) const {
        const char* path = std::getenv("PATH");
        std::vector<std::string> env{"TAVLO_HOME=" + home, "XDG_RUNTIME_DIR=" + Runtime(), "QT_QPA_PLATFORM=offscreen",
                                     "PATH=" + m_dir.file("bin") + ":" + (path ? path : "/usr/bin:/bin")};
        for (const char* keep : {"HOME", "LANG", "TMPDIR"}) {
            if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
        }
        return env;
    }

    std::unique_ptr<Process> Start(const std::string& home, const std::vector<std::string>& args = {}) {
        return std::make_unique<Process>(ProgramPath(), args, Environment(home),
                                         m_dir.file("p" + std::to_string(m_count++)));
    }

    // Started and past its lock: it has made its databases.
    bool Running(const std::string& home) const {
        return WaitFor([&] { return fs::exists(home + "/config/user.db3"); });
    }

    bool LockFree(const std::string& home) {
        tavlo::test::ScopedEnv env("XDG_RUNTIME_DIR", Runtime().c_str());
        env.Set("TAVLO_HOME", home.c_str());
        platform::SingleInstanceLock lock;
        return lock.TryAcquire() == platform::SingleInstanceLock::Result::Acquired;
    }

    TempDir m_dir;
    int m_count = 0;
};

TEST_F(ProgramTest, SecondStartOpensTheSyncFolderAndEndsWithoutTouchingADatabase) {
    const std::string home1 = Home("home1");
    auto first = Start(home1);
    ASSERT_TRUE(Running(home1)) << first->Report();

    // The second start has a data folder of its own, holding only site.ini.
    const std::string home2 = Home("home2");
    const std::string folder = m_dir.file("My Tavlo #1");
    ASSERT_TRUE(platform::WriteProfileString("current", "cache_dir", folder, Ini(home2)));
    auto second = Start(home2);
    EXPECT_EQ(second->WaitExit(), 0) << second->Report();
    ASSERT_TRUE(WaitFor([&] { return ReadFile(OpenedRecord()) == folder + "\n"; })) << ReadFile(OpenedRecord());
    std::vector<std::string> made;
    for (const auto& entry : fs::recursive_directory_iterator(home2)) made.push_back(entry.path().filename());
    EXPECT_EQ(made, (std::vector<std::string>{"config", "site.ini"}));

    EXPECT_TRUE(first->Running());
    first->Signal(SIGTERM);
    EXPECT_EQ(first->WaitExit(), 0) << first->Report();
}

TEST_F(ProgramTest, StopSignalsEndTheRunCleanlyAndLetGoOfTheLock) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string home = Home(std::string("home-") + std::to_string(signal));
        auto program = Start(home);
        ASSERT_TRUE(Running(home)) << program->Report();
        EXPECT_FALSE(LockFree(home));
        program->Signal(signal);
        EXPECT_EQ(program->WaitExit(), 0) << program->Report();
        EXPECT_TRUE(LockFree(home));
    }
}

TEST_F(ProgramTest, RestartAfterLogOutTakesOverOnceTheOldProcessHasEnded) {
    const std::string home = Home("home");
    auto old = Start(home);
    ASSERT_TRUE(Running(home)) << old->Report();
    // What a log-out leaves before it starts the program again.
    ASSERT_TRUE(platform::WriteProfileString("system", "logout", "1", Ini(home)));
    auto restarted = Start(home);

    // While the old process runs, the new one waits: it opens no folder and
    // does not end.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(restarted->Running()) << restarted->Report();
    EXPECT_FALSE(fs::exists(OpenedRecord()));
    EXPECT_EQ(platform::GetProfileString("system", "logout", "", Ini(home)), "1");

    old->Signal(SIGTERM);
    EXPECT_EQ(old->WaitExit(), 0) << old->Report();
    // The new one takes the lock, pauses and clears the key.
    ASSERT_TRUE(WaitFor([&] { return platform::GetProfileString("system", "logout", "", Ini(home)) == "0"; }))
        << restarted->Report();
    EXPECT_TRUE(restarted->Running()) << restarted->Report();
    EXPECT_FALSE(LockFree(home));
    EXPECT_FALSE(fs::exists(OpenedRecord()));

    restarted->Signal(SIGTERM);
    EXPECT_EQ(restarted->WaitExit(), 0) << restarted->Report();
    EXPECT_TRUE(LockFree(home));
}

TEST_F(ProgramTest, AStopSignalEndsARestartStillWaiting) {
    const std::string home = Home("home");
    auto old = Start(home);
    ASSERT_TRUE(Running(home)) << old->Report();
    ASSERT_TRUE(platform::WriteProfileString("system", "logout", "1", Ini(home)));
    auto restarted = Start(home);
    // Signalled once it can take the signal (its handlers come first in
    // main), while it still waits for the old process's lock.
    ASSERT_TRUE(WaitFor([&] { return restarted->Catches(SIGTERM); })) << restarted->Report();
    restarted->Signal(SIGTERM);
    EXPECT_EQ(restarted->WaitExit(), 0) << restarted->Report();
    EXPECT_TRUE(old->Running());
    old->Signal(SIGTERM);
    EXPECT_EQ(old->WaitExit(), 0) << old->Report();
}

TEST_F(ProgramTest, WithoutADisplayTheProgramSaysSoAndLetsGoOfTheLock) {
    const std::string home = Home("home");
    std::vector<std::string> env;
    for (const std::string& entry : Environment(home))
        if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0) env.push_back(entry);
    Process program(ProgramPath(), {}, env, m_dir.file("nodisplay"));
    EXPECT_EQ(program.WaitExit(), 1) << program.Report();
    EXPECT_NE(program.Err().find("no display"), std::string::npos) << program.Report();
    EXPECT_TRUE(LockFree(home));
}

TEST_F(ProgramTest, SendToWithoutARunningProgramFails) {
    auto sender = Start(Home("home"), {"--send-to", m_dir.file("a.txt")});
    EXPECT_EQ(sender->WaitExit(), 1) << sender->Report();
    EXPECT_NE(sender->Err(), "");
}

// A saved login with auto-login against the loopback server: the program
// logs in without asking, its main window syncs the folder both ways and
// takes a send-to request on its socket, and SIGTERM ends it through the
// exit path (the send-to dialog it opened included): sync stopped, the
// session logged out, code 0, the lock free.
TEST_F(ProgramTest, AutoLoginSyncsTakesSendToAndStopsOnSignal) {
    TempDir serverRoot;
    tavlo::test::TestServer server(serverRoot.str());
    ASSERT_TRUE(server.addUser({.userName = "demo", .password = "demo pw"}));
    ASSERT_TRUE(server.start());
    server.putFile("demo", "/from-server.txt", "made on the server");

    const std::string home = Home("home");
    const std::string folder = m_dir.file("Tavlo");
    fs::create_directories(folder);
    ASSERT_TRUE(WriteFile(folder + "/from-here.txt", "made here"));
    {
        Process setup(SetupToolPath(),
                      {"--server", server.hostPort(), "--user", "demo", "--password", "demo pw", "--folder", folder},
                      Environment(home), m_dir.file("setup"));
        ASSERT_EQ(setup.WaitExit(), 0) << setup.Report();
    }

    auto program = Start(home);
    EXPECT_TRUE(WaitFor([&] { return server.readFile("demo", "/from-here.txt") == "made here"; })) << program->Report();
    EXPECT_TRUE(WaitFor([&] { return ReadFile(folder + "/from-server.txt") == "made on the server"; }))
        << program->Report();

    // The sender ends once the running program has read the request.
    const std::string item = m_dir.file("send me.txt");
    ASSERT_TRUE(WriteFile(item, "sent"));
    auto sender = Start(home, {"--send-to", item});
    EXPECT_EQ(sender->WaitExit(), 0) << sender->Report();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    ASSERT_TRUE(program->Running()) << program->Report();
    EXPECT_EQ(server.requests("logout").size(), 0u);
    program->Signal(SIGTERM);
    EXPECT_EQ(program->WaitExit(), 0) << program->Report();
    EXPECT_EQ(server.requests("logout").size(), 1u) << "the session was not logged out";
    EXPECT_TRUE(LockFree(home));
    EXPECT_TRUE(fs::exists(item)) << "a file offered to the send-to dialog was moved on exit";
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
}

}  // namespace
