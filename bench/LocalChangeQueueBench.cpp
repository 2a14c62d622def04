// Files per second from the sync folder into the engine's queues: N new
// files of 1 KiB (N = $TAVLO_BENCH_FILES, default 10,000) are written into
// the watched sync folder at once, and the time is taken from the first
// write until every one has a state row and a queued task. The whole local
// road runs: inotify, the folder-change dispatcher, the change collector,
// the posting thread and the engine's new-file decision (SHA-256, the twin
// lookup, the row, the task). No service runs, so the tasks stay queued.
//
// The collector holds a file back until its modification time is a second
// old (a file still being written is not sent half-written), and the
// posting thread pauses a second while nothing waits: both are part of the
// figure. Goal: at least 1,000 files per second into the queues.
//
// Run: build-*/bench/bench_LocalChangeQueueBench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "store/FileState.h"
#include "store/InstallationDatabases.h"
#include "sync/CSyncClient.h"
#include "sync/CSyncClientImpl.h"
#include "sync/FileInfoMap.h"
#include "sync/FolderWatchHost.h"
#include "sync/TaskQueue.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileBytes = 1024;

// Distinct content per file: identical files would become server copies.
std::string Bytes(int i) {
    std::string bytes(kFileBytes, 'q');
    const std::string tag = "dropped file " + std::to_string(i) + "\n";
    bytes.replace(0, tag.size(), tag);
    return bytes;
}

void BM_NewFilesIntoQueues(benchmark::State& state) {
    const std::string home = bench::MakeFolder("tavlo-bench-home-XXXXXX");
    const std::string root = bench::MakeFolder("tavlo-bench-root-XXXXXX");
    setenv("TAVLO_HOME", home.c_str(), 1);
    const int files = bench::FileCount(10000);
    for (auto _ : state) {
        auto client = std::make_unique<CSyncClient>(root);
        client->setSyncRoot(root);
        auto host = std::make_unique<FolderWatchHost>(*client);
        host->watchFolders(true, root);
        if (!host->isWatching(root)) {
            state.SkipWithError(("cannot watch the folder: " + host->lastWatchError()).c_str());
            return;
        }
        host->startForwarding();
        fs::create_directories(root + "/drop");

        const auto start = std::chrono::steady_clock::now();
        char name[32];
        for (int i = 0; i < files; ++i) {
            std::snprintf(name, sizeof name, "/drop/f%05d.bin", i);
            std::ofstream(root + name, std::ios::binary) << Bytes(i);
        }
        const double written = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        TaskQueue& uploads = client->core().uploadQueue();
        const auto limit = start + std::chrono::seconds(120);
        while (uploads.size() < static_cast<std::size_t>(files) && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::size_t queued = uploads.size();
        std::vector<FileState> rows;
        client->core().fileInfoMap().LoadFilesState(rows);
        host.reset();
        client.reset();
        if (queued < static_cast<std::size_t>(files) || rows.size() < static_cast<std::size_t>(files)) {
            state.SkipWithError(
                ("only " + std::to_string(queued) + " tasks and " + std::to_string(rows.size()) + " rows after 120 s")
                    .c_str());
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["files"] = files;
        state.counters["write_s"] = written;
        state.counters["files_per_s"] = files / seconds;
    }
    for (const std::string& folder : {home, root}) {
        std::error_code error;
        fs::remove_all(folder, error);
    }
}

BENCHMARK(BM_NewFilesIntoQueues)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
