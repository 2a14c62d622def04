// Two clients on one account, each a tavlo-harness process with its own data
// folder and sync folder, through one loopback server: what one makes,
// changes, renames or deletes reaches the other, and both trees end equal.
// The harnesses' remote checks run on short ticks (TAVLO_HARNESS_TICK_MS);
// everything else is the program as a user runs it, inotify included.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "support/FolderTree.h"
#include "support/HarnessRun.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"

namespace {

using namespace std::chrono_literals;
using tavlo::test::DescribeFolderTree;
using tavlo::test::FolderTree;
using tavlo::test::HarnessRun;
using tavlo::test::ReadFolderTree;
using tavlo::test::TempDir;
using tavlo::test::TestServer;
using tavlo::test::WaitFor;
using tavlo::test::WriteFile;

// A folder's items as relative path -> bytes (folders: path + "/"), without
// the client's data folder and its folder decoration at the top.
FolderTree Tree(const std::string& folder) {
    return ReadFolderTree(folder, [](const std::filesystem::path& relative) {
        return relative == ".Fenwix" || relative == "Desktop.ini";
    });
}

std::string Dump(const FolderTree& tree) { return DescribeFolderTree(tree, "  "); }

class TwoClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(tavlo::test::HarnessPath()));
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
        ASSERT_TRUE(server.start());
        first = std::make_unique<HarnessRun>(Arguments(one), Environment("alpha"));
        second = std::make_unique<HarnessRun>(Arguments(two), Environment("beta"));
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
    // Each client runs as a computer of its own name.
    static std::vector<std::string> Environment(const std::string& host) {
        return {"TAVLO_HARNESS_TICK_MS=20", "TAVLO_HARNESS_HOST=" + host};
    }
    static bool Started(const HarnessRun& run) { return run.out().find("sync started") != std::string::npos; }
    std::string Reports() const { return "first:\n" + first->report() + "second:\n" + second->report(); }

    // Waits until both folders hold the same tree and it equals `expected`.
    void ExpectBothEqual(const FolderTree& expected) {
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

// Another device and both clients edit one file at once: each client keeps
// its edit in a conflict copy made in the same second as the other's, and
// both copies reach the server and the other client. The clients' first look
// at the server before sending their edits is held until both wait there,
// then released just after a second begins, so both copies are made in the
// same second.
TEST_F(TwoClientsTest, ConflictCopiesMadeInTheSameSecondByTwoClientsAreBothKept) {
    ASSERT_FALSE(server.putFile("alice", "/d/doc.txt", "base").empty());
    ExpectBothEqual({{"/d/", ""}, {"/d/doc.txt", "base"}});
    ASSERT_FALSE(HasFailure());

    server.stallNextUntilReleased("getFileProperties");
    server.stallNextUntilReleased("getFileProperties");
    ASSERT_TRUE(WriteFile(one.str() + "/d/doc.txt", "edit of the first"));
    ASSERT_TRUE(WriteFile(two.str() + "/d/doc.txt", "edit of the second"));
    ASSERT_TRUE(server.waitUntilStalled(90s, 2)) << Reports();
    ASSERT_FALSE(server.putFile("alice", "/d/doc.txt", "edit of another device").empty());
    // Released at the start of a second: both conflict copies fall into it.
    const auto second = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    std::this_thread::sleep_until(second + 1s);
    server.releaseStalls();

    // Every text stands in a file on both sides and on the server.
    const std::set<std::string> texts{"edit of another device", "edit of the first", "edit of the second"};
    auto textsIn = [](const FolderTree& tree) {
        std::set<std::string> found;
        for (const auto& [path, bytes] : tree) found.insert(bytes);
        return found;
    };
    auto serverTree = [&] {
        FolderTree tree;
        for (const std::string& path : server.listTree("alice")) {
            tree[path] = path.back() == '/' ? std::string() : server.readFile("alice", path);
        }
        return tree;
    };
    const bool settled = WaitFor(
        [&] {
            const FolderTree a = Tree(one.str());
            return a == Tree(two.str()) && a == serverTree() && a.size() == 4 && textsIn(a).count("") == 1 &&
                   std::includes(textsIn(a).begin(), textsIn(a).end(), texts.begin(), texts.end());
        },
        90s);
    EXPECT_TRUE(settled) << "first:\n"
                         << Dump(Tree(one.str())) << "second:\n"
                         << Dump(Tree(two.str())) << "server:\n"
                         << Dump(serverTree()) << Reports();
    // No upload replaced a version its sender had not seen.
    for (const auto& replaced : server.unseenReplacements("alice")) {
        ADD_FAILURE() << replaced.path << " version " << replaced.replacedVersion << " (" << replaced.replacedBytes
                      << ") replaced unseen";
    }
}

}  // namespace
