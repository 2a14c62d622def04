/*
 * A temporary sync root with its hidden data folder and schema is built once, and its row map,
 * user name and four static task queues are handed to the SyncArg singleton, so code under test
 * reaches them through SyncArg rather than through the fixture. Each test's SetUp empties the
 * queues, the two tables and the root's contents, starts a server with two users, points SyncArg's
 * endpoints at it and logs alice in. The three proxies share the login token, and Wire hands them
 * with a client whose callbacks reach the static deny list and a per-test counter. TearDown stops
 * the server and fails the test on any recorded violation.
 */
#pragma once

// A fixture for the remote checks: one real sync root with its state
// database for the whole test program (the database's access object keeps
// the folder of its first use, as in the application), the process-wide
// sync context with fresh queues, a real deny list on the root, and per test
// a loopback server with alice (and bob, who shares folders with her)
// logged in, plus alice's file, share and message proxies.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <map>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/CFileActionProxy.h"
#include "net/CMessageTipProxy.h"
#include "net/CShareActionProxy.h"
#include "net/CUserActionProxy.h"
#include "store/CLocalDb.h"
#include "store/FileState.h"
#include "store/Fingerprint.h"
#include "store/StoreNames.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"
#include "sync/CSyncHandler.h"
#include "sync/FileInfoMap.h"
#include "sync/SyncArg.h"
#include "sync/SyncDenyList.h"
#include "sync/SyncHandlerClient.h"
#include "sync/Task.h"
#include "sync/TaskQueue.h"
#include "sync/TaskType.h"
#include "sync/UitTransportInfo.h"

namespace checktest {

using tavlo::test::TempDir;
using tavlo::test::TestServer;

// Records what the check hands to the window.
class RecordingWindow : public UitTransportInfo {
public:
    void OnTransferStatus(const TransferStatus&) override {}
    // Each call appends under the shared lock; the other notifications are dropped.
    void OnConnectionState(bool connected) override {
        std::lock_guard<std::mutex> guard(lock);
        states.push_back(connected);
    }
    void WatchFolders(bool, const std::string&) override {}
    void OnTransferFinished(const std::string&, const std::string&, unsigned char) override {}
    // Messages from successive calls accumulate in arrival order.
    void OnNewMessages(const std::vector<MessageInfo>& list) override {
        std::lock_guard<std::mutex> guard(lock);
        messages.insert(messages.end(), list.begin(), list.end());
    }
    void SetSyncStopped(bool) override {}

    std::mutex lock;
    std::vector<bool> states;
    std::vector<MessageInfo> messages;
};

class CheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // With TZ fixed to UTC, local-time conversions give the same results on every machine.
        setenv("TZ", "UTC", 1);
        tzset();
        rootDir = new TempDir();
        // SetUp keeps only this folder when it empties the root, so whatever lives in it lasts for
        // the whole program.
        std::filesystem::create_directories(rootDir->path() / kHiddenDataFolder);
        ASSERT_TRUE(GetSyncRootDb(rootDir->str()).EnsureSchema());
        map = new FileInfoMap(rootDir->str());
        deny = new SyncDenyList(rootDir->str());
        SyncArg& arg = SyncArg::instance();
        arg.setRootPath(rootDir->str());
        arg.setFileInfoMap(map);
        arg.setUserName("alice");
        arg.setQueues(&operations, &uploads, &downloads, &failed);
    }
    static void TearDownTestSuite() {
        // The map and the listener are unhooked from the singleton before they are deleted, so
        // SyncArg holds no pointer to freed objects.
        SyncArg::instance().setFileInfoMap(nullptr);
        SyncArg::instance().setListener(nullptr);
        clearQueues();
        delete deny;
        delete map;
        delete rootDir;
    }

    void SetUp() override {
        // Queues, stop flag, deny list, rows and files are all reset, so no state from an earlier
        // test leaks in while the database itself stays in place.
        clearQueues();
        SyncArg::instance().setStopping(false);
        deny->replace({});
        Exec("delete from syncState");
        Exec("delete from share");
        // Every entry of the root except the hidden data folder is removed.
        for (const auto& entry : std::filesystem::directory_iterator(rootDir->path())) {
            if (entry.path().filename() != kHiddenDataFolder) std::filesystem::remove_all(entry.path());
        }
        SyncArg::instance().setListener(&window);
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
        ASSERT_TRUE(server.addUser({.userName = "bob", .password = "pw"}));
        ASSERT_TRUE(server.start());
        SyncArg::instance().setFileEndpoint(server.endpointUrl("/file.action"));
        SyncArg::instance().setShareEndpoint(server.endpointUrl("/shared.action"));
        SyncArg::instance().setMessageEndpoint(server.endpointUrl("/message.action"));
        CUserActionProxy login(server.endpointUrl("/user.action"));
        // Login must return 0; the token it yields makes all three proxies act as alice.
        ASSERT_EQ(login.userAuthentication("alice", "pw", "", "0123456789abcdef"), 0);
        token = login.token();
        fileProxy = std::make_unique<CFileActionProxy>(server.endpointUrl("/file.action"), token);
        shareProxy = std::make_unique<CShareActionProxy>(server.endpointUrl("/shared.action"), token);
        messageProxy = std::make_unique<CMessageTipProxy>(server.endpointUrl("/message.action"), token);
    }
    void TearDown() override {
        SyncArg::instance().setListener(nullptr);
        server.stop();
        // As an EXPECT in TearDown, a protocol violation fails the test that caused it, after the
        // server has stopped.
        EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
    }

    // The client core's calls, served by the real deny list.
    SyncHandlerClient Calls() {
        SyncHandlerClient calls;
        // These two lambdas capture nothing and reach the static deny list; relogin captures this,
        // so the returned client must not outlive the fixture object.
        calls.getDenyList = [](std::vector<std::string>& out) { deny->getList(out); };
        calls.addDenyPath = [](const std::string& path) { return deny->add(path); };
        calls.relogin = [this] { ++relogins; };
        return calls;
    }
    template <typename Handler>
    void Wire(Handler& handler) {
        // Any handler type with these three setters fits; the proxies stay owned by the fixture
        // and live until it is destroyed.
        handler.setFileProxy(fileProxy.get());
        handler.setShareProxy(shareProxy.get());
        handler.setClient(Calls());
    }

    // --- paths, files, rows and tasks ---
    static std::string root() { return rootDir->str(); }
    // Server paths begin with "/", so "/docs/a.txt" becomes root + "/docs/a.txt".
    static std::string local(const std::string& serverPath) { return root() + serverPath; }
    static void Write(const std::string& serverPath, const std::string& bytes) {
        ASSERT_TRUE(tavlo::test::WriteFile(local(serverPath), bytes)) << serverPath;
    }
    static bool Exists(const std::string& serverPath) { return std::filesystem::exists(local(serverPath)); }

    // A row in sync (or another state) for a local file that holds `bytes`
    // (no local file when bytes is null), with the file's time and digest.
    static void SyncedFile(const std::string& path, const std::string& version, const char* bytes, int state = 0) {
        FileState row;
        row.path = path;
        row.state = state;
        row.svrVer = version;
        row.locVer = version;
        // Size, mtime and digest come from the file just written, so the row matches the disk;
        // with null bytes they keep FileState's defaults.
        if (bytes != nullptr) {
            Write(path, bytes);
            row.size = std::string(bytes).size();
            row.mtime = MTimeOf(path);
            row.sha256 = Sha256OfFile(local(path));
        }
        ASSERT_TRUE(map->addFileInfo(row)) << path;
    }
    static void SyncedFolder(const std::string& path, int state = 0, bool makeLocal = true) {
        // makeLocal false gives a folder row with no folder on disk.
        if (makeLocal) std::filesystem::create_directories(local(path));
        FileState row;
        row.path = path;
        row.state = state;
        row.isDir = 1;
        ASSERT_TRUE(map->addFileInfo(row)) << path;
    }
    static std::int64_t MTimeOf(const std::string& path) {
        struct stat info {};
        // -1 means the file could not be stat'ed, e.g. it does not exist.
        if (::stat(local(path).c_str(), &info) != 0) return -1;
        return static_cast<std::int64_t>(info.st_mtime);
    }
    static std::unique_ptr<FileState> Row(const std::string& path) { return map->getFileInfo(path); }
    static int StateOf(const std::string& path) {
        auto row = Row(path);
        // -1 tells a missing row apart from state 0.
        return row ? row->state : -1;
    }
    // Every queued task as "type path", operation, upload, download queue.
    static std::vector<std::string> Tasks() {
        std::vector<std::string> out;
        // The failed queue is not listed. Within one queue a path appears once; the same path in
        // two queues gives two entries. Sorting by string mixes the queues, e.g. a type 8 task at
        // "/a" reads "8 /a".
        for (TaskQueue* queue : {&operations, &uploads, &downloads}) {
            std::map<std::string, int> paths;
            queue->collectPaths(paths);
            for (const auto& [path, type] : paths) out.push_back(std::to_string(type) + " " + path);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static void clearQueues() {
        operations.clear();
        uploads.clear();
        downloads.clear();
        failed.clear();
    }
    static std::vector<CSyncHandler::NoticeKind> Kinds(CSyncHandler& handler) {
        std::vector<CSyncHandler::NoticeKind> kinds;
        for (const auto& notice : handler.takeNotices()) kinds.push_back(notice.kind);
        return kinds;
    }
    static bool Has(const std::vector<CSyncHandler::NoticeKind>& kinds, CSyncHandler::NoticeKind kind) {
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    }

    static void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        // A separate connection is opened per statement and closed right after, so no connection
        // stays open between tests.
        sqlite3_open_v2(CLocalDb::MakeDbPath(root(), DB_SYNCROOT).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
    }

    // These statics are shared by every test of the suite; the queues' addresses are what SyncArg
    // holds.
    static TempDir* rootDir;
    static FileInfoMap* map;
    static SyncDenyList* deny;
    static TaskQueue operations;
    static TaskQueue uploads;
    static TaskQueue downloads;
    static TaskQueue failed;

    // serverDir is declared before server, so it is constructed first and its path is ready for
    // the server's constructor; destruction runs in reverse, stopping the server before its folder
    // goes.
    TempDir serverDir;
    TestServer server{serverDir.str()};
    std::string token;
    RecordingWindow window;
    // Counts relogin calls made through the client within one test.
    int relogins = 0;
    std::unique_ptr<CFileActionProxy> fileProxy;
    std::unique_ptr<CShareActionProxy> shareProxy;
    std::unique_ptr<CMessageTipProxy> messageProxy;
};

// Inline definitions let several test files include this header without duplicate definitions.
inline TempDir* CheckTest::rootDir = nullptr;
inline FileInfoMap* CheckTest::map = nullptr;
inline SyncDenyList* CheckTest::deny = nullptr;
inline TaskQueue CheckTest::operations;
inline TaskQueue CheckTest::uploads;
inline TaskQueue CheckTest::downloads;
inline TaskQueue CheckTest::failed;

}  // namespace checktest
