// Seconds from saving a file in the sync folder until the server holds it:
// a logged-in, started CSyncClient with its real services and their real
// pauses, the real local road (inotify, dispatcher, collector, posting
// thread) and the loopback server. Each round saves one new small file and
// then changes an existing one, and waits until the server has the bytes.
//
// The pauses on the road set the bound: the dispatcher's 200 ms, the
// posting thread's 1 s, the collector's wait until the file is a second old,
// the upload service's 2 s while idle. Goal: about 3.2 s plus the transfer.
//
// Run: build-*/bench/bench_SaveLatencyBench   (about a minute)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "store/CLocalDb.h"
#include "store/InstallationDatabases.h"
#include "support/testserver/TestServer.h"
#include "sync/CSyncClient.h"
#include "sync/CSyncClientImpl.h"
#include "sync/FolderWatchHost.h"
#include "sync/UitTransportInfo.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 5;

// The window's part: WatchFolders goes to the host, the rest is dropped.
class Window : public UitTransportInfo {
public:
    void OnTransferStatus(const TransferStatus&) override {}
    void OnConnectionState(bool) override {}
    void WatchFolders(bool start, const std::string& path) override {
        if (host != nullptr) host->watchFolders(start, path);
    }
    void OnTransferFinished(const std::string&, const std::string&, unsigned char) override {}
    void OnNewMessages(const std::vector<MessageInfo>&) override {}
    void SetSyncStopped(bool) override {}
    FolderWatchHost* host = nullptr;
};

// Saves the bytes and returns the seconds until the server has them (-1
// after 60 s).
double SaveAndWait(tavlo::test::TestServer& server, const std::string& root, const std::string& serverPath,
                   const std::string& bytes) {
    const auto start = std::chrono::steady_clock::now();
    std::ofstream(root + serverPath, std::ios::binary | std::ios::trunc) << bytes;
    const auto limit = start + std::chrono::seconds(60);
    while (server.readFile("alice", serverPath) != bytes) {
        if (std::chrono::steady_clock::now() > limit) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SaveToServer(benchmark::State& state) {
    const std::string home = bench::MakeFolder("tavlo-bench-home-XXXXXX");
    const std::string config = bench::MakeFolder("tavlo-bench-config-XXXXXX");
    const std::string root = bench::MakeFolder("tavlo-bench-root-XXXXXX");
    const std::string serverDir = bench::MakeFolder("tavlo-bench-server-XXXXXX");
    setenv("TAVLO_HOME", home.c_str(), 1);
    EnsureInstallationDatabases(config);
    GetUserDb(config);
    tavlo::test::TestServer server(serverDir);
    server.addUser({.userName = "alice", .password = "pw"});
    server.start();

    for (auto _ : state) {
        auto client = std::make_unique<CSyncClient>(root);
        CSyncClientImpl& core = client->core();
        core.setServers(server.endpointUrl("/user.action"), server.endpointUrl("/file.action"),
                        server.endpointUrl("/shared.action"), server.endpointUrl("/shareGroup.action"));
        core.setMessageEndpoint(server.endpointUrl("/message.action"));
        if (client->login("alice", "pw", "") != 0) {
            state.SkipWithError("login failed");
            return;
        }
        client->setSyncRoot(root);
        Window window;
        FolderWatchHost host(*client);
        window.host = &host;
        client->setCallback(&window);
        client->startSync();
        host.startForwarding();
        std::this_thread::sleep_for(std::chrono::seconds(3));  // the start check is over

        std::vector<double> created;
        std::vector<double> changed;
        for (int round = 0; round < kRounds; ++round) {
            const std::string path = "/saved" + std::to_string(round) + ".txt";
            created.push_back(SaveAndWait(server, root, path, "first version " + std::to_string(round)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            changed.push_back(SaveAndWait(server, root, path, "second version, longer " + std::to_string(round)));
        }
        host.stopForwarding();
        client->stopSync();
        client->setCallback(nullptr);
        if (std::count(created.begin(), created.end(), -1.0) + std::count(changed.begin(), changed.end(), -1.0) > 0) {
            state.SkipWithError("a save did not reach the server within 60 s");
            return;
        }
        auto mean = [](const std::vector<double>& v) {
            double sum = 0;
            for (double x : v) sum += x;
            return sum / static_cast<double>(v.size());
        };
        state.SetIterationTime(mean(created));
        state.counters["new_mean_s"] = mean(created);
        state.counters["new_max_s"] = *std::max_element(created.begin(), created.end());
        state.counters["changed_mean_s"] = mean(changed);
        state.counters["changed_max_s"] = *std::max_element(changed.begin(), changed.end());
    }
    server.stop();
    for (const std::string& folder : {home, config, root, serverDir}) {
        std::error_code error;
        fs::remove_all(folder, error);
    }
}

BENCHMARK(BM_SaveToServer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
