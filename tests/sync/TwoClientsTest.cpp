// Two clients on one account, each a tavlo-harness process with its own data
// folder and sync folder, through one loopback server: what one makes,
// changes, renames or deletes reaches the other, and both trees end equal.
// The harnesses' remote checks run on short ticks (TAVLO_HARNESS_TICK_MS);
// everything else is the program as a user runs it, inotify included.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/HarnessRun.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"

namespace {

using namespace std::chrono_literals;
using tavlo::test::HarnessRun;
using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::TestServer;
using tavlo::test::WaitFor;
using tavlo::test::WriteFile;

// A folder's items as relative path -> bytes (folders: path + "/"), without
// the client's data folder and its folder decoration.
std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (it.depth() == 0 && (name == ".Fenwix" || name == "Desktop.ini")) {
            it.disable_recursion_pending();
            continue;
        }
        // Items may come and go meanwhile (a download's partial file): one
        // that is gone by now is read as empty, and the caller looks again.
        const std::string path = "/" + it->path().lexically_relative(folder).generic_string();
        std::error_code kindError;
        const bool isFolder = it->is_directory(kindError);
        tree[isFolder ? path + "/" : path] = isFolder ? "" : ReadFile(it->path().string());
    }
    return tree;
}

std::string Dump(const std::map<std::string, std::string>& tree) {
    std::string out;
    for (const auto& [path, bytes] : tree) out += "  " + path + " (" + std::to_string(bytes.size()) + " bytes)\n";
    return out;
}

class TwoClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(tavlo::test::HarnessPath()));
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
        ASSERT_TRUE(server.start());
        first = std::make_unique<HarnessRun>(Arguments(one), Environment());
        second = std::make_unique<HarnessRun>(Arguments(two), Environment());
        ASSERT_TRUE(first->spawned() && second->spawned());
        ASSERT_TRUE(WaitFor([&] { return Started(*first) && Started(*second); })) << Reports();
    }
    void TearDown() override {
        for (HarnessRun* run : {first.get(), second.get()}) {
            if (run == nullptr) continue;
            run->signal(SIGTERM);
            EXPECT_EQ(run->waitExit(), 0) << run->report();
        }
        server.stop();
        EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
    }
    std::vector<std::string> Arguments(const TempDir& folder) const {
        return {"--server", server.baseUrl(), "--user", "alice", "--password", "pw", "--folder", folder.str()};
    }
    static std::vector<std::string> Environment() { return {"TAVLO_HARNESS_TICK_MS=20"}; }
    static bool Started(const HarnessRun& run) { return run.out().find("sync started") != std::string::npos; }
    std::string Reports() const { return "first:\n" + first->report() + "second:\n" + second->report(); }

    // Waits until both folders hold the same tree and it equals `expected`.
    void ExpectBothEqual(const std::map<std::string, std::string>& expected) {
        const bool equal = WaitFor([&] { return Tree(one.str()) == expected && Tree(two.str()) == expected; }, 90s);
        EXPECT_TRUE(equal) << "expected:\n"
                           << Dump(expected) << "first:\n"
                           << Dump(Tree(one.str())) << "second:\n"
                           << Dump(Tree(two.str())) << Reports();
    }

    TempDir serverDir;
    TempDir one;
    TempDir two;
    TestServer server{serverDir.str()};
    std::unique_ptr<HarnessRun> first;
    std::unique_ptr<HarnessRun> second;
};

TEST_F(TwoClientsTest, WhatOneClientDoesReachesTheOther) {
    struct Step {
        const char* what;
        std::function<void()> act;
    };
    auto in = [](const TempDir& dir, const std::string& path) { return dir.str() + path; };
    const Step steps[] = {
        {"the first makes files and a folder",
         [&] {
             std::filesystem::create_directories(in(one, "/docs/deep"));
             ASSERT_TRUE(WriteFile(in(one, "/docs/a.txt"), "alpha"));
             ASSERT_TRUE(WriteFile(in(one, "/docs/deep/b.bin"), std::string(4096, 'b')));
             ASSERT_TRUE(WriteFile(in(one, "/top.txt"), "top"));
         }},
        {"the second changes a file", [&] { ASSERT_TRUE(WriteFile(in(two, "/docs/a.txt"), "alpha, edited")); }},
        {"the first renames a file and a folder",
         [&] {
             std::filesystem::rename(in(one, "/top.txt"), in(one, "/renamed.txt"));
             std::filesystem::rename(in(one, "/docs/deep"), in(one, "/docs/moved"));
         }},
        {"the second deletes a file and makes one",
         [&] {
             std::filesystem::remove(in(two, "/renamed.txt"));
             ASSERT_TRUE(WriteFile(in(two, "/docs/from-second.txt"), "second"));
         }},
        {"the first deletes a folder", [&] { std::filesystem::remove_all(in(one, "/docs/moved")); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        ASSERT_FALSE(HasFatalFailure());
        // Whichever client acted, its own tree is what both must show.
        const auto wanted = std::string(step.what).find("the first") == 0 ? Tree(one.str()) : Tree(two.str());
        ExpectBothEqual(wanted);
        ASSERT_FALSE(HasFailure());
    }
    const auto last = Tree(one.str());
    EXPECT_EQ(last.at("/docs/a.txt"), "alpha, edited");
    EXPECT_EQ(last.at("/docs/from-second.txt"), "second");
    EXPECT_EQ(last.count("/renamed.txt"), 0U);
    EXPECT_EQ(last.count("/docs/moved/"), 0U);
}

}  // namespace
