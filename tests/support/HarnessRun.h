#pragma once

// Runs the tavlo-harness program as a child process with a data folder of
// its own, for tests that drive the whole client from outside.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

extern char** environ;

namespace tavlo::test {

// The harness binary next to this test program's build folder.
inline std::string HarnessPath() {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path() / ".." / "support" / "harness" / "tavlo-harness").lexically_normal().string();
}

// One run of tavlo-harness with its own data folder; standard output and
// error go to files in that folder.
class HarnessRun {
public:
    // `extraEnv`: "NAME=value" entries added to the child's environment.
    explicit HarnessRun(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnv = {})
        : home_(std::make_unique<TempDir>()),
          homePath_(home_->str()),
          process_(HarnessPath(), arguments, Environment(homePath_, extraEnv), home_->file("harness.out"),
                   home_->file("harness.err")) {}
    // A run on a data folder the caller keeps (a client stopped and started
    // again on the same data); its output goes to "<name>.out" and
    // "<name>.err" there, so each run of one data folder names its own.
    HarnessRun(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnv,
               const std::string& home, const std::string& name)
        : homePath_(home),
          process_(HarnessPath(), arguments, Environment(homePath_, extraEnv), home + "/" + name + ".out",
                   home + "/" + name + ".err") {}

    bool spawned() const { return process_.spawned(); }
    void signal(int number) const { process_.signal(number); }
    // The exit code once the child ended (bounded); -1 when it did not end
    // in time, below -1 when a signal ended it.
    int waitExit(std::chrono::steady_clock::duration limit = kWaitLimit) { return process_.waitExit(limit); }
    bool running() { return process_.running(); }
    std::string out() const { return process_.out(); }
    std::string err() const { return process_.err(); }
    std::string report() const { return process_.report(); }

private:
    // This process's environment with TAVLO_HOME pointing at `home`.
    static std::vector<std::string> Environment(const std::string& home, const std::vector<std::string>& extraEnv) {
        std::vector<std::string> env{"TAVLO_HOME=" + home};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "TAVLO_HOME=", 11) != 0) env.emplace_back(*entry);
        }
        return env;
    }

    std::unique_ptr<TempDir> home_;  // null when the caller keeps the data folder
    std::string homePath_;
    ChildProcess process_;
};

}  // namespace tavlo::test
