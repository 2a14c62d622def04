// Transfer throughput of HttpClient against curl, side by side: the same
// bytes (1 GiB by default) uploaded to and downloaded from the same loopback
// test server, which runs in a process of its own so that the client's peak
// memory is measured alone.
//
//   bench_TransferBench [--benchmark_repetitions=N]
//   TAVLO_BENCH_BYTES   size of the file (default 1073741824)
//   TAVLO_BENCH_DIR     where the files go (default: a fresh folder in $TMPDIR or /tmp)
//
// Goal: at least 0.9 of curl's throughput in both directions, with a client
// peak resident set under 64 MiB.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "net/HttpClient.h"
#include "platform/OsVersion.h"
#include "support/testserver/TestServer.h"

// Measures HttpClient and curl on the same upload and download against a test server in a forked
// child process. main reads the size and folder from the environment, starts the server, logs in
// once, writes an incompressible source file and registers four benchmarks in the order client
// upload, curl upload, client download, curl download. Run in that order, the client download
// finds "/tavlo.bin" and the version the client upload stored in g. Each run passes its time and
// peak memory to record, and printSummary compares the best of each pair. environ is passed to
// posix_spawnp so curl inherits this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// State every benchmark reads, filled by main before any benchmark is registered; only version
// changes later, set by BM_UploadClient.
struct Context {
    std::string work;
    std::string baseUrl;
    std::string token;
    std::string source;  // the local file that is uploaded
    std::uint64_t size = 0;
    std::string version;  // version of "/tavlo.bin" on the server
};
Context g;

// The best result of one name over all repetitions: the lowest time and the highest peak.
struct Figure {
    double bestSeconds = 0;
    double peakMiB = 0;
};
std::map<std::string, Figure> g_figures;

// A bestSeconds of 0 means nothing is recorded yet. Runs of 4.0 s and then 3.5 s keep 3.5; the
// peak keeps the larger value even when it comes from a slower run.
void record(const std::string& name, double seconds, double peakMiB) {
    Figure& f = g_figures[name];
    if (f.bestSeconds == 0 || seconds < f.bestSeconds) f.bestSeconds = seconds;
    f.peakMiB = std::max(f.peakMiB, peakMiB);
}

// ---- the server process ------------------------------------------------------

// Runs the server in a child process (forked before any thread exists); the
// child serves until the control pipe closes.
pid_t startServerProcess(const std::string& root, int& port) {
    // portPipe carries the port from child to parent. controlPipe is never written: the child
    // blocks reading it until every write end is closed, which happens when this process exits.
    int portPipe[2], controlPipe[2];
    if (::pipe(portPipe) != 0 || ::pipe(controlPipe) != 0) return -1;
    // If fork fails, the parent branch runs with pid -1. No writer of portPipe remains, so the
    // read sees end of file, port stays 0 and main reports a failed start.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(portPipe[0]);
        ::close(controlPipe[1]);
        tavlo::test::TestServer server(root);
        tavlo::test::TestAccount account;
        account.userName = "bench";
        account.password = "pw";
        // The upload size limit is 1 << 20 MiB (1 TiB), far above the default 1 GiB file.
        account.uploadFileSizeMiB = 1 << 20;
        account.hardLimit = 1LL << 30;  // MiB: 1 PiB
        server.addUser(account);
        // 0 tells the parent the server did not start; main treats port 0 as failure.
        int served = server.start() ? server.port() : 0;
        // _exit skips the atexit handlers and static destructors the child inherited from the
        // parent.
        if (::write(portPipe[1], &served, sizeof served) != sizeof served) _exit(1);
        char byte;
        // read returns 0 at end of file, or -1 on error; either ends the loop and stops the
        // server.
        while (::read(controlPipe[0], &byte, 1) > 0) {}
        server.stop();
        _exit(0);
    }
    ::close(portPipe[1]);
    ::close(controlPipe[0]);
    port = 0;
    // A short or failed read counts as no server.
    if (::read(portPipe[0], &port, sizeof port) != sizeof port) port = 0;
    ::close(portPipe[0]);
    // controlPipe[1] stays open for the life of this process.
    return pid;
}

// ---- measuring ---------------------------------------------------------------

void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// VmHWM is given in kB. atof skips the spaces after the label, so "VmHWM:   65536 kB" gives 64
// MiB. The value covers the whole process, including memory already resident before resetPeakRss.
double peakRssMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

// Runs a command to its end; its peak resident set in MiB into `peakMiB`.
bool run(const std::vector<std::string>& args, const std::string& stdoutFile, double& peakMiB) {
    // The pointers come from args, which outlives the spawn.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only curl's standard output is redirected; its errors still reach this terminal.
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0], here "curl".
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    rusage usage{};
    // wait4 also collects the child's resource use. On Linux ru_maxrss is in KiB, so dividing by
    // 1024 gives MiB.
    if (::wait4(pid, &status, 0, &usage) != pid) return false;
    peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string endpoint() { return g.baseUrl + "/file.action"; }
std::string userAgent() { return "fenwix/1.3 (" + platform::OsVersionText() + ")"; }

// The call's parameters travel in headers and the body is the payload. "Transfer-Encoding:
// chunked" makes curl stream the body, and the empty "Expect:" removes curl's default 100-continue
// wait.
std::vector<std::string> curlCall(const std::string& method, const std::string& json) {
    return {"curl",         "--silent",
            "--show-error", "--fail-with-body",
            "-X",           "POST",
            "-H",           "method: " + method,
            "-H",           "user: " + g.token,
            "-H",           "user-agent: " + userAgent(),
            "-H",           "jsonParams: " + json,
            "-H",           "Transfer-Encoding: chunked",
            "-H",           "Expect:"};
}

// 0 on error, so a missing target fails the size comparison against a nonzero g.size.
std::uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// ---- the benchmarks ----------------------------------------------------------

void finish(benchmark::State& state, const std::string& name, double seconds, double peakMiB) {
    // With UseManualTime this time, not the wall clock of the loop, is what is reported.
    state.SetIterationTime(seconds);
    record(name, seconds, peakMiB);
    // For example, 1 GiB in 4 s gives 256 MiB/s.
    state.counters["MiB/s"] = static_cast<double>(g.size) / 1048576.0 / seconds;
    state.counters["peak_MiB"] = peakMiB;
}

void BM_UploadClient(benchmark::State& state) {
    for (auto _ : state) {
        HttpClient client(endpoint());
        client.token = g.token;
        std::string version;
        // Resetting just before the call limits the high-water mark to this upload plus what was
        // already resident.
        resetPeakRss();
        const auto start = Clock::now();
        const int code = client.uploadFile(g.source, "/tavlo.bin", version, 0, g.size, "");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (code != 0) {
            state.SkipWithError(("upload failed: " + std::to_string(code)).c_str());
            return;
        }
        // Both downloads ask for this version of "/tavlo.bin".
        g.version = version;
        finish(state, "upload", seconds, peakRssMiB());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(g.size) * state.iterations());
}

void BM_UploadCurl(benchmark::State& state) {
    for (auto _ : state) {
        // curl uploads to "/curl.bin", so "/tavlo.bin" and its stored version stay as the
        // downloads expect.
        const std::string json =
            "{\"method\":\"uploadFile\",\"params\":{\"filePath\":{path:'/curl.bin',\"version\":''},"
            "\"userId\":\"\",\"offset\":0,\"fileLength\":" +
            std::to_string(g.size) + "},\"token\":\"" + g.token + "\"}";
        std::vector<std::string> args = curlCall("uploadFile", json);
        // -T streams the source as the body; the -X POST in curlCall keeps the method.
        args.insert(args.end(), {"-T", g.source, endpoint()});
        const std::string reply = g.work + "/curl-reply.txt";
        double peak = 0;
        const auto start = Clock::now();
        const bool ok = run(args, reply, peak);
        // The time includes starting and ending the curl process.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::ifstream in(reply);
        const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Success needs both a zero exit status and an errorCode of 0 in the reply body.
        if (!ok || body.find("\"errorCode\":0") == std::string::npos) {
            state.SkipWithError(("curl upload failed: " + body).c_str());
            return;
        }
        finish(state, "upload/curl", seconds, peak);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(g.size) * state.iterations());
}

void BM_DownloadClient(benchmark::State& state) {
    const std::string target = g.work + "/down-tavlo.bin";
    for (auto _ : state) {
        // Removed first, so the size check cannot pass on a previous run's file.
        std::filesystem::remove(target);
        HttpClient client(endpoint());
        client.token = g.token;
        resetPeakRss();
        const auto start = Clock::now();
        const int code = client.downloadFile(target, "/tavlo.bin", g.version, g.size, 0, "");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (code != 0 || fileSize(target) != g.size) {
            state.SkipWithError(("download failed: " + std::to_string(code)).c_str());
            return;
        }
        finish(state, "download", seconds, peakRssMiB());
    }
    std::filesystem::remove(target);
    state.SetBytesProcessed(static_cast<std::int64_t>(g.size) * state.iterations());
}

void BM_DownloadCurl(benchmark::State& state) {
    const std::string target = g.work + "/down-curl.bin";
    for (auto _ : state) {
        std::filesystem::remove(target);
        const std::string json =
            "{\"method\":\"downloadFile\",\"params\":\t\t\t\t\t\t\t\t{\"filePath\":{path:'/tavlo.bin',"
            "\"version\":'" +
            g.version + "'},\"userId\":\"\",\"offset\":0},\"token\":\"" + g.token + "\"}";
        std::vector<std::string> args = curlCall("downloadFile", json);
        // The empty --data-binary sends a POST with no body; -o writes the download to target, and
        // the standard output goes to /dev/null.
        args.insert(args.end(), {"--data-binary", "", "-o", target, endpoint()});
        double peak = 0;
        const auto start = Clock::now();
        const bool ok = run(args, "/dev/null", peak);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok || fileSize(target) != g.size) {
            state.SkipWithError("curl download failed");
            return;
        }
        finish(state, "download/curl", seconds, peak);
    }
    std::filesystem::remove(target);
    state.SetBytesProcessed(static_cast<std::int64_t>(g.size) * state.iterations());
}

// ---- set-up and summary --------------------------------------------------------

bool makeSource(const std::string& path, std::uint64_t size) {
    // O_CLOEXEC keeps this descriptor out of processes spawned later.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<char> block(1 << 20);
    std::uint64_t written = 0;
    // Xorshift needs a nonzero state: a state of zero would stay zero.
    std::uint32_t x = 2463534242u;
    while (written < size) {
        // The block is 1 MiB, a multiple of 4, so each step fills whole bytes.
        for (std::size_t i = 0; i < block.size(); i += 4) {  // xorshift: bytes that do not compress
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            std::memcpy(&block[i], &x, 4);
        }
        // Only the last block can be partial: for 1.5 MiB, 1 MiB is written and then 512 KiB.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
            ::close(fd);
            return false;
        }
        written += n;
    }
    return ::close(fd) == 0;
}

// Prints one line per direction, and only when both sides recorded a time. 1024 MiB in 4.0 s
// against 3.6 s gives 256.0 and 284.4 MiB/s, a ratio of 0.90.
void printSummary() {
    const double mib = static_cast<double>(g.size) / 1048576.0;
    std::printf("\n%-10s %14s %14s %8s %16s %16s\n", "direction", "tavlo MiB/s", "curl MiB/s", "ratio",
                "tavlo peak MiB", "curl peak MiB");
    for (const char* direction : {"upload", "download"}) {
        const Figure& ours = g_figures[direction];
        const Figure& curl = g_figures[std::string(direction) + "/curl"];
        if (ours.bestSeconds == 0 || curl.bestSeconds == 0) continue;
        const double o = mib / ours.bestSeconds, c = mib / curl.bestSeconds;
        std::printf("%-10s %14.1f %14.1f %8.2f %16.1f %16.1f\n", direction, o, c, o / c, ours.peakMiB, curl.peakMiB);
    }
    std::printf("(%.0f MiB over loopback, best of the runs; goal: ratio >= 0.90, tavlo peak < 64 MiB)\n", mib);
}

}  // namespace

int main(int argc, char** argv) {
    const char* bytes = std::getenv("TAVLO_BENCH_BYTES");
    // An unparsable value gives 0.
    g.size = bytes ? std::strtoull(bytes, nullptr, 10) : (1ull << 30);
    if (const char* folder = std::getenv("TAVLO_BENCH_DIR")) {
        g.work = folder;
        std::filesystem::create_directories(g.work);
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavlo-transfer-bench.XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so pattern becomes the new folder's path.
        if (!::mkdtemp(pattern.data())) return 1;
        g.work = pattern;
    }
    int port = 0;
    // Forked before HttpClient or the benchmark library can start a thread.
    const pid_t server = startServerProcess(g.work + "/server", port);
    if (server <= 0 || port == 0) {
        std::cerr << "the test server did not start\n";
        return 1;
    }
    g.baseUrl = "http://127.0.0.1:" + std::to_string(port) + "/uspace";
    HttpClient login(g.baseUrl + "/user.action");
    int rc = 1;
    if (login.userAuthentication("bench", "pw", "", "") != 0) {
        std::cerr << "login failed\n";
    } else if (g.token = login.token, g.source = g.work + "/source.bin"; !makeSource(g.source, g.size)) {
        std::cerr << "cannot write " << g.source << "\n";
    } else {
        // Each runs once: the source and the server's files are reused between runs, and later
        // runs depend on the earlier ones.
        benchmark::RegisterBenchmark("BM_UploadClient", BM_UploadClient)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_UploadCurl", BM_UploadCurl)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_DownloadClient", BM_DownloadClient)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_DownloadCurl", BM_DownloadCurl)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        printSummary();
        rc = 0;
    }
    ::kill(server, SIGTERM);
    int status = 0;
    ::waitpid(server, &status, 0);
    // A folder given by TAVLO_BENCH_DIR is kept; only a folder made here is removed.
    if (!std::getenv("TAVLO_BENCH_DIR")) std::filesystem::remove_all(g.work);
    return rc;
}
