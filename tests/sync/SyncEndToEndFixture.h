#pragma once

// The end-to-end harness of the sync engine: a real sync root in a temporary
// folder, the loopback server as the remote side, a CSyncClient logged in as
// alice (bob exists to share folders with her) and started with the real
// check, operation, upload and download services.
//
// The harness drives the engine the way a user's machine would, with two
// controls a test needs:
//  - Sync(): forces a check and waits (bounded) until every task queue is
//    empty. The check service's tick pause is replaced by a driver that
//    runs the forced personal check and the shared-folder check on the
//    service's own thread when a test asks for one (and otherwise keeps the
//    service idle), so checks never overlap.
//  - SyncUntilStable(): Sync() until two checks in a row change nothing.
//  - The queue services keep their pause after a task; their idle pause is
//    cut to kIdlePauseMs so that a queued task is taken up quickly.
// Comparisons: LocalTree() against the server's tree (bytes on both sides)
// and the state rows (all in sync).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/CLocalDb.h"
#include "store/InstallationDatabases.h"
#include "store/StoreNames.h"
#include "support/FolderTree.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"
#include "sync/BusyGuard.h"
#include "sync/CSyncClient.h"
#include "sync/CSyncClientImpl.h"
#include "sync/CDirectoryMonitorMessageThread.h"
#include "sync/CSyncHandler.h"
#include "sync/CheckService.h"
#include "sync/DownloadService.h"
#include "sync/FolderWatchHost.h"
#include "sync/OperationService.h"
#include "sync/SyncArg.h"
#include "sync/SyncFolderNames.h"
#include "sync/TaskQueue.h"
#include "sync/TransferStatus.h"
#include "sync/UitTransportInfo.h"
#include "sync/UploadService.h"

namespace e2e {

using namespace std::chrono_literals;
using tavlo::test::TempDir;
using tavlo::test::TestServer;

// Records the notices the services hand to the window.
class NoticeWindow : public UitTransportInfo {
public:
    void OnTransferStatus(const TransferStatus& status) override {
        if (status.type != 4 || (status.noticeCode == 0 && status.path.empty())) return;
        std::lock_guard<std::mutex> guard(lock);
        notices.push_back(std::to_string(status.noticeCode) + " " + status.path);
    }
    void OnConnectionState(bool) override {}
    void WatchFolders(bool, const std::string&) override {}
    void OnTransferFinished(const std::string&, const std::string&, unsigned char) override {}
    void OnNewMessages(const std::vector<MessageInfo>&) override {}
    void SetSyncStopped(bool) override {}
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        out.swap(notices);
        return out;
    }

private:
    std::mutex lock;
    std::vector<std::string> notices;
};

// Runs forced checks on the check service's own thread: the driver is the
// service's sleeper, so a check it runs never overlaps the service's loop.
class CheckDriver {
public:
    // The sleeper for one service (called on the service's thread).
    void tick(CheckService& service) {
        std::unique_lock<std::mutex> guard(lock_);
        ++ticks_;
        parked_ = true;
        changed_.notify_all();
        const auto wanted = [&] { return requested_ > served_ || !service.isRunning(); };
        // While held, the sleep lasts until a check is asked for, so the
        // service's own periodic checks never come round.
        do {
            changed_.wait_for(guard, 20ms, wanted);
        } while (held_ && !wanted());
        if (requested_ <= served_ || !service.isRunning()) {
            parked_ = false;
            return;
        }
        const int target = requested_;
        parked_ = false;
        guard.unlock();
        service.forceCheck();
        service.otherSharesHandler().check();
        auto mine = service.myFilesHandler().takeNotices();
        auto shared = service.otherSharesHandler().takeNotices();
        guard.lock();
        notices_.insert(notices_.end(), mine.begin(), mine.end());
        notices_.insert(notices_.end(), shared.begin(), shared.end());
        served_ = target;
        changed_.notify_all();
    }
    // Waits until the service's start checks are over (its first tick).
    bool waitStarted(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return ticks_ > 0; });
    }
    // Asks for one check and waits until it ran.
    bool check(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> guard(lock_);
        const int target = ++requested_;
        return changed_.wait_for(guard, timeout, [&] { return served_ >= target; });
    }
    // Only forced checks run while held (a test that needs a failed
    // transfer to stay failed until it looks). A hold waits until a periodic
    // check already under way has ended (the service is back in its pause),
    // so that no request of that check comes after the hold.
    void holdPeriodicChecks(bool hold) {
        std::unique_lock<std::mutex> guard(lock_);
        held_ = hold;
        if (hold) changed_.wait_for(guard, 60s, [&] { return parked_; });
    }
    void reset() {
        std::lock_guard<std::mutex> guard(lock_);
        held_ = false;
        parked_ = false;
        ticks_ = requested_ = served_ = 0;
        notices_.clear();
    }
    // What the forced checks reported, as "kind path" lines.
    std::string notices() {
        std::lock_guard<std::mutex> guard(lock_);
        std::string out;
        for (const CSyncHandler::Notice& notice : notices_) {
            out += std::to_string(static_cast<int>(notice.kind)) + " " + notice.path + "\n";
        }
        return out;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int ticks_ = 0;
    int requested_ = 0;
    int served_ = 0;
    bool held_ = false;
    bool parked_ = false;  // the service's thread is in its pause, no check running
    std::vector<CSyncHandler::Notice> notices_;
};

class SyncEndToEndTest : public ::testing::Test {
protected:
    static constexpr int kIdlePauseMs = 20;
    static constexpr auto kWaitLimit = 15s;

    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
        config = new TempDir();
        rootDir = new TempDir();
        ASSERT_TRUE(EnsureInstallationDatabases(config->str()));
        GetUserDb(config->str());
    }
    static void TearDownTestSuite() {
        delete rootDir;
        delete config;
    }

    void SetUp() override {
        for (const auto& entry : std::filesystem::directory_iterator(rootDir->path())) {
            if (entry.path().filename() != kHiddenDataFolder) std::filesystem::remove_all(entry.path());
        }
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
        ASSERT_TRUE(server.addUser({.userName = "bob", .password = "pw"}));
        ASSERT_TRUE(server.start());
        client = std::make_unique<CSyncClient>(root());
        CSyncClientImpl& core = client->core();
        core.setServers(server.endpointUrl("/user.action"), server.endpointUrl("/file.action"),
                        server.endpointUrl("/shared.action"), server.endpointUrl("/shareGroup.action"));
        core.setMessageEndpoint(server.endpointUrl("/message.action"));
        ASSERT_EQ(client->login("alice", "pw", ""), 0);
        // The state database is made by setSyncRoot; the rows of the last
        // test go before the engine starts.
        client->setSyncRoot(root());
        // The root's decoration file stays local (see its own scenario); the
        // other scenarios start without it so both trees compare equal.
        std::filesystem::remove(local("/Desktop.ini"));
        for (const char* table : {"syncState", "share", "link"}) Exec(std::string("delete from ") + table);
        SyncArg::instance().setStateLoaded(false);
        client->setCallback(&window);
        // The start pauses are the core test's business; the harness starts at once.
        core.setSleeper([](std::chrono::milliseconds) {});
        installDrivenServices(core);
    }
    void TearDown() override {
        if (client) client->stopSync();
        SyncArg::instance().setClient(nullptr);
        SyncArg::instance().setListener(nullptr);
        client.reset();
        server.stop();
        EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
    }

    // The real services, with the check driven by the test and short idle pauses.
    void installDrivenServices(CSyncClientImpl& core) {
        core.setServiceFactory(CSyncClientImpl::kCheckService, [this](CSyncClientImpl& owner) {
            std::unique_ptr<CCorvBaseService> made = CheckService::make(owner);
            auto* check = static_cast<CheckService*>(made.get());
            check->setSleeper([this, check](int) { driver.tick(*check); });
            return made;
        });
        core.setServiceFactory(CSyncClientImpl::kOperationService, Queued<OperationService>());
        core.setServiceFactory(CSyncClientImpl::kUploadService, Queued<UploadService>());
        core.setServiceFactory(CSyncClientImpl::kDownloadService, Queued<DownloadService>());
    }
    template <typename Service>
    static CSyncClientImpl::ServiceFactory Queued() {
        return [](CSyncClientImpl& owner) -> std::unique_ptr<CCorvBaseService> {
            std::string token;
            owner.getToken(token);
            auto service = std::make_unique<Service>(&owner.context(), token);
            service->setSleeper(
                [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms > 200 ? kIdlePauseMs : ms)); });
            return service;
        };
    }

    // Starts the engine and waits until its start checks and their tasks are done.
    void Start() {
        driver.reset();
        client->startSync();
        ASSERT_TRUE(driver.waitStarted(kWaitLimit)) << "the check service never finished its start";
        ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    }
    // One forced check, then every queue drained.
    void Sync() {
        ASSERT_TRUE(driver.check(kWaitLimit)) << "the forced check did not run";
        ASSERT_TRUE(WaitQueuesEmpty()) << QueueSizes();
    }
    // Checks until a check changes nothing more on disk or in the rows (at
    // most `rounds`), as the periodic checks would: one check may leave work
    // for the next (a pass skips rows while a service holds the busy flag;
    // a folder whose modification time changed since its row was written is
    // rewritten by the local walk and then counts as synchronised during
    // that check, so its deletion on the server waits for a later check).
    // Stable means two checks in a row that changed nothing, since a check
    // that skipped its rows (busy flag held) changes nothing either.
    void SyncUntilStable(int rounds = 6) {
        int quietChecks = 0;
        for (int i = 0; i < rounds; ++i) {
            const auto tree = LocalTree();
            const auto rows = Rows();
            // A row written in the second of a check's heartbeat counts as
            // synchronised during that check: each round starts in a new second.
            if (i > 0) NextSecond();
            Sync();
            if (HasFatalFailure()) return;
            quietChecks = (LocalTree() == tree && Rows() == rows) ? quietChecks + 1 : 0;
            if (quietChecks == 2) return;
        }
        ADD_FAILURE() << "still changing after " << rounds << " checks";
    }
    static void NextSecond() {
        const std::time_t now = std::time(nullptr);
        while (std::time(nullptr) == now) std::this_thread::sleep_for(10ms);
    }
    // Waits until every queue stays empty. The limit is on a stall: while
    // the queues' sizes keep changing (five hundred downloads on a loaded
    // machine), the wait goes on.
    bool WaitQueuesEmpty() {
        auto end = std::chrono::steady_clock::now() + kWaitLimit;
        CSyncClientImpl& core = client->core();
        int quiet = 0;
        std::size_t lastSizes = 0;
        while (std::chrono::steady_clock::now() < end) {
            const std::size_t sizes =
                core.operationQueue().size() + core.uploadQueue().size() + core.downloadQueue().size();
            quiet = sizes == 0 ? quiet + 1 : 0;
            if (quiet >= 3) return true;
            if (sizes != lastSizes) end = std::chrono::steady_clock::now() + kWaitLimit;
            lastSizes = sizes;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::string QueueSizes() {
        CSyncClientImpl& core = client->core();
        std::ostringstream out;
        out << "operation " << core.operationQueue().size() << ", upload " << core.uploadQueue().size() << ", download "
            << core.downloadQueue().size() << ", failed " << core.failedQueue().size();
        return out.str();
    }

    // --- the two sides ---
    static std::string root() { return rootDir->str(); }
    static std::string local(const std::string& serverPath) { return root() + serverPath; }
    static void Write(const std::string& serverPath, const std::string& bytes) {
        ASSERT_TRUE(tavlo::test::WriteFile(local(serverPath), bytes)) << serverPath;
    }
    static std::string Read(const std::string& serverPath) { return tavlo::test::ReadFile(local(serverPath)); }
    static bool Exists(const std::string& serverPath) { return std::filesystem::exists(local(serverPath)); }

    // The local folders of the shares of others, as client paths
    // ("/<shares folder>/<share>"), in name order.
    static std::vector<std::string> ShareFolders() {
        std::vector<std::string> folders;
        const std::filesystem::path shares = local("/") + kOthersShareFolder;
        if (!std::filesystem::is_directory(shares)) return folders;
        for (const auto& entry : std::filesystem::directory_iterator(shares)) {
            folders.push_back(std::string("/") + kOthersShareFolder + "/" + entry.path().filename().string());
        }
        std::sort(folders.begin(), folders.end());
        return folders;
    }

    // Every local item below `base` as server path -> bytes (folders: path
    // + "/" -> ""), the data folder and the shares of others left out.
    static std::map<std::string, std::string> LocalTree(const std::string& base = "") {
        return tavlo::test::ReadFolderTree(local(base), [&](const std::filesystem::path& relative) {
            return base.empty() && (relative == kHiddenDataFolder || relative == kOthersShareFolder);
        });
    }
    std::map<std::string, std::string> ServerTree(const std::string& user = "alice") {
        std::map<std::string, std::string> tree;
        for (const std::string& path : server.listTree(user)) {
            tree[path] = path.back() == '/' ? std::string() : server.readFile(user, path);
        }
        return tree;
    }
    // The texts of a server file's versions, newest first.
    std::vector<std::string> VersionTexts(const std::string& serverPath, const std::string& user = "alice") const {
        std::vector<std::string> texts;
        for (const auto& version : server.versions(user, serverPath)) {
            texts.push_back(server.readVersion(user, serverPath, version.number));
        }
        return texts;
    }
    // How many files of a tree hold exactly this text.
    static int FilesHolding(const std::map<std::string, std::string>& tree, const std::string& text) {
        return static_cast<int>(
            std::count_if(tree.begin(), tree.end(), [&](const auto& item) { return item.second == text; }));
    }
    // The state rows as path -> state.
    static std::map<std::string, int> Rows() {
        std::map<std::string, int> rows;
        sqlite3* db = nullptr;
        sqlite3_open_v2(CLocalDb::MakeDbPath(root(), DB_SYNCROOT).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "select path, state from syncState", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                rows[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = sqlite3_column_int(st, 1);
            }
        }
        sqlite3_finalize(st);
        sqlite3_close_v2(db);
        return rows;
    }
    static int StateOf(const std::string& path) {
        const auto rows = Rows();
        const auto it = rows.find(path);
        return it == rows.end() ? -1 : it->second;
    }
    static void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(CLocalDb::MakeDbPath(root(), DB_SYNCROOT).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
    }

    // A tree or the rows as lines, for failure messages.
    static std::string Dump(const std::map<std::string, std::string>& tree) {
        return tavlo::test::DescribeFolderTree(tree);
    }
    static std::string DumpRows() {
        std::string out;
        sqlite3* db = nullptr;
        sqlite3_open_v2(CLocalDb::MakeDbPath(root(), DB_SYNCROOT).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "select path, state, stime from syncState", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                out += " state " + std::to_string(sqlite3_column_int(st, 1)) + " stime " +
                       std::to_string(sqlite3_column_int64(st, 2)) + "\n";
            }
        }
        sqlite3_finalize(st);
        sqlite3_close_v2(db);
        return out + "now " + std::to_string(std::time(nullptr)) + "\n";
    }

    static std::string DumpLog() {
        std::string out;
        sqlite3* db = nullptr;
        sqlite3_open_v2(CLocalDb::MakeDbPath(config->str(), DB_USER).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "select action, type, path from log order by id", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                for (int i = 0; i < 3; ++i) {
                    const unsigned char* t = sqlite3_column_text(st, i);
                    out += std::string(t ? reinterpret_cast<const char*>(t) : "") + (i < 2 ? "|" : "\n");
                }
            }
        }
        sqlite3_finalize(st);
        sqlite3_close_v2(db);
        return out;
    }

    // Both trees equal, byte for byte, and every row of them in sync.
    void ExpectInSync() {
        const auto localTree = LocalTree();
        EXPECT_EQ(localTree, ServerTree()) << "local:\n"
                                           << Dump(localTree) << "server:\n"
                                           << Dump(ServerTree()) << "rows:\n"
                                           << DumpRows() << QueueSizes();
        const auto rows = Rows();
        for (const auto& [path, bytes] : localTree) {
            const std::string key = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
            const auto it = rows.find(key);
            if (it == rows.end()) {
                ADD_FAILURE() << "no state row for " << key;
            } else {
                EXPECT_EQ(it->second, 0) << key;
            }
        }
    }

    // Both trees are the expected one, nothing was removed on the server, and
    // every row is in sync.
    void ExpectBothSidesWithoutRemovals(const std::map<std::string, std::string>& expected) {
        EXPECT_EQ(ServerTree(), expected) << Dump(ServerTree()) << DumpRows() << driver.notices();
        EXPECT_EQ(LocalTree(), expected) << Dump(LocalTree());
        EXPECT_EQ(server.requests("remove").size() + server.requests("removeToRecycleBin").size(), 0u);
        ExpectInSync();
    }

    // A new local file reaching the engine as the local-change road hands it
    // over (under the busy flag, as its callers hold it).
    static bool QueueNewLocalFile(const std::string& serverPath) {
        BusyGuard busy(SyncArg::instance().busyFlag(), SyncArg::kBusyLimitMs);
        return CSyncHandler::newLocalFile(local(serverPath), true);
    }

    static TempDir* config;
    static TempDir* rootDir;

    TempDir serverDir;
    TestServer server{serverDir.str()};
    NoticeWindow window;
    CheckDriver driver;
    std::unique_ptr<CSyncClient> client;
};

inline TempDir* SyncEndToEndTest::config = nullptr;
inline TempDir* SyncEndToEndTest::rootDir = nullptr;

// The window's part in the watched road: WatchFolders goes to the host.
class WatchingWindow : public NoticeWindow {
public:
    void WatchFolders(bool start, const std::string& path) override {
        if (host != nullptr) host->watchFolders(start, path);
    }
    FolderWatchHost* host = nullptr;
};

// The end-to-end fixture with the sync folder watched: local changes reach
// the engine through the watcher and the collector, as in the program.
class WatchedEndToEndTest : public SyncEndToEndTest {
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

    CDirectoryMonitorMessageThread dispatcher;
    WatchingWindow watching;
    std::unique_ptr<FolderWatchHost> host;
};

}  // namespace e2e
