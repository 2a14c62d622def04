// Many small requests against the loopback test server, plain or over TLS
// ($TAVLO_BENCH_HTTPS=1):
//   digests  $TAVLO_BENCH_REQUESTS (default 2,000) backup digest requests,
//            one after another on one thread, through the file proxy;
//   curl     the same requests by one curl command (curl keeps one
//            connection for all the URLs of a command);
//   plan     one run of a backup plan over $TAVLO_BENCH_FILES (default
//            10,000) files of 4 KiB, none changed: the walk, the local
//            SHA-256 and one digest request per file.
// Each figure is the best of $TAVLO_BENCH_REPS runs (default 3; the plan
// at most 2). The server runs in this process. Prints one line per figure:
//   <mode> <what> <count> <seconds> <per second>
// bench/run-kept-connection-bench.sh runs this program of two builds side
// by side and makes the table.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "net/CFileActionProxy.h"
#include "net/CUserActionProxy.h"
#include "net/HttpClient.h"
#include "net/HttpSessions.h"
#include "net/TlsSettings.h"
#include "platform/OsVersion.h"
#include "store/BackupPolicy.h"
#include "store/CLocalDb.h"
#include "store/InstallationDatabases.h"
#include "support/testserver/TestCertificate.h"
#include "support/testserver/TestServer.h"
#include "sync/CBackupService.h"
#include "sync/CNewlyBackup.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileBytes = 4096;

int envNumber(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : fallback;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Escapes a text for a curl configuration file's quoted value.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string digestText(const std::string& path, const std::string& token) {
    return "{\"method\":\"getFileDigest\",\"params\":{\"path\":\"" + path + "\",\"userId\":\"-1\"},\"token\":\"" +
           token + "\"}";
}

void report(const char* mode, const char* what, std::size_t count, double seconds) {
    std::printf("%s %s %zu %.3f %.1f\n", mode, what, count, seconds, static_cast<double>(count) / seconds);
    std::fflush(stdout);
}

}  // namespace

int main() {
    const bool https = envNumber("TAVLO_BENCH_HTTPS", 0) == 1;
    const char* mode = https ? "https" : "http";
    const int fileCount = bench::FileCount(10000);
    const int requestCount = std::min(envNumber("TAVLO_BENCH_REQUESTS", 2000), fileCount);
    const int reps = envNumber("TAVLO_BENCH_REPS", 3);

    const std::string home = bench::MakeFolder("tavlo-kept-bench-XXXXXX");
    const std::string folder = home + "/Docs";
    setenv("TAVLO_HOME", home.c_str(), 1);
    EnsureInstallationDatabases(home + "/config");
    GetUserDb(home + "/config");
    tavlo::test::TestServer server(home + "/server");
    tavlo::test::TestCertificate certificate;
    if (https) {
        if (!tavlo::test::MakeTestCertificate(home, certificate)) {
            std::fprintf(stderr, "no test certificate (openssl missing?)\n");
            return 1;
        }
        server.useHttps(certificate.certFile, certificate.keyFile);
    }
    server.addUser({.userName = "alice", .password = "pw"});
    if (!server.start()) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    if (https) {
        setHttpsPort(server.port());
        TlsSettings::trustCaFile(certificate.certFile);
        HttpClient::setHttps(true);
    }
    // The endpoints as site.ini gives them: the scheme follows the switch.
    const std::string fileUrl = server.endpointUrl("/file.action");
    CUserActionProxy login(server.endpointUrl("/user.action"));
    if (login.userAuthentication("alice", "pw", "", "0123456789abcdef") != 0) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    const std::string token = login.token();

    // 100 folders of 100 files, each with its own content; the server holds
    // the same bytes at each file's backup path.
    std::vector<std::string> files;
    for (int i = 0; i < fileCount; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/d%03d/f%05d.txt", i / 100, i);
        const std::string path = folder + name;
        fs::create_directories(fs::path(path).parent_path());
        std::string bytes(kFileBytes, static_cast<char>('a' + i % 26));
        bytes.replace(0, std::to_string(i).size(), std::to_string(i));
        std::ofstream(path, std::ios::binary) << bytes;
        server.putFile("alice", CNewlyBackup::BackupServerPath(path), bytes);
        files.push_back(path);
    }
    std::vector<std::string> digestPaths;
    for (int i = 0; i < requestCount; ++i) digestPaths.push_back(CNewlyBackup::BackupServerPath(files[i]));

    // digests: through the proxy, one thread.
    {
        double best = 0;
        for (int r = 0; r < reps; ++r) {
            CFileActionProxy proxy(fileUrl, token);
            const auto start = std::chrono::steady_clock::now();
            std::size_t good = 0;
            for (const std::string& path : digestPaths) good += proxy.getFileDigest(path, "-1").size() == 64;
            const double seconds = secondsSince(start);
            if (good != digestPaths.size()) {
                std::fprintf(stderr, "only %zu of %zu digests came back\n", good, digestPaths.size());
                return 1;
            }
            if (best == 0 || seconds < best) best = seconds;
        }
        report(mode, "digests", digestPaths.size(), best);
    }

    // curl: the same requests, one command, one kept connection.
    {
        const std::string config = home + "/curl.conf";
        {
            std::ofstream out(config);
            const std::string agent = "fenwix/1.3 (" + platform::OsVersionText() + ")";
            const std::string url = server.baseUrl() + "/file.action";
            for (std::size_t i = 0; i < digestPaths.size(); ++i) {
                if (i > 0) out << "next\n";
                out << "url = " << quoted(url) << "\nrequest = \"POST\"\noutput = \"/dev/null\"\nsilent\n"
                    << (https ? "insecure\n" : "") << "header = " << quoted("Content-Length: 0") << "\n"
                    << "header = " << quoted("method: listDir") << "\n"
                    << "header = " << quoted("user: " + token) << "\n"
                    << "header = " << quoted("user-agent: " + agent) << "\n"
                    << "header = " << quoted("jsonParams: " + digestText(digestPaths[i], token)) << "\n";
            }
        }
        double best = 0;
        for (int r = 0; r < reps; ++r) {
            server.clearRequests();
            const auto start = std::chrono::steady_clock::now();
            std::string program = "curl", option = "--config", file = config;
            char* argv[] = {program.data(), option.data(), file.data(), nullptr};
            pid_t pid = 0;
            int status = -1;
            if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) == 0) ::waitpid(pid, &status, 0);
            const double seconds = secondsSince(start);
            const std::size_t answered = server.requests("getFileDigest").size();
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answered != digestPaths.size()) {
                std::fprintf(stderr, "curl failed (status %d, %zu requests answered)\n", status, answered);
                return 1;
            }
            if (best == 0 || seconds < best) best = seconds;
        }
        report(mode, "curl", digestPaths.size(), best);
    }

    // plan: a whole backup plan run, nothing changed.
    {
        BackupPolicy plan;
        plan.user = "alice";
        plan.folder = folder;
        plan.filter = "*.txt,";
        plan.period = "day";
        plan.ReserveCount = 3;
        CNewlyBackup tracker;
        CBackupService service(home, "alice", fileUrl, token);
        service.setTracker(&tracker);
        service.setDatabaseSource([] { return nullptr; });
        double best = 0;
        for (int r = 0; r < std::min(reps, 2); ++r) {
            const auto start = std::chrono::steady_clock::now();
            const CBackupService::WalkResult walk = service.runPlan(plan, 0);
            const double seconds = secondsSince(start);
            if (!walk.complete || walk.matched != fileCount || walk.queued != 0) {
                std::fprintf(stderr, "the plan run did not match every file unchanged\n");
                return 1;
            }
            if (best == 0 || seconds < best) best = seconds;
        }
        report(mode, "plan", files.size(), best);
        tracker.stopQueueThread();
    }

    server.stop();
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return 0;
}
