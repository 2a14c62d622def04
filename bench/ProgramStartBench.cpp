// The tavlo program as a user starts it, against the loopback server:
//  1. start time: from process start until the engine runs after an
//     auto-login (its check's first listing reaches the server: version,
//     login, account, main window, services started), with a fresh data folder
//     each run (databases made, server asked for its version, login,
//     account, state database, services started). Goal: under 1 s.
//  2. resident memory after a minute idle with 10,000 files in sync (the
//     account's files downloaded by the first check, then nothing to do;
//     with TAVLO_BENCH_BOTH_SIDES the same files lie in the folder already,
//     so the first check finds them alike instead of downloading them).
//     Goal: under 80 MiB.
// The program runs on Qt's offscreen platform, without a tray; the server runs in this
// process, so the figures are the program's alone.
//
// Run: build/bench/bench_ProgramStartBench [start-runs]
//      (TAVLO_BENCH_FILES changes the 10,000; TAVLO_BENCH_IDLE_S the 60 s idle)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "BenchSupport.h"
#include "store/CLocalDb.h"
#include "support/testserver/TestServer.h"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string BuildPath(const char* relative) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    return (self.parent_path() / ".." / relative).lexically_normal().string();
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

pid_t Spawn(const std::vector<std::string>& arguments, const std::string& home, const std::string& runtime,
            const std::string& errFile) {
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{"TAVLO_HOME=" + home, "XDG_RUNTIME_DIR=" + runtime, "QT_QPA_PLATFORM=offscreen"};
    // HOME, the XDG folders and TMPDIR are the benchmark's own (temporary)
    // ones, so the program's bookmark and autostart entry stay in them.
    for (const char* keep :
         {"PATH", "HOME", "LANG", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "TMPDIR"})
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Nothing else of this process reaches the child: the loopback server's
    // sockets there would keep connections open that this process closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int WaitExit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// VmRSS or VmHWM of a process, in KiB.
long StatusKiB(pid_t pid, const std::string& field) {
    std::istringstream in(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

struct Run {
    std::string dir, home, runtime, folder, err;
    explicit Run(const std::string& base) : dir(base) {
        home = dir + "/home";
        runtime = dir + "/run";
        folder = dir + "/Tavlo";
        err = dir + "/tavlo.err";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }
    bool Prepare(const tavlo::test::TestServer& server) {
        const pid_t setup = Spawn({BuildPath("tests/support/demosetup/tavlo-demo-setup"), "--server", server.hostPort(),
                                   "--user", "bench", "--password", "bench pw", "--folder", folder},
                                  home, runtime, dir + "/setup.err");
        return setup > 0 && WaitExit(setup) == 0;
    }
    pid_t Start() { return Spawn({BuildPath("src/app/program/tavlo")}, home, runtime, err); }
    // The engine runs once its check has asked the server for the listing.
    static bool Syncing(const tavlo::test::TestServer& server) { return !server.requests("listAllDir").empty(); }
};

// Files whose row in the sync folder's state database says "in sync".
std::size_t CountInSync(const std::string& folder) {
    const std::string path = CLocalDb::MakeDbPath(folder, DB_SYNCROOT);
    sqlite3* db = nullptr;
    std::size_t n = 0;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM syncState WHERE isDir = 0 AND state = 0", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            n = static_cast<std::size_t>(sqlite3_column_int64(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int startRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int files = bench::FileCount(10000);
    const char* idleText = std::getenv("TAVLO_BENCH_IDLE_S");
    const int idleSeconds = idleText && std::atoi(idleText) > 0 ? std::atoi(idleText) : 60;

    const std::string base = bench::MakeFolder("tavlo-start-bench-XXXXXX");
    tavlo::test::TestServer server(base + "/server");
    server.addUser({.userName = "bench", .password = "bench pw"});
    if (!server.start()) {
        std::cerr << "the server did not start\n";
        return 1;
    }

    // 1. Start time, empty account, fresh data folder each run.
    std::vector<double> starts;
    for (int i = 0; i < startRuns; ++i) {
        Run run(base + "/start" + std::to_string(i));
        if (!run.Prepare(server)) {
            std::cerr << "setup failed\n";
            return 1;
        }
        server.clearRequests();
        const auto t0 = Clock::now();
        const pid_t pid = run.Start();
        const bool ok = WaitFor([&] { return Run::Syncing(server); }, std::chrono::seconds(60));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        kill(pid, SIGTERM);
        const int code = WaitExit(pid);
        if (!ok || code != 0) {
            std::cerr << "run " << i << " failed (exit " << code << "):\n" << ReadAll(run.err);
            return 1;
        }
        starts.push_back(ms);
        std::printf("start run %d: %.0f ms\n", i + 1, ms);
    }
    std::sort(starts.begin(), starts.end());
    std::printf("start to running engine: median %.0f ms, best %.0f ms, worst %.0f ms (goal < 1000 ms)\n",
                starts[starts.size() / 2], starts.front(), starts.back());

    // 2. Memory with the files in sync, after the idle time.
    Run run(base + "/memory");
    const bool bothSides = std::getenv("TAVLO_BENCH_BOTH_SIDES") != nullptr;
    for (int i = 0; i < files; ++i) {
        const std::string rel = "/folder" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".txt";
        const std::string content = "content of file " + std::to_string(i) + "\n";
        server.putFile("bench", rel, content);
        if (bothSides) {
            fs::create_directories(fs::path(run.folder + rel).parent_path());
            std::ofstream(run.folder + rel) << content;
        }
    }
    if (!run.Prepare(server)) return 1;
    const auto t0 = Clock::now();
    const pid_t pid = run.Start();
    if (!WaitFor(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return CountInSync(run.folder) >= static_cast<std::size_t>(files);
            },
            std::chrono::seconds(3600))) {
        std::cerr << "the files did not arrive (" << CountInSync(run.folder) << " of " << files << ")\n"
                  << ReadAll(run.err);
        kill(pid, SIGTERM);
        WaitExit(pid);
        return 1;
    }
    const double synced = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%d files in sync after %.1f s; RSS %ld KiB, peak %ld KiB\n", files, synced, StatusKiB(pid, "VmRSS"),
                StatusKiB(pid, "VmHWM"));
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const long rss = StatusKiB(pid, "VmRSS");
    std::printf("after %d s idle: RSS %.1f MiB (goal < 80 MiB), peak %.1f MiB\n", idleSeconds, rss / 1024.0,
                StatusKiB(pid, "VmHWM") / 1024.0);
    kill(pid, SIGTERM);
    const int code = WaitExit(pid);
    std::printf("exit code %d\n", code);
    std::error_code error;
    fs::remove_all(base, error);
    return code;
}
