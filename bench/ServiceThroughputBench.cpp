// Files per second through the engine's queue services over loopback:
// N files of 1 KiB (N = $TAVLO_BENCH_FILES, default 1,000) downloaded, then
// N uploaded, by a logged-in, started CSyncClient with its real services and
// their real pauses against the loopback server. The downloads are found by
// the start check's listing, the uploads by its local walk; both are timed
// from startSync until every file is in sync on both sides.
//
// The ceiling is the pause after each task: 200 ms for the upload and the
// download service, so 5 files per second. Goal: at least 0.9 of it.
//
// Updates: N synced files changed while the client was stopped, sent again
// from the next start; before each one the upload service reads the file's
// current version from the server (getFileProperties), as it reads the path
// of each new file before its first upload. That read is also
// timed alone, one request after another on the kept connection, to set
// its cost beside the 200 ms a task takes.
//
// Run: build-*/bench/bench_ServiceThroughputBench   (about 15 minutes at 1,000)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "net/CFileActionProxy.h"
#include "net/CUserActionProxy.h"
#include "net/FileNode.h"
#include "store/CLocalDb.h"
#include "store/InstallationDatabases.h"
#include "store/StoreNames.h"
#include "support/testserver/TestServer.h"
#include "sync/CSyncClient.h"
#include "sync/CSyncClientImpl.h"
#include "sync/SyncArg.h"
#include "sync/TaskQueue.h"

namespace fs = std::filesystem;

namespace {

constexpr double kCeilingPerSecond = 5.0;  // one task per 200 ms pause
constexpr std::size_t kFileBytes = 1024;

std::string Name(const std::string& folder, int i) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "/f%05d.bin", i);
    return folder + buffer;
}

// Distinct content per file: identical files would be copied on the server
// instead of transferred.
std::string Bytes(int i, const std::string& side = "down") {
    std::string bytes(kFileBytes, 'a');
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>('a' + (i + k) % 26);
    const std::string tag = side + " file " + std::to_string(i) + "\n";
    bytes.replace(0, tag.size(), tag);
    return bytes;
}

// The files of a folder on the server.
int ServerFiles(const tavlo::test::TestServer& server, const std::string& folder) {
    int count = 0;
    for (const std::string& path : server.listTree("alice")) {
        if (path.rfind(folder + "/", 0) == 0 && path.back() != '/') ++count;
    }
    return count;
}

// The rows of a folder in state 0.
int RowsInSync(const std::string& root, const std::string& folder) {
    sqlite3* db = nullptr;
    int count = 0;
    sqlite3_open_v2(CLocalDb::MakeDbPath(root, DB_SYNCROOT).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const std::string sql = "select count(*) from syncState where state = 0 and path like '" + folder + "/%'";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        count = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return count;
}

// One process-wide world: the state database keeps the first root it opens.
struct World {
    std::string home = bench::MakeFolder("tavlo-bench-home-XXXXXX");
    std::string config = bench::MakeFolder("tavlo-bench-config-XXXXXX");
    std::string root = bench::MakeFolder("tavlo-bench-root-XXXXXX");
    std::string serverDir = bench::MakeFolder("tavlo-bench-server-XXXXXX");
    std::unique_ptr<tavlo::test::TestServer> server;

    World() {
        setenv("TAVLO_HOME", home.c_str(), 1);
        EnsureInstallationDatabases(config);
        GetUserDb(config);
        server = std::make_unique<tavlo::test::TestServer>(serverDir);
        server->addUser({.userName = "alice", .password = "pw"});
        server->start();
    }
    ~World() {
        server.reset();
        for (const std::string& folder : {home, config, root, serverDir}) {
            std::error_code error;
            fs::remove_all(folder, error);
        }
    }

    // A started client on the root; null when the login failed.
    std::unique_ptr<CSyncClient> startClient() {
        auto client = std::make_unique<CSyncClient>(root);
        CSyncClientImpl& core = client->core();
        core.setServers(server->endpointUrl("/user.action"), server->endpointUrl("/file.action"),
                        server->endpointUrl("/shared.action"), server->endpointUrl("/shareGroup.action"));
        core.setMessageEndpoint(server->endpointUrl("/message.action"));
        if (client->login("alice", "pw", "") != 0) return nullptr;
        client->setSyncRoot(root);
        fs::remove(root + "/Desktop.ini");  // the decoration file stays out of the count
        client->startSync();
        return client;
    }
};

World& TheWorld() {
    static World world;
    return world;
}

// Waits until `done` holds (checked every 20 ms); false after `limit`.
template <typename Done>
bool WaitFor(Done done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void Report(benchmark::State& state, int files, double seconds) {
    const double perSecond = files / seconds;
    state.SetIterationTime(seconds);
    state.counters["files"] = files;
    state.counters["files_per_s"] = perSecond;
    state.counters["of_ceiling"] = perSecond / kCeilingPerSecond;
}

// Starts the client and waits until `done` holds (the limit grows with the
// number of files); the client's sync is stopped either way. False, with
// the run skipped, when the login fails or `done` does not hold in time
// (`late` says which files are missing); `seconds` is the time from the
// start.
template <typename Done>
bool SyncUntil(benchmark::State& state, World& world, int files, Done done, const char* late, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<CSyncClient> client = world.startClient();
    if (!client) {
        state.SkipWithError("login failed");
        return false;
    }
    const bool ok = WaitFor(done, std::chrono::seconds(files + 60));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    client->stopSync();
    if (!ok) state.SkipWithError(late);
    return ok;
}

// One timed run of SyncUntil, reported per file.
template <typename Done>
bool TimedRun(benchmark::State& state, World& world, int files, Done done, const char* late) {
    double seconds = 0;
    if (!SyncUntil(state, world, files, done, late, seconds)) return false;
    Report(state, files, seconds);
    return true;
}

void BM_Download1KiBFiles(benchmark::State& state) {
    World& world = TheWorld();
    const int files = bench::FileCount(1000);
    for (int i = 0; i < files; ++i) world.server->putFile("alice", Name("/down", i), Bytes(i));
    for (auto _ : state) {
        if (!TimedRun(
                state, world, files, [&] { return RowsInSync(world.root, "/down") == files; },
                "not every file arrived in time"))
            return;
    }
    std::ifstream check(world.root + Name("/down", files - 1), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(check)), std::istreambuf_iterator<char>());
    if (bytes != Bytes(files - 1)) state.SkipWithError("a downloaded file differs");
}

void BM_Upload1KiBFiles(benchmark::State& state) {
    World& world = TheWorld();
    const int files = bench::FileCount(1000);
    fs::create_directories(world.root + "/up");
    for (int i = 0; i < files; ++i) {
        std::ofstream out(world.root + Name("/up", i), std::ios::binary);
        out << Bytes(i, "up");
    }
    for (auto _ : state) {
        if (!TimedRun(
                state, world, files,
                [&] { return RowsInSync(world.root, "/up") == files && ServerFiles(*world.server, "/up") == files; },
                "not every file was uploaded in time"))
            return;
    }
    if (world.server->readFile("alice", Name("/up", files - 1)) != Bytes(files - 1, "up") ||
        !world.server->requests("copy").empty()) {
        state.SkipWithError("an uploaded file differs");
    }
}

// The edited content of update file i: the same size, other bytes, distinct
// per file.
std::string Edited(int i) {
    std::string bytes = Bytes(i, "up");
    const std::string tag = "edit " + std::to_string(i) + "\n";
    bytes.replace(bytes.size() - tag.size(), tag.size(), tag);
    return bytes;
}

// The server files of a folder that hold their edited content.
int EditedOnServer(const tavlo::test::TestServer& server, const std::string& folder, int files) {
    int count = 0;
    for (int i = 0; i < files; ++i) {
        if (server.readFile("alice", Name(folder, i)) == Edited(i)) ++count;
    }
    return count;
}

void BM_Update1KiBFiles(benchmark::State& state) {
    World& world = TheWorld();
    const int files = bench::FileCount(1000);
    // Not timed: the files are uploaded and in sync first.
    fs::create_directories(world.root + "/upd");
    for (int i = 0; i < files; ++i) std::ofstream(world.root + Name("/upd", i), std::ios::binary) << Bytes(i, "up");
    double seconds = 0;
    if (!SyncUntil(
            state, world, files,
            [&] { return RowsInSync(world.root, "/upd") == files && ServerFiles(*world.server, "/upd") == files; },
            "the files to update were not uploaded", seconds)) {
        return;
    }
    // The rows keep whole seconds: an edit in the second of its row's write
    // would not show.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (int i = 0; i < files; ++i) std::ofstream(world.root + Name("/upd", i), std::ios::binary) << Edited(i);
    world.server->clearRequests();
    for (auto _ : state) {
        if (!TimedRun(
                state, world, files,
                [&] {
                    return RowsInSync(world.root, "/upd") == files &&
                           EditedOnServer(*world.server, "/upd", files) == files;
                },
                "not every change was uploaded in time"))
            return;
    }
    state.counters["properties_reads"] = static_cast<double>(world.server->requests("getFileProperties").size());
}

// One getFileProperties request after another on the kept connection, to a
// server of its own whose space holds the asked file and range(0) others
// (the loopback server looks at its whole space on disk for every such
// request, as for a listing).
void BM_FilePropertiesRead(benchmark::State& state) {
    const std::string folder = bench::MakeFolder("tavlo-bench-props-XXXXXX");
    {
        tavlo::test::TestServer server(folder);
        server.addUser({.userName = "alice", .password = "pw"});
        server.start();
        server.putFile("alice", "/props.bin", Bytes(0, "props"));
        for (int i = 0; i < state.range(0); ++i) server.putFile("alice", Name("/others", i), Bytes(i, "other"));
        CUserActionProxy login(server.endpointUrl("/user.action"));
        if (login.userAuthentication("alice", "pw", "", "0123456789abcdef") != 0) {
            state.SkipWithError("login failed");
        } else {
            CFileActionProxy proxy(server.endpointUrl("/file.action"), login.token());
            for (auto _ : state) {
                FileNode node;
                if (proxy.getFileProperties("/props.bin", "", &node) != 0 || node.vsesionNumber.empty()) {
                    state.SkipWithError("the properties request failed");
                    break;
                }
            }
        }
        server.stop();
    }
    std::error_code error;
    fs::remove_all(folder, error);
}

}  // namespace

BENCHMARK(BM_Download1KiBFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Upload1KiBFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Update1KiBFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FilePropertiesRead)->Arg(0)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
