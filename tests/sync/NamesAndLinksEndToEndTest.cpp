// Odd names and links in the sync folder, end to end: real files and links
// made in the watched sync folder, the watcher, the change collector, the
// engine's real services and the loopback server, which reads every request
// text strictly.
#include <unistd.h>

#include <filesystem>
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

class WatchingWindow : public NoticeWindow {
public:
    void WatchFolders(bool start, const std::string& path) override {
        if (host != nullptr) host->watchFolders(start, path);
    }
    FolderWatchHost* host = nullptr;
};

class NamesAndLinksEndToEndTest : public SyncEndToEndTest {
protected:
    static constexpr auto kArriveLimit = 60s;

    void SetUp() override {
        SyncEndToEndTest::SetUp();
        if (HasFatalFailure()) return;
        host = std::make_unique<FolderWatchHost>(*client, dispatcher);
        host->setSleeper([](std::chrono::milliseconds) { std::this_thread::sleep_for(50ms); });
        watching.host = host.get();
        client->setCallback(&watching);
    }
    void TearDown() override {
        if (host) host->stopForwarding();
        if (client) client->stopSync();
        host.reset();
        SyncEndToEndTest::TearDown();
    }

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

    CDirectoryMonitorMessageThread dispatcher;
    WatchingWindow watching;
    std::unique_ptr<FolderWatchHost> host;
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
// new file, a server-side copy of a synced file's bytes, a batch move, a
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
                for (auto slash = odd.name.find('/'); slash != std::string::npos; slash = odd.name.find('/', slash + 1)) {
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
    const auto expectAllHere = [&](const std::string& when) {
        for (const auto& [path, bytes] : written) EXPECT_EQ(Read(path), bytes) << path << " " << when;
    };

    settleAndCheck(3);
    expectAllHere("after the upload");
    EXPECT_EQ(ServerTree(), expectedServer({"/up", "/cp"})) << Dump(ServerTree());
    // Each kept item told once, though the watcher and every check met it.
    std::map<std::string, int> told;
    for (const std::string& notice : watching.taken()) ++told[notice];
    for (const OddName& odd : names) {
        for (const char* folder : {"/up", "/cp"}) {
            const std::string notice = "23 " + local(FirstItem(folder, odd.name));
            EXPECT_EQ(told[notice], odd.fate == Fate::kKeptTold ? 1 : 0) << notice;
        }
    }

    // Moved one by one into another folder (a batch move), then the copies
    // deleted (a batch deletion).
    std::filesystem::create_directories(local("/moved"));
    for (const OddName& odd : names) {
        const std::string from = FirstItem("/up", odd.name);
        const std::string to = FirstItem("/moved", odd.name);
        std::filesystem::rename(local(from), local(to));
        for (auto it = written.begin(); it != written.end();) {
            if (it->first == from || it->first.compare(0, from.size() + 1, from + "/") == 0) {
                written["/moved" + it->first.substr(3)] = it->second;
                it = written.erase(it);
            } else {
                ++it;
            }
        }
    }
    settleAndCheck(2);
    expectAllHere("after the moves");
    for (const OddName& odd : names) {
        if (odd.fate != Fate::kSent) continue;
        std::filesystem::remove_all(local(FirstItem("/cp", odd.name)));
        for (auto it = written.begin(); it != written.end();) {
            it = it->first.compare(0, 4, "/cp/") == 0 && FirstItem("/cp", odd.name) == FirstItem("/cp", it->first.substr(4))
                     ? written.erase(it)
                     : std::next(it);
        }
    }
    settleAndCheck(2);
    expectAllHere("after the deletions");
    auto expected = expectedServer({"/moved"});
    expected["/up/"] = "";
    expected["/cp/"] = "";
    EXPECT_EQ(ServerTree(), expected) << Dump(ServerTree());
    // Nothing told again.
    for (const std::string& notice : watching.taken()) {
        EXPECT_EQ(notice.rfind("23 " + local("/up/"), 0), std::string::npos) << notice;
        EXPECT_EQ(notice.rfind("23 " + local("/cp/"), 0), std::string::npos) << notice;
    }
}

}  // namespace
