#pragma once

// Runs the tavlo-harness program as a child process with a data folder of
// its own, for tests that drive the whole client from outside.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/TempDir.h"

extern char** environ;

namespace tavlo::test {

// Generous: the suite runs beside many other test programs.
inline constexpr auto kWaitLimit = std::chrono::seconds(120);

// The harness binary next to this test program's build folder.
inline std::string HarnessPath() {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path() / ".." / "support" / "harness" / "tavlo-harness").lexically_normal().string();
}

// Polls a condition until it holds or the limit passes.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::steady_clock::duration limit = kWaitLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// One run of tavlo-harness with its own data folder; standard output and
// error go to files (no pipe the child could fill up).
class HarnessRun {
public:
    // `extraEnv`: "NAME=value" entries added to the child's environment.
    explicit HarnessRun(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> args{HarnessPath()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        std::vector<std::string> env{"TAVLO_HOME=" + home_.str()};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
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

}  // namespace tavlo::test
