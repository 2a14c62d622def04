// The settings window against a logged-in engine on the loopback server:
// every field saved, read back and applied to the running engine, the proxy
// test through a real proxy (tinyproxy), the sync switch, and the change of
// the sync folder, which keeps every file and row or, when the copy fails,
// leaves the old folder and settings in use.
#include "app/settings/CSetUPUI.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QWindow>
#include <QImage>
#include <QTimer>
#include <QLineEdit>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SettingsTestSupport.h"
#include "app/mainwindow/MainWindowStage.h"
#include "app/settings/CDlgSYNCH.h"
#include "AppTestSupport.h"
#include "app/syncfolder/CSetFolderDlg.h"
#include "app/syncfolder/SyncFolderChooser.h"
#include "app/syncfolder/SyncFolderOwner.h"
#include "net/CSpeedLimitation.h"
#include "net/HttpClient.h"
#include "net/ProxySettings.h"
#include "platform/DesktopEntries.h"
#include "platform/IniFile.h"
#include "platform/WindowRegistry.h"
#include "store/CLocalDb.h"
#include "store/InstallationDatabases.h"
#include "store/LoginProfile.h"
#include "store/LoginProfileStore.h"
#include "store/ProgramPaths.h"
#include "store/SiteConfig.h"
#include "support/PermissionBits.h"
#include "support/ScopedEnv.h"
#include "ui/BackgroundJobs.h"
#include "support/ScriptedMessageBoxHost.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"
#include "sync/CSyncClient.h"
#include "sync/CSyncClientImpl.h"
#include "ui/CEditUI.h"
#include "ui/COptionUI.h"
#include "ui/CProgressUI.h"
#include "ui/CTabLayoutUI.h"
#include "ui/WidgetInput.h"

namespace fs = std::filesystem;
using platform::MessageBoxHost;
using settingstest::FakeMainWindow;
using settingstest::TinyProxy;
using tavlo::test::ScriptedMessageBoxHost;

namespace {

constexpr const char* kOwnerServer = "http://127.0.0.1:8080/uspace";

class SettingsWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(EnsureInstallationDatabases(GetProgramPath("config"))); }

    void SetUp() override {
        ini = GetSiteIniPath();
        fs::remove(ini);
        tavlo::test::TestAccount alice;
        alice.userName = "alice";
        alice.password = "pw";
        ASSERT_TRUE(server.addUser(alice));
        ASSERT_TRUE(server.start());
        root = dir.file("Tavlo");
        fs::create_directories(root);
        client = std::make_unique<CSyncClient>(root);
        CSyncClientImpl& core = client->core();
        core.setServers(server.endpointUrl("/user.action"), server.endpointUrl("/file.action"),
                        server.endpointUrl("/shared.action"), server.endpointUrl("/shareGroup.action"));
        core.setMessageEndpoint(server.endpointUrl("/message.action"));
        core.setSleeper([](std::chrono::milliseconds) {});
        ASSERT_EQ(client->login("alice", "pw", ""), 0);
        client->setSyncRoot(root);
        profile.username = "alice";
        profile.cache_dir = root;
        SaveLoginProfile(ini, profile, true, false);
        SaveLoginProfile(ini, profile, false, false);
        platform::WriteProfileString(siteini::kSystem, siteini::kWebIp,
                                     "http://127.0.0.1:" + std::to_string(server.port()), ini);
    }

    void TearDown() override {
        CloseWindow();
        if (client) client->stopSync();
        client.reset();
        ProxySettings::instance().set("", 0, 0, "", "");
        CSpeedLimitation::instance().setUploadLimit(0);
        CSpeedLimitation::instance().setDownloadLimit(0);
        HttpClient::setHttps(false);
        server.stop();
    }

    CSetUPUI::Options DefaultOptions() {
        CSetUPUI::Options options;
        options.syncPaused = &paused;
        options.programPath = "/opt/tavlo/bin/tavlo";
        options.pickFolder = [this](const std::string&, const std::string& title, std::string& chosen) {
            pickTitle = title;
            if (nextPick.empty()) return false;
            chosen = nextPick;
            return true;
        };
        options.restartAfterFolderChange = [this] { ++restarts; };
        return options;
    }

    void OpenWindow(CSetUPUI::Options options) {
        CloseWindow();
        win = std::make_unique<CSetUPUI>(client.get(), profile, ini, std::move(options));
        win->SetDeleteOnClose(false);
        ASSERT_NE(win->Create(0, "选项设置", 0, 0), 0u);
        win->CenterWindow();
        win->ShowWindow();
        ASSERT_TRUE(settingstest::ProcessUntil([&] { return win->GetWidget()->isVisible(); }));
        QApplication::processEvents();  // "windowinit"
        ASSERT_TRUE(Settle());          // the connection state is in
    }
    void OpenWindow() { OpenWindow(DefaultOptions()); }
    // Waits until the window's requests have been answered.
    static bool Settle() {
        return settingstest::ProcessUntil([] { return !ui::BackgroundJobs::Instance().Busy(); });
    }

    void CloseWindow() {
        if (!win) return;
        if (win->GetHWND()) win->Close();
        settingstest::ProcessUntil([&] { return win->GetHWND() == 0; });
        win.reset();
    }

    ui::CControlUI* Find(const char* name) { return win->GetPaintManager().FindControl(name); }
    ui::COptionUI* Option(const char* name) { return dynamic_cast<ui::COptionUI*>(Find(name)); }
    ui::CEditUI* Edit(const char* name) { return dynamic_cast<ui::CEditUI*>(Find(name)); }
    void ClickOn(const char* name) {
        ui::CControlUI* c = Find(name);
        ASSERT_NE(c, nullptr) << name;
        ASSERT_TRUE(c->isVisible()) << name << " is not shown";
        tavlo::test::Click(c);
        QApplication::processEvents();
        ASSERT_TRUE(Settle());
    }
    // Ticks or clears a check box by clicking it (twice when it already
    // stands as wanted, so the page counts as changed).
    void SetCheck(const char* name, bool on) {
        if (Option(name)->IsSelected() == on) ClickOn(name);
        ClickOn(name);
        ASSERT_EQ(Option(name)->IsSelected(), on) << name;
    }
    std::string Ini(const std::string& section, const std::string& key) {
        return platform::GetProfileString(section, key, "", ini);
    }
    // After a move that did not happen: the old folder, its rows and the
    // settings are as they were, and nothing restarts the program.
    void ExpectOldFolderInUse(const std::vector<std::string>& files, const std::vector<std::string>& rows);

    tavlo::test::TempDir dir;
    tavlo::test::TestServer server{dir.file("server")};
    tavlo::test::ScopedEnv xdg{"XDG_CONFIG_HOME", dir.file("xdg").c_str()};
    ScriptedMessageBoxHost boxes;
    std::string ini;
    std::string root;
    std::unique_ptr<CSyncClient> client;
    LoginProfile profile;
    std::atomic<bool> paused{false};
    std::unique_ptr<CSetUPUI> win;
    std::string nextPick;
    std::string pickTitle;
    int restarts = 0;
};

TEST_F(SettingsWindowTest, GeneralPageShowsTheAccountAndSavesAutoStartAndHttps) {
    OpenWindow();
    EXPECT_EQ(Find("LoginUserLabelUI")->GetText(), "alice");
    std::string id;
    client->getClientId(id);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(Find("UserIdLabelUI")->GetText(), id);
    const std::string plain = "http://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(Find("ServerIdTextUI")->GetText(), plain);
    EXPECT_EQ(Find("IsConnectLabelUI")->GetText(), "已断开");  // the engine does not run yet
    EXPECT_FALSE(Find("SaveButtonUI")->IsEnabled());
    EXPECT_FALSE(Option("SelectStartLoginOptionUI")->IsSelected());

    ClickOn("SelectStartLoginOptionUI");
    ClickOn("SelectHttpsOptionUI");
    EXPECT_TRUE(Find("SaveButtonUI")->IsEnabled());
    ClickOn("SaveButtonUI");
    EXPECT_FALSE(Find("SaveButtonUI")->IsEnabled());  // nothing left to save
    EXPECT_EQ(Ini("autostart", "auto_start"), "1");
    EXPECT_EQ(Ini("system", "https"), "1");
    EXPECT_TRUE(HttpClient::isHttps());  // applied to the running engine
    // The server is shown as it is reached: over HTTPS, on its port.
    EXPECT_EQ(Find("ServerIdTextUI")->GetText(), "https://127.0.0.1");
    ASSERT_TRUE(platform::AutostartEntry::Exists());
    EXPECT_NE(tavlo::test::ReadFile(platform::AutostartEntry::Path()).find("/opt/tavlo/bin/tavlo"), std::string::npos);

    // Read back by a new window; then switched off again.
    OpenWindow();
    EXPECT_TRUE(Option("SelectStartLoginOptionUI")->IsSelected());
    EXPECT_TRUE(Option("SelectHttpsOptionUI")->IsSelected());
    EXPECT_EQ(Find("ServerIdTextUI")->GetText(), "https://127.0.0.1");
    ClickOn("SelectStartLoginOptionUI");
    ClickOn("SelectHttpsOptionUI");
    ClickOn("OKButtonUI");
    EXPECT_TRUE(settingstest::ProcessUntil([&] { return win->GetHWND() == 0; }));  // OK saves and closes
    EXPECT_EQ(Ini("autostart", "auto_start"), "0");
    EXPECT_EQ(Ini("system", "https"), "0");
    EXPECT_FALSE(HttpClient::isHttps());
    EXPECT_FALSE(platform::AutostartEntry::Exists());
    OpenWindow();
    EXPECT_EQ(Find("ServerIdTextUI")->GetText(), plain);
}

TEST_F(SettingsWindowTest, SpeedLimitsAreBoundedSavedReadBackAndAppliedToTheEngine) {
    struct Case {
        bool upTicked;
        const char* upText;
        bool downTicked;
        const char* downText;
        int upStored, downStored;  // KB/s given to the engine and saved
        const char* upShown;       // the upload edit after the save
    } cases[] = {
        {true, "3", true, "500", 8, 500, "8"},               // raised to the least limit
        {true, "200000", false, "77", 102400, 0, "200000"},  // lowered, the text stays
        {true, "-1", true, "  64abc", 102400, 64, "-1"},     // a negative entry counts as very large
        {false, "300", true, "0", 0, 8, "300"},              // an unticked box stores 0 whatever the text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.upText) + " / " + c.downText);
        OpenWindow();
        ClickOn("NETOptionUI");
        ASSERT_EQ(dynamic_cast<ui::CTabLayoutUI*>(Find("SwitchTabLayout"))->GetCurSel(), 2);
        SetCheck("CheckUploadSpeedlmt", c.upTicked);
        SetCheck("CheckDownloadSpeedlmt", c.downTicked);
        EXPECT_EQ(Edit("UploadSpeedEditUI")->IsEnabled(), c.upTicked);
        Edit("UploadSpeedEditUI")->SetText(c.upText);
        Edit("DownloadSpeedEditUI")->SetText(c.downText);
        ClickOn("SaveButtonUI");

        EXPECT_EQ(Edit("UploadSpeedEditUI")->GetText(), c.upShown);
        EXPECT_FALSE(Edit("UploadSpeedEditUI")->IsEnabled());
        // The engine's limiter holds bytes per second.
        EXPECT_EQ(CSpeedLimitation::instance().getUploadLimit(), c.upStored * 1024);
        EXPECT_EQ(CSpeedLimitation::instance().getDownloadLimit(), c.downStored * 1024);
        int down = -1, up = -1;
        client->getSpeedLimits(down, up);
        EXPECT_EQ(up, c.upStored);
        EXPECT_EQ(down, c.downStored);
        EXPECT_EQ(profile.uploadSpeed, c.upStored);
        for (const char* section : {"current", "alice"}) {
            EXPECT_EQ(Ini(section, "uploadSpeed"), std::to_string(c.upStored)) << section;
            EXPECT_EQ(Ini(section, "downloadSpeed"), std::to_string(c.downStored)) << section;
        }
        // Read back by a new window from the saved profile.
        LoginProfile reread;
        reread.username = "alice";
        ReadLoginProfileSection(ini, "alice", reread);
        profile = reread;
        OpenWindow();
        ClickOn("NETOptionUI");
        EXPECT_EQ(Option("CheckUploadSpeedlmt")->IsSelected(), c.upStored != 0);
        EXPECT_EQ(Option("CheckDownloadSpeedlmt")->IsSelected(), c.downStored != 0);
        EXPECT_EQ(Edit("UploadSpeedEditUI")->GetText(), std::to_string(c.upStored));
        EXPECT_FALSE(Edit("UploadSpeedEditUI")->IsEnabled());
    }
}

TEST_F(SettingsWindowTest, ChoosingTheNetworkTabAgainDiscardsUnsavedEntries) {
    profile.uploadSpeed = 40;
    OpenWindow();
    ClickOn("NETOptionUI");
    EXPECT_EQ(Edit("UploadSpeedEditUI")->GetText(), "40");
    ClickOn("CheckUploadSpeedlmt");
    Edit("UploadSpeedEditUI")->SetText("999");
    ClickOn("COMOptionUI");
    ClickOn("NETOptionUI");
    EXPECT_EQ(Edit("UploadSpeedEditUI")->GetText(), "40");
    EXPECT_TRUE(Option("CheckUploadSpeedlmt")->IsSelected());
}

TEST_F(SettingsWindowTest, AnAccountWithTrafficCapsHidesTheLimitBoxes) {
    CSetUPUI::Options options = DefaultOptions();
    options.accountHasSpeedCaps = true;
    OpenWindow(std::move(options));
    ClickOn("NETOptionUI");
    EXPECT_FALSE(Find("CheckUploadSpeedlmt")->IsVisible());
    EXPECT_FALSE(Find("CheckDownloadSpeedlmt")->IsVisible());
    EXPECT_TRUE(Find("UploadSpeedEditUI")->IsVisible());
}

TEST_F(SettingsWindowTest, ProxyIsTestedThroughARealProxyAndSavedWithoutItsPasswordInClear) {
    TinyProxy proxy(dir.str());
    ASSERT_TRUE(proxy.running()) << "tinyproxy did not start (scripts/install-deps installs it)";
    client->startSync();  // the connection test is the running engine's
    ASSERT_TRUE(client->core().isStarted());
    OpenWindow();
    ClickOn("NETOptionUI");
    EXPECT_FALSE(Find("ProxyAddress")->IsEnabled());
    ClickOn("CheckEnableProxy");
    EXPECT_TRUE(Find("ProxyAddress")->IsEnabled());
    EXPECT_TRUE(Find("ButtonTestProxy")->IsEnabled());
    EXPECT_EQ(Edit("ProxyPassword")->LineEdit()->echoMode(), QLineEdit::Password);

    // Empty port: the test says so, a save leaves the proxy alone and says nothing.
    Edit("ProxyAddress")->SetText("127.0.0.1");
    ClickOn("ButtonTestProxy");
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown().back().text, "地址或端口不能为空");
    ClickOn("SaveButtonUI");
    EXPECT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(Ini("current", "ProxyServerAddress"), "");

    // Through tinyproxy: the heartbeat reaches the server by the proxy.
    Edit("ProxyPort")->SetText(std::to_string(proxy.port()));
    Edit("ProxyUsername")->SetText("puser");
    Edit("ProxyPassword")->SetText("s3cret-Proxy");
    server.clearRequests();
    ClickOn("ButtonTestProxy");
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown().back().text, "成功连接到代理服务器");
    const auto beats = server.requests("heartbeat");
    ASSERT_FALSE(beats.empty());
    EXPECT_TRUE(beats.back().hasHeader("Via"));
    EXPECT_EQ(Ini("current", "ProxyServerAddress"), "");  // a test saves nothing

    // A server that holds the heartbeat leaves the window responding, its
    // button waiting, until the answer comes.
    server.stallNextUntilReleased("heartbeat");
    tavlo::test::Click(Find("ButtonTestProxy"));
    ASSERT_TRUE(settingstest::ProcessUntil([&] { return server.waitUntilStalled(std::chrono::milliseconds(1)); }));
    EXPECT_TRUE(win->TestingProxy());
    EXPECT_FALSE(Find("ButtonTestProxy")->IsEnabled());
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    EXPECT_TRUE(settingstest::ProcessUntil([&] { return ticked; }));
    EXPECT_EQ(boxes.Shown().size(), 2u);
    server.releaseStalls();
    ASSERT_TRUE(Settle());
    ASSERT_EQ(boxes.Shown().size(), 3u);
    EXPECT_EQ(boxes.Shown().back().text, "成功连接到代理服务器");
    EXPECT_TRUE(Find("ButtonTestProxy")->IsEnabled());

    // A port where no proxy listens fails.
    Edit("ProxyPort")->SetText(std::to_string(settingstest::FreePort()));
    ClickOn("ButtonTestProxy");
    EXPECT_EQ(boxes.Shown().back().text, "连接代理服务器失败");

    // Saved: in force for the engine, in both sections, the password enciphered.
    Edit("ProxyPort")->SetText(std::to_string(proxy.port()));
    ClickOn("CheckEnableProxy");
    ClickOn("CheckEnableProxy");
    ClickOn("SaveButtonUI");
    for (const char* section : {"current", "alice"}) {
        EXPECT_EQ(Ini(section, "ProxyServerAddress"), "127.0.0.1");
        EXPECT_EQ(Ini(section, "ProxyServerPort"), std::to_string(proxy.port()));
        EXPECT_EQ(Ini(section, "ProxyType"), "1");
        EXPECT_EQ(Ini(section, "ProxyUserName"), "puser");
    }
    EXPECT_EQ(tavlo::test::ReadFile(ini).find("s3cret-Proxy"), std::string::npos);
    LoginProfile reread;
    reread.username = "alice";
    ReadLoginProfileSection(ini, "alice", reread);
    EXPECT_EQ(reread.ProxyUserPassword, "s3cret-Proxy");
    profile = reread;
    OpenWindow();
    ClickOn("NETOptionUI");
    EXPECT_TRUE(Option("CheckEnableProxy")->IsSelected());
    EXPECT_EQ(Edit("ProxyPassword")->GetText(), "s3cret-Proxy");
    EXPECT_TRUE(Find("ProxyPort")->IsEnabled());

    // Cleared: no proxy for the engine, none saved.
    ClickOn("CheckEnableProxy");
    ClickOn("SaveButtonUI");
    EXPECT_EQ(Ini("alice", "ProxyServerAddress"), "");
    EXPECT_EQ(Ini("alice", "ProxyType"), "0");
    server.clearRequests();
    EXPECT_TRUE(client->isServerReachable());
    const auto direct = server.requests("heartbeat");
    ASSERT_FALSE(direct.empty());
    EXPECT_FALSE(direct.back().hasHeader("Via"));
}

TEST_F(SettingsWindowTest, SyncSwitchSendsAStopOnceAndAStartWhenTurnedBackOn) {
    FakeMainWindow main;
    ASSERT_NE(main.Create(0, "main", 0, 0), 0u);
    OpenWindow();
    ClickOn("SYNOptionUI");
    EXPECT_TRUE(Option("synYesOptionUI")->IsSelected());
    ClickOn("synNoOptionUI");
    ClickOn("SaveButtonUI");
    EXPECT_TRUE(paused.load());
    EXPECT_EQ(main.Received(), std::vector<unsigned>{CSetUPUI::WM_SYNC_STOP});
    ClickOn("synNoOptionUI");
    ClickOn("SaveButtonUI");
    EXPECT_EQ(main.Received(), std::vector<unsigned>{CSetUPUI::WM_SYNC_STOP});  // nothing new

    // A new window shows the pause; turning sync on sends a start.
    OpenWindow();
    ClickOn("SYNOptionUI");
    EXPECT_TRUE(Option("synNoOptionUI")->IsSelected());
    ClickOn("synYesOptionUI");
    ClickOn("OKButtonUI");
    EXPECT_FALSE(paused.load());
    EXPECT_EQ(main.Received(), (std::vector<unsigned>{CSetUPUI::WM_SYNC_STOP, CSetUPUI::WM_SYNC_START}));
    EXPECT_EQ(restarts, 0);
}

// A sync root with files in folders, a link, and state rows in its database.
void FillSyncRoot(const std::string& root, int rows) {
    fs::create_directories(root + "/docs/deep/er");
    tavlo::test::WriteFile(root + "/a.txt", "alpha");
    tavlo::test::WriteFile(root + "/docs/b.bin", std::string(300000, '\x5a') + "end");
    tavlo::test::WriteFile(root + "/docs/deep/er/c.md", "# c");
    tavlo::test::WriteFile(root + "/empty.txt", "");
    fs::create_symlink("docs/deep", root + "/link-to-deep");
    fs::last_write_time(root + "/a.txt", fs::file_time_type::clock::now() - std::chrono::hours(48));
    CLocalDb(root, DB_SYNCROOT).EnsureSchema();  // the engine's own is made once per process
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(CLocalDb::MakeDbPath(root, DB_SYNCROOT).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    for (int i = 0; i < rows; ++i) {
        const std::string sql = "insert into syncState(path,isDir,size,svrVer,locVer,mtime,[from],state) values('/f" +
                                std::to_string(i) + ".txt',0," + std::to_string(i) + ",'1','1',1700000000,0,1)";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_close(db);
}

std::vector<std::string> StateRows(const std::string& root) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(CLocalDb::MakeDbPath(root, DB_SYNCROOT).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_exec(
            db, "select path||'|'||size||'|'||state from syncState order by path",
            [](void* out, int, char** values, char**) {
                static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "");
                return 0;
            },
            &rows, nullptr);
    }
    sqlite3_close(db);
    return rows;
}

// Every entry below `folder` (links not followed): path, kind, size, bytes
// and modification time.
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string rel = fs::relative(e.path(), folder).string();
        if (rel.rfind(".Fenwix", 0) == 0 && rel.find(".db3") != std::string::npos) continue;  // compared as rows
        if (e.is_symlink()) out.push_back(rel + " -> " + fs::read_symlink(e.path()).string());
        else if (e.is_directory()) out.push_back(rel + "/");
        else
            out.push_back(rel + " " + std::to_string(e.file_size()) + " #" +
                          std::to_string(std::hash<std::string>{}(tavlo::test::ReadFile(e.path().string()))) + " @" +
                          std::to_string(e.last_write_time().time_since_epoch().count()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

void SettingsWindowTest::ExpectOldFolderInUse(const std::vector<std::string>& files,
                                              const std::vector<std::string>& rows) {
    EXPECT_EQ(Tree(root), files);
    EXPECT_EQ(StateRows(root), rows);
    EXPECT_EQ(profile.cache_dir, root);
    EXPECT_EQ(Ini("current", "cache_dir"), root);
    EXPECT_EQ(Ini("alice", "cache_dir"), root);
    EXPECT_EQ(Ini("system", "set_folder_restart"), "");
    EXPECT_EQ(restarts, 0);
}

TEST_F(SettingsWindowTest, ChangingTheSyncFolderKeepsEveryFileAndRowThenRestarts) {
    FillSyncRoot(root, 250);
    ASSERT_TRUE(SyncFolderOwner::Claim(root, "alice", kOwnerServer));
    const auto filesBefore = Tree(root);
    const auto rowsBefore = StateRows(root);
    ASSERT_EQ(rowsBefore.size(), 250u);
    const std::string target = dir.file("elsewhere/NewSync");

    FakeMainWindow main;
    ASSERT_NE(main.Create(0, "main", 0, 0), 0u);
    bool targetEmptyAtStop = false;
    main.onMessage = [&](unsigned msg) {
        if (msg == CSetUPUI::WM_SYNC_STOP) targetEmptyAtStop = !fs::exists(target);
    };
    // What a program started while the copy stands complete but unchecked
    // (or killed then) would make of it.
    SyncFolderOwner::Verdict verdictBeforeCompared = SyncFolderOwner::Verdict::Free;
    SyncFolderChooser::Refusal choiceBeforeCompared = SyncFolderChooser::Refusal::None;
    CSetUPUI::Options options = DefaultOptions();
    options.beforeCopyCompared = [&](const std::string& copy) {
        verdictBeforeCompared = SyncFolderOwner::Check(copy, "alice", kOwnerServer);
        LoginProfile restarted;
        restarted.username = "alice";
        SyncFolderChooser chooser(restarted, dir.file("other-site.ini"), kOwnerServer, nullptr);
        chooser.SetLocalDiskTest(nullptr);
        choiceBeforeCompared = chooser.Accept(copy, false);
    };
    // Every file and folder of the copy, the state database included, is
    // flushed while the copy is still marked and site.ini names the old
    // folder.
    std::vector<std::string> flushed;
    bool flushedLate = false;
    options.flushToDisk = [&](const std::string& path) {
        flushed.push_back(path);
        if (!SyncFolderOwner::IsIncompleteCopy(target) || Ini("current", "cache_dir") != root) flushedLate = true;
        return true;
    };
    OpenWindow(std::move(options));
    ClickOn("SYNOptionUI");
    EXPECT_EQ(Find("synFoldTextUI")->GetText(), root);

    // The current folder again asks nothing; another one asks, and No keeps the old one.
    nextPick = root;
    ClickOn("foldButtonUI");
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(pickTitle, "请选择一个文件夹，此文件夹下的文件将会被自动同步到存储服务器: ");
    nextPick = target;
    boxes.Answer(MessageBoxHost::kIdNo);
    ClickOn("foldButtonUI");
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "更改目录后，重启本软件后才可以生效!是否确定更改?!");
    EXPECT_EQ(Find("synFoldTextUI")->GetText(), root);

    boxes.Answer(MessageBoxHost::kIdYes);
    ClickOn("foldButtonUI");
    EXPECT_EQ(Find("synFoldTextUI")->GetText(), target);
    ClickOn("OKButtonUI");
    EXPECT_TRUE(settingstest::ProcessUntil([&] { return win->GetHWND() == 0; }));

    EXPECT_TRUE(targetEmptyAtStop) << "sync must stop before the copy";
    EXPECT_EQ(main.Received(), std::vector<unsigned>{CSetUPUI::WM_SYNC_STOP});
    // Until it was compared, the whole copy (owner row and all) was never
    // a folder the chooser would take; now it is this account's.
    EXPECT_EQ(verdictBeforeCompared, SyncFolderOwner::Verdict::Incomplete);
    EXPECT_EQ(choiceBeforeCompared, SyncFolderChooser::Refusal::IncompleteCopy);
    EXPECT_EQ(SyncFolderOwner::Check(target, "alice", kOwnerServer), SyncFolderOwner::Verdict::Mine);
    EXPECT_EQ(Tree(target), filesBefore);  // the mark is gone as well
    EXPECT_EQ(StateRows(target), rowsBefore);
    EXPECT_EQ(Tree(root), filesBefore);  // the old folder stays as it was
    std::set<std::string> toFlush{target, dir.file("elsewhere")};
    for (const auto& e : fs::recursive_directory_iterator(target))
        if (!e.is_symlink()) toFlush.insert(e.path().string());
    EXPECT_EQ(std::set<std::string>(flushed.begin(), flushed.end()), toFlush);
    EXPECT_EQ(flushed.size(), toFlush.size()) << "each once";
    EXPECT_FALSE(flushedLate);
    EXPECT_EQ(profile.cache_dir, target);
    EXPECT_EQ(Ini("current", "cache_dir"), target);
    EXPECT_EQ(Ini("alice", "cache_dir"), target);
    EXPECT_EQ(Ini("system", "set_folder_restart"), "1");
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(boxes.Shown().size(), 2u);  // no failure message
}

// A target on a file system too small for the copy (a small tmpfs when the
// test may mount one), or a file that cannot be read: the copy fails part-way.
class FailingCopy {
public:
    FailingCopy(const std::string& folder, const std::string& root) : mountPoint_(folder + "/small") {
        fs::create_directories(mountPoint_);
        if (::geteuid() == 0 && ::mount("tavlo-test", mountPoint_.c_str(), "tmpfs", 0, "size=128k") == 0) {
            mounted_ = true;
            tavlo::test::WriteFile(root + "/zz-large.bin", std::string(600 * 1024, 'L'));
        } else {
            fs::create_directories(root + "/docs");
            unreadable_ = root + "/docs/locked.txt";
            tavlo::test::WriteFile(unreadable_, "secret");
            ::chmod(unreadable_.c_str(), 0);
        }
    }
    ~FailingCopy() {
        if (mounted_) ::umount(mountPoint_.c_str());
        if (!unreadable_.empty()) ::chmod(unreadable_.c_str(), 0600);
    }
    std::string Target() const { return mountPoint_ + "/NewSync"; }

private:
    std::string mountPoint_;
    bool mounted_ = false;
    std::string unreadable_;
};

TEST_F(SettingsWindowTest, TheDefaultRestartAsksTheMainWindowToLogOutWithoutAsking) {
    FillSyncRoot(root, 3);
    FakeMainWindow main;
    ASSERT_NE(main.Create(0, "main", 0, 0), 0u);
    CSetUPUI::Options options = DefaultOptions();
    options.restartAfterFolderChange = nullptr;
    OpenWindow(std::move(options));
    ClickOn("SYNOptionUI");
    nextPick = dir.file("second");
    boxes.Answer(MessageBoxHost::kIdYes);
    ClickOn("foldButtonUI");
    ClickOn("SaveButtonUI");
    ASSERT_TRUE(settingstest::ProcessUntil([&] { return main.Received().size() == 2; }));
    EXPECT_EQ(main.Received(), (std::vector<unsigned>{CSetUPUI::WM_SYNC_STOP, CSetUPUI::WM_MENU_LOGOUT}));
    EXPECT_EQ(main.LastWParam(), 1u);
}

TEST_F(SettingsWindowTest, ARunningEngineIsStoppedForTheCopyAndRunsAgainWhenItFails) {
    tavlo::test::WriteFile(root + "/x.txt", "x");
    FailingCopy failing(dir.str(), root);
    client->startSync();
    ASSERT_TRUE(client->core().isStarted());
    OpenWindow();  // no main window: the window stops and starts the engine itself
    ClickOn("SYNOptionUI");
    nextPick = failing.Target();
    boxes.Answer(MessageBoxHost::kIdYes);
    ClickOn("foldButtonUI");
    ClickOn("SaveButtonUI");
    EXPECT_NE(boxes.Shown().back().text.find("复制同步目录失败"), std::string::npos);
    EXPECT_TRUE(client->core().isStarted());
    EXPECT_EQ(restarts, 0);

    nextPick = dir.file("moved");
    boxes.Answer(MessageBoxHost::kIdYes);
    ClickOn("foldButtonUI");
    ClickOn("SaveButtonUI");
    EXPECT_FALSE(client->core().isStarted());
    EXPECT_EQ(tavlo::test::ReadFile(dir.file("moved/x.txt")), "x");
    EXPECT_EQ(restarts, 1);
}

TEST_F(SettingsWindowTest, FolderRulesRefuseNestingAndGiveAFullFolderASubFolder) {
    FillSyncRoot(root, 1);
    fs::create_directories(dir.file("full"));
    tavlo::test::WriteFile(dir.file("full/mine.txt"), "keep");
    fs::create_directories(dir.file("full/Tavlo1"));
    OpenWindow();
    ClickOn("SYNOptionUI");

    // A folder inside the old one is refused.
    nextPick = root + "/docs/inner";
    ClickOn("foldButtonUI");
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown().back().text, "新的同步目录与原同步目录不能互相包含，请选择其他文件夹！");
    EXPECT_EQ(Find("synFoldTextUI")->GetText(), root);
    // A folder with files of its own gets the first free sub-folder.
    nextPick = dir.file("full");
    boxes.Answer(MessageBoxHost::kIdYes);
    ClickOn("foldButtonUI");
    EXPECT_EQ(Find("synFoldTextUI")->GetText(), dir.file("full/Tavlo2"));
    ClickOn("SaveButtonUI");
    EXPECT_EQ(tavlo::test::ReadFile(dir.file("full/mine.txt")), "keep");
    EXPECT_EQ(tavlo::test::ReadFile(dir.file("full/Tavlo2/a.txt")), "alpha");

    // The old folder inside the new one, or the same folder written otherwise.
    const std::string nested = "新的同步目录与原同步目录不能互相包含，请选择其他文件夹！";
    EXPECT_EQ(CSetUPUI::CheckNewSyncFolder(root, dir.str()), nested);
    EXPECT_EQ(CSetUPUI::CheckNewSyncFolder(root, root + "/"), nested);
    EXPECT_EQ(CSetUPUI::CheckNewSyncFolder(root, root + "/docs/../"), nested);
    EXPECT_EQ(CSetUPUI::CheckNewSyncFolder(root, root + "2"), "");  // a sibling with a longer name is fine
    EXPECT_EQ(CSetUPUI::CheckNewSyncFolder(root, dir.file("full")), "请选择一个空文件夹！");
    // A file is named as a file, not as a full folder.
    ASSERT_TRUE(tavlo::test::WriteFile(dir.file("plain.txt"), "x"));
    EXPECT_EQ(CSetUPUI::CheckNewSyncFolder(root, dir.file("plain.txt")),
              "\"" + dir.file("plain.txt") + "\"是一个文件，请选择一个文件夹。");

    // A path site.ini would read back as another folder is refused, with
    // the chooser's message; a long one it holds is taken.
    const std::string unstorable =
        SyncFolderChooser::RefusalMessage(SyncFolderChooser::Refusal::NotStorable, dir.file("Docs\nsync"));
    EXPECT_NE(unstorable.find("换行符"), std::string::npos) << unstorable;
    nextPick = dir.file("Docs\nsync");
    ClickOn("foldButtonUI");
    EXPECT_EQ(boxes.Shown().back().text, unstorable);
    EXPECT_EQ(Find("synFoldTextUI")->GetText(), dir.file("full/Tavlo2"));
    EXPECT_EQ(CSetUPUI::CheckNewSyncFolder(root, dir.file("Docs ")), unstorable);
    EXPECT_EQ(CSetUPUI::CheckNewSyncFolder(root, "/" + std::string(kCacheDirMaxBytes, 'x')), unstorable);
    EXPECT_EQ(CSetUPUI::CheckNewSyncFolder(root, dir.file(std::string(200, 'x') + "/" + std::string(200, 'y'))), "");
}

TEST_F(SettingsWindowTest, ACopyFailingPartWayLeavesTheOldFolderAndSettingsInUse) {
    FillSyncRoot(root, 20);
    FailingCopy failing(dir.str(), root);
    const auto filesBefore = Tree(root);
    const auto rowsBefore = StateRows(root);
    FakeMainWindow main;
    ASSERT_NE(main.Create(0, "main", 0, 0), 0u);
    OpenWindow();
    ClickOn("SYNOptionUI");
    nextPick = failing.Target();
    boxes.Answer(MessageBoxHost::kIdYes);
    ClickOn("foldButtonUI");
    ClickOn("OKButtonUI");

    // The window stays open with the old folder and says why.
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_NE(boxes.Shown().back().text.find("复制同步目录失败"), std::string::npos);
    EXPECT_NE(win->GetHWND(), 0u);
    EXPECT_EQ(Find("synFoldTextUI")->GetText(), root);
    EXPECT_FALSE(fs::exists(failing.Target()));  // the partial copy is gone
    ExpectOldFolderInUse(filesBefore, rowsBefore);
    // Sync was stopped for the copy; it did not run before, so nothing starts it.
    EXPECT_EQ(main.Received(), std::vector<unsigned>{CSetUPUI::WM_SYNC_STOP});
}

// The window closed, or the program exiting, while the folder is copied:
// the window goes its own way (deleting itself), the copy stops and is
// removed, the old folder and site.ini stay, and the exit's wait for the
// jobs ends at once.
TEST_F(SettingsWindowTest, AWindowThatGoesWhileTheFolderIsCopiedLeavesTheOldFolderInUse) {
    FillSyncRoot(root, 20);
    const auto filesBefore = Tree(root);
    const auto rowsBefore = StateRows(root);
    for (const bool exit : {false, true}) {
        SCOPED_TRACE(exit ? "exit" : "closed");
        const std::string target = dir.file(exit ? "moved-exit" : "moved-closed");
        std::atomic<platform::WindowId> id{0};
        CSetUPUI::Options options = DefaultOptions();
        // On the copying thread: the close (or the exit's closing of the
        // modal windows) is posted, and the copy goes on once the window
        // has gone.
        options.beforeCopyCompared = [&id, exit](const std::string&) {
            auto& registry = platform::WindowRegistry::Instance();
            if (exit)
                QMetaObject::invokeMethod(
                    qApp, [] { CloseModalWindows(); }, Qt::QueuedConnection);
            else registry.Post(id, platform::WindowMessage{ui::WM_CLOSE, ui::IDCANCEL, 0, nullptr});
            for (int i = 0; i < 500 && registry.IsWindow(id); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        auto* w = new CSetUPUI(client.get(), profile, ini, std::move(options));  // deletes itself
        ASSERT_NE(w->Create(0, "选项设置", 0, 0), 0u);
        id = w->GetHWND();
        w->GetWidget()->setWindowModality(Qt::ApplicationModal);
        w->ShowWindow();
        ASSERT_TRUE(settingstest::ProcessUntil([&] { return w->GetWidget()->isVisible(); }));
        auto click = [w](const char* name) { tavlo::test::Click(w->GetPaintManager().FindControl(name)); };
        QApplication::processEvents();
        click("SYNOptionUI");
        nextPick = target;
        boxes.Answer(MessageBoxHost::kIdYes);
        click("foldButtonUI");
        const std::size_t shown = boxes.Shown().size();
        click("SaveButtonUI");
        // The window is held while the folder moves: nothing but Cancel
        // and the close button can be used.
        for (const char* held : {"OKButtonUI", "SaveButtonUI", "foldButtonUI", "SYNOptionUI"})
            EXPECT_FALSE(w->GetPaintManager().FindControl(held)->IsEnabled()) << held;
        EXPECT_TRUE(w->GetPaintManager().FindControl("ExitButtonUI")->IsEnabled());

        ASSERT_TRUE(settingstest::ProcessUntil([&] { return !platform::WindowRegistry::Instance().IsWindow(id); }));
        const auto start = std::chrono::steady_clock::now();
        ui::BackgroundJobs::Instance().WaitIdle();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_FALSE(fs::exists(target));
        ExpectOldFolderInUse(filesBefore, rowsBefore);
        EXPECT_EQ(boxes.Shown().size(), shown);  // no message for a window that has gone
    }
}

// A user who closes the held window during a move leaves the old folder in
// use: the main window is asked to start sync again, as a failed move does.
TEST_F(SettingsWindowTest, AWindowClosedDuringTheMoveHasSyncStartedAgain) {
    FillSyncRoot(root, 5);
    FakeMainWindow main;
    ASSERT_NE(main.Create(0, "main", 0, 0), 0u);
    main.onMessage = [&](unsigned msg) {
        if (msg == CSetUPUI::WM_SYNC_STOP) client->stopSync();
    };
    client->startSync();
    ASSERT_TRUE(client->core().isStarted());
    CSetUPUI::Options options = DefaultOptions();
    std::atomic<platform::WindowId> id{0};
    options.beforeCopyCompared = [&id](const std::string&) {
        auto& registry = platform::WindowRegistry::Instance();
        registry.Post(id, platform::WindowMessage{ui::WM_CLOSE, ui::IDCANCEL, 0, nullptr});
        for (int i = 0; i < 500 && registry.IsWindow(id); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    OpenWindow(std::move(options));
    id = win->GetHWND();
    ClickOn("SYNOptionUI");
    nextPick = dir.file("moved");
    boxes.Answer(MessageBoxHost::kIdYes);
    ClickOn("foldButtonUI");
    ClickOn("SaveButtonUI");
    ASSERT_TRUE(settingstest::ProcessUntil([&] { return !platform::WindowRegistry::Instance().IsWindow(id); }));
    ui::BackgroundJobs::Instance().WaitIdle();
    ASSERT_TRUE(settingstest::ProcessUntil([&] { return main.Received().size() == 2; }));
    EXPECT_EQ(main.Received(), (std::vector<unsigned>{CSetUPUI::WM_SYNC_STOP, CSetUPUI::WM_SYNC_START}));
    EXPECT_EQ(Ini("current", "cache_dir"), root);
    EXPECT_EQ(restarts, 0);
}

// While the folder moves, the sync page shows how far the copy and then its
// comparison have got, and the window takes no other change; Cancel, or
// the close button, gives the move up at once: the window goes, the copy
// stops and is removed, and sync runs again on the old folder.
// Run once with Cancel and once with the close button, each on a fresh
// sync folder and client.
class SettingsWindowMoveGivenUpTest : public SettingsWindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SettingsWindowMoveGivenUpTest, AMoveShowsItsProgressAndCancelOrCloseGivesItUp) {
    FillSyncRoot(root, 20);
    tavlo::test::WriteFile(root + "/big.bin", std::string(3 << 20, 'b'));
    const char* button = GetParam();
    {
        FakeMainWindow main;
        ASSERT_NE(main.Create(0, "main", 0, 0), 0u);
        main.onMessage = [&](unsigned msg) {
            if (msg == CSetUPUI::WM_SYNC_STOP) client->stopSync();
        };
        client->startSync();
        const std::string target = dir.file(std::string("moved-") + button);
        // The copying thread waits, once the copy is made and again at the
        // comparison's first flush, until the test lets it go on.
        std::atomic<int> at{0}, go{0};
        const auto hold = [&](int step) {
            at = step;
            for (int i = 0; i < 2000 && go.load() < step; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        CSetUPUI::Options options = DefaultOptions();
        options.beforeCopyCompared = [&](const std::string&) { hold(1); };
        options.flushToDisk = [&](const std::string&) {
            if (at.load() == 1) hold(2);
            return true;
        };
        OpenWindow(std::move(options));
        ClickOn("SYNOptionUI");
        nextPick = target;
        boxes.Answer(MessageBoxHost::kIdYes);
        ClickOn("foldButtonUI");
        // Saved from another page: the window turns to the sync page, where
        // the progress shows.
        ClickOn("NETOptionUI");
        tavlo::test::Click(Find("OKButtonUI"));
        ASSERT_TRUE(settingstest::ProcessUntil([&] { return at.load() == 1; }));
        // Sync stopped before the copy began; from here on only the move
        // may touch the old folder, and giving it up must leave it as it is.
        const auto filesBefore = Tree(root);
        const auto rowsBefore = StateRows(root);
        std::uint64_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file() && !e.is_symlink()) ++files;
        const std::string allFiles = std::to_string(files) + " / " + std::to_string(files) + " 个文件";

        ui::CControlUI* text = Find("MoveProgressText");
        auto* bar = dynamic_cast<ui::CProgressUI*>(Find("MoveProgressBar"));
        ASSERT_NE(text, nullptr);
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(settingstest::ProcessUntil([&] { return text->GetText().find(allFiles) != std::string::npos; }))
            << text->GetText();
        EXPECT_EQ(text->GetText().rfind("正在复制：", 0), 0u) << text->GetText();
        EXPECT_TRUE(Find("MoveProgressUI")->isVisible());
        EXPECT_TRUE(Find("synFoldTextUI")->isVisible());
        EXPECT_EQ(bar->GetValue(), 500);  // the copy is the bar's first half
        for (const char* held : {"OKButtonUI", "SaveButtonUI", "foldButtonUI", "synNoOptionUI", "COMOptionUI"})
            EXPECT_FALSE(Find(held)->IsEnabled()) << held;
        EXPECT_TRUE(Find("ExitButtonUI")->IsEnabled());
        EXPECT_TRUE(Find("ButtonClose")->IsEnabled());

        go = 1;
        ASSERT_TRUE(settingstest::ProcessUntil([&] { return at.load() == 2; }));
        EXPECT_TRUE(settingstest::ProcessUntil([&] { return text->GetText().rfind("正在核对副本：", 0) == 0; }))
            << text->GetText();
        EXPECT_GE(bar->GetValue(), 500);  // the comparison fills the second half
        EXPECT_LE(bar->GetValue(), 1000);

        tavlo::test::Click(Find(button));
        EXPECT_TRUE(settingstest::ProcessUntil([&] { return win->GetHWND() == 0; }));
        go = 2;
        ui::BackgroundJobs::Instance().WaitIdle();
        EXPECT_FALSE(fs::exists(target));
        ExpectOldFolderInUse(filesBefore, rowsBefore);
        ASSERT_TRUE(settingstest::ProcessUntil([&] { return main.Received().size() == 2; }));
        EXPECT_EQ(main.Received(), (std::vector<unsigned>{CSetUPUI::WM_SYNC_STOP, CSetUPUI::WM_SYNC_START}));
        win.reset();
        client->stopSync();
    }
}

INSTANTIATE_TEST_SUITE_P(Buttons, SettingsWindowMoveGivenUpTest, ::testing::Values("ExitButtonUI", "ButtonClose"),
                         [](const auto& info) { return std::string(info.param); });

// The copy is complete (its mark gone) and its answer is on its way when
// the window goes, as the main window's teardown sends it WM_CLOSE at a
// log-out or an exit: the answer is dropped with the window, and the move
// is given up all the same. The copy goes, but only what it wrote: a
// folder the user chose stays, and so does a file someone else put there
// meanwhile. A folder chosen through a link to it is emptied the same way,
// and the link stays.
TEST_F(SettingsWindowTest, AMoveGivenUpAfterItsCopyIsCompleteLeavesNoCopy) {
    FillSyncRoot(root, 20);
    const auto filesBefore = Tree(root);
    const auto rowsBefore = StateRows(root);
    struct Case {
        const char* target;
        bool existedEmpty;  // chosen as an empty folder, else made by the copy
        bool droppedIn;     // another program writes a file into it during the copy
        bool linked;        // the chosen path is a link to the empty folder
    } cases[] = {
        {"moved-new", false, false, false}, {"moved-empty", true, true, false}, {"moved-link", true, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string target = dir.file(c.target);
        if (c.linked) {
            fs::create_directories(dir.file("link-dest"));
            fs::create_symlink(dir.file("link-dest"), target);
        } else if (c.existedEmpty) {
            fs::create_directories(target);
        }
        std::atomic<bool> atCompare{false}, go{false};
        CSetUPUI::Options options = DefaultOptions();
        // Holds the copying thread until the window thread stops serving
        // events, so the answer cannot be delivered before the close.
        options.beforeCopyCompared = [&](const std::string& copy) {
            if (c.droppedIn) tavlo::test::WriteFile(copy + "/dropped-in.txt", "not the copy's");
            atCompare = true;
            for (int i = 0; i < 1000 && !go.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        OpenWindow(std::move(options));
        ClickOn("SYNOptionUI");
        nextPick = target;
        boxes.Answer(MessageBoxHost::kIdYes);
        ClickOn("foldButtonUI");
        const std::size_t shown = boxes.Shown().size();
        tavlo::test::Click(Find("SaveButtonUI"));
        ASSERT_TRUE(settingstest::ProcessUntil([&] { return atCompare.load(); }));
        go = true;
        for (int i = 0; i < 1000 && SyncFolderOwner::IsIncompleteCopy(target); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(SyncFolderOwner::IsIncompleteCopy(target));
        ASSERT_EQ(tavlo::test::ReadFile(target + "/a.txt"), "alpha");  // a complete copy
        std::this_thread::sleep_for(std::chrono::milliseconds(100));   // the job hands its answer over
        win->SendMessageW(ui::WM_CLOSE, ui::IDCANCEL, 0);
        ASSERT_EQ(win->GetHWND(), 0u);

        ui::BackgroundJobs::Instance().WaitIdle();
        if (c.existedEmpty) {
            ASSERT_TRUE(fs::is_directory(target));
            EXPECT_EQ(fs::is_symlink(target), c.linked);
            std::vector<std::string> left;
            for (const auto& e : fs::recursive_directory_iterator(target)) left.push_back(e.path().filename());
            EXPECT_EQ(left, c.droppedIn ? std::vector<std::string>{"dropped-in.txt"} : std::vector<std::string>{});
            if (c.droppedIn) {
                EXPECT_EQ(tavlo::test::ReadFile(target + "/dropped-in.txt"), "not the copy's");
            }
        } else {
            EXPECT_FALSE(fs::exists(target));
        }
        ExpectOldFolderInUse(filesBefore, rowsBefore);
        EXPECT_EQ(boxes.Shown().size(), shown);  // no message for a window that has gone
        win.reset();
    }
}

// The old folder cannot be read when its copy is given up: its mode is
// 000, or its disk dropped (the path no longer leads to it). The copy is
// removed all the same, by what it wrote, so nothing of it is left that
// the chooser could take for this account's folder (its rows would count
// every file missing from the copy as deleted here). A part of the copy
// that cannot be removed keeps the mark, and the chooser refuses the folder
// and says why. The copy and its removal run on this thread, where the
// permission bits hold even for root.
TEST_F(SettingsWindowTest, ACopyGivenUpWhileTheOldFolderCannotBeReadLeavesNothingTheChooserTakes) {
    FillSyncRoot(root, 20);
    ASSERT_TRUE(SyncFolderOwner::Claim(root, "alice", kOwnerServer));
    const auto filesBefore = Tree(root);
    const auto rowsBefore = StateRows(root);
    const std::string away = dir.file("unplugged");
    struct Case {
        const char* what;
        bool dropped;  // the old folder's path leads nowhere, else its mode is 000
        bool stuck;    // a folder of the copy cannot be emptied
    } cases[] = {
        {"mode 000", false, false},
        {"its disk dropped", true, false},
        {"mode 000, and a folder of the copy cannot be emptied", false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = dir.file("partial" + std::to_string(n++));
        CSetUPUI::Options options = DefaultOptions();
        options.beforeCopyCompared = [&](const std::string& copy) {
            if (c.stuck) ::chmod((copy + "/docs").c_str(), 0555);
            if (c.dropped) fs::rename(root, away);
            else ::chmod(root.c_str(), 0);
        };
        std::atomic<bool> cancel{false};
        std::vector<std::string> made;
        bool copied = true;
        {
            tavlo::test::PermissionBitsHold bits;
            ASSERT_TRUE(bits.Holds());
            copied = CSetUPUI::CopySyncFolder(root, target, options, cancel, made);
        }
        if (c.dropped) fs::rename(away, root);
        else ::chmod(root.c_str(), 0755);
        EXPECT_FALSE(copied);
        EXPECT_EQ(Tree(root), filesBefore);
        EXPECT_EQ(StateRows(root), rowsBefore);

        LoginProfile restarted;
        restarted.username = "alice";
        restarted.cache_dir = root;
        SyncFolderChooser chooser(restarted, dir.file("chooser-site.ini"), kOwnerServer, nullptr);
        chooser.SetLocalDiskTest(nullptr);
        if (!c.stuck) {
            EXPECT_FALSE(fs::exists(target)) << "the copy made the folder, and all of it went";
            EXPECT_FALSE(SyncFolderOwner::IsIncompleteCopy(target));
            // Chosen now, it is a new, empty sync folder: none of the old rows.
            EXPECT_EQ(chooser.Accept(target, false), SyncFolderChooser::Refusal::None);
            EXPECT_TRUE(StateRows(target).empty());
            continue;
        }
        // Everything of the copy that could go went, its state database first;
        // the folder that could not be emptied keeps the mark on the copy.
        EXPECT_TRUE(SyncFolderOwner::IsIncompleteCopy(target));
        EXPECT_FALSE(fs::exists(target + "/a.txt"));
        EXPECT_FALSE(fs::exists(CLocalDb::MakeDbPath(target, DB_SYNCROOT)));
        EXPECT_TRUE(fs::exists(target + "/docs/b.bin"));
        EXPECT_EQ(SyncFolderOwner::Check(target, "alice", kOwnerServer), SyncFolderOwner::Verdict::Incomplete);
        // Typed into the chooser's window, it is refused with the reason.
        CSetFolderDlg dialog(chooser);
        auto* box = tavlo::test::Control<QLineEdit>(&dialog, "1051");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text().toStdString(), root);
        box->setText(QString::fromStdString(target));
        const std::size_t shown = boxes.Shown().size();
        dialog.OnNext();
        ASSERT_EQ(boxes.Shown().size(), shown + 1);
        EXPECT_EQ(boxes.Shown().back().text, SyncFolderOwner::IncompleteCopyMessage(target));
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(restarted.cache_dir, root);
        EXPECT_TRUE(SyncFolderOwner::IsIncompleteCopy(target));
        ::chmod((target + "/docs").c_str(), 0755);
    }
}

TEST_F(SettingsWindowTest, ACopyThatDiffersFromTheOldFolderIsRefusedAndRemoved) {
    FillSyncRoot(root, 5);
    const auto filesBefore = Tree(root);
    struct Case {
        const char* what;
        std::function<void(const std::string& copy)> change;
    } cases[] = {
        {"same size and time, other bytes",
         [](const std::string& copy) {
             const std::string file = copy + "/docs/deep/er/c.md";
             const auto time = fs::last_write_time(file);
             ASSERT_TRUE(tavlo::test::WriteFile(file, "# d"));
             fs::last_write_time(file, time);
         }},
        {"another modification time",
         [](const std::string& copy) { fs::last_write_time(copy + "/a.txt", fs::file_time_type::clock::now()); }},
        {"a file missing", [](const std::string& copy) { fs::remove(copy + "/docs/b.bin"); }},
        {"a link to elsewhere",
         [](const std::string& copy) {
             fs::remove(copy + "/link-to-deep");
             fs::create_symlink("docs", copy + "/link-to-deep");
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = dir.file("copy" + std::to_string(n++));
        CSetUPUI::Options options = DefaultOptions();
        options.beforeCopyCompared = c.change;
        OpenWindow(std::move(options));
        ClickOn("SYNOptionUI");
        nextPick = target;
        boxes.Answer(MessageBoxHost::kIdYes);
        ClickOn("foldButtonUI");
        ClickOn("SaveButtonUI");
        ASSERT_FALSE(boxes.Shown().empty());
        EXPECT_NE(boxes.Shown().back().text.find("复制同步目录失败"), std::string::npos) << boxes.Shown().back().text;
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(Find("synFoldTextUI")->GetText(), root);
        EXPECT_EQ(profile.cache_dir, root);
        EXPECT_EQ(Ini("current", "cache_dir"), root);
        EXPECT_EQ(Ini("system", "set_folder_restart"), "");
        EXPECT_EQ(restarts, 0);
        EXPECT_EQ(Tree(root), filesBefore);
    }
}

TEST_F(SettingsWindowTest, TheFolderWindowShowsTheCurrentSyncFolder) {
    OpenWindow();
    ClickOn("SYNOptionUI");
    ClickOn("buttonSelectSynFold");
    auto& registry = platform::WindowRegistry::Instance();
    const platform::WindowId id = registry.FindWindow(CDlgSYNCH::kClassName);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(registry.Title(id), "选择同步映射目录");
    auto* synch = dynamic_cast<CDlgSYNCH*>(ui::CWindowWnd::FromHWND(id));
    ASSERT_NE(synch, nullptr);
    EXPECT_EQ(synch->GetWidget()->size(), QSize(550, 547));
    // It stays above the settings window it was opened from.
    ASSERT_NE(synch->GetWidget()->windowHandle(), nullptr);
    EXPECT_EQ(synch->GetWidget()->windowHandle()->type(), Qt::Dialog);
    EXPECT_EQ(synch->GetWidget()->windowHandle()->transientParent(), win->GetWidget()->windowHandle());
    ASSERT_TRUE(settingstest::ProcessUntil(
        [&] { return synch->GetPaintManager().FindControl("StaticFenwixDir")->GetText() == root; }));
    synch->Close();
    EXPECT_TRUE(settingstest::ProcessUntil([&] { return registry.FindWindow(CDlgSYNCH::kClassName) == 0; }));
}

// Each text box of the network page fills its frame, enabled or not: no
// strip of the page shows between the box and its border.
TEST_F(SettingsWindowTest, TheNetworkPagesTextBoxesFillTheirFrames) {
    OpenWindow();
    ClickOn("NETOptionUI");
    for (const char* name :
         {"UploadSpeedEditUI", "DownloadSpeedEditUI", "ProxyAddress", "ProxyPort", "ProxyUsername", "ProxyPassword"}) {
        ui::CEditUI* edit = Edit(name);
        ASSERT_NE(edit, nullptr) << name;
        ASSERT_TRUE(settingstest::ProcessUntil([&] { return edit->isVisible() && edit->width() > 0; })) << name;
        EXPECT_EQ(edit->LineEdit()->geometry(), edit->rect().adjusted(1, 1, -1, -1))
            << name << (edit->isEnabled() ? " enabled" : " disabled");
    }
}

// The window has no frame of its own: its border line must show on every
// side, or over another light window (the main window it opens from) its
// left and bottom edges melt into what lies behind.
TEST_F(SettingsWindowTest, TheBorderShowsOnEverySide) {
    OpenWindow();
    for (const char* tab : {"COMOptionUI", "SYNOptionUI", "NETOptionUI"}) {
        SCOPED_TRACE(tab);
        ClickOn(tab);
        const QImage image = win->GetWidget()->grab().toImage();
        const int w = image.width(), h = image.height();
        ASSERT_GT(w, 100);
        ASSERT_GT(h, 100);
        const QColor border(0x8F, 0xA6, 0xBF);
        struct Side {
            const char* name;
            QPoint at;
        } sides[] = {{"left", {0, h / 2}},
                     {"right", {w - 1, h / 2}},
                     {"bottom", {w / 2, h - 1}},
                     {"left of the buttons", {0, h - 20}},
                     {"right of the buttons", {w - 1, h - 20}}};
        for (const Side& side : sides)
            EXPECT_EQ(image.pixelColor(side.at).name().toStdString(), border.name().toStdString()) << side.name;
    }
}

class MissingDescription : public CSetUPUI {
public:
    using CSetUPUI::CSetUPUI;
    std::string GetSkinFile() override { return "NoSuchSetting.xml"; }
};

TEST_F(SettingsWindowTest, AMissingDescriptionSaysSoAndTheProgramGoesOn) {
    auto* w = new MissingDescription(client.get(), profile, ini);
    EXPECT_EQ(w->Create(0, "选项设置", 0, 0), 0u);  // the window deleted itself
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "加载资源文件失败");
    EXPECT_EQ(boxes.Shown()[0].caption, "Duilib");
    EXPECT_EQ(boxes.Shown()[0].style, MessageBoxHost::kOk | MessageBoxHost::kIconError);
}

// Not a check: with TAVLO_SHOT_DIR set, each page is saved as a picture.
TEST_F(SettingsWindowTest, PagesCanBeSavedAsPictures) {
    const char* out = std::getenv("TAVLO_SHOT_DIR");
    if (!out) GTEST_SKIP() << "TAVLO_SHOT_DIR not set";
    profile.uploadSpeed = 200;
    profile.ProxyServerAddress = "10.1.2.3";
    profile.ProxyServerPort = 3128;
    profile.ProxyType = 1;
    profile.ProxyUserPassword = "pw";
    OpenWindow();
    int n = 0;
    for (const char* tab : {"COMOptionUI", "SYNOptionUI", "NETOptionUI"}) {
        ClickOn(tab);
        QApplication::processEvents();
        win->GetWidget()->grab().save(
            QString::fromStdString(std::string(out) + "/settings-" + std::to_string(n++) + ".png"));
    }
    ClickOn("SYNOptionUI");
    ClickOn("buttonSelectSynFold");
    auto* synch = ui::CWindowWnd::FromHWND(platform::WindowRegistry::Instance().FindWindow(CDlgSYNCH::kClassName));
    ASSERT_NE(synch, nullptr);
    QApplication::processEvents();
    synch->GetWidget()->grab().save(QString::fromStdString(std::string(out) + "/synch.png"));
    synch->Close();
}

}  // namespace
