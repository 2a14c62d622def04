#pragma once

// A logged-in session for the main window's tests: the loopback server with
// alice, an engine logged in as alice, her sync folder in a temporary
// folder, site.ini in the test's data folder, and the main window built on
// the offscreen platform with its own dispatcher, request queue and socket.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/start/AppFlags.h"
#include "app/mainwindow/CDlgMainFrameWndUI.h"
#include "app/mainwindow/MainWindowFlags.h"
#include "app/mainwindow/RequestQueue.h"
#include "platform/IniFile.h"
#include "platform/WindowRegistry.h"
#include "store/CLocalDb.h"
#include "store/InstallationDatabases.h"
#include "store/LoginProfile.h"
#include "store/ProgramPaths.h"
#include "store/StoreNames.h"
#include "support/ScopedEnv.h"
#include "support/ScriptedMessageBoxHost.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"
#include "sync/CDirectoryMonitorMessageThread.h"
#include "sync/CSyncClient.h"
#include "sync/CSyncClientImpl.h"
#include "sync/SyncArg.h"
#include "sync/SyncFolderNames.h"
#include "ui/BackgroundJobs.h"

namespace mainwindow_test {

using namespace std::chrono_literals;

// Runs the event loop until pred holds or the limit passes.
template <class Pred>
bool ProcessUntil(Pred pred, std::chrono::milliseconds limit = 10s) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > limit.count()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Runs the event loop until the window has handled every message posted to
// it before this call: a marker posted behind them is freed once delivered.
inline bool Drain(platform::WindowId window) {
    struct Marker {
        std::shared_ptr<std::atomic<bool>> done;
        ~Marker() { *done = true; }
    };
    constexpr unsigned kMarker = 0x7FF0;  // a number no window handles
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto marker = std::make_unique<Marker>();
    marker->done = done;
    if (!platform::WindowRegistry::Instance().Post(window,
                                                   platform::WindowMessage::WithRecord(kMarker, 0, std::move(marker))))
        return false;
    return ProcessUntil([&] { return done->load(); });
}

using tavlo::test::ReadFile;
using tavlo::test::WriteFile;

class MainWindowTest : public ::testing::Test {
protected:
    // The engine keeps state of its sync root for the process (its state
    // database among it), so every test of a program uses one root, as the
    // engine's own end-to-end tests do; each test starts it empty.
    static inline tavlo::test::TempDir* suiteDir = nullptr;

    static void TearDownTestSuite() {
        delete suiteDir;
        suiteDir = nullptr;
    }

    static void SetUpTestSuite() {
        suiteDir = new tavlo::test::TempDir();
        const std::string config = GetProgramPath("config");
        std::filesystem::create_directories(config);
        ASSERT_TRUE(EnsureInstallationDatabases(config));
        GetUserDb(config);
    }

    void SetUp() override {
        configHome.Set("XDG_CONFIG_HOME", (dir.str() + "/xdg-config").c_str());
        ASSERT_TRUE(server.addUser(account));
        ASSERT_TRUE(server.start());
        ini = GetSiteIniPath();
        std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
        std::filesystem::remove(ini);  // each test starts from a fresh site.ini
        SyncArg::instance().setStateLoaded(false);
        if (std::filesystem::exists(root())) {
            for (const auto& entry : std::filesystem::directory_iterator(root()))
                if (entry.path().filename() != kHiddenDataFolder) std::filesystem::remove_all(entry.path());
            for (const char* table : {"syncState", "share", "link"}) ExecOnRoot(std::string("delete from ") + table);
        }
        platform::WriteProfileString("system", "web_ip", "http://drive.example/", ini);
        platform::WriteProfileString("VER", "ver", "1.3.0.42", ini);
        profile.username = "alice";
        profile.cache_dir = root();
        g_syncPaused = false;
        g_autoLoggedIn = false;
        g_addSyncBusy = false;
        g_unlinkBusy = false;
        g_sendToBusy = false;

        client = std::make_unique<CSyncClient>(std::string());
        CSyncClientImpl& core = client->core();
        core.setServers(server.endpointUrl("/user.action"), server.endpointUrl("/file.action"),
                        server.endpointUrl("/shared.action"), server.endpointUrl("/shareGroup.action"));
        core.setMessageEndpoint(server.endpointUrl("/message.action"));
        core.setSleeper([](std::chrono::milliseconds) {});
        ASSERT_EQ(client->login("alice", "pw", ""), 0);
        dispatcher.start();
    }

    void TearDown() override {
        window.reset();
        SyncArg::instance().setClient(nullptr);
        SyncArg::instance().setListener(nullptr);
        client.reset();
        dispatcher.stop();
        server.stop();
        g_syncPaused = false;
    }

    // Builds and shows the main window (its start-up runs the engine).
    void MakeWindow(bool trayAvailable = false) {
        CDlgMainFrameWndUI::Options options;
        options.dispatcher = &dispatcher;
        options.requests = &requests;
        options.shellSocketPath = socketPath();
        options.trayAvailable = trayAvailable;
        options.idleSleeper = [](std::chrono::milliseconds) { std::this_thread::sleep_for(20ms); };
        options.afterLogout = [this] { afterLogout(); };
        window = std::make_unique<CDlgMainFrameWndUI>(*client, profile, ini, options);
        ASSERT_NE(window->Create(0, CDlgMainFrameWndUI::kTitle, CDlgMainFrameWndUI::kStyle, 0), 0u);
        window->CenterWindow();
        ASSERT_TRUE(ProcessUntil([&] { return window->MainPage() != nullptr; }));
        ASSERT_TRUE(Settle());  // the engine has started, the account is shown
    }

    // Waits until every request of the windows has been answered (the
    // engine's starts and stops among them).
    static bool Settle() {
        return ProcessUntil([] { return !ui::BackgroundJobs::Instance().Busy(); }, 30s);
    }

    static std::string root() { return suiteDir->str() + "/Tavlo"; }
    static void ExecOnRoot(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(CLocalDb::MakeDbPath(root(), DB_SYNCROOT).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
    }
    std::string socketPath() const { return dir.str() + "/run/shell.sock"; }
    ui::CControlUI* Find(const char* name) { return window->GetPaintManager().FindControl(name); }

    std::function<void()> afterLogout = [] {};
    tavlo::test::TestAccount account{.userName = "alice", .password = "pw"};
    tavlo::test::TempDir dir;
    tavlo::test::ScopedEnv configHome;
    tavlo::test::ScriptedMessageBoxHost boxes;
    tavlo::test::TempDir serverDir;
    tavlo::test::TestServer server{serverDir.str()};
    std::string ini;
    LoginProfile profile;
    CDirectoryMonitorMessageThread dispatcher;
    RequestQueue requests;
    std::unique_ptr<CSyncClient> client;
    std::unique_ptr<CDlgMainFrameWndUI> window;
};

}  // namespace mainwindow_test
