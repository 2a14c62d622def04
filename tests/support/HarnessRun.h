#pragma once

// Runs the tavlo-harness program as a child process with a data folder of
// its own, for tests that drive the whole client from outside.
#include <chrono>
#include <cstring>
#include <filesystem>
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
        : process_(HarnessPath(), arguments, Environment(home_, extraEnv), home_.file("harness.out"),
                   home_.file("harness.err")) {}

    bool spawned() const { return process_.spawned(); }
    void signal(int number) const { process_.signal(number); }
    // The exit code once the child ended (bounded); -1 when it did not end
    // in time, below -1 when a signal ended it.
    int waitExit(std::chrono::steady_clock::duration limit = kWaitLimit) { return process_.waitExit(limit); }
    std::string out() const { return process_.out(); }
    std::string err() const { return process_.err(); }
    std::string report() const { return process_.report(); }

private:
    // This process's environment with TAVLO_HOME pointing at `home`.
    static std::vector<std::string> Environment(const TempDir& home, const std::vector<std::string>& extraEnv) {
        std::vector<std::string> env{"TAVLO_HOME=" + home.str()};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "TAVLO_HOME=", 11) != 0) env.emplace_back(*entry);
        }
        return env;
    }

    TempDir home_;
    ChildProcess process_;
};

}  // namespace tavlo::test
