#pragma once

// A program run as a child process for tests that drive it from outside:
// its own argument list and environment, standard output and error in
// files (no pipe the child could fill up), killed when the object goes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace tavlo::test {

class ChildProcess {
public:
    // `environment`: the child's whole environment, "NAME=value" entries.
    // Standard output and error go to `outPath` and `errPath`.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 std::vector<std::string> environment, std::string outPath, std::string errPath)
        : outPath_(std::move(outPath)), errPath_(std::move(errPath)) {
        std::vector<std::string> args{program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Nothing else of this process reaches the child: the loopback server's
        // sockets there would keep connections open that this process closed.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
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
    ~ChildProcess() {
        if (spawned_ && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool spawned() const { return spawned_; }
    void signal(int number) const { kill(pid_, number); }
    // Whether the child still runs; reaps it when it ended.
    bool running() {
        if (!spawned_ || reaped_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
        reaped_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1 - WTERMSIG(status);
        return false;
    }
    // The exit code once the child ended (bounded); -1 when it did not end
    // in time, below -1 when a signal ended it.
    int waitExit(std::chrono::steady_clock::duration limit = kWaitLimit) {
        if (!WaitFor([&] { return !running(); }, limit)) return -1;
        return code_;
    }
    std::string out() const { return ReadFile(outPath_); }
    std::string err() const { return ReadFile(errPath_); }
    std::string report() const { return "stdout:\n" + out() + "stderr:\n" + err(); }

private:
    std::string outPath_, errPath_;
    pid_t pid_ = -1;
    bool spawned_ = false;
    bool reaped_ = false;
    int code_ = -1;
};

}  // namespace tavlo::test
