// tavlo-harness: the sync engine without windows. It logs in the way the
// login window does, syncs one folder and runs until SIGINT or SIGTERM.
//
//   tavlo-harness --server URL --user NAME --password PASSWORD --folder DIR [--https]
//
// URL is the service base the endpoint paths are appended to, for example
// "http://127.0.0.1:8080/uspace". The data folder is $TAVLO_HOME (as for the
// client itself). SIGUSR1 asks for a probe: a forced check, then a line
// "probe N: op=.. up=.. down=.. failed=.. waiting=.. collector=.. deferred=.. check=.."
// with what is left to do (tests wait for quiet with it). With
// TAVLO_HARNESS_SYNC_SHARES=1 the folders that others share with the user are
// synced as well: a probe takes every share off the deny list (where the
// client puts a share it sees for the first time, for the user to choose)
// and runs the shares check too. Each step is printed on standard output, and so is every
// notice the engine gives the window. Exit codes: 0 after a stop by signal,
// 1 when the login fails (the reason on standard error), 2 for a wrong
// command line or a folder that cannot be used.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "HarnessListener.h"
#include "HarnessText.h"
#include "net/UserInfo.h"
#include "platform/ProgramFolders.h"
#include "store/CLocalDb.h"
#include "store/InstallationDatabases.h"
#include "sync/CSyncClient.h"
#include "sync/CSyncClientImpl.h"
#include "sync/CheckService.h"
#include "sync/FolderWatchHost.h"
#include "sync/TaskType.h"

namespace {

// The login calls give up after this long, so a dead server ends the run.
constexpr std::chrono::milliseconds kLoginTimeout{30000};

struct Arguments {
    std::string server;
    std::string user;
    std::string password;
    std::string folder;
    bool https = false;
};

void usage() {
    std::cerr << "usage: tavlo-harness --server URL --user NAME --password PASSWORD --folder DIR [--https]\n";
}

bool parseArguments(int argc, char** argv, Arguments& out) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--https") {
            out.https = true;
        } else if (arg == "--server" && hasValue) {
            out.server = argv[++i];
        } else if (arg == "--user" && hasValue) {
            out.user = argv[++i];
        } else if (arg == "--password" && hasValue) {
            out.password = argv[++i];
        } else if (arg == "--folder" && hasValue) {
            out.folder = argv[++i];
        } else {
            return false;
        }
    }
    while (!out.server.empty() && out.server.back() == '/') out.server.pop_back();
    return !out.server.empty() && !out.user.empty() && !out.folder.empty();
}

// The computer's name; TAVLO_HARNESS_HOST gives another, so that harnesses
// on one machine can stand for different computers.
std::string hostNameText() {
    if (const char* given = std::getenv("TAVLO_HARNESS_HOST"); given != nullptr && *given != '\0') return given;
    char name[128] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
    return name;
}

// The sync folder as an absolute path without a trailing "/", made when missing.
bool prepareFolder(const std::string& given, std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(given, error);
    const std::filesystem::path absolute = std::filesystem::absolute(given, error);
    if (error || !std::filesystem::is_directory(absolute)) return false;
    folder = absolute.lexically_normal().generic_string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return true;
}

// The data folder with the databases an installation brings.
bool prepareDataFolder(std::string& dataFolder) {
    dataFolder = platform::DataFolder();
    if (!platform::EnsureFolder(dataFolder) || !EnsureInstallationDatabases(dataFolder)) return false;
    GetUserDb(dataFolder);  // later users of the log database reach this folder
    return true;
}

// The probes the test asked for (SIGUSR1, counted by the main thread) and
// the ones answered (by the check thread).
std::atomic<int> probesAsked{0};
std::atomic<int> probesAnswered{0};
std::atomic<FolderWatchHost*> probeWatch{nullptr};

// Whether the shares of others are synced (TAVLO_HARNESS_SYNC_SHARES=1).
bool syncShares() {
    const char* text = std::getenv("TAVLO_HARNESS_SYNC_SHARES");
    return text != nullptr && std::string(text) == "1";
}

// One probe, on the check service's own thread between two ticks (so no
// check of the loop runs meanwhile): a forced personal check with a local
// walk, as the service runs one at start (and, when shares are synced, the
// shares check after taking them off the deny list), then one line with what is left
// to do: the tasks queued, the changes the collector holds and whether the
// walk had to wait for the watcher. A test that reads zeros from both
// clients while the server did not change meanwhile knows both are quiet.
void answerProbes(CheckService& check, CSyncClient& client, HarnessListener& listener) {
    const int asked = probesAsked.load();
    if (asked == probesAnswered.load()) return;
    probesAnswered.store(asked);
    std::string outcome = "ok";
    try {
        if (syncShares()) {
            std::vector<std::string> denied;
            client.getDenyList(denied);
            if (!denied.empty()) {
                listener.say("shares taken off the deny list: " + std::to_string(denied.size()));
                client.setDenyList({});
            }
            check.otherSharesHandler().check();
        }
        check.myFilesHandler().noteLocalChange();
        check.myFilesHandler().check(true);
    } catch (const std::exception& e) {
        outcome = std::string("failed: ") + e.what();
    } catch (...) {
        outcome = "failed";
    }
    CSyncClientImpl& core = client.core();
    FolderWatchHost* watch = probeWatch.load();
    // Rows not in sync: waiting for a transfer or an operation, or failed
    // and waiting for the next check to try again.
    std::vector<FileState> rows;
    core.fileInfoMap().LoadFilesState(rows);
    const auto waiting =
        std::count_if(rows.begin(), rows.end(), [](const FileState& row) { return !row.is(SyncState::InSync); });
    // The shares check queues a marker for each share's folder (it has no
    // effect here and is no work): a queue holding only markers counts as
    // empty.
    std::map<std::string, int> queued;
    core.operationQueue().collectPaths(queued);
    const bool operations =
        std::any_of(queued.begin(), queued.end(), [](const auto& task) { return task.second != TASK_MARKER; });
    const std::size_t op = operations ? core.operationQueue().size() : 0;
    listener.say("probe " + std::to_string(asked) + ": op=" + std::to_string(op) + " up=" +
                 std::to_string(core.uploadQueue().size()) + " down=" + std::to_string(core.downloadQueue().size()) +
                 " failed=" + std::to_string(core.failedQueue().size()) + " waiting=" + std::to_string(waiting) +
                 " collector=" + std::to_string(watch != nullptr ? watch->collector().queuedCount() : -1) +
                 " deferred=" + (check.myFilesHandler().walkDeferred() ? "1" : "0") + " check=" + outcome);
}

// The check service with the harness's pause: tests that run two harnesses
// against one server cannot wait a minute for each remote check:
// TAVLO_HARNESS_TICK_MS shortens the service's one-second tick (the number
// of ticks between checks stays). Each pause first answers the probes asked
// for (SIGUSR1).
void installCheckService(CSyncClient& client, HarnessListener& listener) {
    const char* text = std::getenv("TAVLO_HARNESS_TICK_MS");
    int tickMs = text != nullptr ? std::atoi(text) : 0;
    if (tickMs <= 0 || tickMs >= 1000) {
        tickMs = 1000;
    } else {
        listener.say("check tick " + std::to_string(tickMs) + " ms");
    }
    client.core().setServiceFactory(
        CSyncClientImpl::kCheckService, [tickMs, &client, &listener](CSyncClientImpl& core) {
            std::unique_ptr<CCorvBaseService> made = CheckService::make(core);
            if (auto* check = dynamic_cast<CheckService*>(made.get())) {
                check->setSleeper([tickMs, check, &client, &listener](int ms) {
                    answerProbes(*check, client, listener);
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms >= 1000 ? tickMs : ms));
                });
            }
            return made;
        });
}

int fail(int code, const std::string& message) {
    std::cerr << "tavlo-harness: " << message << "\n";
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!parseArguments(argc, argv, args)) {
        usage();
        return 2;
    }
    // A shell starts background jobs with SIGINT ignored, and an ignored
    // signal never reaches sigwait: the default actions come back first.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    // The stop signals are blocked before any thread starts (every thread
    // inherits the mask) and taken by sigwait at the end.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // SIGUSR1 asks for a probe (answerProbes); blocked like the stop signals.
    sigset_t waited = stopSignals;
    sigaddset(&waited, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &waited, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::string folder, dataFolder;
    if (!prepareFolder(args.folder, folder)) return fail(2, "cannot use the folder " + args.folder);
    if (!prepareDataFolder(dataFolder)) return fail(2, "cannot prepare the data folder " + dataFolder);

    // Outlives the engine (made first, destroyed last).
    static HarnessListener listener;
    listener.say("data folder " + dataFolder);
    listener.say("sync folder " + folder);

    CSyncClient& client = CSyncClient::instance(folder);
    if (args.https) {
        client.setHttps(true);
        listener.say("https on");
    }
    client.setLoginExtras(hostNameText(), std::string());
    client.core().setLoginTimeout(kLoginTimeout);
    client.setServers(args.server + "/user.action", args.server + "/file.action", args.server + "/shared.action",
                      args.server + "/shareGroup.action");
    client.setMessageEndpoint(args.server + "/message.action");
    listener.say("server " + args.server);

    std::string mainVersion, build;
    if (client.getSystemVersion(args.server + "/system.action", mainVersion, build)) {
        listener.say("server version " + mainVersion + " (build " + build + ")");
        if (VersionBelow(mainVersion, CSyncClientImpl::kClientVersion)) {
            listener.finish();
            return fail(1, "login failed: the server's version " + mainVersion + " is below the client's " +
                               CSyncClientImpl::kClientVersion);
        }
    } else {
        listener.say("server version unknown (the version check failed); going on");
    }

    listener.say("login as " + args.user);
    const int result = client.login(args.user, args.password, std::string());
    if (result != 0) {
        listener.finish();
        return fail(1, "login failed: result " + std::to_string(result) + ": " + LoginResultMeaning(result));
    }
    listener.say("logged in");

    UserInfo account;
    if (client.getAccountInfo(account)) {
        listener.say("account " + account.userName + " (id " + std::to_string(account.userId) + "), used " +
                     std::to_string(account.usedSpace) + " bytes of " + std::to_string(account.hardLimitBytes()) +
                     " bytes");
    } else {
        listener.say("account details could not be read");
    }

    client.setSyncRoot(folder);
    listener.say("sync root set (state database ready)");
    // Local changes: the sync folder and every linked folder are watched
    // from startSync on; their changes go to the engine once forwarding is on.
    installCheckService(client, listener);
    FolderWatchHost watch(client);
    probeWatch.store(&watch);
    listener.setWatchHost(&watch);
    client.setCallback(&listener);
    client.setUiReady(true);
    client.startSync();
    watch.startForwarding();
    listener.say("sync started; stop with Ctrl-C (SIGINT) or SIGTERM");

    int received = 0;
    for (;;) {
        if (sigwait(&waited, &received) != 0) continue;
        if (received != SIGUSR1) break;
        probesAsked.fetch_add(1);
    }
    listener.say(std::string("got ") + (received == SIGINT ? "SIGINT" : "SIGTERM") + "; stopping sync");
    watch.stopForwarding();
    client.stopSync();
    probeWatch.store(nullptr);
    listener.setWatchHost(nullptr);
    listener.say("sync stopped; bye");
    listener.finish();
    return 0;
}
