// One run of a backup plan over N files (N = $TAVLO_BENCH_FILES, default
// 10,000) of which none changed since the last run: every file's SHA-256
// is made locally and compared with the loopback server's digest of its
// backup path, and nothing is queued. The same files are hashed alone
// (the local part) and their digests asked alone (the server part), so the
// run's time can be split.
//
// Goal: a run takes no more than the local hashing plus one request per
// file.
//
// Run: build/bench/bench_BackupPlanBench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "net/CFileActionProxy.h"
#include "net/CUserActionProxy.h"
#include "store/BackupPolicy.h"
#include "store/CLocalDb.h"
#include "store/Fingerprint.h"
#include "store/InstallationDatabases.h"
#include "support/testserver/TestServer.h"
#include "sync/CBackupService.h"
#include "sync/CNewlyBackup.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileBytes = 4096;

struct Setup {
    std::string home = bench::MakeFolder("tavlo-backup-bench-XXXXXX");
    std::string folder = home + "/Docs";
    std::unique_ptr<tavlo::test::TestServer> server;
    std::string token;
    std::vector<std::string> files;
    BackupPolicy plan;
};

Setup& Prepared() {
    static Setup setup = [] {
        Setup s;
        const int count = bench::FileCount(10000);
        setenv("TAVLO_HOME", s.home.c_str(), 1);
        EnsureInstallationDatabases(s.home + "/config");
        GetUserDb(s.home + "/config");
        s.server = std::make_unique<tavlo::test::TestServer>(s.home + "/server");
        s.server->addUser({.userName = "alice", .password = "pw"});
        s.server->start();
        CUserActionProxy login(s.server->endpointUrl("/user.action"));
        login.userAuthentication("alice", "pw", "", "0123456789abcdef");
        s.token = login.token();
        // 100 folders of 100 files, each file with its own content; the
        // server holds the same bytes at each file's backup path.
        for (int i = 0; i < count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/d%03d/f%05d.txt", i / 100, i);
            const std::string path = s.folder + name;
            fs::create_directories(fs::path(path).parent_path());
            std::string bytes(kFileBytes, static_cast<char>('a' + i % 26));
            bytes.replace(0, std::to_string(i).size(), std::to_string(i));
            std::ofstream(path, std::ios::binary) << bytes;
            s.server->putFile("alice", CNewlyBackup::BackupServerPath(path), bytes);
            s.files.push_back(path);
        }
        s.plan.user = "alice";
        s.plan.folder = s.folder;
        s.plan.filter = "*.txt,";
        s.plan.period = "day";
        s.plan.ReserveCount = 3;
        return s;
    }();
    return setup;
}

// One whole plan run: walk, local hashing, one digest request per file.
void BM_PlanRunNothingChanged(benchmark::State& state) {
    Setup& s = Prepared();
    CNewlyBackup tracker;
    CBackupService service(s.home, "alice", s.server->endpointUrl("/file.action"), s.token);
    service.setTracker(&tracker);
    service.setDatabaseSource([] { return nullptr; });
    int queued = 0;
    for (auto _ : state) {
        const CBackupService::WalkResult walk = service.runPlan(s.plan, 0);
        queued += walk.queued;
        if (!walk.complete || walk.matched != static_cast<int>(s.files.size())) state.SkipWithError("incomplete walk");
    }
    if (queued != 0) state.SkipWithError("files were queued");
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(s.files.size()) * state.iterations(), benchmark::Counter::kIsRate);
    tracker.stopQueueThread();
}

// The local part alone: the SHA-256 of every file.
void BM_LocalHashingOnly(benchmark::State& state) {
    Setup& s = Prepared();
    for (auto _ : state) {
        for (const std::string& path : s.files) benchmark::DoNotOptimize(Sha256OfFile(path));
    }
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(s.files.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

// The server part alone: one digest request per file on one proxy.
void BM_DigestRequestsOnly(benchmark::State& state) {
    Setup& s = Prepared();
    CFileActionProxy proxy(s.server->endpointUrl("/file.action"), s.token);
    std::vector<std::string> serverPaths;
    for (const std::string& path : s.files) serverPaths.push_back(CNewlyBackup::BackupServerPath(path));
    for (auto _ : state) {
        for (const std::string& path : serverPaths) benchmark::DoNotOptimize(proxy.getFileDigest(path, "-1"));
    }
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(s.files.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_LocalHashingOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_DigestRequestsOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PlanRunNothingChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
