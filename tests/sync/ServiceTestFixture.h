/*
 * Provides the shared setup that the queue-service tests derive from. SetUpTestSuite prepares the
 * config and root folders, both databases and the process-wide SyncArg once, and it must run
 * before SetUp, which reads the static folder pointers and queues. Each SetUp then empties the
 * four queues, the state and log tables and the root's visible items, starts a fresh server and
 * logs in to get the token that Make hands to each service. Two recorders guard their vectors with
 * their own mutexes, so the test thread reads them under the same lock that the pushes take.
 * Helpers build paths, tasks and rows, run a service's passes, and read the SQLite files directly.
 */
#pragma once

// A fixture for the queue services: one real sync root with its state
// database and one user database for the whole test program (their access
// objects keep the folder of their first use, as in the application), the
// process-wide sync context with fresh queues, and per test a loopback
// server with the user alice logged in. The services run their passes on
// the test's thread with a sleeper that does not wait.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/CUserActionProxy.h"
#include "store/CLocalDb.h"
#include "store/FileState.h"
#include "store/InstallationDatabases.h"
#include "store/StoreNames.h"
#include "store/TaskInfoRecord.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"
#include "sync/FileInfoMap.h"
#include "sync/QueueService.h"
#include "sync/SyncArg.h"
#include "sync/Task.h"
#include "sync/TaskNoticeSink.h"
#include "sync/TaskQueue.h"
#include "sync/TransferStatus.h"
#include "sync/UitTransportInfo.h"

namespace tavlo::test {

// Records what the services hand to the window.
class RecordingListener : public UitTransportInfo {
public:
    // The lock is shared with notices(), so a status pushed during a read cannot disturb the copy
    // being built there.
    void OnTransferStatus(const TransferStatus& status) override {
        std::lock_guard<std::mutex> lock(mutex);
        statuses.push_back(status);
    }
    void OnConnectionState(bool) override {}
    void WatchFolders(bool, const std::string&) override {}
    void OnTransferFinished(const std::string&, const std::string&, unsigned char) override {}
    void OnNewMessages(const std::vector<MessageInfo>&) override {}
    void SetSyncStopped(bool) override {}

    // The notices (type 4) as "code path", idle notices left out.
    std::vector<std::string> notices() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const TransferStatus& s : statuses) {
            // A notice with code 0 and an empty path counts as idle and is dropped. Code 3 with an
            // empty path is kept as "3 ", and code 0 with path "/a" is kept as "0 /a".
            if (s.type == 4 && (s.noticeCode != 0 || !s.path.empty()))
                out.push_back(std::to_string(s.noticeCode) + " " + s.path);
        }
        return out;
    }

    std::mutex mutex;
    std::vector<TransferStatus> statuses;
};

// Records the entries posted for the transfer-task window.
class RecordingTaskSink : public TaskNoticeSink {
public:
    // The record is copied into the vector, and the posted unique_ptr frees its own copy when this
    // call returns.
    void postTaskNotice(std::unique_ptr<TaskInfoRecord> record) override {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(*record);
    }
    std::mutex mutex;
    std::vector<TaskInfoRecord> records;
};

class ServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Setting TZ to UTC and calling tzset makes local-time conversions give the same result on
        // every machine; tzset is needed for the new TZ to take effect.
        setenv("TZ", "UTC", 1);
        tzset();
        // The folders are heap objects behind static pointers so they live for the whole suite;
        // TearDownTestSuite deletes them.
        config = new TempDir();
        rootDir = new TempDir();
        ASSERT_TRUE(EnsureInstallationDatabases(config->str()));
        // The first call fixes the folder that the user database's access object keeps for the
        // rest of the program.
        GetUserDb(config->str());
        std::filesystem::create_directories(rootDir->path() / kHiddenDataFolder);
        ASSERT_TRUE(GetSyncRootDb(rootDir->str()).EnsureSchema());
        map = new FileInfoMap(rootDir->str());
        SyncArg& arg = SyncArg::instance();
        arg.setRootPath(rootDir->str());
        arg.setFileInfoMap(map);
        arg.setUserName("alice");
        // The queues are static members, so the pointers handed to SyncArg stay valid across every
        // test.
        arg.setQueues(&operations, &uploads, &downloads, &failed);
    }
    static void TearDownTestSuite() {
        // The map is detached from SyncArg before it is deleted, so the process-wide context never
        // holds a pointer to freed memory.
        SyncArg::instance().setFileInfoMap(nullptr);
        SyncArg::instance().setListener(nullptr);
        operations.clear();
        uploads.clear();
        downloads.clear();
        failed.clear();
        delete map;
        delete rootDir;
        delete config;
    }

    void SetUp() override {
        operations.clear();
        uploads.clear();
        downloads.clear();
        failed.clear();
        SyncArg::instance().setStopping(false);
        SyncArg::instance().setStateLoaded(false);
        // Each test starts with no state rows and no log rows, whatever the previous test left
        // behind.
        Exec(stateDb(), "delete from syncState");
        Exec(userDb(), "delete from log");
        for (const auto& entry : std::filesystem::directory_iterator(rootDir->path())) {
            // Everything except the hidden data folder, which SetUpTestSuite created only once, is
            // removed.
            if (entry.path().filename() != kHiddenDataFolder) std::filesystem::remove_all(entry.path());
        }
        SyncArg::instance().setListener(&listener);
        TaskNoticeSink::install(taskSink);
        // The server is a member built over a fresh serverDir, so each test gets its own user list
        // and files.
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
        ASSERT_TRUE(server.start());
        SyncArg::instance().setFileEndpoint(server.endpointUrl("/file.action"));
        CUserActionProxy login(server.endpointUrl("/user.action"));
        // A result of 0 means the login succeeded; the token is what Make passes to each service.
        ASSERT_EQ(login.userAuthentication("alice", "pw", "", "0123456789abcdef"), 0);
        token = login.token();
    }
    void TearDown() override {
        // The sink and the listener are detached first, so no service reaches the fixture's
        // members once they are destroyed.
        TaskNoticeSink::install(nullptr);
        SyncArg::instance().setListener(nullptr);
        server.stop();
        // Protocol violations the server recorded during the test fail the test here, and the
        // message describes them.
        EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
    }

    // --- paths, rows and tasks ---
    static std::string root() { return rootDir->str(); }
    // The server path is appended directly to the root, so it must begin with "/": a root of
    // "/tmp/r" and "/a.txt" give "/tmp/r/a.txt".
    static std::string local(const std::string& serverPath) { return root() + serverPath; }
    static PathInfo Item(const std::string& serverPath, int space = SPACE_PERSONAL) {
        PathInfo p;
        p.localPath = local(serverPath);
        p.serverPath = serverPath;
        p.remotePath = serverPath;
        p.spaceType = space;
        return p;
    }
    static Task* Push(TaskQueue& queue, int type, const PathInfo& source,
                      const PathInfo& destination = PathInfo::none(), const std::string& version = "") {
        // The queue takes ownership of the task; the returned pointer is usable only while the
        // task is still in that queue.
        auto* task = new Task(type, source, destination);
        task->setVersion(version);
        queue.push(std::unique_ptr<Task>(task));
        return task;
    }
    static void AddRow(const std::string& path, int state, const std::string& version = "",
                       const std::string& feature = "", const std::string& sha = "", bool folder = false) {
        FileState row;
        row.path = path;
        row.state = state;
        row.svrVer = version;
        // Both versions are set to the same value, so a row added with a version looks matched to
        // the server.
        row.locVer = version;
        row.feature = feature;
        row.sha256 = sha;
        row.isDir = folder ? 1 : 0;
        ASSERT_TRUE(map->addFileInfo(row)) << path;
    }
    static std::unique_ptr<FileState> Row(const std::string& path) { return map->getFileInfo(path); }
    static int StateOf(const std::string& path) {
        auto row = Row(path);
        // -1 marks a missing row and cannot be confused with any stored state, since those run
        // from 0 to 8.
        return row ? row->state : -1;
    }

    // Runs passes until the service's queue is empty (at most maxPasses).
    static int Drain(QueueService& service, TaskQueue& queue, int maxPasses = 40) {
        service.attachCallback();
        int passes = 0;
        // maxPasses caps the loop when passes keep leaving tasks behind. The count covers only the
        // passes made while the queue was non-empty: one task finished in one pass returns 1, even
        // though runPass was called twice.
        while (!queue.empty() && passes < maxPasses) {
            service.runPass();
            ++passes;
        }
        service.runPass();  // the pass that finds the queue empty
        return passes;
    }
    template <typename Service>
    std::unique_ptr<Service> Make() {
        auto service = std::make_unique<Service>(&SyncArg::instance(), token);
        // The sleeper does nothing, so every wait inside a pass returns at once and the whole pass
        // runs on the test's thread.
        service->setSleeper([](int) {});
        return service;
    }

    // --- databases ---
    static std::string stateDb() { return CLocalDb::MakeDbPath(root(), DB_SYNCROOT); }
    static std::string userDb() { return CLocalDb::MakeDbPath(config->str(), DB_USER); }
    static void Exec(const std::string& file, const std::string& sql) {
        sqlite3* db = nullptr;
        // The file is opened without SQLITE_OPEN_CREATE and no result is checked, so a missing
        // file or failing SQL is silently ignored.
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
    }
    // The log rows as "action|type|path".
    static std::vector<std::string> LogRows() {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        sqlite3_open_v2(userDb().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        // Rows come back in id order, which is the order they were inserted; a NULL column becomes
        // an empty string, so a row with no path reads "action|type|".
        if (sqlite3_prepare_v2(db, "select action, type, path from log order by id", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < 3; ++i) {
                    if (i > 0) row += "|";
                    const unsigned char* t = sqlite3_column_text(st, i);
                    row += t ? reinterpret_cast<const char*>(t) : "";
                }
                rows.push_back(row);
            }
        }
        sqlite3_finalize(st);
        sqlite3_close_v2(db);
        return rows;
    }

    static void SetMTime(const std::string& path, std::int64_t seconds) {
        struct utimbuf times;
        // The access and modification times are both set to the given seconds since the epoch.
        times.actime = static_cast<time_t>(seconds);
        times.modtime = static_cast<time_t>(seconds);
        utime(path.c_str(), &times);
    }

    static TempDir* config;
    static TempDir* rootDir;
    static FileInfoMap* map;
    static TaskQueue operations;
    static TaskQueue uploads;
    static TaskQueue downloads;
    static TaskQueue failed;

    TempDir serverDir;
    TestServer server{serverDir.str()};
    std::string token;
    RecordingListener listener;
    std::shared_ptr<RecordingTaskSink> taskSink = std::make_shared<RecordingTaskSink>();
};

inline TempDir* ServiceTest::config = nullptr;
inline TempDir* ServiceTest::rootDir = nullptr;
inline FileInfoMap* ServiceTest::map = nullptr;
// These C++17 inline definitions allow the header to be included in several test files without
// duplicate symbols.
inline TaskQueue ServiceTest::operations;
inline TaskQueue ServiceTest::uploads;
inline TaskQueue ServiceTest::downloads;
inline TaskQueue ServiceTest::failed;

}  // namespace tavlo::test
