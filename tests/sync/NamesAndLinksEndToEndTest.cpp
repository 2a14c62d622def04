// Odd names and links in the sync folder, end to end: real files and links
// made in the watched sync folder, the watcher, the change collector, the
// engine's real services and the loopback server, which reads every request
// text strictly.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "SyncEndToEndFixture.h"
#include "support/WaitFor.h"
#include "sync/CDirectoryMonitorMessageThread.h"
#include "sync/FolderWatchHost.h"

using namespace e2e;

namespace {

class NamesAndLinksEndToEndTest : public WatchedEndToEndTest {
protected:
    void StartWatching(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [path, bytes] : files) server.putFile("alice", path, bytes);
        Start();
        if (HasFatalFailure()) return;
        SyncUntilStable();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(host->isWatching(root())) << host->lastWatchError();
        host->startForwarding();
    }
    // Waits until the collector and the engine's queues have been idle for
    // a while.
    bool WaitSettled() {
        const auto end = std::chrono::steady_clock::now() + kArriveLimit;
        int quiet = 0;
        while (std::chrono::steady_clock::now() < end) {
            CSyncClientImpl& core = client->core();
            const bool idle = host->collector().queuedCount() == 0 && dispatcher.queuedCount() == 0 &&
                              core.operationQueue().empty() && core.uploadQueue().empty() &&
                              core.downloadQueue().empty();
            quiet = idle ? quiet + 1 : 0;
            if (quiet >= 20) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

// What becomes of an item of an odd name made in the sync folder.
enum class Fate {
    kSent,        // reaches the server under its very name
    kKeptTold,    // stays here as it is, told to the window once, never sent
    kKeptSilent,  // a name the client keeps for itself: stays here, never sent
};
struct OddName {
    std::string name;  // a relative path below the test's folders
    Fate fate;
};

std::vector<OddName> OddNames() {
    const std::string longFolder(200, 'd');
    return {
        {"quote \"q\".txt", Fate::kSent},
        {"apostrophe it's.txt", Fate::kSent},
        {"dir \"q\" 'a'/inner.txt", Fate::kSent},
        {"trailing space.txt ", Fate::kSent},
        {"trailing dot.txt.", Fate::kSent},
        {"colon:name.txt", Fate::kSent},
        {"wild *?<>|.txt", Fate::kSent},
        {"json {\"k\":[1]}, \\u0041.txt", Fate::kKeptTold},  // the backslash
        {"percent %_ & + #.txt", Fate::kSent},
        {"\xe6\x96\x87\xe4\xbb\xb6 \xf0\x9f\x98\x80.txt", Fate::kSent},
        {std::string(251, 'n') + ".txt", Fate::kSent},
        {longFolder + "/" + longFolder + "/" + longFolder + "/" + longFolder + "/" + longFolder + "/deep.txt",
         Fate::kSent},
        {"new\nline.txt", Fate::kKeptTold},
        {"tab\t.txt", Fate::kKeptTold},
        {"cr\r.txt", Fate::kKeptTold},
        {"del\x7f.txt", Fate::kKeptTold},
        {"latin1 \xe9t\xe9.txt", Fate::kKeptTold},
        {"overlong \xc0\xaf.txt", Fate::kKeptTold},
        {"back\\slash.txt", Fate::kKeptTold},
        {"ctl dir\x01/inner.txt", Fate::kKeptTold},
        // Names the client gives a meaning.
        {"part.txt.tavlo-part", Fate::kKeptSilent},
        {".Fenwix/inner.txt", Fate::kKeptSilent},
        {".sync.deny", Fate::kKeptSilent},
        {"others share/inner.txt", Fate::kSent},
        {"mybackup/inner.txt", Fate::kSent},
        {"Docs..alice/inner.txt", Fate::kSent},
        {"Desktop.ini", Fate::kSent},
    };
}

// The first folder below `folder` of a relative name, or the name itself:
// the item the engine meets first (a kept folder is told, not its files).
std::string FirstItem(const std::string& folder, const std::string& name) {
    const auto slash = name.find('/');
    return folder + "/" + (slash == std::string::npos ? name : name.substr(0, slash));
}

// Names of every kind go up by every road that names them in a request (a
// new file, a server-side copy of a synced file's bytes, a folder's move, a
// batch deletion) and stay here whole; the server reads each request text
// strictly (JSON, UTF-8) and nothing it holds is taken for gone. A name the
// server cannot take stays here untouched and is told once, however many
// checks meet it.
TEST_F(NamesAndLinksEndToEndTest, OddNamesGoUpOrStayHereAndNoneIsEverDeleted) {
    StartWatching({{"/twin.txt", "twin bytes"}});
    ASSERT_NO_FATAL_FAILURE();
    const std::vector<OddName> names = OddNames();
    std::map<std::string, std::string> written;
    for (const OddName& odd : names) {
        std::filesystem::create_directories(std::filesystem::path(local("/up/" + odd.name)).parent_path());
        std::filesystem::create_directories(std::filesystem::path(local("/cp/" + odd.name)).parent_path());
        written["/up/" + odd.name] = "own text of " + odd.name;
        written["/cp/" + odd.name] = "twin bytes";
    }
    for (const auto& [path, bytes] : written) Write(path, bytes);
    // What the server must hold: the sent items and the folders on their way.
    const auto expectedServer = [&](const std::vector<std::string>& folders) {
        std::map<std::string, std::string> tree{{"/twin.txt", "twin bytes"}};
        for (const std::string& folder : folders) {
            tree[folder + "/"] = "";
            for (const OddName& odd : names) {
                if (odd.fate != Fate::kSent) continue;
                const std::string path = folder + "/" + odd.name;
                tree[path] = written.count(path) != 0 ? written.at(path) : written.at("/up/" + odd.name);
                for (auto slash = odd.name.find('/'); slash != std::string::npos;
                     slash = odd.name.find('/', slash + 1)) {
                    tree[folder + "/" + odd.name.substr(0, slash) + "/"] = "";
                }
            }
        }
        return tree;
    };
    const auto settleAndCheck = [&](int checks) {
        ASSERT_TRUE(WaitSettled()) << QueueSizes();
        for (int i = 0; i < checks; ++i) {
            NextSecond();
            Sync();
            ASSERT_TRUE(WaitSettled()) << QueueSizes();
        }
    };
    // The server's tree reaches `tree` (bounded; a check every few seconds,
    // as the periodic checks would run): a move or deletion the collector
    // forwards late under load arrives later, never otherwise.
    const auto expectServerTree = [&](const std::map<std::string, std::string>& tree) {
        const auto end = std::chrono::steady_clock::now() + kArriveLimit;
        auto nextCheck = std::chrono::steady_clock::now() + 5s;
        while (ServerTree() != tree && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            if (std::chrono::steady_clock::now() >= nextCheck) {
                driver.check(kWaitLimit);
                nextCheck = std::chrono::steady_clock::now() + 5s;
            }
        }
        EXPECT_EQ(ServerTree(), tree) << Dump(ServerTree());
    };
    const auto expectAllHere = [&](const std::string& when) {
        for (const auto& [path, bytes] : written) EXPECT_EQ(Read(path), bytes) << path << " " << when;
    };

    settleAndCheck(3);
    expectServerTree(expectedServer({"/up", "/cp"}));
    expectAllHere("after the upload");
    // Each kept item told once, though the watcher and every check met it.
    std::map<std::string, int> told;
    for (const std::string& notice : watching.taken()) ++told[notice];
    for (const OddName& odd : names) {
        for (const char* folder : {"/up", "/cp"}) {
            const std::string notice = "23 " + local(FirstItem(folder, odd.name));
            EXPECT_EQ(told[notice], odd.fate == Fate::kKeptTold ? 1 : 0) << notice;
        }
    }

    // The folder renamed (its items keep their names below the new one),
    // then the copies deleted (a batch deletion, a path list of odd names).
    std::filesystem::rename(local("/up"), local("/moved"));
    for (auto it = written.begin(); it != written.end();) {
        if (it->first.compare(0, 4, "/up/") == 0) {
            written["/moved" + it->first.substr(3)] = it->second;
            it = written.erase(it);
        } else {
            ++it;
        }
    }
    settleAndCheck(2);
    expectServerTree(expectedServer({"/moved", "/cp"}));
    expectAllHere("after the moves");
    for (const OddName& odd : names) {
        if (odd.fate != Fate::kSent) continue;
        std::filesystem::remove_all(local(FirstItem("/cp", odd.name)));
        for (auto it = written.begin(); it != written.end();) {
            it = it->first.compare(0, 4, "/cp/") == 0 &&
                         FirstItem("/cp", odd.name) == FirstItem("/cp", it->first.substr(4))
                     ? written.erase(it)
                     : std::next(it);
        }
    }
    settleAndCheck(2);
    expectAllHere("after the deletions");
    auto expected = expectedServer({"/moved"});
    expected["/cp/"] = "";
    expectServerTree(expected);
    expectAllHere("in the end");
    // Nothing told again.
    for (const std::string& notice : watching.taken()) {
        EXPECT_EQ(notice.rfind("23 " + local("/up/"), 0), std::string::npos) << notice;
        EXPECT_EQ(notice.rfind("23 " + local("/cp/"), 0), std::string::npos) << notice;
    }
}

// A file whose upload the server refuses for good (as a server does with a
// name it cannot take) stays here untouched, is told once and is not sent
// again at each check; an edit of it is a new attempt.
TEST_F(NamesAndLinksEndToEndTest, AnUploadRefusedForGoodIsToldOnceAndNotSentAgainUntilTheFileChanges) {
    StartWatching({});
    ASSERT_NO_FATAL_FAILURE();
    server.failNext(1, 60038, "uploadFile");
    Write("/refused \"name\".txt", "refused text");
    ASSERT_TRUE(WaitSettled()) << QueueSizes();
    for (int i = 0; i < 3; ++i) {
        NextSecond();
        Sync();
        ASSERT_TRUE(WaitSettled()) << QueueSizes();
    }
    EXPECT_EQ(server.requests("uploadFile").size(), 1U);
    EXPECT_FALSE(server.exists("alice", "/refused \"name\".txt"));
    EXPECT_EQ(Read("/refused \"name\".txt"), "refused text");
    std::vector<std::string> notices;
    tavlo::test::WaitFor([&] {
        for (std::string& notice : watching.taken()) notices.push_back(std::move(notice));
        return !notices.empty();
    });
    EXPECT_EQ(notices, std::vector<std::string>{"-1 /refused \"name\".txt"});

    NextSecond();
    Write("/refused \"name\".txt", "edited text");
    ASSERT_TRUE(WaitSettled()) << QueueSizes();
    for (int i = 0; i < 2; ++i) {
        NextSecond();
        Sync();
        ASSERT_TRUE(WaitSettled()) << QueueSizes();
    }
    EXPECT_EQ(server.readFile("alice", "/refused \"name\".txt"), "edited text");
}

// How many requests of these methods the server got so far.
std::size_t CountRequests(const TestServer& server, std::initializer_list<const char*> methods) {
    std::size_t count = 0;
    for (const char* method : methods) count += server.requests(method).size();
    return count;
}

// Symbolic links made in the sync folder are never followed: a link to the
// sync folder from inside it (a loop), to a folder outside and to a
// file outside send nothing and make no request, and whatever another
// device does on the server at a link's name changes nothing outside. Each
// link is told once. The client's own linked folder is still synced.
TEST_F(NamesAndLinksEndToEndTest, SymbolicLinksAreNotFollowedAndNothingOutsideChanges) {
    StartWatching({{"/sub/kept.txt", "kept"}});
    ASSERT_NO_FATAL_FAILURE();
    TempDir outside;
    ASSERT_TRUE(tavlo::test::WriteFile(outside.file("f.txt"), "outside file"));
    ASSERT_TRUE(tavlo::test::WriteFile(outside.file("deep/g.txt"), "outside deep"));
    const auto outsideBefore = tavlo::test::ReadFolderTree(outside.str());
    TempDir linked;
    ASSERT_TRUE(tavlo::test::WriteFile(linked.file("l.txt"), "linked file"));
    ASSERT_TRUE(client->addLink(linked.str(), true, "", "Linked"));
    ASSERT_TRUE(tavlo::test::WaitFor([&] { return host->isWatching(linked.str()); }, kArriveLimit));
    ASSERT_TRUE(WaitSettled()) << QueueSizes();
    SyncUntilStable();
    ASSERT_EQ(server.readFile("alice", "/Linked/l.txt"), "linked file");

    const auto sends = [&] {
        return CountRequests(server, {"uploadFile", "makeDir", "copy", "getFileProperties", "getFileDigest",
                                      "preprocess", "moveFile", "move", "remove", "removeToRecycleBin"});
    };
    const std::size_t before = sends();
    const std::vector<std::string> links = {"/sub/loop", "/out", "/out-file.txt", "/sub/dangling"};
    std::filesystem::create_directory_symlink(std::filesystem::path(root()), local("/sub/loop"));
    std::filesystem::create_directory_symlink(outside.path(), local("/out"));
    std::filesystem::create_symlink(outside.file("f.txt"), local("/out-file.txt"));
    std::filesystem::create_symlink(outside.file("gone"), local("/sub/dangling"));
    // Links in the linked folder are not followed either.
    std::filesystem::create_directory_symlink(outside.path(), linked.file("inner-out"));
    ASSERT_TRUE(WaitSettled()) << QueueSizes();
    for (int i = 0; i < 3; ++i) {
        NextSecond();
        Sync();
    }
    ASSERT_TRUE(WaitSettled()) << QueueSizes();
    EXPECT_EQ(sends(), before) << "requests sent for links";
    std::map<std::string, std::string> expected = {
        {"/sub/", ""}, {"/sub/kept.txt", "kept"}, {"/Linked/", ""}, {"/Linked/l.txt", "linked file"}};
    EXPECT_EQ(ServerTree(), expected) << Dump(ServerTree());
    std::map<std::string, int> told;
    for (const std::string& notice : watching.taken()) ++told[notice];
    // A dangling link names nothing to send or tell of.
    for (const std::string& link : links) {
        if (link != "/sub/dangling") {
            EXPECT_EQ(told["23 " + local(link)], 1) << link;
        }
    }
    EXPECT_EQ(told["23 " + linked.file("inner-out")], 1);

    // Another device makes and then deletes folders of the links' names on
    // the server: nothing comes down through a link, nothing outside goes.
    server.putFile("alice", "/out/f.txt", "server text");
    server.putFile("alice", "/out/new.txt", "server new");
    server.putFile("alice", "/sub/loop/sub/kept.txt", "server loop");
    server.putFile("alice", "/Linked/inner-out/f.txt", "server inner");
    NextSecond();
    Sync();
    ASSERT_TRUE(WaitSettled()) << QueueSizes();
    server.removeItem("alice", "/out");
    server.removeItem("alice", "/sub/loop");
    server.removeItem("alice", "/Linked/inner-out");
    for (int i = 0; i < 2; ++i) {
        NextSecond();
        Sync();
    }
    ASSERT_TRUE(WaitSettled()) << QueueSizes();
    EXPECT_EQ(tavlo::test::ReadFolderTree(outside.str()), outsideBefore)
        << tavlo::test::DescribeFolderTree(tavlo::test::ReadFolderTree(outside.str()));
    EXPECT_EQ(Read("/sub/kept.txt"), "kept");
    EXPECT_EQ(tavlo::test::ReadFile(linked.file("l.txt")), "linked file");
    for (const std::string& link : links) EXPECT_TRUE(std::filesystem::is_symlink(local(link))) << link;
    EXPECT_EQ(ServerTree(), expected) << Dump(ServerTree());
    client->unlinkFolder(linked.str(), "/Linked", false, false);
}

// A hard link's two names are two files: both go up, an edit through one
// name reaches the server under both, and deleting one name keeps the other.
TEST_F(NamesAndLinksEndToEndTest, AHardLinksTwoNamesAreTwoFiles) {
    StartWatching({});
    ASSERT_NO_FATAL_FAILURE();
    Write("/one.txt", "shared inode");
    std::filesystem::create_directories(local("/d"));
    std::filesystem::create_hard_link(local("/one.txt"), local("/d/two.txt"));
    ASSERT_TRUE(WaitSettled()) << QueueSizes();
    SyncUntilStable();
    EXPECT_EQ(server.readFile("alice", "/one.txt"), "shared inode");
    EXPECT_EQ(server.readFile("alice", "/d/two.txt"), "shared inode");

    NextSecond();
    {
        std::ofstream edit(local("/one.txt"), std::ios::binary | std::ios::trunc);
        edit << "edited through one name";
    }
    ASSERT_TRUE(WaitSettled()) << QueueSizes();
    SyncUntilStable();
    EXPECT_EQ(server.readFile("alice", "/one.txt"), "edited through one name");
    EXPECT_EQ(server.readFile("alice", "/d/two.txt"), "edited through one name");

    std::filesystem::remove(local("/one.txt"));
    ASSERT_TRUE(WaitSettled()) << QueueSizes();
    SyncUntilStable();
    EXPECT_FALSE(server.exists("alice", "/one.txt"));
    EXPECT_EQ(server.readFile("alice", "/d/two.txt"), "edited through one name");
    EXPECT_EQ(Read("/d/two.txt"), "edited through one name");
    ExpectInSync();
}

}  // namespace
