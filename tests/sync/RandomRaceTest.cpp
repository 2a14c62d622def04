// A seeded random race: two clients of one account (tavlo-harness processes,
// real folders, inotify) and the loopback server, agitated at random while
// the engine syncs, then left to settle and checked.
//
// One case per seed. From the seed: a starting tree on the server (nested
// folders, shared names in different folders, files from empty to a few
// MB), then rounds of random steps on client A's folder, client B's folder
// and the server (as another device makes them), with random gaps; bursts
// of changes on one client in the same instant; steps inside a folder that
// a second account (bob) shares with the clients' account with write
// rights, from bob (another device of his, on the server) and from both
// clients in the share's local folder; server answers held, and
// requests failed (error codes, HTTP 500, connections dropped before or
// after the work, replies cut short or unreadable, downloads failed until
// the client gives up for now); and now and then one client stopped
// (SIGTERM) or killed (SIGKILL, also in a transfer or right after a local
// change) and started again on the same folders and data. After each
// round the test waits for quiet (see QuietLine) and asserts:
//   converged      both folders and the server hold the same tree (but
//                  for a second name that differs only in case, which
//                  stays on the side that made it, and for two spellings
//                  of one name on the server, of which a client may hold
//                  one: see the oracle's rules);
//   nothing lost   every text still live stands in a visible file on the
//                  server and in both folders (the rules of "the oracle"
//                  below say when a text stops being live, and which losses
//                  a race the server allows excuses); every file holds
//                  exactly a text that some step wrote;
//   no stray move  each server move names an item that some side moved;
//   no violation   the server found no malformed request;
//   no crash       each harness ends with 0 on SIGTERM.
// Each failed check prints one line starting "INVARIANT: <name>:", which
// scripts grep. A failure prints the seed, the steps in order with their times, the
// server's requests and the three trees, and keeps them in
// $TAVLO_RACE_LOG_DIR (default: ./race-logs) as seed-N.log with the
// harnesses' outputs. TAVLO_RACE_SEEDS=17,42 runs those seeds instead of
// the fixed list; TAVLO_RACE_ROUNDS changes the number of rounds;
// TAVLO_RACE_WITHOUT=kind,kill leaves step families out (fail: failed
// requests, kill: SIGKILL, burst: bursts, kind: kind and case changes,
// share: the share below, unsent: an edit not yet sent when the file moves
// on or another device changes it, newmoved: new files moved away at once
// while another device makes one of their names, namesake: an item leaving
// one folder while a new one of its name is made in another, listed:
// several files deleted at once while one waits for its download), so a run
// can aim at one class of fault. Timing is real, so a seed's steps and their
// outcome may differ from run to run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/FolderTree.h"
#include "support/HarnessRun.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavlo::test::HarnessRun;
using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::TestServer;
using tavlo::test::WaitFor;
using tavlo::test::WriteFile;

namespace fs = std::filesystem;

constexpr const char* kUser = "alice";
// bob shares a folder of his with alice, with write rights. Its paths in
// the model are those of her clients' local layout (the share's folder
// below "others share"); on the server they live in bob's space
// (RandomRaceTest::serverPlace maps them). No step of alice's own space
// makes a name "team", so a request's path below kShareServer is bob's.
constexpr const char* kOwner = "bob";
constexpr const char* kShareServer = "/team";
constexpr const char* kShareLocal = "/others share/team..bob";
constexpr const char* kSharesFolder = "/others share";

// The seeds CI runs, each one ctest case (tests/sync/CMakeLists.txt holds
// the list): seeds that passed every run of several, also with a dozen
// seeds at once, on the code they came with; timing is real, so one may
// still meet a fault that its steps reach only now and then.
// Both make failed requests, a kill and bursts, but no kind or case change
// (those still meet faults of the engine). scripts/sanitize runs 202, which
// passed under ThreadSanitizer too before the failing requests, kills and
// bursts came (its slower timing makes other steps meet).
#ifndef TAVLO_RACE_CI_SEEDS
#error "TAVLO_RACE_CI_SEEDS comes from tests/sync/CMakeLists.txt"
#endif

std::vector<std::uint64_t> SeedList(const std::string& text) {
    std::vector<std::uint64_t> seeds;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty()) seeds.push_back(std::stoull(item));
    }
    return seeds;
}

std::vector<std::uint64_t> Seeds() {
    const char* text = std::getenv("TAVLO_RACE_SEEDS");
    return SeedList(text == nullptr || *text == '\0' ? TAVLO_RACE_CI_SEEDS : text);
}

// Whether TAVLO_RACE_WITHOUT names this step family.
bool Without(const std::string& family) {
    const char* text = std::getenv("TAVLO_RACE_WITHOUT");
    if (text == nullptr) return false;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item == family) return true;
    }
    return false;
}

int EnvInt(const char* name, int otherwise) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : otherwise;
}

// ---- trees -------------------------------------------------------------------

// Items the sync leaves alone: the client's data folder and folder
// decoration at the top, dot names (the engine's partial downloads, editors'
// temporary files) anywhere.
bool Ignored(const fs::path& relative) {
    bool first = true;
    for (const auto& part : relative) {
        const std::string name = part.string();
        if (!name.empty() && name[0] == '.') return true;
        if (first && name == "Desktop.ini") return true;
        if (name.size() > 11 && name.compare(name.size() - 11, 11, ".tavlo-part") == 0) return true;
        first = false;
    }
    return false;
}

// A folder's items as server path -> bytes (folders: path + "/").
using Tree = tavlo::test::FolderTree;

Tree ReadTree(const std::string& folder) { return tavlo::test::ReadFolderTree(folder, Ignored); }

std::vector<std::string> FilesOf(const Tree& tree) {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : tree) {
        if (path.back() != '/') out.push_back(path);
    }
    return out;
}

// The folder the steps act in: "" (alice's space, the share left out), or
// kShareLocal while a step acts inside the share (RandomRaceTest::shareStep).
std::string& StepRoot() {
    static std::string root;
    return root;
}

// Folders without the trailing "/", the root of the steps as StepRoot().
std::vector<std::string> FoldersOf(const Tree& tree, bool withRoot) {
    std::vector<std::string> out;
    if (withRoot) out.emplace_back(StepRoot());
    for (const auto& [path, bytes] : tree) {
        if (path.back() == '/') out.push_back(path.substr(0, path.size() - 1));
    }
    return out;
}

// The path a conflict copy's name came from: "/d/c (conflict 2026-12-14
// 084154 A).txt" -> "/d/c.txt" (also for a copy of a copy; the computer's
// name and the counter of a name taken already are optional).
std::string ConflictOrigin(const std::string& path) {
    static const std::regex kMark(R"( \(conflict \d{4}-\d{2}-\d{2} \d{6}( [A-Za-z0-9_-]+)?\)( \d+)?)");
    return std::regex_replace(path, kMark, "");
}

std::string ParentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
bool AtOrBelow(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}
// A to Z lowered: names that differ only in case fall together.
std::string Folded(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}
// A tree's key without the folder's trailing "/".
std::string ItemPath(const std::string& key) { return key.back() == '/' ? key.substr(0, key.size() - 1) : key; }

// ---- texts -------------------------------------------------------------------

// Every text written is unique: its first line names seed and number, the
// rest is filler made from the number, so a file's bytes tell which text it
// holds and whether it holds all of it.
std::string TagOf(const std::string& bytes) {
    if (bytes.compare(0, 5, "race ") != 0) return std::string();
    const auto end = bytes.find('\n');
    return end == std::string::npos ? std::string() : bytes.substr(0, end);
}

std::string MakeText(const std::string& tag, std::size_t size) {
    std::string text = tag + "\n";
    std::uint64_t state = std::hash<std::string>{}(tag) | 1;
    text.reserve(std::max(size, text.size()));
    while (text.size() < size) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        text.push_back(static_cast<char>('a' + (state >> 59)));
        if ((state & 0x3f) == 0) text.push_back('\n');
    }
    return text;
}

struct TextInfo {
    std::size_t size = 0;
    bool live = true;
    std::string what;      // the step that wrote it
    std::string released;  // the step that let it go
    // Made at a name that another side made at the same moment: both
    // uploads are of a new file, and the server takes the later one as the
    // next version of the first (no client can tell), so this text may be
    // only in the server's history of that path.
    std::string historyPath;
};

// ---- the race ----------------------------------------------------------------

class RandomRaceTest : public ::testing::TestWithParam<std::uint64_t> {
protected:
    enum Side { kA = 0, kB = 1, kServer = 2 };
    static constexpr const char* kSideNames[] = {"A", "B", "server"};

    struct Client {
        std::string name;
        TempDir folder;
        TempDir home;
        std::unique_ptr<HarnessRun> run;
        int runs = 0;
        int probes = 0;
        bool stopped = false;
    };

    void SetUp() override {
        seed = GetParam();
        shared = !Without("share");
        rng.seed(seed);
        start = Clock::now();
        clients[0].name = "A";
        clients[1].name = "B";
        ASSERT_TRUE(fs::exists(tavlo::test::HarnessPath()));
        ASSERT_TRUE(server.addUser({.userName = kUser, .password = "pw"}));
        ASSERT_TRUE(server.addUser({.userName = kOwner, .password = "pw"}));
        ASSERT_TRUE(server.start());
        say("seed " + std::to_string(seed) + ", server " + server.baseUrl() + ", A " + clients[0].folder.str() +
            ", B " + clients[1].folder.str());
    }

    void TearDown() override {
        for (Client& client : clients) {
            if (client.run && !client.stopped) stopClient(client);
        }
        server.stop();
        if (!server.violations().empty()) invariant("no violation", "\n" + server.describeViolations());
        if (HasFailure() || std::getenv("TAVLO_RACE_KEEP_LOGS") != nullptr) keepLog();
    }

    // A failed check: one line a script can grep, then the details.
    void invariant(const std::string& name, const std::string& detail) {
        ADD_FAILURE() << "INVARIANT: " << name << ": " << detail;
    }

    // ---- log ----
    long long elapsedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }
    void say(const std::string& line) {
        char stamp[32];
        std::snprintf(stamp, sizeof(stamp), "%7.3f", static_cast<double>(elapsedMs()) / 1000.0);
        log.push_back(std::string(stamp) + " [req " + std::to_string(server.requests().size()) + "] " + line);
    }
    std::string describeTree(const Tree& tree) const {
        std::string out;
        for (const auto& [path, bytes] : tree) {
            out += "    " + path;
            if (path.back() != '/') {
                const std::string tag = TagOf(bytes);
                out += " (" + std::to_string(bytes.size()) + " bytes" + (tag.empty() ? "" : ", " + tag) + ")";
            }
            out += "\n";
        }
        return out;
    }
    // The items where a client's tree and the server's differ.
    std::string describeDifference(const std::string& name, const Tree& tree, const Tree& serverSide) const {
        std::string out;
        auto item = [](const Tree& in, const std::string& path) {
            auto it = in.find(path);
            if (it == in.end()) return std::string("missing");
            if (path.back() == '/') return std::string("folder");
            const std::string tag = TagOf(it->second);
            return std::to_string(it->second.size()) + " bytes" + (tag.empty() ? "" : ", " + tag);
        };
        std::set<std::string> paths;
        for (const auto& [path, bytes] : tree) paths.insert(path);
        for (const auto& [path, bytes] : serverSide) paths.insert(path);
        for (const auto& path : paths) {
            const auto mine = tree.find(path);
            const auto theirs = serverSide.find(path);
            if (mine != tree.end() && theirs != serverSide.end() && mine->second == theirs->second) continue;
            out += "    " + path + ": " + name + " " + item(tree, path) + "; server " + item(serverSide, path) + "\n";
        }
        return out;
    }
    std::string describeRequests() const {
        std::string out;
        for (const auto& record : server.requests()) {
            std::string params = record.jsonParams;
            if (params.size() > 400) params = params.substr(0, 400) + "...";
            out += "    #" + std::to_string(record.seq) + " " +
                   (record.jsonMethod.empty() ? record.headerMethod : record.jsonMethod) + " " + params;
            if (record.errorCode != 0) out += " -> " + std::to_string(record.errorCode);
            if (!record.fault.empty()) out += " [" + record.fault + "]";
            out += "\n";
        }
        return out;
    }
    std::string fullLog() const {
        std::string out =
            "=== seed " + std::to_string(seed) + " (rerun: TAVLO_RACE_SEEDS=" + std::to_string(seed) + ")\n=== steps\n";
        for (const auto& line : log) out += line + "\n";
        out += "=== texts still live\n";
        for (const auto& [tag, info] : texts) {
            if (info.live) out += "    " + tag + " (" + std::to_string(info.size) + " bytes) " + info.what + "\n";
        }
        out += "=== server requests\n" + describeRequests();
        out += "=== tree A\n" + describeTree(ReadTree(clients[0].folder.str()));
        out += "=== tree B\n" + describeTree(ReadTree(clients[1].folder.str()));
        out += "=== tree server\n" + describeTree(serverTree());
        return out;
    }
    void keepLog() {
        const char* dirText = std::getenv("TAVLO_RACE_LOG_DIR");
        const fs::path dir =
            dirText != nullptr && *dirText != '\0' ? fs::path(dirText) : fs::current_path() / "race-logs";
        std::error_code error;
        fs::create_directories(dir, error);
        const std::string base = (dir / ("seed-" + std::to_string(seed))).string();
        std::ofstream(base + ".log") << fullLog();
        for (Client& client : clients) {
            for (int i = 1; i <= client.runs; ++i) {
                const std::string name = client.name + std::to_string(i);
                fs::copy_file(client.home.str() + "/" + name + ".out", base + "-" + name + ".out",
                              fs::copy_options::overwrite_existing, error);
                fs::copy_file(client.home.str() + "/" + name + ".err", base + "-" + name + ".err",
                              fs::copy_options::overwrite_existing, error);
            }
        }
        std::printf("race log of seed %llu: %s.log\n", static_cast<unsigned long long>(seed), base.c_str());
    }

    // ---- clients ----
    void startClient(Client& client) {
        noteTokens();
        lastStarted = &client == &clients[0] ? kA : kB;
        ++client.runs;
        client.probes = 0;
        client.stopped = false;
        const std::vector<std::string> args{"--server", server.baseUrl(), "--user",           kUser, "--password",
                                            "pw",       "--folder",       client.folder.str()};
        // Each client is a computer of its own: its conflict copies carry its
        // name.
        client.run = std::make_unique<HarnessRun>(
            args,
            std::vector<std::string>{"TAVLO_HARNESS_TICK_MS=20", "TAVLO_HARNESS_HOST=" + client.name,
                                     std::string("TAVLO_HARNESS_SYNC_SHARES=") + (shared ? "1" : "0")},
            client.home.str(), client.name + std::to_string(client.runs));
        ASSERT_TRUE(client.run->spawned());
        say(client.name + ": started (run " + std::to_string(client.runs) + ")");
    }
    bool started(Client& client) const { return client.run->out().find("sync started") != std::string::npos; }
    void waitStarted(Client& client) {
        ASSERT_TRUE(WaitFor([&] { return started(client) || !client.run->running(); }, 60s))
            << client.name << " did not start:\n"
            << client.run->report();
        ASSERT_TRUE(started(client)) << client.name << " ended at start:\n" << client.run->report();
    }
    void stopClient(Client& client) {
        say(client.name + ": SIGTERM");
        client.run->signal(SIGTERM);
        const int code = client.run->waitExit(90s);
        client.stopped = true;
        say(client.name + ": ended with " + std::to_string(code));
        if (code != 0)
            invariant("no crash", client.name + " run " + std::to_string(client.runs) + " ended with " +
                                      std::to_string(code) + " on SIGTERM:\n" + client.run->err());
    }

    // A crash: SIGKILL, so the client ends wherever it is (in a transfer,
    // between a local change and its row, in a database write).
    void killClient(Client& client) {
        say(client.name + ": SIGKILL");
        client.run->signal(SIGKILL);
        const int code = client.run->waitExit(90s);
        client.stopped = true;
        say(client.name + ": ended with " + std::to_string(code));
    }

    // One probe line of the client's current run: "probe N: ...".
    std::string probeLine(Client& client, int number) const {
        const std::string out = client.run->out();
        const std::string key = "probe " + std::to_string(number) + ": ";
        const auto at = out.find(key);
        if (at == std::string::npos) return std::string();
        const auto end = out.find('\n', at);
        if (end == std::string::npos) return std::string();
        return out.substr(at, end - at);
    }
    // Waits until both clients are quiet: a probe round (a forced check on
    // each) that finds no task queued and no change held on either, while
    // the server did not change, twice in a row.
    bool waitQuiet(const std::string& why) {
        server.clearFaults();
        server.releaseStalls();
        const auto deadline = Clock::now() + 90s;
        int quietRounds = 0;
        std::string last[2];
        std::string previous[2];
        while (Clock::now() < deadline) {
            const auto before = server.heartbeatValue(kUser) + server.heartbeatValue(kOwner);
            for (Client& client : clients) client.run->signal(SIGUSR1);
            int numbers[2];
            for (int i = 0; i < 2; ++i) numbers[i] = ++clients[i].probes;
            bool answered = true;
            for (int i = 0; i < 2; ++i) {
                // A client that ended by itself (a crash, a sanitizer's
                // report) answers no more.
                answered =
                    answered &&
                    WaitFor([&] { return !probeLine(clients[i], numbers[i]).empty() || !clients[i].run->running(); },
                            60s);
                last[i] = probeLine(clients[i], numbers[i]);
                if (last[i].empty() && !clients[i].run->running()) {
                    invariant("no crash", clients[i].name + " ended by itself with " +
                                              std::to_string(clients[i].run->waitExit(1s)) + ":\n" +
                                              clients[i].run->err());
                    clients[i].stopped = true;
                    answered = false;
                }
            }
            if (!answered) break;
            const bool same = server.heartbeatValue(kUser) + server.heartbeatValue(kOwner) == before;
            const bool quiet = QuietLine(last[0], previous[0]) && QuietLine(last[1], previous[1]);
            previous[0] = last[0];
            previous[1] = last[1];
            if (same && quiet) {
                if (++quietRounds == 2) {
                    say("quiet (" + why + ")");
                    return true;
                }
            } else {
                quietRounds = 0;
                std::this_thread::sleep_for(200ms);
            }
        }
        say("no quiet (" + why + "): A " + last[0] + "; B " + last[1]);
        invariant("quiet", "no quiet within 90 s " + why + ": A " + last[0] + "; B " + last[1]);
        return false;
    }

    // ---- local steps and their senders ----
    // A step on a client's folder, for the window of the requests that carry it.
    struct LocalStep {
        Side side;
        std::string path;
        Clock::time_point at;
    };
    void noteLocalStep(Side side, const std::string& path) {
        if (side != kServer) localSteps.push_back({side, path, Clock::now()});
    }
    // A step on any side (the server's too) took the item at `path` away:
    // deleted it, or moved it (or a folder above) elsewhere.
    void noteLeft(Side side, const std::string& path) { leavingSteps.push_back({side, path, Clock::now()}); }
    // Which client holds a token: each client logs in once per run, and a
    // run's token appears before the next client starts (the first runs
    // start one after the other), so new tokens belong to the client that
    // started last.
    void noteTokens() {
        if (lastStarted < 0) return;
        for (const auto& token : server.tokensOf(kUser)) tokenClient.emplace(token, static_cast<Side>(lastStarted));
    }

    // ---- the three sides ----
    std::string local(Side side, const std::string& path) const { return clients[side].folder.str() + path; }
    // Where a model path lives on the server: in alice's space, or for a
    // path in the share in bob's (the one place that maps the two).
    struct ServerPlace {
        std::string user;
        std::string path;
    };
    static ServerPlace serverPlace(const std::string& path) {
        if (AtOrBelow(path, kShareLocal)) return {kOwner, kShareServer + path.substr(std::string(kShareLocal).size())};
        return {kUser, path};
    }
    // The model path of a server path in `user`'s space, or of a path that a
    // request of alice's client named (bob's paths are those below kShareServer).
    static std::string modelPath(const std::string& user, const std::string& path) {
        if (user == kOwner || AtOrBelow(path, kShareServer))
            return kShareLocal + path.substr(std::string(kShareServer).size());
        return path;
    }
    // The item at a path on a side's disk.
    std::string diskPath(Side side, const std::string& path) const {
        if (side != kServer) return local(side, path);
        const ServerPlace place = serverPlace(path);
        return server.spaceFolder(place.user) + place.path;
    }
    // The server's tree as alice's clients lay it out: her space, and bob's
    // share in its folder below kSharesFolder.
    Tree serverTree() const {
        Tree tree = ReadTree(server.spaceFolder(kUser));
        if (!shared) return tree;
        tree[std::string(kSharesFolder) + "/"] = "";
        tree[std::string(kShareLocal) + "/"] = "";
        for (const auto& [path, bytes] : ReadTree(server.spaceFolder(kOwner) + kShareServer))
            tree[kShareLocal + path] = bytes;
        return tree;
    }
    // A side's tree where the steps act (StepRoot): strictly below the share's
    // folder inside the share, everything but the shares' folder outside it.
    Tree treeOf(Side side) const {
        Tree tree = side == kServer ? serverTree() : ReadTree(clients[side].folder.str());
        const std::string root = StepRoot();
        for (auto it = tree.begin(); it != tree.end();) {
            const std::string path = ItemPath(it->first);
            const bool in = root.empty() ? !AtOrBelow(path, kSharesFolder) : path != root && AtOrBelow(path, root);
            it = in ? std::next(it) : tree.erase(it);
        }
        return tree;
    }
    std::string contentOf(Side side, const std::string& path) const {
        if (side != kServer) return ReadFile(local(side, path));
        const ServerPlace place = serverPlace(path);
        return server.readFile(place.user, place.path);
    }
    bool existsOn(Side side, const std::string& path) const {
        if (side == kServer) return server.exists(serverPlace(path).user, serverPlace(path).path);
        std::error_code error;
        return fs::exists(local(side, path), error);
    }

    // ---- texts ----
    std::string newText(const std::string& what, const std::string& path) {
        const int pick = static_cast<int>(rng() % 100);
        std::size_t size;
        if (pick < 45) {
            size = 40 + rng() % 400;
        } else if (pick < 75) {
            size = 1000 + rng() % 64000;
        } else if (pick < 93) {
            size = 100000 + rng() % 900000;
        } else {
            size = 1000000 + rng() % 2500000;
        }
        const std::string tag = "race " + std::to_string(seed) + " text " + std::to_string(++textCount) + " " + path;
        texts[tag] = TextInfo{size, true, what, "", ""};
        return MakeText(tag, size);
    }
    // ---- picking ----
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        // A step's own fault, said as such rather than a division by zero.
        if (items.empty()) throw std::logic_error("a step picked from an empty list");
        return items[rng() % items.size()];
    }
    bool chance(int percent) { return static_cast<int>(rng() % 100) < percent; }
    int between(int low, int high) {
        return low + static_cast<int>(rng() % static_cast<std::uint64_t>(high - low + 1));
    }

    // A name from a small pool, so names repeat across folders and sides.
    std::string fileName() {
        static const std::vector<std::string> names = {"a.txt",      "b.txt",   "notes.md", "data.bin",
                                                       "report.doc", "c.txt",   "img.png",  "x",
                                                       "Plan.odt",   "log.txt", "zz.json",  "deep.c"};
        return pick(names);
    }
    std::string folderName() {
        static const std::vector<std::string> names = {"docs", "work", "old", "music", "sub", "Projects", "tmp1", "n"};
        return pick(names);
    }
    // A path in `folder` (server form, "" for the root) free on `side` (and
    // on `also` when given).
    std::string freePath(Side side, const std::string& folder, const std::string& name, int also = -1) {
        std::string candidate = folder + "/" + name;
        for (int i = 2; existsOn(side, candidate) || (also >= 0 && existsOn(static_cast<Side>(also), candidate)); ++i) {
            const auto dot = name.rfind('.');
            candidate = folder + "/" +
                        (dot == std::string::npos || dot == 0
                             ? name + "-" + std::to_string(i)
                             : name.substr(0, dot) + "-" + std::to_string(i) + name.substr(dot));
        }
        return candidate;
    }

    // ---- the steps ----
    // `fresh`: a new file, never written over one the engine brought to
    // that name meanwhile (then the step is skipped).
    void writeOn(Side side, const std::string& path, const std::string& bytes, bool fresh = false) {
        noteLocalStep(side, path);
        noteMade(side, path, TagOf(bytes));
        if (side == kServer) {
            if (!server.putFile(serverPlace(path).user, serverPlace(path).path, bytes).empty()) return;
            // A server step picks its path from an earlier look: a client may
            // have put a folder at that name (or a file in place of a folder
            // above) meanwhile, and the write is refused. The text then never
            // stood anywhere and is not counted; any other refusal is the
            // test's own fault.
            EXPECT_TRUE(kindChangedOnServer(path)) << "the server refused to write " << path;
            say(std::string("server:   (") + path + " is no file's place now: not written)");
            texts.erase(TagOf(bytes));
        } else if (fresh) {
            std::error_code error;
            fs::create_directories(fs::path(local(side, path)).parent_path(), error);
            const int fd = ::open(local(side, path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                say(std::string(kSideNames[side]) + ":   (" + path + " was taken meanwhile: not written)");
                texts.erase(TagOf(bytes));
                return;
            }
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
            EXPECT_EQ(done, bytes.size()) << local(side, path);
        } else {
            std::error_code error;
            fs::create_directories(fs::path(local(side, path)).parent_path(), error);
            if (WriteFile(local(side, path), bytes)) return;
            // A step picks its path from an earlier look, and some wait
            // between that look and the write (an edit queued behind a held
            // upload): another side's kind change may have come down
            // meanwhile, a folder at that name or a file in place of a
            // folder above. The text then never stood anywhere and is not
            // counted; any other failure is the test's own fault.
            EXPECT_TRUE(kindChangedOnDisk(side, path)) << "could not write " << local(side, path);
            say(std::string(kSideNames[side]) + ":   (" + path + " is no file's place now: not written)");
            texts.erase(TagOf(bytes));
        }
    }
    // Whether a client holds a folder at `path`, or a file at a folder above it.
    bool kindChangedOnDisk(Side side, const std::string& path) const {
        std::error_code error;
        if (fs::is_directory(local(side, path), error)) return true;
        for (std::string above = ParentOf(path); !above.empty(); above = ParentOf(above)) {
            if (fs::is_regular_file(local(side, above), error)) return true;
        }
        return false;
    }
    // Whether the server holds a folder at `path`, or a file at a folder above it.
    bool kindChangedOnServer(const std::string& path) const {
        const Tree tree = serverTree();
        if (tree.count(path + "/") != 0) return true;
        for (std::string above = ParentOf(path); !above.empty(); above = ParentOf(above)) {
            if (tree.count(above) != 0) return true;
        }
        return false;
    }
    void makeFolderOn(Side side, const std::string& path) {
        noteMade(side, path, std::string());
        if (side == kServer) {
            server.makeFolder(serverPlace(path).user, serverPlace(path).path);
        } else {
            std::error_code error;
            fs::create_directories(local(side, path), error);
        }
    }
    bool moveOn(Side side, const std::string& from, const std::string& to) {
        movedSources.push_back({from, to});
        noteLeft(side, from);
        noteLocalStep(side, from);
        noteLocalStep(side, to);
        noteMade(side, to, std::string(), from);
        // Never over a file the engine brought to that name meanwhile.
        // Both ends lie on the same side of the share's border (StepRoot).
        const bool moved = side == kServer
                               ? server.moveItem(serverPlace(from).user, serverPlace(from).path, serverPlace(to).path)
                               : renameat2(AT_FDCWD, local(side, from).c_str(), AT_FDCWD, local(side, to).c_str(),
                                           RENAME_NOREPLACE) == 0;
        if (moved) {
            followMove(side, from, to);
            movedHereAt[{side, to}] = Clock::now();
        }
        if (moved && side == kServer && from != to && Folded(from) == Folded(to)) {
            std::uint64_t last = 0;
            for (const auto& record : server.requests()) last = std::max(last, record.seq);
            serverRenamesByCase.push_back({from, to, last});
        }
        return moved;
    }
    bool copyOn(Side side, const std::string& from, const std::string& to) {
        noteLocalStep(side, to);
        noteMade(side, to, std::string(), from, false);
        if (side == kServer)
            return server.copyItem(serverPlace(from).user, serverPlace(from).path, serverPlace(to).path);
        std::error_code error;
        fs::copy_file(local(side, from), local(side, to), error);
        return !error;
    }
    bool removeOn(Side side, const std::string& path) {
        noteLeft(side, path);
        noteLocalStep(side, path);
        if (side == kServer) {
            // The texts the removal took go too, read under the server's
            // lock: an upload may land between the step's look at the
            // server and the removal, and another device deleting the
            // folder then deletes it as well.
            std::vector<std::string> taken;
            const bool removed = server.removeItemTaking(serverPlace(path).user, serverPlace(path).path, taken);
            for (const auto& bytes : taken) {
                auto it = texts.find(TagOf(bytes));
                if (it != texts.end() && it->second.live) {
                    it->second.live = false;
                    it->second.released = "server: removal of " + path;
                }
            }
            return removed;
        }
        return removeLocal(side, path);
    }
    // The step noted the texts its side held before it began (releaseHeld),
    // and the client may write a file below the path after that note (a
    // download lands): each file's text is read again just before it is
    // removed, and what it held then goes with it.
    bool removeLocal(Side side, const std::string& path) {
        const std::string why = std::string(kSideNames[side]) + ": delete " + path + " (held as it went)";
        std::function<void(const fs::path&)> removeHeld = [&](const fs::path& item) {
            std::error_code error;
            const fs::file_status status = fs::symlink_status(item, error);
            if (error) return;
            if (fs::is_directory(status)) {
                std::vector<fs::path> entries;
                for (fs::directory_iterator it(item, error), end; !error && it != end; it.increment(error))
                    entries.push_back(it->path());
                for (const fs::path& entry : entries) removeHeld(entry);
            } else if (fs::is_regular_file(status)) {
                std::ifstream in(item, std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                auto it = texts.find(TagOf(bytes));
                if (it != texts.end() && it->second.live) {
                    it->second.live = false;
                    it->second.released = why;
                }
            }
            fs::remove(item, error);
        };
        removeHeld(local(side, path));
        std::error_code error;
        fs::remove_all(local(side, path), error);
        return !error;
    }

    void newFile(Side side, const Tree& tree) {
        const std::string folder = pick(FoldersOf(tree, true));
        const std::string path = freePath(side, folder, fileName());
        if (chance(8)) {
            say(std::string(kSideNames[side]) + ": new empty file " + path);
            writeOn(side, path, "", true);
            return;
        }
        const std::string what = std::string(kSideNames[side]) + ": new file " + path;
        const std::string text = newText(what, path);
        say(what + " (" + TagOf(text) + ", " + std::to_string(text.size()) + " bytes)");
        writeOn(side, path, text, true);
    }
    void newFolder(Side side, const Tree& tree) {
        const std::string path = freePath(side, pick(FoldersOf(tree, true)), folderName());
        say(std::string(kSideNames[side]) + ": new folder " + path);
        makeFolderOn(side, path);
        for (int i = between(0, 3); i > 0; --i) {
            const std::string file = freePath(side, path, fileName());
            const std::string what = std::string(kSideNames[side]) + ": new file " + file;
            const std::string text = newText(what, file);
            say(what + " (" + TagOf(text) + ", " + std::to_string(text.size()) + " bytes)");
            writeOn(side, file, text, true);
        }
    }
    // An edit in place, or (locally) saved by rename: written under a
    // temporary name beside the file and renamed over it.
    void edit(Side side, const std::string& path, bool byRename) {
        const std::string what =
            std::string(kSideNames[side]) + (byRename ? ": edit saved by rename " : ": edit in place ") + path;
        release(side, path, what);
        const std::string text = newText(what, path);
        say(what + " (" + TagOf(text) + ", " + std::to_string(text.size()) + " bytes)");
        if (!byRename || side == kServer) {
            writeOn(side, path, text);
            return;
        }
        const std::string temp =
            ParentOf(path) + (chance(50) ? "/." + NameOf(path) + ".swp" : "/" + NameOf(path) + "~save");
        writeOn(side, temp, text);
        noteMade(side, path, TagOf(text));
        std::error_code error;
        noteLocalStep(side, path);
        // Rule: the save replaces what stands at the path when it is renamed
        // over it. A download may put a newer version there after the step
        // read the file above and before this rename; the rename (the user's
        // save) replaces that text, and the client, which put it there and
        // knows its version, rightly sends the save as an edit of it.
        release(side, path, what + " (held as it was replaced)");
        fs::rename(local(side, temp), local(side, path), error);
        if (!error) return;
        // As for a write in place: another side's kind change may have come
        // down since the step's look (a folder at that name now), and the
        // save then never stood at the path. The user is left with the
        // temporary file, which the client never sends; it is not counted.
        EXPECT_TRUE(kindChangedOnDisk(side, path)) << "could not rename " << local(side, temp) << ": " << error;
        say(std::string(kSideNames[side]) + ":   (" + path + " is no file's place now: not saved)");
        fs::remove(local(side, temp), error);
        texts.erase(TagOf(text));
    }
    void copy(Side side, const std::string& from, const Tree& tree) {
        const std::string to = freePath(side, pick(FoldersOf(tree, true)), chance(50) ? NameOf(from) : fileName());
        say(std::string(kSideNames[side]) + ": copy " + from + " -> " + to +
            (copyOn(side, from, to) ? "" : " (failed)"));
    }
    void moveFile(Side side, const std::string& from, const Tree& tree) {
        const std::string folder = chance(50) ? ParentOf(from) : pick(FoldersOf(tree, true));
        const std::string to = freePath(side, folder, chance(40) ? NameOf(from) : fileName());
        say(std::string(kSideNames[side]) + ": move " + from + " -> " + to +
            (moveOn(side, from, to) ? "" : " (failed)"));
    }
    void moveSeveral(Side side, const Tree& tree) {
        std::map<std::string, std::vector<std::string>> byFolder;
        for (const auto& file : FilesOf(tree)) byFolder[ParentOf(file)].push_back(file);
        std::vector<std::string> candidates;
        for (const auto& [folder, files] : byFolder) {
            if (files.size() >= 2) candidates.push_back(folder);
        }
        if (candidates.empty()) return;
        const std::string from = pick(candidates);
        std::vector<std::string> files = byFolder[from];
        std::shuffle(files.begin(), files.end(), rng);
        files.resize(std::min<std::size_t>(files.size(), between(2, 4)));
        const bool rename = chance(30);
        std::string to = rename ? from : pick(FoldersOf(tree, true));
        if (to == from && !rename) to = from;
        say(std::string(kSideNames[side]) + ": move " + std::to_string(files.size()) + " files of " + from + "/ to " +
            to + "/" + (rename ? " with new names" : ""));
        for (const auto& file : files) {
            const std::string target = freePath(side, to, rename || to == from ? fileName() : NameOf(file));
            say(std::string(kSideNames[side]) + ":   move " + file + " -> " + target +
                (moveOn(side, file, target) ? "" : " (failed)"));
        }
    }
    void removeFile(Side side, const std::string& path) {
        const std::string what = std::string(kSideNames[side]) + ": delete " + path;
        releaseHeld(side, path, what);
        say(what + (removeOn(side, path) ? "" : " (failed)"));
    }
    void moveFolder(Side side, const std::string& folder, const Tree& tree) {
        std::vector<std::string> targets;
        for (const auto& candidate : FoldersOf(tree, true)) {
            if (!AtOrBelow(candidate, folder)) targets.push_back(candidate);
        }
        const std::string parent = chance(50) ? ParentOf(folder) : pick(targets);
        const std::string to = freePath(side, parent, chance(40) ? NameOf(folder) : folderName());
        say(std::string(kSideNames[side]) + ": move folder " + folder + " -> " + to +
            (moveOn(side, folder, to) ? "" : " (failed)"));
    }
    void removeFolder(Side side, const std::string& folder) {
        const std::string what = std::string(kSideNames[side]) + ": delete folder " + folder;
        releaseHeld(side, folder, what);
        say(what + (removeOn(side, folder) ? "" : " (failed)"));
    }
    // A folder deleted while a folder of its name is made elsewhere.
    void removeFolderAndMakeNamesake(Side side, const std::string& folder, const Tree& tree) {
        std::vector<std::string> parents;
        for (const auto& candidate : FoldersOf(tree, true)) {
            if (!AtOrBelow(candidate, folder) && candidate != ParentOf(folder)) parents.push_back(candidate);
        }
        if (parents.empty()) return;
        removeFolder(side, folder);
        const std::string path = freePath(side, pick(parents), NameOf(folder));
        say(std::string(kSideNames[side]) + ": new folder of its name " + path);
        makeFolderOn(side, path);
        if (chance(70)) {
            const std::string file = path + "/" + fileName();
            const std::string what = std::string(kSideNames[side]) + ": new file " + file;
            const std::string text = newText(what, file);
            say(what + " (" + TagOf(text) + ")");
            writeOn(side, file, text, true);
        }
    }
    // An item that leaves one folder while a different, new item of its
    // name is made in another folder, in the same instant (so the collector
    // sees both in one pass): the names agree but the items are two, so a
    // deletion and a new item go to the server, never a move. The item
    // leaves as a user makes it leave:
    //   - a folder moved out of the sync folder (the watcher still knows
    //     which folder went);
    //   - a file saved and a moment later deleted or moved out;
    //   - a file deleted (rm a/x.txt; echo new > b/x.txt);
    //   - a folder deleted with its files.
    // The new item is a file, or a folder (with a new file, or empty). The
    // item that left must not come back at the new place (expectNoRevival);
    // the new text must arrive. TAVLO_RACE_WITHOUT=namesake leaves it out.
    void leaveAndMakeNamesakeElsewhere(Side side, const Tree& tree) {
        const std::string who = std::string(kSideNames[side]) + ": ";
        const std::vector<std::string> files = FilesOf(tree);
        const std::vector<std::string> folders = FoldersOf(tree, false);
        enum class Leave { kFolderOut, kSavedFileGone, kFileDeleted, kFolderDeleted };
        const int roll = between(0, 99);
        Leave leave = roll < 45   ? Leave::kFolderOut
                      : roll < 75 ? Leave::kSavedFileGone
                      : roll < 88 ? Leave::kFileDeleted
                                  : Leave::kFolderDeleted;
        if ((leave == Leave::kFolderOut || leave == Leave::kFolderDeleted) && folders.empty())
            leave = Leave::kSavedFileGone;
        const bool folderLeaves = leave == Leave::kFolderOut || leave == Leave::kFolderDeleted;
        if (!folderLeaves && files.empty()) {
            if (folders.empty()) return newFile(side, tree);
            leave = Leave::kFolderOut;
        }
        const bool folderGone = leave == Leave::kFolderOut || leave == Leave::kFolderDeleted;
        const std::string gone = folderGone ? pick(folders) : pick(files);
        const std::string name = NameOf(gone);
        std::vector<std::string> places;
        for (const auto& folder : FoldersOf(tree, true)) {
            const std::string at = folder + "/" + name;
            if (!AtOrBelow(folder, gone) && folder != ParentOf(gone) && tree.count(at) == 0 &&
                tree.count(at + "/") == 0 && caseNamesakeOn(side, at).empty())
                places.push_back(folder);
        }
        if (places.empty()) return newFile(side, tree);
        const std::string made = pick(places) + "/" + name;
        const bool madeFolder = chance(folderGone ? 60 : 30);
        const bool emptyFolder = madeFolder && chance(25);
        const bool out = leave == Leave::kFolderOut || (leave == Leave::kSavedFileGone && chance(50));
        // All is chosen and noted before the first change, so the changes
        // come with no gap between them (but the moment a saved file needs
        // to be seen by the watcher before it goes).
        Revival revival{side, gone, made, {}, 0};
        for (const auto& [item, bytes] : tree) {
            if (AtOrBelow(ItemPath(item), gone) && !TagOf(bytes).empty()) revival.oldTags.insert(TagOf(bytes));
        }
        // A text that another side already holds at the new place (the
        // server copied the file there, and this side has not seen that
        // copy yet) was not let go there: finding it there later is no
        // revival.
        for (const Side other : {kA, kB, kServer}) {
            if (other == side) continue;
            for (const auto& [item, bytes] : treeOf(other)) {
                if (AtOrBelow(ItemPath(item), made)) revival.oldTags.erase(TagOf(bytes));
            }
        }
        const std::string what = who + (leave == Leave::kSavedFileGone ? "save " + gone + ", then " : "") +
                                 (out ? "move out of the sync folder " : "delete ") + (folderGone ? "folder " : "") +
                                 gone + " and at once make " + (madeFolder ? "folder " : "file ") + made;
        releaseHeld(side, gone, what);
        std::string saved;
        if (leave == Leave::kSavedFileGone) {
            saved = newText(what, gone);
            texts[TagOf(saved)].live = false;
            texts[TagOf(saved)].released = what;
            revival.oldTags.insert(TagOf(saved));
        }
        const std::string file = madeFolder ? made + "/" + fileName() : made;
        const std::string added = who + "new file " + file;
        const std::string text = emptyFolder ? std::string() : newText(added, file);
        const std::string away = outside.str() + "/" + std::to_string(++outsideCount) + "-" + name;
        say(what);
        noteLeft(side, gone);
        noteLocalStep(side, gone);
        if (!saved.empty()) {
            EXPECT_TRUE(WriteFile(local(side, gone), saved)) << local(side, gone);
            std::this_thread::sleep_for(50ms);
        }
        std::error_code error;
        if (out) fs::rename(local(side, gone), away, error);
        const bool left = out ? !error : removeLocal(side, gone);
        if (madeFolder) makeFolderOn(side, made);
        if (!emptyFolder) writeOn(side, file, text, true);
        say(who + "  " + (left ? "" : "(failed to leave) ") +
            (emptyFolder ? "empty folder"
                         : "new file " + file + " (" + TagOf(text) + ", " + std::to_string(text.size()) + " bytes)"));
        // The user carries out what the item holds at the move, which may be
        // more than its tree read above: a download the client put in place
        // in between (its row then in sync) went out with the folder, and
        // the client rightly takes it off the server as a file seen here.
        // The texts found outside are let go by this step too (read only
        // now, so that the leaving and the making stay in one instant).
        if (left && out) {
            Tree carried;
            if (fs::is_directory(away)) carried = ReadTree(away);
            else carried["/"] = ReadFile(away);
            for (const auto& [item, bytes] : carried) {
                auto it = texts.find(TagOf(bytes));
                if (it == texts.end() || !it->second.live) continue;
                it->second.live = false;
                it->second.released = what;
                say(who + "  carried out with it as well: " + it->first);
                if (!heldAtOrBelow(made, it->first, side)) revival.oldTags.insert(it->first);
            }
        }
        revival.logIndex = log.size();
        if (left && !revival.oldTags.empty()) revivals.push_back(revival);
    }
    // Whether a side other than `except` holds `tag` at or below `path`.
    bool heldAtOrBelow(const std::string& path, const std::string& tag, Side except) const {
        for (const Side other : {kA, kB, kServer}) {
            if (other == except) continue;
            for (const auto& [item, bytes] : treeOf(other)) {
                if (AtOrBelow(ItemPath(item), path) && TagOf(bytes) == tag) return true;
            }
        }
        return false;
    }
    // Rule: the texts of an item that left (deleted, or moved out of the
    // sync folder) do not come back at the place where a new item of its
    // name was made at the same moment (the two are no move). Checked at
    // the first settle after the step, unless a later step named either
    // path (it may have put a text there itself).
    void expectNoRevival(const Tree* trees[3], const std::string& when) {
        for (const Revival& revival : revivals) {
            // A path in a log line: after a space, before a space, "/", ")"
            // or ",", or the line's end.
            auto mentions = [](const std::string& line, const std::string& path) {
                for (auto at = line.find(path); at != std::string::npos; at = line.find(path, at + 1)) {
                    const auto end = at + path.size();
                    if (at > 0 && line[at - 1] == ' ' &&
                        (end == line.size() || std::string(" /),").find(line[end]) != std::string::npos))
                        return true;
                }
                return false;
            };
            const bool named = std::any_of(
                log.begin() + static_cast<std::ptrdiff_t>(revival.logIndex), log.end(),
                [&](const std::string& line) { return mentions(line, revival.made) || mentions(line, revival.gone); });
            if (named) continue;
            for (int side = 0; side < 3; ++side) {
                for (const auto& [item, bytes] : *trees[side]) {
                    if (AtOrBelow(ItemPath(item), revival.made) && revival.oldTags.count(TagOf(bytes)) != 0)
                        invariant("no revived text", std::string(kSideNames[side]) + " holds at " + ItemPath(item) +
                                                         " " + TagOf(bytes) + " of " + revival.gone + ", which " +
                                                         kSideNames[revival.side] + " let go as it made " +
                                                         revival.made + " " + when);
                }
            }
        }
        revivals.clear();
    }
    // Another device edits a file while the client's downloads fail until
    // it gives up on that file for now (its row lists the new version, which
    // never came down); then the user deletes the file together with others
    // of its folder at once (one batch deletion). The client never had the
    // other device's text, so the deletion must not take it: an edit wins
    // over a deletion. TAVLO_RACE_WITHOUT=listed leaves this step out.
    void deleteSeveralWhileADownloadWaits(Side side, const Tree& tree) {
        const std::string who = std::string(kSideNames[side]) + ": ";
        std::map<std::string, std::vector<std::string>> byFolder;
        // Only names that are files on the server too: the client may have
        // replaced a folder by a file that has not reached the server yet
        // (the folder is still there), and the server cannot edit a folder.
        for (const auto& file : FilesOf(tree)) {
            if (!server.currentVersion(serverPlace(file).user, serverPlace(file).path).empty())
                byFolder[ParentOf(file)].push_back(file);
        }
        std::vector<std::string> candidates;
        for (const auto& [folder, files] : byFolder) {
            if (files.size() >= 2) candidates.push_back(folder);
        }
        if (candidates.empty()) return newFile(side, tree);
        std::vector<std::string> files = byFolder[pick(candidates)];
        std::shuffle(files.begin(), files.end(), rng);
        files.resize(std::min<std::size_t>(files.size(), between(2, 4)));
        const std::string& edited = files[0];
        // Three tries of each client's download service, and some to spare
        // for other downloads that take a failure first.
        const int failures = 8;
        say("server: fail the next " + std::to_string(failures) + " downloads");
        server.failNext(failures, 50000, "downloadFile");
        edit(kServer, edited, false);
        // The client's tries of the new version, each failed.
        auto failedTries = [&] {
            noteTokens();
            int count = 0;
            for (const auto& record : server.requests()) {
                const auto sender = tokenClient.find(record.user);
                if (record.jsonMethod == "downloadFile" && !record.fault.empty() && sender != tokenClient.end() &&
                    sender->second == side && record.param("params.filePath.path") == edited)
                    ++count;
            }
            return count;
        };
        const bool gaveUp = !clients[side].stopped && WaitFor([&] { return failedTries() >= 3; }, 15s);
        say(who + "delete " + std::to_string(files.size()) + " files of " + ParentOf(edited) + "/ at once" +
            (gaveUp ? " (its downloads of " + edited + " failed " + std::to_string(failedTries()) + " times)"
                    : " (no download of " + edited + " failed three times)"));
        for (const auto& file : files) releaseHeld(side, file, who + "delete " + file);
        for (const auto& file : files) {
            noteLeft(side, file);
            noteLocalStep(side, file);
            // Read as it goes (removeLocal): the waiting download may still
            // land after the look above (a try that went through), and then
            // the user deletes the other device's text, which the client
            // had: its deletion of that version is right, and the text goes.
            removeLocal(side, file);
        }
        for (const auto& file : files) say(who + "  delete " + file);
    }
    // The same new name made on both clients (sometimes on the server too).
    void sameNameOnTwoSides(const Tree& tree) {
        std::vector<std::string> folders;
        for (const auto& folder : FoldersOf(tree, true)) {
            if (folder.empty() || (existsOn(kA, folder) && existsOn(kB, folder))) folders.push_back(folder);
        }
        const std::string folder = pick(folders);
        std::string path = freePath(kA, folder, fileName(), kB);
        const bool alsoServer = chance(30) && !existsOn(kServer, path);
        for (Side side : {kA, kB, kServer}) {
            if (side == kServer && !alsoServer) continue;
            const std::string what = std::string(kSideNames[side]) + ": same name made " + path;
            const std::string text = newText(what, path);
            texts[TagOf(text)].historyPath = path;
            say(what + " (" + TagOf(text) + ", " + std::to_string(text.size()) + " bytes)");
            writeOn(side, path, text, true);
        }
    }

    // Several changes on one client in the same instant, with no gap, over
    // one folder and its parent.
    void burst(Side side, const Tree& tree) {
        const std::string who = std::string(kSideNames[side]) + ": ";
        std::map<std::string, std::vector<std::string>> byFolder;
        for (const auto& file : FilesOf(tree)) byFolder[ParentOf(file)].push_back(file);
        std::vector<std::string> folders = FoldersOf(tree, false);
        switch (rng() % 4) {
        case 0: {
            // A file deleted and another renamed in a folder, then the
            // folder renamed or moved.
            std::vector<std::string> candidates;
            for (const auto& folder : folders) {
                if (byFolder[folder].size() >= 2) candidates.push_back(folder);
            }
            if (candidates.empty()) return newTree(side, tree);
            const std::string folder = pick(candidates);
            std::vector<std::string> files = byFolder[folder];
            std::shuffle(files.begin(), files.end(), rng);
            say(who + "burst in " + folder + "/: delete, rename, then move the folder");
            const std::string gone = who + "delete " + files[0];
            releaseHeld(side, files[0], gone);
            say(gone + (removeOn(side, files[0]) ? "" : " (failed)"));
            const std::string renamed = freePath(side, folder, fileName());
            say(who + "move " + files[1] + " -> " + renamed + (moveOn(side, files[1], renamed) ? "" : " (failed)"));
            std::vector<std::string> parents;
            for (const auto& candidate : FoldersOf(tree, true)) {
                if (!AtOrBelow(candidate, folder)) parents.push_back(candidate);
            }
            const std::string to = freePath(side, chance(50) ? ParentOf(folder) : pick(parents),
                                            chance(30) ? NameOf(folder) : folderName());
            say(who + "move folder " + folder + " -> " + to + (moveOn(side, folder, to) ? "" : " (failed)"));
            return;
        }
        case 1: {
            // Files saved by a temporary file renamed over the old, and the
            // folder's other files edited, all at once.
            if (byFolder.empty()) return newTree(side, tree);
            std::vector<std::string> keys;
            for (const auto& [folder, files] : byFolder) keys.push_back(folder);
            const std::string folder = pick(keys);
            say(who + "burst in " + folder + "/: saves by rename");
            for (const auto& file : byFolder[folder]) {
                if (chance(70)) edit(side, file, true);
            }
            return;
        }
        case 2: return newTree(side, tree);
        default: {
            // A folder emptied item by item, deepest first, then deleted.
            if (folders.empty()) return newTree(side, tree);
            const std::string folder = pick(folders);
            say(who + "burst: empty folder " + folder + " and delete it");
            std::vector<std::string> items;
            for (const auto& [path, bytes] : tree) {
                const std::string clean = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
                if (AtOrBelow(clean, folder)) items.push_back(clean);
            }
            std::sort(items.rbegin(), items.rend());  // below before above
            for (const auto& item : items) {
                const std::string what = who + "delete " + item;
                releaseHeld(side, item, what);
                std::error_code error;
                noteLocalStep(side, item);
                say(what + (fs::remove(local(side, item), error) ? "" : " (failed)"));
            }
            return;
        }
        }
    }
    // A small tree unpacked at once: a folder with folders and files.
    void newTree(Side side, const Tree& tree) {
        const std::string top = freePath(side, pick(FoldersOf(tree, true)), folderName());
        say(std::string(kSideNames[side]) + ": unpack a tree at " + top);
        std::vector<std::string> folders{top};
        for (int i = between(1, 3); i > 0; --i) folders.push_back(freePath(side, pick(folders), folderName()));
        for (const auto& folder : folders) makeFolderOn(side, folder);
        for (int i = between(2, 6); i > 0; --i) {
            const std::string file = freePath(side, pick(folders), fileName());
            const std::string what = std::string(kSideNames[side]) + ": new file " + file;
            const std::string text = newText(what, file);
            say(what + " (" + TagOf(text) + ", " + std::to_string(text.size()) + " bytes)");
            writeOn(side, file, text, true);
        }
    }

    // A path that changes kind or case: a file replaced by a folder of its
    // name or a folder by a file, a rename by case only, or a new name that
    // differs from a file's beside it only in case.
    void kindOrCase(Side side, const Tree& tree) {
        const std::string who = std::string(kSideNames[side]) + ": ";
        const std::vector<std::string> files = FilesOf(tree);
        const std::vector<std::string> folders = FoldersOf(tree, false);
        auto otherCase = [](std::string name) {
            for (char& c : name) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            return name;
        };
        switch (rng() % 4) {
        case 0: {
            if (files.empty()) return;
            const std::string path = pick(files);
            const std::string gone = who + "replace file " + path + " by a folder";
            releaseHeld(side, path, gone);
            say(gone + (removeOn(side, path) ? "" : " (failed)"));
            kindReplacedAt = path;
            makeFolderOn(side, path);
            kindReplacedAt.clear();
            if (chance(60)) {
                const std::string file = path + "/" + fileName();
                const std::string what = who + "new file " + file;
                const std::string text = newText(what, file);
                say(what + " (" + TagOf(text) + ", " + std::to_string(text.size()) + " bytes)");
                writeOn(side, file, text, true);
            }
            return;
        }
        case 1: {
            if (folders.empty()) return;
            const std::string path = pick(folders);
            const std::string gone = who + "replace folder " + path + " by a file";
            releaseHeld(side, path, gone);
            say(gone + (removeOn(side, path) ? "" : " (failed)"));
            const std::string what = who + "new file " + path;
            const std::string text = newText(what, path);
            say(what + " (" + TagOf(text) + ", " + std::to_string(text.size()) + " bytes)");
            kindReplacedAt = path;
            writeOn(side, path, text, true);
            kindReplacedAt.clear();
            return;
        }
        case 2: {
            if (files.empty() && folders.empty()) return;
            const bool folder = files.empty() || (!folders.empty() && chance(30));
            const std::string from = folder ? pick(folders) : pick(files);
            const std::string to = ParentOf(from) + "/" + otherCase(NameOf(from));
            if (to == from || existsOn(side, to)) return;
            say(who + "rename by case " + from + " -> " + to + (moveOn(side, from, to) ? "" : " (failed)"));
            return;
        }
        default: {
            if (files.empty()) return;
            const std::string beside = pick(files);
            const std::string path = ParentOf(beside) + "/" + otherCase(NameOf(beside));
            if (path == beside || existsOn(side, path)) return;
            const std::string what = who + "new file beside " + beside + " differing in case " + path;
            const std::string text = newText(what, path);
            say(what + " (" + TagOf(text) + ", " + std::to_string(text.size()) + " bytes)");
            writeOn(side, path, text, true);
            return;
        }
        }
    }

    // One random step; `tree` is the acting side's tree now.
    void randomStep() {
        if (shared && StepRoot().empty() && chance(20) && !Without("share")) return shareStep();
        const int sidePick = static_cast<int>(rng() % 100);
        const Side side = sidePick < 40 ? kA : sidePick < 80 ? kB : kServer;
        const Tree tree = treeOf(side);
        const std::vector<std::string> files = FilesOf(tree);
        const std::vector<std::string> folders = FoldersOf(tree, false);
        if (side != kServer && chance(12) && !Without("burst")) return burst(side, tree);
        if (side != kServer && chance(10) && !Without("namesake")) return leaveAndMakeNamesakeElsewhere(side, tree);
        if (side != kServer && chance(8) && !Without("listed")) return deleteSeveralWhileADownloadWaits(side, tree);
        if (chance(5) && !Without("kind")) return kindOrCase(side, tree);
        if (side != kServer && chance(14) && !Without("unsent")) return unsentEdit(side, files, tree);
        if (side != kServer && chance(10) && !Without("newmoved")) return newFilesMovedAway(side, tree);
        const int what = static_cast<int>(rng() % 100);
        if (what < 12 || files.empty()) return newFile(side, tree);
        if (what < 17) return newFolder(side, tree);
        if (what < 27) return edit(side, pick(files), false);
        if (what < 33) return edit(side, pick(files), true);
        if (what < 38) return copy(side, pick(files), tree);
        if (what < 43) {
            // A copy right after an edit.
            const std::string file = pick(files);
            edit(side, file, side != kServer && chance(40));
            return copy(side, file, tree);
        }
        if (what < 53) return moveFile(side, pick(files), tree);
        if (what < 58) return moveSeveral(side, tree);
        if (what < 64) return removeFile(side, pick(files));
        if (what < 70 && !folders.empty()) return moveFolder(side, pick(folders), tree);
        if (what < 74 && !folders.empty()) return removeFolder(side, pick(folders));
        if (what < 79 && !folders.empty()) return removeFolderAndMakeNamesake(side, pick(folders), tree);
        if (what < 85) return sameNameOnTwoSides(treeOf(kA));
        if (what < 93) {
            // An edit and a move of the same file, on one side or across two.
            const std::string file = pick(files);
            if (side != kServer && chance(50)) {
                const Side other = side == kA ? kB : kA;
                edit(side, file, chance(30));
                if (existsOn(other, file)) moveFile(other, file, treeOf(other));
                return;
            }
            edit(side, file, side != kServer && chance(30));
            return moveFile(side, file, tree);
        }
        // An edit on one side and, at once, a deletion on another of the
        // same file or of its folder: the edit wins, as the deleting side
        // never had it.
        // Most often the edit is the server's (another device's): it stands
        // there before the deletion is sent.
        const std::string file = pick(files);
        const Side editor = chance(50) ? kServer : side;
        const Side other = editor == kA ? kB : editor == kB ? kA : chance(50) ? kA : kB;
        // The other side may hold a folder at that path (a kind change not
        // synced yet): there is no file to edit.
        if (editor != side && (!existsOn(editor, file) || fs::is_directory(diskPath(editor, file)))) return;
        edit(editor, file, editor != kServer && chance(30));
        const std::string target = ParentOf(file) == StepRoot() || chance(60) ? file : ParentOf(file);
        if (!existsOn(other, target)) return;
        if (target == file) return removeFile(other, file);
        return removeFolder(other, target);
    }

    // A step inside the folder bob shares with alice: one of the usual steps
    // (randomStep) over the share's tree alone, made by a client in the
    // share's local folder or by bob, as another device of his, in his space.
    void shareStep() {
        struct InShare {
            InShare() { StepRoot() = kShareLocal; }
            ~InShare() { StepRoot().clear(); }
        } inShare;
        say(std::string("in bob's share ") + kShareLocal + ":");
        randomStep();
    }
    // bob's folder with a few folders and files, shared with alice with
    // write rights.
    void makeShare() {
        ASSERT_TRUE(server.makeFolder(kOwner, kShareServer));
        std::vector<std::string> folders{kShareLocal};
        for (int i = between(0, 3); i > 0; --i) {
            const std::string path = pick(folders) + "/" + folderName();
            if (existsOn(kServer, path)) continue;
            server.makeFolder(kOwner, serverPlace(path).path);
            folders.push_back(path);
        }
        for (int i = between(2, 6); i > 0; --i) {
            const std::string path = pick(folders) + "/" + fileName();
            if (existsOn(kServer, path)) continue;
            const std::string text = newText("start: file " + path, path);
            say("start: file " + path + " (" + TagOf(text) + ", " + std::to_string(text.size()) + " bytes)");
            server.putFile(kOwner, serverPlace(path).path, text);
        }
        ASSERT_FALSE(
            server.addShare({.owner = kOwner, .path = kShareServer, .targets = {kUser}, .writable = true}).empty());
        say(std::string("start: bob shares ") + kShareServer + " with alice, writable; her clients keep it in " +
            kShareLocal);
    }

    // The next `count` uploads held on the server for `low` to `high` ms, so
    // that what happens next comes before they are sent: an edit's delta,
    // and now and then also another stage (the look at the server's item,
    // the offer, or the bytes) of an edit that goes up whole or of a new
    // file.
    void holdUploads(int count, bool edit, int low = 1500, int high = 3500) {
        static const std::vector<std::string> methods = {"getFileProperties", "preprocess", "uploadFile"};
        std::vector<std::string> held;
        if (edit) held.push_back("patchFile");
        if (!edit || chance(30)) held.push_back(pick(methods));
        const auto duration = std::chrono::milliseconds(between(low, high));
        for (const auto& method : held) {
            say("server: hold the next " + std::to_string(count) + " " + method + " for " +
                std::to_string(duration.count()) + " ms");
            for (int i = 0; i < count; ++i) server.stallNext(duration, method);
        }
    }
    // A pause of the user's, long enough for the client to notice the change
    // just made (its watcher forwards a file once it has rested a second).
    void userPause() { std::this_thread::sleep_for(std::chrono::milliseconds(between(1300, 2200))); }

    // Asks a started client with probes until `done` holds for its probe
    // line (at most `limit`); false for a client that is down or still
    // starting (it answers probes only once started).
    bool probeUntil(Side side, const std::function<bool(const std::string&)>& done, std::chrono::seconds limit) {
        Client& client = clients[side];
        const auto deadline = Clock::now() + limit;
        while (!client.stopped && client.run->running() && started(client) && Clock::now() < deadline) {
            client.run->signal(SIGUSR1);
            const int number = ++client.probes;
            WaitFor([&] { return !probeLine(client, number).empty() || !client.run->running(); }, 5s);
            if (done(probeLine(client, number))) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // The uploads a probe line counts, queued and running.
    static int UploadCount(const std::string& line) {
        const auto at = line.find(" up=");
        return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 4);
    }
    // Waits until the client has `count` uploads under way: it noticed the
    // changes just made.
    void waitUploading(Side side, int count = 1) {
        const bool uploading = probeUntil(
            side, [&](const std::string& line) { return UploadCount(line) >= count; }, 8s);
        if (!uploading) say(std::string(kSideNames[side]) + ":   (no upload under way)");
    }

    // An edit on a client that has not gone up yet when the user goes on
    // with the file (renames it, moves it to another folder keeping its
    // name, which the client sends as a batch move, or copies it), or when
    // another device edits or deletes the file or deletes its folder, or
    // when the client ends (stopped or killed) and starts again. The edit
    // must reach the server (at the file's new name), a copy carries the
    // edited text, and against another device's edit or deletion the edit
    // stays.
    void unsentEdit(Side side, const std::vector<std::string>& files, const Tree& tree) {
        const std::string who = std::string(kSideNames[side]) + ": ";
        enum Then {
            kRename,
            kMove,
            kCopy,
            kDeviceEdits,
            kDeviceDeletes,
            kDeviceDeletesFolder,
            kClientEnds,
            kQueuedThenDeviceDeletes,
            kQueuedThenCopy
        };
        // Half wait behind another upload: there another device's deletion
        // meets an edit the client noticed and has not sent, mostly of the
        // edited file's folder (whose removal here weighs each file below
        // against its row), so that a row taken for the edit's content shows
        // within a few seeds. A copy of the edited file comes often enough
        // that a copy sent from the server's older version (the source taken
        // for the synced content) shows too, once also while the edit waits
        // in the queue.
        static const std::vector<Then> mix = {kRename,
                                              kRename,
                                              kMove,
                                              kMove,
                                              kCopy,
                                              kCopy,
                                              kCopy,
                                              kDeviceEdits,
                                              kDeviceDeletes,
                                              kDeviceDeletesFolder,
                                              kDeviceDeletesFolder,
                                              kClientEnds,
                                              kQueuedThenDeviceDeletes,
                                              kQueuedThenDeviceDeletes,
                                              kQueuedThenDeviceDeletes,
                                              kQueuedThenDeviceDeletes,
                                              kQueuedThenDeviceDeletes,
                                              kQueuedThenDeviceDeletes,
                                              kQueuedThenDeviceDeletes,
                                              kQueuedThenDeviceDeletes,
                                              kQueuedThenDeviceDeletes,
                                              kQueuedThenDeviceDeletes,
                                              kQueuedThenDeviceDeletes,
                                              kQueuedThenDeviceDeletes,
                                              kQueuedThenCopy};
        Then then = pick(mix);
        std::vector<std::string> synced;
        for (const auto& file : files) {
            const bool folderGoes = then == kDeviceDeletesFolder || then == kQueuedThenDeviceDeletes;
            if (existsOn(kServer, file) && (!folderGoes || ParentOf(file) != StepRoot())) synced.push_back(file);
        }
        if (synced.empty() && (then == kDeviceDeletesFolder || then == kQueuedThenDeviceDeletes)) {
            if (then == kDeviceDeletesFolder) then = kDeviceDeletes;
            for (const auto& file : files) {
                if (existsOn(kServer, file)) synced.push_back(file);
            }
        }
        if (synced.empty()) return;
        const std::string file = pick(synced);
        static const char* const kThen[] = {
            "rename it",
            "move it to another folder",
            "copy it",
            "another device edits it",
            "another device deletes it",
            "another device deletes its folder",
            "the client ends and starts again",
            "it waits behind another upload, and another device deletes it or its folder",
            "it waits behind another upload, and the user copies it"};
        say(who + "edit " + file + ", then before it goes up: " + kThen[then]);
        // The user copies the edited file, in its folder or to another one.
        const auto copyIt = [&] {
            const std::string to =
                freePath(side, chance(50) ? ParentOf(file) : pick(FoldersOf(tree, true)), fileName());
            say(who + "copy " + file + " -> " + to + (copyOn(side, file, to) ? "" : " (failed)"));
        };
        // Another device's change comes while the upload waits.
        const bool device = then == kDeviceEdits || then == kDeviceDeletes || then == kDeviceDeletesFolder;
        if (then == kQueuedThenDeviceDeletes || then == kQueuedThenCopy) {
            // A new file saved just before goes up first, slowly (held on
            // the server): the edit waits in the queue behind it.
            std::vector<std::string> elsewhere;
            for (const auto& folder : FoldersOf(tree, true)) {
                if (ParentOf(file) == StepRoot() || !AtOrBelow(folder, ParentOf(file))) elsewhere.push_back(folder);
            }
            if (elsewhere.empty()) return;
            const std::string first = freePath(side, pick(elsewhere), fileName(), kServer);
            const auto duration = std::chrono::milliseconds(between(6000, 9000));
            say("server: hold the next preprocess for " + std::to_string(duration.count()) + " ms");
            server.stallNext(duration, "preprocess");
            const std::string what = who + "new file " + first;
            const std::string text = newText(what, first);
            say(what + " (" + TagOf(text) + ", " + std::to_string(text.size()) + " bytes)");
            writeOn(side, first, text, true);
            waitUploading(side);
            edit(side, file, chance(30));
            waitUploading(side, 2);
            if (then == kQueuedThenCopy) return copyIt();
            // The user goes on saving files elsewhere while another device
            // deletes the edited file or its folder.
            const std::string folder = pick(elsewhere);
            for (int i = between(4, 6); i > 0; --i) {
                const std::string path = freePath(side, folder, fileName(), kServer);
                const std::string made = who + "new file " + path;
                const std::string bytes = newText(made, path);
                say(made + " (" + TagOf(bytes) + ", " + std::to_string(bytes.size()) + " bytes)");
                writeOn(side, path, bytes, true);
                if (existsOn(kServer, file)) {
                    // The folder of the steps' root (the share) is never
                    // deleted, as in the other steps.
                    if (ParentOf(file) != StepRoot() && chance(75)) {
                        removeFolder(kServer, ParentOf(file));
                    } else {
                        removeFile(kServer, file);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(between(200, 500)));
            }
            return;
        }
        const bool held = device || then == kClientEnds || chance(75);
        if (held) holdUploads(1, true, device ? 4000 : 1500, device ? 6000 : 3500);
        edit(side, file, chance(30));
        // Mostly once the client noticed the edit (its upload is held);
        // sometimes in the same instant.
        if (held && (then >= kDeviceEdits || chance(75))) {
            waitUploading(side);
        } else if (chance(75)) {
            userPause();
        }
        switch (then) {
        case kRename: {
            const std::string to = freePath(side, ParentOf(file), fileName());
            say(who + "rename " + file + " -> " + to + (moveOn(side, file, to) ? "" : " (failed)"));
            return;
        }
        case kMove: {
            std::vector<std::string> others;
            for (const auto& folder : FoldersOf(tree, true)) {
                if (folder != ParentOf(file) && existsOn(kServer, folder)) others.push_back(folder);
            }
            if (others.empty()) return;
            const std::string to = freePath(side, pick(others), NameOf(file));
            say(who + "move " + file + " -> " + to + (moveOn(side, file, to) ? "" : " (failed)"));
            return;
        }
        case kCopy: return copyIt();
        case kDeviceEdits:
            if (existsOn(kServer, file)) edit(kServer, file, false);
            return;
        case kDeviceDeletes:
            if (existsOn(kServer, file)) removeFile(kServer, file);
            return;
        case kDeviceDeletesFolder:
            if (existsOn(kServer, ParentOf(file))) removeFolder(kServer, ParentOf(file));
            return;
        case kQueuedThenDeviceDeletes:
        case kQueuedThenCopy: return;  // above
        case kClientEnds: {
            Client& client = clients[side];
            if (client.stopped) return;  // down already: the edit waits for its start
            if (Without("kill") || chance(40)) {
                // A stop asks a client that has come up (a restart of the
                // round may have spawned it a moment ago): a SIGTERM before
                // the program reached its main ends it by the default action.
                waitStarted(client);
                if (HasFatalFailure()) return;
                stopClient(client);
            } else {
                killClient(client);
            }
            startClient(client);
            if (HasFatalFailure()) return;
            // Started before the next client may start, so its token is known.
            waitStarted(client);
            return;
        }
        }
    }

    // New files on a client, moved at once with their names to another
    // folder (the client sends the moves as one batch) before they went up,
    // while another device makes a file at one of their old names. That
    // file is another device's and stays: the client's files go up at their
    // new names.
    void newFilesMovedAway(Side side, const Tree& tree) {
        const std::string who = std::string(kSideNames[side]) + ": ";
        std::vector<std::string> folders;
        for (const auto& folder : FoldersOf(tree, true)) {
            if (folder.empty() || existsOn(kServer, folder)) folders.push_back(folder);
        }
        if (folders.size() < 2) return;
        const std::string from = pick(folders);
        std::string to = pick(folders);
        if (to == from)
            to = folders[(std::find(folders.begin(), folders.end(), from) - folders.begin() + 1) % folders.size()];
        // Names free in both folders, here and on the server.
        std::vector<std::string> names;
        for (int tries = 0; tries < 12 && names.size() < static_cast<std::size_t>(between(2, 4)); ++tries) {
            const std::string name = NameOf(freePath(side, from, fileName(), kServer));
            if (std::find(names.begin(), names.end(), name) != names.end()) continue;
            if (existsOn(side, to + "/" + name) || existsOn(kServer, to + "/" + name)) continue;
            names.push_back(name);
        }
        if (names.empty()) return;
        const std::string clash = from + "/" + pick(names);
        say(who + "new files in " + from + "/ moved at once to " + to + "/, another device makes " + clash);
        const bool deviceFirst = chance(50);
        auto deviceMakes = [&] {
            // The client's file went up there already: the device edits it.
            if (existsOn(kServer, clash)) return edit(kServer, clash, false);
            const std::string what = "server: new file " + clash;
            const std::string text = newText(what, clash);
            say(what + " (" + TagOf(text) + ", " + std::to_string(text.size()) + " bytes)");
            writeOn(kServer, clash, text, true);
        };
        if (deviceFirst) deviceMakes();
        const bool pause = chance(60);
        if (pause) holdUploads(static_cast<int>(names.size()), false);
        for (const auto& name : names) {
            const std::string path = from + "/" + name;
            const std::string what = who + "new file " + path;
            const std::string text = newText(what, path);
            say(what + " (" + TagOf(text) + ", " + std::to_string(text.size()) + " bytes)");
            writeOn(side, path, text, true);
        }
        if (pause) userPause();
        if (!deviceFirst) deviceMakes();
        for (const auto& name : names) {
            const std::string path = from + "/" + name;
            if (!existsOn(side, path) || existsOn(side, to + "/" + name)) continue;
            say(who + "  move " + path + " -> " + to + "/" + name +
                (moveOn(side, path, to + "/" + name) ? "" : " (failed)"));
        }
    }

    // Holds the next answer of a random kind for a few seconds.
    void maybeStall() {
        if (!chance(30)) return;
        static const std::vector<std::string> methods = {"uploadFile", "preprocess",        "copy",       "move",
                                                         "moveFile",   "downloadFile",      "listAllDir", "listDir",
                                                         "makeDir",    "removeToRecycleBin"};
        const std::string method = pick(methods);
        const auto duration = std::chrono::milliseconds(between(1000, 3500));
        say("server: hold the next " + method + " for " + std::to_string(duration.count()) + " ms");
        server.stallNext(duration, method);
    }

    // Fails the next request of a random kind in a random way: an error
    // code the client retries, HTTP 500, the connection dropped before the
    // server did the work or after it, a reply cut short or one that cannot
    // be read; or the next downloads fail until the client gives up on them
    // for now (the row waits for a later check).
    void maybeFail() {
        if (!chance(35) || Without("fail")) return;
        static const std::vector<std::string> methods = {
            "uploadFile",  "patchFile", "preprocess",         "copy",    "move",      "moveFile",
            "listAllDir",  "listDir",   "removeToRecycleBin", "makeDir", "heartbeat", "getFileProperties",
            "downloadFile"};
        const std::string method = pick(methods);
        const bool download = method == "downloadFile";
        constexpr int kServerBusy = 50000;  // a code the client retries
        switch (rng() % 7) {
        case 0:
            say("server: fail the next " + method + " with " + std::to_string(kServerBusy));
            server.failNext(1, kServerBusy, method);
            break;
        case 1:
            say("server: answer the next " + method + " with HTTP 500");
            server.replyRawNext({.status = 500, .body = "<html>Internal Server Error</html>"}, method);
            break;
        case 2:
            say("server: drop the next " + method + " before the work");
            server.dropNext(method);
            break;
        case 3:
            if (download) {
                const auto bytes = static_cast<std::uint64_t>(between(0, 200000));
                say("server: cut the next download after " + std::to_string(bytes) + " bytes");
                server.cutTransferAfter(bytes, method);
            } else {
                say("server: drop the next " + method + " after the work");
                server.dropAfterWorkNext(method);
            }
            break;
        case 4:
            if (download) {
                say("server: the next download without its errorCode header");
                server.omitDownloadErrorCode(1);
            } else {
                say("server: cut the reply to the next " + method + " after the work");
                server.cutReplyAfterWorkNext(method);
            }
            break;
        case 5:
            if (download) {
                say("server: the next download's reply cannot be read");
                server.replyRawNext({.status = 200, .body = "<html>proxy error</html>"}, method);
            } else {
                say("server: the reply to the next " + method + " after the work cannot be read");
                server.unreadableReplyAfterWorkNext(method);
            }
            break;
        default: {
            // The download service tries a task three times, then gives it
            // up until a later check.
            const int count = between(3, 5);
            say("server: fail the next " + std::to_string(count) + " downloads");
            server.failNext(count, kServerBusy, "downloadFile");
            break;
        }
        }
    }

    // ---- the oracle's rules ----
    // When a text stops being live, which losses a race that the server
    // allows excuses, and when the clients count as quiet: each rule says
    // what it allows and why.
    // Rule: quiet. A client is quiet when it has nothing left to do: no task
    // queued (op, up, down), no row waiting for a transfer or an operation or
    // failed and waiting for a retry (waiting), no change held by the
    // collector, no walk deferred, and the forced check went through. Its
    // failed count (tasks given up in this run) must not have grown since its
    // previous probe: a task that just failed leaves work for the next check.
    // The server's tree must not change across the probes (waitQuiet).
    static bool QuietLine(const std::string& line, const std::string& before) {
        return line.find(" op=0 up=0 down=0 ") != std::string::npos &&
               line.find(" waiting=0 collector=0 deferred=0 check=ok") != std::string::npos &&
               FailedCount(line) == FailedCount(before);
    }
    static std::string FailedCount(const std::string& line) {
        const auto at = line.find(" failed=");
        return at == std::string::npos ? std::string() : line.substr(at, line.find(' ', at + 1) - at);
    }

    // The text a side holds at the path goes: a later step replaced or
    // deleted it.
    void release(Side side, const std::string& path, const std::string& why) {
        const std::string tag = TagOf(contentOf(side, path));
        auto it = texts.find(tag);
        if (it != texts.end() && it->second.live) {
            it->second.live = false;
            it->second.released = why;
        }
    }
    // Rule: a deletion releases only what the deleting side had. The texts
    // that side's file (or the files of that side's folder) held when it
    // deleted the path go; so did the texts it had replaced there, when it
    // replaced them (release). A text another side wrote at that path which
    // the deleting side never held stays live: an edit wins over a
    // deletion, so it must end in a visible file on every side.
    void releaseHeld(Side side, const std::string& path, const std::string& why) {
        for (const auto& [item, bytes] : treeOf(side)) {
            const std::string clean = item.back() == '/' ? item.substr(0, item.size() - 1) : item;
            if (!AtOrBelow(clean, path)) continue;
            auto it = texts.find(TagOf(bytes));
            if (it != texts.end() && it->second.live) {
                it->second.live = false;
                it->second.released = why;
            }
        }
    }

    // Rule: a second name that differs only in case stays where it was
    // made. The client leaves alone an item made at a name that differs only
    // in letter case from an item its folder already holds ("b.txt", then
    // "B.TXT" beside it), since the server and the client's state table do
    // not tell the two apart: it is never sent, and such a second item on
    // the server is not brought. So an item that a step makes on one side at
    // such a name (a new file or folder, a copy, a move there from another
    // name), with the texts it got then and those later written into it on
    // that side, is required on that side alone while that side still holds
    // it beside its namesake: there it must keep those texts, it is left out
    // of the comparison of that side's tree with the server's, and its texts
    // must reach no other side (not under its namesake's name over the
    // namesake's text either). It stays a second name when a folder above
    // moves with it (by a step on its side, or by the client following
    // another side's move: then its texts tell where it went). A second name
    // moved to a place where its namesake arrives a moment later (both moved
    // in one burst), or an item moved beside a namesake that a step of its
    // side moved there a moment before (a rename by case, say), may be taken
    // by the client either way: the client sees both at once and keeps the
    // one its rows know, or it sent the first up before the second came. Which of the two stays alone is then
    // read from the server at the end: the spelling it does not hold. An item that
    // replaces one of its own name by another kind (a file by a folder, or
    // back) is no new name: it keeps the replaced item's standing. Everything
    // else converges: the namesake, an item renamed by case alone (no second
    // name), an item that comes to such a name otherwise than by a step, and
    // the second item once its namesake is gone or once it moved away.
    // Two spellings that came to one folder within this time of each other
    // may reach the client's watcher in one report (it forwards a file once
    // it has rested a second).
    static constexpr auto kBurstWindow = std::chrono::seconds(3);
    struct CaseTwin {
        Side side;
        std::string path;
        std::map<std::string, std::string> tags;  // text -> where below `path` ("" for the file itself)
        // A server second name: the version its namesake (a file) had then.
        std::string namesakeVersion{};
        // When it came to stand at `path` (made or moved there).
        Clock::time_point placed = Clock::now();
        // The namesake that arrived beside it a moment after: one of the two
        // stays alone, whichever the server does not hold (with its texts).
        std::string either{};
        std::map<std::string, std::string> eitherTags{};
    };
    // The item beside `path` on `side` whose name differs from its name only
    // in case (never `except`, which the step moves away); empty when none.
    std::string caseNamesakeOn(Side side, const std::string& path, const std::string& except = {}) const {
        const std::string folder = ParentOf(path);
        const std::string name = NameOf(path);
        std::error_code error;
        for (fs::directory_iterator it(diskPath(side, folder), error), end; !error && it != end; it.increment(error)) {
            const std::string other = it->path().filename().string();
            if (other != name && folder + "/" + other != except && Folded(other) == Folded(name))
                return folder + "/" + other;
        }
        return {};
    }
    // A step is about to put at `path` on `side` the text `tag`, or what
    // `from` holds there (a copy; a move when `moved`).
    void noteMade(Side side, const std::string& path, const std::string& tag, const std::string& from = {},
                  bool moved = true) {
        // The texts put there, each with its place below the second name at `twinPath`.
        auto tagsOf = [&](const std::string& twinPath) {
            std::map<std::string, std::string> tags;
            const std::string below = path.substr(twinPath.size());
            if (!tag.empty()) tags[tag] = below;
            if (from.empty()) return tags;
            for (const auto& [item, bytes] : treeOf(side)) {
                if (AtOrBelow(ItemPath(item), from) && !TagOf(bytes).empty())
                    tags[TagOf(bytes)] = below + ItemPath(item).substr(from.size());
            }
            return tags;
        };
        for (auto& twin : caseTwins) {
            if (twin.side == side && AtOrBelow(path, twin.path) && existsOn(side, twin.path) &&
                !caseNamesakeOn(side, twin.path).empty()) {
                for (const auto& [held, below] : tagsOf(twin.path)) twin.tags[held] = below;
                return;
            }
        }
        if (existsOn(side, path)) return;
        // A write makes the folders above its file that are missing: the
        // topmost of them is the item the step makes, and a second name when
        // its folder holds that name in another case. (The step picked the
        // folder from an earlier look; the client may have followed another
        // device's rename by case of it meanwhile, and the write then makes
        // the old spelling again beside the new one: the client leaves that
        // folder alone as it leaves any second name.)
        std::string made = path;
        for (std::string above = ParentOf(path); !above.empty() && !existsOn(side, above); above = ParentOf(above))
            made = above;
        if (made != path) {
            const std::string folderNamesake = caseNamesakeOn(side, made);
            if (folderNamesake.empty()) return;
            say(std::string(kSideNames[side]) + ":   (" + made + " is made for " + path +
                " and differs only in case from " + folderNamesake + " beside it: it stays there alone)");
            caseTwins.push_back({side, made, tagsOf(made)});
            return;
        }
        // The client takes a kind change as the same name changing kind
        // (the state table knows that spelling): a namesake stays one, and
        // a second name's entry above still holds.
        if (path == kindReplacedAt) return;
        const std::string namesake = caseNamesakeOn(side, path, moved ? from : std::string());
        if (namesake.empty()) return;
        // A second name whose namesake went stood alone, and a client may
        // have taken it as the item at that name: beside a name made there
        // again it is the namesake now, and the new item is the second name.
        const std::string third = caseNamesakeOn(side, path, namesake);
        if (third.empty() || (moved && third == from)) {
            const auto twin = std::find_if(caseTwins.begin(), caseTwins.end(), [&](const CaseTwin& held) {
                return held.side == side && held.path == namesake;
            });
            if (twin != caseTwins.end() && side != kServer && Clock::now() - twin->placed < kBurstWindow) {
                say(std::string(kSideNames[side]) + ":   (" + path + " differs only in case from " + namesake +
                    ", which came there a moment before: one of the two stays there alone)");
                twin->either = path;
                twin->eitherTags = tagsOf(path);
                return;
            }
            if (twin != caseTwins.end()) caseTwins.erase(twin);
        }
        // A namesake that a step of this side moved there a moment ago (a
        // rename by case, say) reaches the watcher with this item in one
        // report: either of the two may stay alone.
        const auto movedHere = movedHereAt.find({side, namesake});
        if (side != kServer && movedHere != movedHereAt.end() && Clock::now() - movedHere->second < kBurstWindow) {
            say(std::string(kSideNames[side]) + ":   (" + path + " differs only in case from " + namesake +
                ", which came there a moment before: one of the two stays there alone)");
            caseTwins.push_back({side, path, tagsOf(path)});
            caseTwins.back().either = namesake;
            for (const auto& [item, bytes] : treeOf(side)) {
                const std::string held = ItemPath(item);
                if (AtOrBelow(held, namesake) && !TagOf(bytes).empty())
                    caseTwins.back().eitherTags[TagOf(bytes)] = held.substr(namesake.size());
            }
            return;
        }
        say(std::string(kSideNames[side]) + ":   (" + path + " differs only in case from " + namesake +
            " beside it: it stays there alone)");
        caseTwins.push_back({side, path, tagsOf(path)});
        if (side == kServer) {
            const ServerPlace place = serverPlace(namesake);
            caseTwins.back().namesakeVersion = server.currentVersion(place.user, place.path);
        }
    }
    // A step on `side` moved `from` to `to`: its second names at or below go along.
    void followMove(Side side, const std::string& from, const std::string& to) {
        for (auto& twin : caseTwins) {
            if (twin.side == side && AtOrBelow(twin.path, from)) {
                twin.path = to + twin.path.substr(from.size());
                twin.placed = Clock::now();
            }
        }
    }
    static bool HeldBesideNamesake(const Tree& tree, const std::string& path) {
        if (tree.count(path) == 0 && tree.count(path + "/") == 0) return false;
        return std::any_of(tree.begin(), tree.end(), [&](const auto& item) {
            const std::string other = ItemPath(item.first);
            return other != path && ParentOf(other) == ParentOf(path) && Folded(NameOf(other)) == Folded(NameOf(path));
        });
    }
    // The second names still held beside their namesakes, read from the
    // trees; one that is not at its place is looked for where its side holds
    // its texts (the client moved it with a folder above).
    std::vector<const CaseTwin*> heldTwins(const Tree* trees[3]) {
        std::vector<const CaseTwin*> held;
        const auto holds = [](const Tree& tree, const std::string& path) {
            return tree.count(path) != 0 || tree.count(path + "/") != 0;
        };
        for (auto& twin : caseTwins) {
            const Tree& tree = *trees[twin.side];
            if (!twin.either.empty()) {
                // Of two spellings that came at once, the one the server
                // holds is the namesake; until it holds one, the first stays.
                const Tree& server = *trees[kServer];
                if (holds(server, twin.path) && !holds(server, twin.either) && holds(tree, twin.either)) {
                    twin.path = twin.either;
                    twin.tags = twin.eitherTags;
                    twin.either.clear();
                } else if (holds(server, twin.either) && !holds(server, twin.path)) {
                    twin.either.clear();
                }
            }
            for (auto item = tree.begin(); item != tree.end() && !HeldBesideNamesake(tree, twin.path); ++item) {
                const std::string tag = TagOf(item->second);
                const auto found = tag.empty() ? twin.tags.end() : twin.tags.find(tag);
                const std::string path = ItemPath(item->first);
                if (found == twin.tags.end() || path.size() <= found->second.size() ||
                    path.compare(path.size() - found->second.size(), found->second.size(), found->second) != 0)
                    continue;
                const std::string at = path.substr(0, path.size() - found->second.size());
                if (HeldBesideNamesake(tree, at)) twin.path = at;
            }
            if (HeldBesideNamesake(tree, twin.path)) held.push_back(&twin);
        }
        return held;
    }
    // `tree` without what the comparison of client `side` with the server
    // leaves out: that client's second names and the server's.
    static Tree WithoutTwins(Tree tree, Side side, const std::vector<const CaseTwin*>& held) {
        for (auto it = tree.begin(); it != tree.end();) {
            const bool out = std::any_of(held.begin(), held.end(), [&](const CaseTwin* twin) {
                return (twin->side == side || twin->side == kServer) && AtOrBelow(ItemPath(it->first), twin->path);
            });
            it = out ? tree.erase(it) : std::next(it);
        }
        return tree;
    }
    // Rule: two spellings of one name on the server, one on each client.
    // The server can come to hold two files in one folder whose names
    // differ only in case without any step making a second name beside a
    // namesake: both sent up at once from two clients (each read found
    // neither), a file deleted and made again beside its second name (an
    // edit kept over a deletion goes up as a new file), a second name sent
    // once its namesake went here while another device's edit brought the
    // namesake back on the server. Likewise a file and a folder: a client
    // replaced a file by a folder of its name while another device renamed
    // the file by case, and the folder's making found the old spelling
    // free. A client's state table holds one item
    // per name: each client keeps the spelling its rows know (one with no
    // row takes the one the server made first) and leaves the other alone.
    // Nothing is lost (every text stands on the server), but the clients
    // may stay apart for that name. So a client that holds one of two such
    // server spellings and not the other leaves the other alone: it is left
    // out of that client's comparison with the server, and its texts need
    // not reach that client. Not when the client held the other spelling at
    // the last settle and no step on any side took that item away since
    // (deleted it, or moved it or a folder above): a client never gives up
    // the item it had for a newcomer beside it (that deleted the synced file
    // here and fetched the newcomer, a fault fixed earlier).
    std::vector<std::string> leftAloneBy(Side side, const Tree& mine, const Tree& server,
                                         const std::vector<const CaseTwin*>& held) const {
        const auto holds = [](const Tree& tree, const std::string& path) {
            return tree.count(path) != 0 || tree.count(path + "/") != 0;
        };
        std::vector<std::string> out;
        for (const auto& [key, bytes] : server) {
            // A folder only beside a file of its name in another case (a
            // file replaced by a folder on one side while another renamed
            // the file by case): a folder renamed by case on one side while
            // the other still sends into it is no such pair.
            const bool folder = key.back() == '/';
            const std::string path = ItemPath(key);
            if (holds(mine, path)) continue;
            // A server second name is left out by its own rule.
            if (std::any_of(held.begin(), held.end(),
                            [&](const CaseTwin* twin) { return twin->side == kServer && twin->path == path; }))
                continue;
            // The namesake may be a folder (its key ends in "/").
            const bool namesakeHeld = std::any_of(server.begin(), server.end(), [&](const auto& item) {
                const std::string other = ItemPath(item.first);
                return other != path && ParentOf(other) == ParentOf(path) &&
                       Folded(NameOf(other)) == Folded(NameOf(path)) && mine.count(item.first) != 0 &&
                       (!folder || item.first.back() != '/');
            });
            if (!namesakeHeld) continue;
            const bool takenAway = std::any_of(leavingSteps.begin(), leavingSteps.end(), [&](const LocalStep& step) {
                return step.at > settledAt && (AtOrBelow(step.path, path) || AtOrBelow(path, step.path));
            });
            if (holds(settledTrees[side], path) && !takenAway) continue;
            out.push_back(path);
        }
        return out;
    }
    // Rule: a folder rename by case that the server refused. A client
    // renames a folder by case only and the server refuses the move for
    // good: the server keeps the old spelling, and the client sends the
    // folder up under its new spelling as new items, as it does for any
    // move the server refuses (whose old place comes back down beside the
    // new one). A client's state table holds one item per name, so the old
    // spelling cannot come back beside the new one: the server ends with
    // both spellings of the folder, and a client takes the items of both
    // as one folder, each item in the spelling its rows know (an item new
    // to it comes down in the server's spelling, which may make the other
    // spelling here too). Nothing is lost, and every item reaches every
    // client (a later text of a file in one spelling only the clients that
    // keep that spelling: onlyInOtherSpelling): for such a pair the trees
    // are compared with the two spellings taken as one (FoldRefusedRenames).
    // Only for the two spellings of such a step: a client's move request
    // from one to the other that the server refused, and no move between
    // them that it carried out.
    bool renameByCaseRefused(const std::string& path, const std::string& other) const {
        const auto isPair = [&](const std::string& from, const std::string& to) {
            return (from == path && to == other) || (from == other && to == path);
        };
        const bool stepped = std::any_of(movedSources.begin(), movedSources.end(),
                                         [&](const auto& move) { return isPair(move.first, move.second); });
        if (!stepped) return false;
        bool refused = false;
        for (const auto& record : server.requests()) {
            if (record.jsonMethod != "moveFile") continue;
            const std::string user = record.param("params.userId").empty() ? kUser : kOwner;
            if (!isPair(modelPath(user, record.param("params.srcFilePath.path")),
                        modelPath(user, record.param("params.destFilePath"))))
                continue;
            // Carried out: answered without an error, or spoilt only after
            // the work. A request dropped before the work did nothing.
            const bool afterWork = record.fault.find("after the work") != std::string::npos;
            if ((record.errorCode == 0 && record.fault.empty()) || afterWork) return false;
            if (record.errorCode != 0) refused = true;
        }
        return refused;
    }
    // Rule: a folder's old spelling made again by a create that had not
    // seen a rename by case. A client renames a folder by case and the
    // server carries it out. Another client, whose last read of that folder
    // (or of a folder above it) came before the rename, sends a new item
    // below the old spelling: a folder, an upload, or the destination of a
    // move or copy. The server makes missing parent folders, so that request
    // makes the old spelling again beside the new one. The sender could not
    // know (a look just before each create would still leave the window
    // open), and its state table holds one item per name regardless of
    // case, so it cannot hold the two spellings apart afterwards: it keeps
    // the items of both as one folder, while the server holds them in two.
    // Nothing is lost: the trees are compared with the two spellings taken
    // as one (FoldRefusedRenames), as for a refused rename. Only when the
    // request record shows exactly that: a moveFile from `old` to `renamed`
    // that the server carried out, and, first among the later requests that
    // name `old` or a path below it, a create strictly below `old` from the
    // other client that the server took, whose sender read that folder or
    // one above it before the rename and not again before the create.
    // Also when another device renamed the folder by case (a server step):
    // a create whose sender read the folder (or one above) before the
    // rename and not since (a folder made here a moment before, its making
    // sent after the rename), or an upload whose own read of its path (the
    // read the upload follows) came before the rename. An upload read its
    // path, waited in its preprocess, and sent its bytes after the rename;
    // a check's listing meanwhile does not reach an upload already under
    // way. So for a client's rename too, an upload whose own read of its
    // path came before the rename counts, whatever the sender listed since.
    // An upload's preprocess between the rename and the upload is passed
    // over in both cases.
    bool oldSpellingRemadeByACreate(const std::string& old, const std::string& renamed) const {
        using tavlo::test::RequestRecord;
        auto records = server.requests();
        std::sort(records.begin(), records.end(), [](const auto& x, const auto& y) { return x.seq < y.seq; });
        const auto model = [](const RequestRecord& record, const char* userKey, const std::string& path) {
            const std::string id = record.param(userKey);
            return path.empty() ? path : modelPath(id.empty() || id == "-1" ? kUser : kOwner, path);
        };
        // The folder or file a read looks at; empty for another request.
        const auto readPath = [&](const RequestRecord& record) {
            if (record.jsonMethod == "listAllDir" || record.jsonMethod == "listDir")
                return model(record, "params.userId", record.param("params.path"));
            if (record.jsonMethod == "getFileProperties")
                return model(record, "params.userId", record.param("params.filePath"));
            return std::string();
        };
        // The item a create makes (with its missing parents); empty for
        // another request.
        const auto createPath = [&](const RequestRecord& record) {
            if (record.jsonMethod == "makeDir") return model(record, "params.userId", record.param("params.path"));
            if (record.jsonMethod == "uploadFile")
                return model(record, "params.userId", record.param("params.filePath.path"));
            if (record.jsonMethod == "moveFile")
                return model(record, "params.userId", record.param("params.destFilePath"));
            if (record.jsonMethod == "copy")
                return model(record, "params.destUserId",
                             record.param("params.destPath") + record.param("params.destFileName"));
            return std::string();
        };
        // Every path a request names.
        const auto named = [&](const RequestRecord& record) {
            std::vector<std::string> paths{readPath(record), createPath(record),
                                           model(record, "params.userId", record.param("params.filePath.path")),
                                           model(record, "params.userId", record.param("params.srcFilePath.path"))};
            if (const auto* list = record.params.at("params.pathList")) {
                for (const auto& item : list->items()) {
                    if (const auto* path = item.find("path"))
                        paths.push_back(model(record, "params.userId", path->text()));
                }
            }
            return paths;
        };
        const auto seesOld = [&](const std::string& path) {
            return !path.empty() &&
                   (path == "/" || AtOrBelow(Folded(old), Folded(path)) || AtOrBelow(Folded(path), Folded(old)));
        };
        // An upload's preprocess (the server's look at the quota and at
        // the bytes it holds of the file) makes nothing and tells nothing
        // of the folder: the upload after it is the create.
        const auto madeNothing = [](const RequestRecord& record) { return record.jsonMethod == "preprocess"; };
        // Whether the sender of `request` read the folder (or a folder
        // above it) before request `boundary` and not again until the
        // request.
        const auto lookedOnlyBefore = [&](const RequestRecord& request, std::uint64_t boundary) {
            bool readBefore = false;
            bool readSince = false;
            for (const auto& read : records) {
                if (read.seq >= request.seq || read.user != request.user || !seesOld(readPath(read))) continue;
                (read.seq < boundary ? readBefore : readSince) = true;
            }
            return readBefore && !readSince;
        };
        const auto carriedOut = [](const RequestRecord& record) {
            return (record.errorCode == 0 && record.fault.empty()) ||
                   record.fault.find("after the work") != std::string::npos;
        };
        for (const auto& rename : records) {
            if (rename.jsonMethod != "moveFile" || !carriedOut(rename) ||
                model(rename, "params.userId", rename.param("params.srcFilePath.path")) != old ||
                model(rename, "params.userId", rename.param("params.destFilePath")) != renamed)
                continue;
            const auto renamer = tokenClient.find(rename.user);
            if (renamer == tokenClient.end()) continue;
            for (const auto& request : records) {
                if (request.seq <= rename.seq || madeNothing(request)) continue;
                const auto paths = named(request);
                if (std::none_of(paths.begin(), paths.end(),
                                 [&](const auto& path) { return !path.empty() && AtOrBelow(path, old); }))
                    continue;
                const std::string made = createPath(request);
                const auto sender = tokenClient.find(request.user);
                if (made.empty() || made == old || !AtOrBelow(made, old) || request.errorCode != 0 ||
                    !request.fault.empty() || sender == tokenClient.end() || sender->second == renamer->second)
                    break;
                // An upload under way when the sender's check met the rename
                // (its read of its path came before it) goes to the place it
                // chose, as for another device's rename below.
                if (request.jsonMethod == "uploadFile") {
                    const std::uint64_t read = request.readFollowed(request.param("params.filePath.path"));
                    if (read != 0 && read < rename.seq) return true;
                }
                if (lookedOnlyBefore(request, rename.seq)) return true;
                break;
            }
        }
        for (const auto& rename : serverRenamesByCase) {
            if (rename.from != old || rename.to != renamed) continue;
            for (const auto& request : records) {
                if (request.seq <= rename.lastRequest || madeNothing(request)) continue;
                const auto paths = named(request);
                if (std::none_of(paths.begin(), paths.end(),
                                 [&](const auto& path) { return !path.empty() && AtOrBelow(path, old); }))
                    continue;
                const std::string made = createPath(request);
                if (made.empty() || made == old || !AtOrBelow(made, old) || request.errorCode != 0 ||
                    !request.fault.empty() || tokenClient.count(request.user) == 0)
                    break;
                if (request.jsonMethod == "uploadFile") {
                    const std::uint64_t read = request.readFollowed(request.param("params.filePath.path"));
                    if (read != 0 && read <= rename.lastRequest) return true;
                }
                if (lookedOnlyBefore(request, rename.lastRequest + 1)) return true;
                break;
            }
        }
        return false;
    }
    // The folder pairs of those two rules which the server holds in both
    // spellings.
    std::vector<std::pair<std::string, std::string>> twoSpellingsHeldBy(const Tree& server) const {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const auto& [from, to] : movedSources) {
            if (from == to || Folded(from) != Folded(to) || server.count(from + "/") == 0 ||
                server.count(to + "/") == 0 || !(renameByCaseRefused(from, to) || oldSpellingRemadeByACreate(from, to)))
                continue;
            if (std::none_of(pairs.begin(), pairs.end(), [&](const auto& pair) {
                    return (pair.first == from && pair.second == to) || (pair.first == to && pair.second == from);
                }))
                pairs.emplace_back(from, to);
        }
        return pairs;
    }
    // `tree` with the items below the second spelling of each pair moved
    // below the first. Two items that meet at one path keep the bytes
    // `preferred` holds there, if either has them.
    static Tree FoldRefusedRenames(const Tree& tree, const std::vector<std::pair<std::string, std::string>>& pairs,
                                   const Tree* preferred = nullptr) {
        if (pairs.empty()) return tree;
        Tree folded;
        for (const auto& [item, bytes] : tree) {
            std::string key = item;
            for (const auto& [first, second] : pairs) {
                if (AtOrBelow(ItemPath(key), second)) key = first + key.substr(second.size());
            }
            const auto [at, added] = folded.emplace(key, bytes);
            if (!added && preferred != nullptr && at->second != bytes) {
                const auto wanted = preferred->find(key);
                if (wanted != preferred->end() && wanted->second == bytes) at->second = bytes;
            }
        }
        return folded;
    }
    // The client's tree and the server's as that client must hold it, as
    // the convergence check compares them.
    std::pair<Tree, Tree> comparedTrees(Side side, const Tree& mine, const Tree& server,
                                        const std::vector<const CaseTwin*>& held) const {
        const auto pairs = twoSpellingsHeldBy(server);
        Tree own = FoldRefusedRenames(WithoutTwins(mine, side, held), pairs);
        Tree onServer = FoldRefusedRenames(serverAsHeldBy(side, mine, server, held), pairs, &own);
        return {std::move(own), std::move(onServer)};
    }
    // Whether the server holds the text only in files below one spelling of
    // a folder it holds in two (the two rules above), each beside a file at
    // the other spelling that client `side` holds, as the server holds it,
    // while it does not hold the file itself. The client keeps the item its
    // rows know, in the spelling they know (its state table holds one item
    // per name, and a listed item that differs from its row only in case is
    // a case clash it leaves alone), so a later text of the other
    // spelling's file (an edit made on a side that keeps that spelling)
    // does not reach it. Nothing is lost: the text stands on the server.
    bool onlyInOtherSpelling(Side side, const std::string& tag, const Tree& mine, const Tree& server) {
        const auto pairs = twoSpellingsHeldBy(server);
        bool found = false;
        for (const auto& [item, bytes] : server) {
            if (item.back() == '/' || TagOf(bytes) != tag) continue;
            bool kept = false;
            for (const auto& [first, second] : pairs) {
                for (const auto& [from, to] : {std::pair(first, second), std::pair(second, first)}) {
                    if (item == from || !AtOrBelow(item, from)) continue;
                    const std::string other = to + item.substr(from.size());
                    const auto mineAt = mine.find(other);
                    const auto serverAt = server.find(other);
                    if (mine.count(item) == 0 && mineAt != mine.end() && serverAt != server.end() &&
                        mineAt->second == serverAt->second)
                        kept = true;
                }
            }
            if (!kept) return false;
            found = true;
        }
        if (found)
            say(std::string(kSideNames[side]) + " keeps the other spelling of the server's files holding " + tag);
        return found;
    }
    static Tree WithoutLeftAlone(Tree tree, const std::vector<std::string>& paths) {
        std::erase_if(tree, [&](const auto& item) {
            return std::any_of(paths.begin(), paths.end(),
                               [&](const std::string& path) { return AtOrBelow(ItemPath(item.first), path); });
        });
        return tree;
    }
    // Whether the server holds the text only in spellings that client
    // `side` leaves alone.
    bool onlyLeftAloneBy(Side side, const std::string& tag, const Tree& server) const {
        bool found = false;
        for (const auto& [item, bytes] : server) {
            if (TagOf(bytes) != tag) continue;
            const bool alone = std::any_of(leftAlone[side].begin(), leftAlone[side].end(),
                                           [&](const std::string& path) { return AtOrBelow(ItemPath(item), path); });
            if (!alone) return false;
            found = true;
        }
        return found;
    }
    // Whether the server holds the text only in its second names whose
    // namesake the client keeps. The other client may hold such a second
    // name and write into it (mayHoldServerTwin: it took that name while the
    // namesake was made again), and its texts there reach the server; this
    // client keeps one item per name, the namesake, and leaves the server's
    // other spelling alone.
    bool onlyInServerTwinBesideMine(const std::string& tag, const Tree& server, const Tree& mine,
                                    const std::vector<const CaseTwin*>& held) const {
        const auto namesakeHere = [&mine](const std::string& twinPath) {
            return std::any_of(mine.begin(), mine.end(), [&](const auto& item) {
                const std::string other = ItemPath(item.first);
                return other != twinPath && ParentOf(other) == ParentOf(twinPath) &&
                       Folded(NameOf(other)) == Folded(NameOf(twinPath));
            });
        };
        bool found = false;
        for (const auto& [item, bytes] : server) {
            if (TagOf(bytes) != tag) continue;
            const bool besideMine = std::any_of(held.begin(), held.end(), [&](const CaseTwin* twin) {
                return twin->side == kServer && AtOrBelow(ItemPath(item), twin->path) && namesakeHere(twin->path);
            });
            if (!besideMine) return false;
            found = true;
        }
        return found;
    }
    // Whether client `side` may hold the server's second name `twin` itself:
    // it leaves the namesake beside it alone, and that namesake is no longer
    // the item the second name came beside: it was deleted there and made
    // again (an edit kept over a deletion goes up as a new file), so the
    // second name is the older item, which a client that held neither takes.
    // Also when the client itself took its namesake away since the last
    // settle (moved or deleted it here) and the server kept it (a move it
    // refused for good): the client's own file of the second name's
    // spelling is then no second name here, goes up, meets the server's and
    // is kept beside it as a conflict copy; the client holds the server's
    // file and leaves the kept namesake alone. Nothing is lost: the
    // namesake's text went along with the client's move. The step's path
    // is the one it had then (a folder above may have moved since), so only
    // its name is compared.
    // Also when the client holds a second name of its own at the namesake's
    // spelling: its user renamed its namesake by case onto the server second
    // name's spelling (the server refuses the move, the name being taken;
    // the client keeps its text as a conflict copy and takes the server's
    // file there) and then made a new item at the old spelling. That new
    // item is the client's second name, kept there alone by its own rule,
    // and the server's second name is the namesake here.
    bool mayHoldServerTwin(Side side, const CaseTwin& twin, const Tree& onServer, const Tree& mine) const {
        const bool ownTwinAtNamesake = std::any_of(caseTwins.begin(), caseTwins.end(), [&](const CaseTwin& own) {
            return own.side == side && own.path != twin.path && ParentOf(own.path) == ParentOf(twin.path) &&
                   Folded(NameOf(own.path)) == Folded(NameOf(twin.path)) &&
                   (mine.count(own.path) != 0 || mine.count(own.path + "/") != 0);
        });
        if (ownTwinAtNamesake) return true;
        std::string namesake;
        for (const std::string& other : leftAlone[side]) {
            if (other != twin.path && ParentOf(other) == ParentOf(twin.path) &&
                Folded(NameOf(other)) == Folded(NameOf(twin.path)))
                namesake = other;
        }
        if (namesake.empty()) return false;
        const bool tookNamesakeAway = std::any_of(leavingSteps.begin(), leavingSteps.end(), [&](const LocalStep& step) {
            return step.side == side && step.at > settledAt && NameOf(step.path) == NameOf(namesake);
        });
        if (tookNamesakeAway) return true;
        // A folder's making is not told apart from its keeping here.
        if (twin.namesakeVersion.empty() || onServer.count(namesake) == 0) return true;
        const ServerPlace place = serverPlace(namesake);
        const auto versions = server.versions(place.user, place.path);
        return std::none_of(versions.begin(), versions.end(), [&](const tavlo::test::StoredVersion& version) {
            return version.number == twin.namesakeVersion;
        });
    }

    // Rule: a rename by case that a second name blocks. Another side renames
    // an item by case to the very spelling of a second name that a client
    // holds beside that item: the client cannot follow (its second name
    // takes the new spelling, and it is never sent), so it keeps the item
    // under the old spelling, with the content the server holds under the
    // new one. Nothing is lost: the second name stays here by its own rule,
    // and the item's texts stand on every side. So for that client the
    // server's item at the second name's path is compared under the old
    // spelling, when the server no longer holds that one.
    Tree blockedRenamesFor(Side side, const Tree& mine, Tree server, const std::vector<const CaseTwin*>& held) const {
        for (const CaseTwin* twin : held) {
            if (twin->side != side) continue;
            const std::string& to = twin->path;
            if (server.count(to) == 0 && server.count(to + "/") == 0) continue;
            std::string from;
            for (const auto& [item, bytes] : mine) {
                const std::string other = ItemPath(item);
                if (other != to && ParentOf(other) == ParentOf(to) && Folded(NameOf(other)) == Folded(NameOf(to)))
                    from = other;
            }
            if (from.empty() || server.count(from) != 0 || server.count(from + "/") != 0) continue;
            Tree renamed;
            for (auto& [item, bytes] : server) {
                const std::string key =
                    AtOrBelow(ItemPath(item), to) ? from + item.substr(to.size()) : std::string(item);
                renamed[key] = std::move(bytes);
            }
            server = std::move(renamed);
        }
        return server;
    }
    // The server's tree as client `side` must hold it: the second names
    // and the spellings it leaves alone out (by the rules above).
    Tree serverAsHeldBy(Side side, const Tree& mine, const Tree& server,
                        const std::vector<const CaseTwin*>& held) const {
        return WithoutLeftAlone(WithoutTwins(blockedRenamesFor(side, mine, server, held), side, held), leftAlone[side]);
    }

    // Whether the text is held on its side only in a second name: then it
    // must be there and on no other side (checked here).
    bool onlyInTwin(const std::string& tag, const TextInfo& info, const Tree* trees[3],
                    const std::vector<const CaseTwin*>& held, const std::string& when) {
        for (const CaseTwin* twin : held) {
            if (twin->tags.count(tag) == 0) continue;
            bool inTwin = false;
            bool elsewhere = false;
            for (const auto& [item, bytes] : *trees[twin->side]) {
                if (TagOf(bytes) == tag) (AtOrBelow(ItemPath(item), twin->path) ? inTwin : elsewhere) = true;
            }
            if (elsewhere) return false;
            const std::string whose = std::string(kSideNames[twin->side]) + "'s " + twin->path;
            if (!inTwin)
                invariant("nothing lost", std::string("lost on ") + kSideNames[twin->side] + " " + when + ": " + tag +
                                              " (" + info.what + "), held in " + whose +
                                              ", a name that differs only in case from one beside it");
            for (int other = 0; other < 3; ++other) {
                if (other == twin->side) continue;
                for (const auto& [item, bytes] : *trees[other]) {
                    // A server second name that a client took at its own
                    // path, leaving alone a namesake made again since (two
                    // spellings on the server, one on each client).
                    if (twin->side == kServer && other != kServer && AtOrBelow(ItemPath(item), twin->path) &&
                        mayHoldServerTwin(static_cast<Side>(other), *twin, *trees[kServer], *trees[other]))
                        continue;
                    if (TagOf(bytes) == tag)
                        invariant("converged", tag + " of " + whose +
                                                   ", a name that differs only in case from one beside it, reached " +
                                                   kSideNames[other] + " at " + ItemPath(item) + " " + when);
                }
            }
            return true;
        }
        return false;
    }

    // Where a text lost to a race that the server allows (it takes any
    // basis, and removes without a condition) is kept; empty when it was
    // lost otherwise. Rule: a file made at one name on two sides at the same
    // moment may end only in the server's history of that name: both
    // uploads are of a new file, and the server takes the later one as the
    // next version of the first, which no client can tell. Otherwise only a
    // loss inside its request's window is excused (insideRequestWindow).
    std::string keptAfterARace(const std::string& tag, const TextInfo& info) const {
        if (inServerHistory(tag, info.historyPath))
            return "the server's history of " + info.historyPath +
                   ": made there at the same moment as another side's file of that name";
        if (removedInARace(tag))
            return "the server's recycle bin: a client's removal took it before that client could have seen it";
        if (replacedInARace(tag))
            return "the server's history: another side's upload or copy replaced it before that side could have "
                   "seen it";
        return {};
    }

    // Rule: a race the server allows excuses a loss only inside the
    // request's own window. The request `seq` named `path`; its sender read
    // that path (the read the server notes it follows) after the local step
    // that the request carries, and the lost text came to stand at the path
    // (made, copied or moved there: `placedAt`) after that read. Such a text
    // the sender could not have seen, and the server takes the request
    // without a condition (a real one keeps the text in its history or
    // recycle bin). An earlier look does not count: a sender that read the
    // path once and later removes or uploads without reading it again has
    // not looked at what it replaces. The step a request carries: the
    // sender's side's latest step before the request at that path, or at a
    // folder above or an item below it; failing that, at a path of the same
    // name (a folder above may have moved meanwhile on another side). A
    // conflict copy carries the step at the name it came from: the engine,
    // not a step, gave it its name.
    bool insideRequestWindow(const std::vector<tavlo::test::RequestRecord>& records, std::uint64_t seq,
                             const std::string& path, Clock::time_point placedAt) const {
        auto bySeq = [&](std::uint64_t number) -> const tavlo::test::RequestRecord* {
            auto it =
                std::find_if(records.begin(), records.end(), [&](const auto& record) { return record.seq == number; });
            return it == records.end() ? nullptr : &*it;
        };
        const auto* request = bySeq(seq);
        if (request == nullptr) return false;
        const std::uint64_t readSeq = request->readFollowed(serverPlace(path).path);
        const auto* read = readSeq == 0 ? nullptr : bySeq(readSeq);
        const auto sender = tokenClient.find(request->user);
        if (read == nullptr || sender == tokenClient.end()) return false;
        const std::string origin = ConflictOrigin(path);
        const LocalStep* carried = nullptr;
        const LocalStep* namesake = nullptr;
        for (const auto& step : localSteps) {
            if (step.side != sender->second || step.at > request->arrived) continue;
            if (AtOrBelow(step.path, path) || AtOrBelow(path, step.path) || AtOrBelow(origin, step.path)) {
                if (carried == nullptr || step.at > carried->at) carried = &step;
            } else if (NameOf(step.path) == NameOf(path) || NameOf(step.path) == NameOf(origin)) {
                if (namesake == nullptr || step.at > namesake->at) namesake = &step;
            }
        }
        if (carried == nullptr) carried = namesake;
        return carried != nullptr && read->arrived > carried->at && placedAt > read->arrived;
    }

    // Whether an upload, a patch or a copy replaced the text on the server
    // inside its window (two sides writing one name at once).
    bool replacedInARace(const std::string& tag) const {
        const auto records = server.requests();
        for (const char* user : {kUser, kOwner}) {
            for (const auto& replacement : server.unseenReplacements(user)) {
                if (TagOf(replacement.replacedBytes) != tag) continue;
                if (insideRequestWindow(records, replacement.seq, modelPath(user, replacement.path),
                                        replacement.replacedPlacedAt))
                    return true;
            }
        }
        return false;
    }

    // Whether a client's removal took the text on the server inside its
    // window: a file's removal that named another version than the one it
    // took, or a folder's removal that took a file below it.
    bool removedInARace(const std::string& tag) const {
        const auto records = server.requests();
        for (const char* user : {kUser, kOwner}) {
            for (const auto& removed : server.removedFiles(user)) {
                if (TagOf(removed.bytes) != tag) continue;
                const bool file = removed.path == removed.removedPath;
                if (file && removed.version == removed.namedVersion) continue;
                if (insideRequestWindow(records, removed.seq, modelPath(user, removed.removedPath), removed.placedAt))
                    return true;
            }
        }
        return false;
    }

    // Whether an earlier version of the file at `path` on the server holds
    // the text.
    bool inServerHistory(const std::string& tag, const std::string& path) const {
        if (path.empty()) return false;
        const ServerPlace place = serverPlace(path);
        for (const auto& version : server.versions(place.user, place.path)) {
            if (!version.current && TagOf(server.readVersion(place.user, place.path, version.number)) == tag)
                return true;
        }
        return false;
    }

    // ---- the checks ----
    void expectSettled(const std::string& when) {
        noteTokens();
        bool converged = false;
        Tree a, b, s;
        const Tree* trees[3] = {&a, &b, &s};
        std::vector<const CaseTwin*> held;
        // A client may need one more check to take in what the other sent
        // last; a tree that still differs after a few quiet rounds is wrong.
        for (int attempt = 0; attempt < 3 && !converged; ++attempt) {
            ASSERT_TRUE(waitQuiet(when)) << fullLog();
            a = ReadTree(clients[0].folder.str());
            b = ReadTree(clients[1].folder.str());
            s = serverTree();
            held = heldTwins(trees);
            leftAlone[kA] = leftAloneBy(kA, a, s, held);
            leftAlone[kB] = leftAloneBy(kB, b, s, held);
            const auto [heldA, forA] = comparedTrees(kA, a, s, held);
            const auto [heldB, forB] = comparedTrees(kB, b, s, held);
            converged = heldA == forA && heldB == forB;
            if (!converged) say("not converged at quiet (" + when + "), looking again");
        }
        for (const Side side : {kA, kB}) {
            for (const std::string& path : leftAlone[side])
                say(std::string(kSideNames[side]) + " leaves the server's " + path +
                    " alone: it holds another spelling of that name " + when);
        }
        if (!converged) {
            const auto [heldA, forA] = comparedTrees(kA, a, s, held);
            const auto [heldB, forB] = comparedTrees(kB, b, s, held);
            invariant("converged", "not converged " + when + ":\n" + describeDifference("A", heldA, forA) +
                                       describeDifference("B", heldB, forB));
        }

        // Every file holds exactly a text that a step wrote.
        for (const auto* tree : {&a, &b, &s}) {
            for (const auto& [path, bytes] : *tree) {
                if (path.back() == '/' || bytes.empty()) continue;
                const std::string tag = TagOf(bytes);
                auto it = texts.find(tag);
                if (it == texts.end() || bytes != MakeText(tag, it->second.size))
                    invariant("written bytes", path + " holds bytes no step wrote (" + std::to_string(bytes.size()) +
                                                   " bytes, first line '" + tag + "') " + when);
            }
        }
        // Nothing lost.
        for (auto& [tag, info] : texts) {
            if (!info.live || onlyInTwin(tag, info, trees, held, when)) continue;
            for (int side = 0; side < 3; ++side) {
                const Tree& tree = side == 0 ? a : side == 1 ? b : s;
                const bool found =
                    std::any_of(tree.begin(), tree.end(), [&](const auto& item) { return TagOf(item.second) == tag; });
                // On the server in a spelling this client leaves alone.
                if (!found && side != kServer && onlyLeftAloneBy(static_cast<Side>(side), tag, s)) continue;
                // On the server only in a server second name, beside the
                // namesake this client keeps.
                if (!found && side != kServer && onlyInServerTwinBesideMine(tag, s, tree, held)) continue;
                // On the server only beside the file this client keeps in
                // the other spelling of a folder held in two.
                if (!found && side != kServer && onlyInOtherSpelling(static_cast<Side>(side), tag, tree, s)) continue;
                const std::string keptIn = found ? std::string() : keptAfterARace(tag, info);
                if (!keptIn.empty()) {
                    say("text only in " + keptIn + " (" + tag + ")");
                    info.live = false;
                    info.released = "only in " + keptIn;
                    break;
                }
                if (!found)
                    invariant("nothing lost", std::string("lost on ") + kSideNames[side] + " " + when + ": " + tag +
                                                  " (" + info.what + ")");
            }
        }
        // No stray move.
        const std::vector<tavlo::test::RequestRecord> records = server.requests();
        for (const auto& record : records) {
            std::vector<std::string> sources;
            if (record.jsonMethod == "moveFile") sources.push_back(record.param("params.srcFilePath.path"));
            if (record.jsonMethod == "move") {
                if (const auto* list = record.params.at("params.srcPathList")) {
                    for (const auto& item : list->items()) {
                        if (const auto* path = item.find("path")) sources.push_back(path->text());
                    }
                }
            }
            for (std::string source : sources) {
                while (source.size() > 1 && source.back() == '/') source.pop_back();
                if (record.jsonMethod == "moveFile" && movedAsideForAFolder(records, record, source)) continue;
                source = modelPath(kUser, source);
                if (!movedByASide(source))
                    invariant("no stray move", "#" + std::to_string(record.seq) + " " + record.jsonParams);
            }
        }
        expectNoRevival(trees, when);
        // A second name that is no longer beside a namesake on its side (the
        // namesake went away, and the client rightly sent it up, or it was
        // deleted) is no second name any more: it was compared above like
        // any item and stands on every side. It is retired, so that a new
        // item made later beside it with a name differing only in case is
        // that second name, and this one is not taken for a held one again.
        if (converged) {
            std::vector<CaseTwin> still;
            for (const CaseTwin& twin : caseTwins) {
                if (std::find(held.begin(), held.end(), &twin) != held.end()) still.push_back(twin);
            }
            caseTwins = std::move(still);
        }
        settledTrees[kA] = std::move(a);
        settledTrees[kB] = std::move(b);
        settledTrees[kServer] = std::move(s);
        settledAt = Clock::now();
        if (HasFailure()) {
            ADD_FAILURE() << fullLog();
        }
    }

    // Whether `record` moves the server's file at `source` to a conflict name
    // of it after the same client's folder of that name was refused (60038)
    // and the client read the file in the way: a file and a folder meet at
    // one name, the folder keeps it and the file, another device's, takes
    // the conflict name. A file this client had and deleted goes as a
    // deletion instead, which the end-to-end tests check. The records are in
    // the order the requests ended, and the client's other threads send
    // their own requests meanwhile (a held upload ends long after), so the
    // refusal is found by sequence number among the client's requests that
    // name `source`: the latest of them must be that refusal or the read
    // after it, and one refusal allows one move.
    static bool movedAsideForAFolder(const std::vector<tavlo::test::RequestRecord>& records,
                                     const tavlo::test::RequestRecord& record, const std::string& source) {
        if (ConflictOrigin(record.param("params.destFilePath")) != source) return false;
        const tavlo::test::RequestRecord* refusal = nullptr;  // the latest makeDir or move of `source` before
        const tavlo::test::RequestRecord* read = nullptr;     // the latest read of `source` before
        for (const auto& it : records) {
            if (it.seq >= record.seq || it.user != record.user) continue;
            const bool makeDir = it.jsonMethod == "makeDir" && it.param("params.path") == source;
            const bool move = it.jsonMethod == "moveFile" && it.param("params.srcFilePath.path") == source;
            if ((makeDir || move) && (refusal == nullptr || it.seq > refusal->seq)) refusal = &it;
            if (it.jsonMethod == "getFileProperties" && it.param("params.filePath") == source &&
                (read == nullptr || it.seq > read->seq))
                read = &it;
        }
        return refusal != nullptr && refusal->jsonMethod == "makeDir" && refusal->errorCode == 60038 &&
               read != nullptr && read->seq > refusal->seq;
    }

    // Whether some side moved the item at `source` (or a folder above it),
    // also under the name a move of a folder above gave it.
    bool movedByASide(const std::string& source) const {
        for (const auto& [from, to] : movedSources) {
            if (AtOrBelow(source, from)) return true;
            // The item moved by one side after a folder above it moved on
            // another: its path at the folder's new place.
            for (const auto& [folderFrom, folderTo] : movedSources) {
                if (AtOrBelow(from, folderFrom) && AtOrBelow(source, folderTo + from.substr(folderFrom.size())))
                    return true;
                if (AtOrBelow(from, folderTo) && AtOrBelow(source, folderFrom + from.substr(folderTo.size())))
                    return true;
            }
        }
        return false;
    }

    // ---- the starting tree ----
    void makeStartingTree() {
        std::vector<std::string> folders{""};
        const int folderCount = between(3, 7);
        for (int i = 0; i < folderCount; ++i) {
            const std::string parent = pick(folders);
            const std::string path = parent + "/" + folderName();
            if (server.exists(kUser, path)) continue;
            server.makeFolder(kUser, path);
            folders.push_back(path);
        }
        const int fileCount = between(6, 14);
        bool big = false;
        for (int i = 0; i < fileCount; ++i) {
            const std::string folder = pick(folders);
            const std::string path = folder + "/" + fileName();
            if (server.exists(kUser, path)) continue;
            if (chance(8)) {
                server.putFile(kUser, path, "");
                say("start: empty file " + path);
                continue;
            }
            std::string text = newText("start: file " + path, path);
            if (!big && text.size() > 1000000) big = true;
            say("start: file " + path + " (" + TagOf(text) + ", " + std::to_string(text.size()) + " bytes)");
            server.putFile(kUser, path, text);
        }
        if (!big) {
            // One file of a few MB in every start.
            const std::string path = freePath(kServer, pick(folders), "big.bin");
            const std::string tag =
                "race " + std::to_string(seed) + " text " + std::to_string(++textCount) + " " + path;
            const std::size_t size = 2000000 + rng() % 1500000;
            texts[tag] = TextInfo{size, true, "start: big file " + path, "", ""};
            say("start: file " + path + " (" + tag + ", " + std::to_string(size) + " bytes)");
            server.putFile(kUser, path, MakeText(tag, size));
        }
        if (shared) makeShare();
    }

    std::uint64_t seed = 0;
    std::mt19937_64 rng;
    Clock::time_point start;
    std::vector<std::string> log;
    std::map<std::string, TextInfo> texts;
    int textCount = 0;
    std::vector<std::pair<std::string, std::string>> movedSources;
    // When a step last moved an item to a path, by side.
    std::map<std::pair<int, std::string>, Clock::time_point> movedHereAt;
    // Another device's renames by case of a folder or file (server steps),
    // each with the last request the server had seen when it was made.
    struct ServerRenameByCase {
        std::string from;
        std::string to;
        std::uint64_t lastRequest = 0;
    };
    std::vector<ServerRenameByCase> serverRenamesByCase;
    // A deletion and a new item of its name made elsewhere at once
    // (leaveAndMakeNamesakeElsewhere), checked at the next settle; the
    // folder the items moved out of the sync folder go to.
    struct Revival {
        Side side;
        std::string gone;
        std::string made;
        std::set<std::string> oldTags;
        std::size_t logIndex;
    };
    std::vector<Revival> revivals;
    TempDir outside;
    int outsideCount = 0;
    std::vector<LocalStep> localSteps;
    // Every step that took an item away, the server's (another device's) too.
    std::vector<LocalStep> leavingSteps;
    std::map<std::string, Side> tokenClient;
    std::vector<CaseTwin> caseTwins;
    // The trees of the last settle (A, B, server) and when they were read.
    Tree settledTrees[3];
    Clock::time_point settledAt{};
    // Per client: the server's spellings it leaves alone at this settle.
    std::vector<std::string> leftAlone[2];
    // The path where a step is replacing an item by one of another kind.
    std::string kindReplacedAt;
    int lastStarted = -1;
    bool shared = false;  // bob's share is part of this run (not TAVLO_RACE_WITHOUT=share)

    TempDir serverDir;
    TestServer server{serverDir.str()};
    Client clients[2];
};

TEST_P(RandomRaceTest, Seed) {
    makeStartingTree();
    // One after the other, so each client's token is known (noteTokens).
    for (Client& client : clients) {
        startClient(client);
        waitStarted(client);
        ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_FALSE(HasFatalFailure());
    expectSettled("after the start");
    ASSERT_FALSE(HasFailure());

    const int rounds = EnvInt("TAVLO_RACE_ROUNDS", 3);
    for (int round = 1; round <= rounds; ++round) {
        say("=== round " + std::to_string(round));
        const int steps = between(5, 8);
        // Now and then one client ends: stopped (SIGTERM) or killed
        // (SIGKILL), and started again on the same folder and data, at once
        // or after steps made while it was down. A kill comes after a gap,
        // right after a step (no gap: its local change just made), or while
        // a transfer is held on the server.
        enum class End { kStop, kKillAfterGap, kKillAfterStep, kKillInTransfer };
        const int restartAt = chance(60) ? between(0, steps - 1) : -1;
        const int startAgainAt = restartAt >= 0 ? restartAt + between(0, 3) : -1;
        Client* restarted = restartAt >= 0 ? &clients[rng() % 2] : nullptr;
        const End end = !chance(65) || Without("kill") ? End::kStop : static_cast<End>(between(1, 3));
        for (int step = 0; step < steps; ++step) {
            bool stepped = false;
            if (step == restartAt) {
                if (end == End::kStop) {
                    stopClient(*restarted);
                } else if (end == End::kKillAfterGap) {
                    killClient(*restarted);
                } else if (end == End::kKillAfterStep) {
                    maybeFail();
                    randomStep();
                    ASSERT_FALSE(HasFatalFailure());
                    stepped = true;
                    killClient(*restarted);
                } else {
                    const std::string method = chance(50) ? "uploadFile" : "downloadFile";
                    say("server: hold the next " + method + " for 4000 ms");
                    server.stallNext(4000ms, method);
                    randomStep();
                    ASSERT_FALSE(HasFatalFailure());
                    stepped = true;
                    server.waitUntilStalled(3000ms);
                    killClient(*restarted);
                }
            }
            if (step == startAgainAt) {
                startClient(*restarted);
                ASSERT_FALSE(HasFatalFailure());
            }
            if (!stepped) {
                maybeStall();
                maybeFail();
                randomStep();
                ASSERT_FALSE(HasFatalFailure());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(between(0, 1500)));
        }
        if (restarted != nullptr && restarted->stopped) startClient(*restarted);
        for (Client& client : clients) waitStarted(client);
        ASSERT_FALSE(HasFatalFailure());
        expectSettled("after round " + std::to_string(round));
        ASSERT_FALSE(HasFailure());
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomRaceTest, ::testing::ValuesIn(Seeds()),
                         [](const ::testing::TestParamInfo<std::uint64_t>& info) {
                             return std::to_string(info.param);
                         });

}  // namespace
