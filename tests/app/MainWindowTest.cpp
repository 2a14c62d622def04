// The main window on the offscreen platform against the loopback server:
// built from its description, hidden and shown, paused and resumed, ended
// by exit and log-out, and fed by engine callbacks from other threads.
#include <QImage>
#include <QTimer>
#include <QAction>
#include <QMenu>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <thread>

#include "AppTestSupport.h"
#include "MainWindowTestFixture.h"
#include "app/mainwindow/CDlgAbout.h"
#include "app/mainwindow/CDlgMainPageUI.h"
#include "app/tasks/CDlgUITaskShow.h"
#include "app/settings/CSetUPUI.h"
#include "app/mainwindow/CMenuWnd.h"
#include "app/mainwindow/MainWindowMessages.h"
#include "app/mainwindow/MainWindowStage.h"
#include "backup/BackupDefs.h"
#include "backup/CDlgMainBackupUI.h"
#include "platform/DesktopEntries.h"
#include "platform/WindowRegistry.h"
#include "store/SiteConfig.h"
#include "ui/CTabLayoutUI.h"
#include "ui/COptionUI.h"
#include "ui/WidgetInput.h"

namespace mainwindow_test {
namespace {

using namespace mainwnd;
using platform::MessageBoxHost;
using tavlo::test::Click;

void Post(CDlgMainFrameWndUI& window, unsigned msg, ui::WPARAM wParam = 0, ui::LPARAM lParam = 0) {
    ASSERT_TRUE(platform::WindowRegistry::Instance().Post(window.GetHWND(), {msg, wParam, lParam, nullptr}));
}

// Runs the window until the messages posted so far have been handled: a
// posted About request comes after them and opens the About window, which
// is then closed.
void HandlePosted(CDlgMainFrameWndUI& window) {
    bool opened = false;
    window.SetDialogHook([&](QWidget* about) {
        opened = true;
        QTimer::singleShot(0, about, [about] { about->close(); });
    });
    Post(window, WM_MENU_ABOUT);
    ASSERT_TRUE(ProcessUntil([&] { return opened && !window.AboutOpen(); }));
    window.SetDialogHook(nullptr);
}

TEST_F(MainWindowTest, BuildsFromItsDescriptionWithItsControlsAndTheAccountPage) {
    MakeWindow();
    struct Case {
        const char* name;
        const char* cls;
    } cases[] = {
        {"SwitchTabLayout", "TabLayoutUI"},
        {"SwitchHorizontalLayoutUI2", "HorizontalLayoutUI"},
        {"SwitchHorizontalLayoutUI3", "HorizontalLayoutUI"},
        {"SwitchHorizontalLayoutUI4", "HorizontalLayoutUI"},
        {"SwitchHorizontalLayoutUI5", "HorizontalLayoutUI"},
        {"SwitchHorizontalLayoutUI6", "HorizontalLayoutUI"},
        {"MainPageOption", "OptionUI"},
        {"CloudBackupOption", "OptionUI"},
        {"TaskManagerOption", "OptionUI"},
        {"MyPageOption", "OptionUI"},
        {"HelperCenterOption", "OptionUI"},
        {"OpenWebOptionUI", "OptionUI"},
        {"MenuButtonUI", "ButtonUI"},
        {"MinimizeButton", "ButtonUI"},
        {"CloseWindowButton", "ButtonUI"},
    };
    for (const auto& c : cases) {
        ui::CControlUI* control = Find(c.name);
        ASSERT_NE(control, nullptr) << c.name;
        EXPECT_EQ(control->GetClass(), c.cls) << c.name;
    }
    EXPECT_EQ(window->GetWidget()->size(), QSize(953, 562));
    EXPECT_EQ(platform::WindowRegistry::Instance().FindWindow("CDlgMainFrameWndUI", "Tavlo企业网盘"),
              window->GetHWND());
    EXPECT_EQ(g_mainWindow.load(), window->GetHWND());
    EXPECT_FALSE(window->GetWidget()->windowIcon().isNull());
    EXPECT_EQ(Find("accountLabel")->GetText(), "alice");

    // The main page lies over the page area and shows alice's account.
    CDlgMainPageUI* page = window->MainPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->IsWindowVisible());
    EXPECT_EQ(page->GetWidget()->geometry(), QRect(2, Find("SwitchHorizontalLayoutUI4")->GetPos().top(), 949, 426));
    auto& pm = page->GetPaintManager();
    for (const char* name :
         {"labelName", "labelAccountName", "labelMail", "labelDiskSize", "progressDiskSizeProgress", "labelMaxSize"})
        EXPECT_NE(pm.FindControl(name), nullptr) << name;
    EXPECT_EQ(pm.FindControl("labelAccountName")->GetText(), "alice");
    EXPECT_EQ(pm.FindControl("labelMaxSize")->GetText().rfind("单文件最大可上传", 0), 0u);

    // The cloud-backup tab shows its page and hides the main page; the
    // main page tab brings it back.
    auto* backup = static_cast<ui::COptionUI*>(Find("CloudBackupOption"));
    backup->Selected(true);
    auto* tabs = static_cast<ui::CTabLayoutUI*>(Find("SwitchTabLayout"));
    EXPECT_EQ(tabs->GetCurSel(), 2);
    EXPECT_FALSE(page->IsWindowVisible());
    ASSERT_NE(window->BackupPage(), nullptr);
    EXPECT_TRUE(window->BackupPage()->IsWindowVisible());
    EXPECT_EQ(window->BackupPage()->Page(), BACKUP_PAGE_CLOUD);
    static_cast<ui::COptionUI*>(Find("MainPageOption"))->Selected(true);
    EXPECT_EQ(tabs->GetCurSel(), 0);
    EXPECT_TRUE(page->IsWindowVisible());
    EXPECT_FALSE(window->BackupPage()->IsWindowVisible());
    // A tab that opens something elsewhere does not stay selected: the
    // task-view tab shows the transfer-task window, made hidden at start.
    ASSERT_NE(window->TaskWindow(), nullptr);
    EXPECT_FALSE(window->TaskWindow()->IsWindowVisible());
    // The main window runs modally: the transfer-task window takes input
    // only as a window it owns.
    EXPECT_EQ(window->TaskWindow()->GetWidget()->parentWidget(), window->GetWidget());
    auto* task = static_cast<ui::COptionUI*>(Find("TaskManagerOption"));
    task->Selected(true);
    EXPECT_FALSE(task->IsSelected());
    EXPECT_TRUE(window->TaskWindow()->IsWindowVisible());

    // A picture of the window for a look at it (TAVLO_SHOT_DIR).
    if (const char* shots = std::getenv("TAVLO_SHOT_DIR")) {
        window->ShowWindow();
        ProcessUntil([&] { return window->GetWidget()->isVisible(); });
        window->GetWidget()->grab().save(QString(shots) + "/main-window.png");
    }
}

TEST_F(MainWindowTest, TheQuotaShowsInBytesAndAZeroQuotaDividesNothing) {
    EXPECT_EQ(CDlgMainPageUI::QuotaBytes(1024), 1024LL * 1048576);
    EXPECT_EQ(CDlgMainPageUI::QuotaBytes(0), 0);
    EXPECT_EQ(CDlgMainPageUI::UsedPercent(512LL << 20, 1024LL << 20), 50);
    EXPECT_EQ(CDlgMainPageUI::UsedPercent(5, 0), 0);
    EXPECT_EQ(CDlgMainPageUI::UsedPercent(3LL << 40, 1LL << 40), 100);
}

TEST_F(MainWindowTest, CloseAndEscapeMinimiseWithoutATrayAndHideWithOne) {
    MakeWindow(false);
    EXPECT_EQ(window->TrayIcon(), nullptr);
    window->ShowWindow();
    ASSERT_TRUE(ProcessUntil([&] { return window->GetWidget()->isVisible(); }));
    window->SendMessageW(ui::WM_SYSCOMMAND, ui::SC_CLOSE);
    EXPECT_TRUE(window->GetWidget()->isVisible());
    EXPECT_TRUE(window->GetWidget()->isMinimized());
    window.reset();

    MakeWindow(true);
    ASSERT_NE(window->TrayIcon(), nullptr);
    ASSERT_NE(window->TrayMenu(), nullptr);
    window->ShowWindow();
    ASSERT_TRUE(ProcessUntil([&] { return window->GetWidget()->isVisible(); }));
    tavlo::test::PressKey(window->GetWidget(), Qt::Key_Escape);
    EXPECT_FALSE(window->GetWidget()->isVisible());
    // A double click on the tray icon brings it back; a notice of another icon does nothing.
    Post(*window, WM_TRAYICON_NOTIFY, 7, WM_LBUTTONDBLCLK);
    Post(*window, WM_TRAYICON_NOTIFY, kTrayIconId, WM_LBUTTONDBLCLK);
    ASSERT_TRUE(ProcessUntil([&] { return window->GetWidget()->isVisible(); }));
    Click(Find("CloseWindowButton"));
    EXPECT_TRUE(ProcessUntil([&] { return !window->GetWidget()->isVisible(); }, 2s));
    // The tray menu offers what the menu window offers.
    QStringList names;
    for (QAction* action : window->TrayMenu()->actions())
        if (!action->isSeparator()) names << action->objectName();
    EXPECT_EQ(names, QStringList({"ShellPaseSync", "ShellOpenSyncDrive", "ShellOpenWeb", "ShellSetup", "ShellAbout",
                                  "ShellLoginOut", "ShellMenuExit"}));
    for (const QString& name : names) EXPECT_NE(CMenuWnd::MessageOf(name.toStdString()), 0u);
}

TEST_F(MainWindowTest, PauseAndResumeFollowWhatTheUserAskedNotTheConnection) {
    MakeWindow();
    CSyncClientImpl& core = client->core();
    ASSERT_TRUE(core.isStarted());
    ASSERT_TRUE(window->WatchHost().forwarding());
    ASSERT_TRUE(window->WatchHost().isWatching(root())) << window->WatchHost().lastWatchError();

    // The server goes away: that is no pause of the user's.
    std::thread([&] { window->OnConnectionState(false); }).join();
    EXPECT_FALSE(g_syncPaused.load());
    EXPECT_FALSE(window->IsConnected());

    // The menu window offers a pause and posts it.
    auto* menu = new CMenuWnd(window->GetHWND(), g_syncPaused.load());
    menu->ShowAt(QPoint(100, 300), true);
    ASSERT_NE(menu->GetPaintManager().FindControl("pasueLabelUI"), nullptr);
    EXPECT_EQ(menu->GetPaintManager().FindControl("pasueLabelUI")->GetText(), "暂停同步");
    // Every row spans the menu's width, whatever the list's first size.
    ProcessUntil([] { return false; }, 100ms);
    for (const char* item : {"ShellPaseSync", "ShellOpenSyncDrive", "ShellMenuExit"})
        EXPECT_EQ(menu->GetPaintManager().FindControl(item)->width(),
                  menu->GetPaintManager().FindControl("menuList")->width())
            << item;
    if (const char* shots = std::getenv("TAVLO_SHOT_DIR")) menu->GetWidget()->grab().save(QString(shots) + "/menu.png");
    const platform::WindowId menuId = menu->GetHWND();
    Click(menu->GetPaintManager().FindControl("ShellPaseSync"));
    ASSERT_TRUE(ProcessUntil([&] { return g_syncPaused.load() && !core.isStarted(); }));
    EXPECT_FALSE(window->WatchHost().forwarding());
    EXPECT_FALSE(window->WatchHost().isWatching(root()));
    ASSERT_TRUE(ProcessUntil([&] { return !platform::WindowRegistry::Instance().IsWindow(menuId); }));

    // A new menu offers the start.
    auto* again = new CMenuWnd(window->GetHWND(), g_syncPaused.load());
    again->ShowAt(QPoint(100, 300), false);
    EXPECT_EQ(again->GetPaintManager().FindControl("pasueLabelUI")->GetText(), "开始同步");
    again->Close(1);

    // Resume, pause and resume at once: the engine runs and forwarding ends on.
    Post(*window, WM_MENU_PAUSESYNC);
    Post(*window, WM_MENU_PAUSESYNC);
    Post(*window, WM_MENU_PAUSESYNC);
    HandlePosted(*window);
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(g_syncPaused.load());
    EXPECT_TRUE(core.isStarted());
    EXPECT_TRUE(window->WatchHost().forwarding());
    EXPECT_TRUE(window->WatchHost().isWatching(root()));
    std::this_thread::sleep_for(100ms);  // longer than the posting thread's idle pause here
    EXPECT_TRUE(window->WatchHost().forwarding());
}

TEST_F(MainWindowTest, ExitAsksThenStopsSyncAndEndsTheRun) {
    MakeWindow();
    boxes.Answer(MessageBoxHost::kIdCancel);
    Post(*window, WM_MENU_EXIT);
    HandlePosted(*window);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "确认是否退出");
    EXPECT_EQ(boxes.Shown()[0].caption, "Tavlo");
    EXPECT_EQ(boxes.Shown()[0].style, MessageBoxHost::kOkCancel | MessageBoxHost::kIconQuestion);
    EXPECT_TRUE(client->core().isStarted());
    EXPECT_EQ(window->GetEndReason(), CDlgMainFrameWndUI::EndReason::None);

    boxes.Answer(MessageBoxHost::kIdOk);
    Post(*window, WM_MENU_EXIT);
    EXPECT_EQ(window->ShowModal(), CDlgMainFrameWndUI::kEndExit);
    EXPECT_EQ(window->GetEndReason(), CDlgMainFrameWndUI::EndReason::Exit);
    EXPECT_FALSE(client->core().isStarted());
    EXPECT_TRUE(g_syncPaused.load());
    EXPECT_FALSE(window->WatchHost().forwarding());
    EXPECT_EQ(ReadLogoutFlag(ini), "");  // an exit starts no new program

    // Deleting the window ends the session and the file-manager entry.
    server.clearRequests();
    window.reset();
    EXPECT_EQ(server.requests("logout").size(), 1u);
    EXPECT_EQ(platform::FileManagerBookmark::Current(), "");
    EXPECT_EQ(g_mainWindow.load(), 0u);
}

TEST_F(MainWindowTest, LogOutStopsSyncBeforeItEndsTheSessionAndMarksTheRestart) {
    platform::WriteProfileString("current", "auto_login", "1", ini);
    platform::WriteProfileString("alice", "auto_login", "1", ini);
    MakeWindow();
    ASSERT_EQ(platform::FileManagerBookmark::Current(), root());
    bool engineRanAtLogout = true;
    std::size_t logoutCalls = 0;
    int calls = 0;
    afterLogout = [&] {
        ++calls;
        engineRanAtLogout = client->core().isStarted();
        logoutCalls = server.requests("logout").size();
    };
    // From the settings window (wParam 1) it asks nothing.
    Post(*window, WM_MENU_LOGOUT, 1);
    EXPECT_EQ(window->ShowModal(), CDlgMainFrameWndUI::kEndLogout);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(window->GetEndReason(), CDlgMainFrameWndUI::EndReason::Logout);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(engineRanAtLogout);
    EXPECT_EQ(logoutCalls, 1u);
    EXPECT_EQ(ReadLogoutFlag(ini), "1");
    EXPECT_EQ(ReadSiteString(ini, "current", "auto_login"), "");
    EXPECT_EQ(ReadSiteString(ini, "alice", "auto_login"), "");
    EXPECT_EQ(platform::FileManagerBookmark::Current(), "");

    // Nothing reached the server after the session ended: no check met the
    // ended session and logged in again.
    const auto all = server.requests();
    std::uint64_t logoutSeq = 0;
    for (const auto& r : all)
        if (r.headerMethod == "logout") logoutSeq = r.seq;
    for (const auto& r : all) EXPECT_LE(r.seq, logoutSeq) << r.headerMethod;

    // The teardown ran once; deleting the window runs it no more.
    server.clearRequests();
    window.reset();
    EXPECT_TRUE(server.requests("logout").empty());
}

// A log-out while the settings window is open (a folder copy may run in
// it) closes that window before the session ends: the run ends, and no
// copy is waited for.
TEST_F(MainWindowTest, LogOutClosesAnOpenSettingsWindowFirst) {
    MakeWindow();
    bool settingsGoneAtLogout = false;
    afterLogout = [&] {
        settingsGoneAtLogout = platform::WindowRegistry::Instance().FindWindow(CSetUPUI::kClassName) == 0;
    };
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (platform::WindowRegistry::Instance().FindWindow(CSetUPUI::kClassName) == 0) return;
        poll.stop();
        Post(*window, WM_MENU_LOGOUT, 1);
    });
    poll.start();
    // Were it left open, its own run would hold the main window's: it is
    // closed after a while so that the test ends either way.
    QTimer::singleShot(5000, [] {
        const platform::WindowId id = platform::WindowRegistry::Instance().FindWindow(CSetUPUI::kClassName);
        if (ui::CWindowWnd* settings = ui::CWindowWnd::FromHWND(id)) settings->Close();
    });
    Post(*window, WM_MENU_SETUP);
    EXPECT_EQ(window->ShowModal(), CDlgMainFrameWndUI::kEndLogout);
    EXPECT_TRUE(settingsGoneAtLogout);
}

TEST_F(MainWindowTest, LogOutFromTheMenuAsksFirst) {
    MakeWindow();
    boxes.Answer(MessageBoxHost::kIdCancel);
    Post(*window, WM_MENU_LOGOUT);
    HandlePosted(*window);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "确认是否注销");
    EXPECT_EQ(window->GetEndReason(), CDlgMainFrameWndUI::EndReason::None);
    EXPECT_TRUE(client->core().isStarted());
    EXPECT_EQ(ReadLogoutFlag(ini), "");
}

TEST_F(MainWindowTest, EngineCallbacksFromAnotherThreadArriveOnTheWindowThread) {
    MakeWindow(true);
    MessageInfo m1{"1", "hello", "t1", "bob", "2026-01-01"};
    MessageInfo m2{"2", "again", "t2", "bob", "2026-01-02"};
    MessageInfo m3{"3", "third", "t3", "bob", "2026-01-03"};
    TransferStatus upload;
    upload.type = 1;
    upload.position = 10;
    upload.total = 100;
    upload.uploadQueueLength = 2;
    upload.path = "/a.txt";
    TransferStatus idle;
    idle.type = 4;
    idle.noticeCode = 0;

    // The engine thread hands everything over and ends without the window
    // thread running at all: it never waits for the window.
    std::thread engine([&] {
        window->OnTransferStatus(upload);
        window->OnTransferStatus(idle);
        window->OnNewMessages({m1, m2});
        window->OnNewMessages({m2, m3});
        window->OnTransferFinished(root() + "/a.txt", "/a.txt", 1);
        window->SetSyncStopped(true);
    });
    engine.join();
    EXPECT_EQ(window->LatestUpload().type, 0);
    EXPECT_TRUE(window->IsSyncStopped());

    // The finished transfer, posted last, shows its balloon once all before it is handled.
    ASSERT_TRUE(ProcessUntil([&] { return !window->LastBalloon().empty(); }));
    EXPECT_EQ(window->LatestUpload().position, 10u);
    EXPECT_EQ(window->LatestUpload().path, "/a.txt");
    EXPECT_TRUE(window->IsIdle());
    EXPECT_EQ(window->LastBalloon(), root() + "/a.txt\na.txt");

    // The last upload of the queue done: the upload record empties.
    upload.position = upload.total;
    upload.uploadQueueLength = 1;
    std::thread([&] { window->OnTransferStatus(upload); }).join();
    ASSERT_TRUE(ProcessUntil([&] { return window->LatestUpload().type == 0; }));

    // A folder gone from the server (notice 3) loses its watch at once.
    ASSERT_TRUE(window->WatchHost().isWatching(root()));
    TransferStatus gone;
    gone.type = 4;
    gone.noticeCode = 3;
    gone.path = root();
    std::thread([&] { window->OnTransferStatus(gone); }).join();
    EXPECT_FALSE(window->WatchHost().isWatching(root()));
}

// A record posted with a message must be of the type that message carries;
// one of another type is a sender's fault that the window ignores, showing
// nothing and reading nothing from it.
TEST_F(MainWindowTest, ARecordOfTheWrongTypeIsIgnored) {
    MakeWindow(true);
    window->SendMessageW(WM_SYNC_STOP);
    QCoreApplication::sendPostedEvents();
    const std::string status = Find("statusLabel")->GetText();
    int dialogs = 0;
    window->SetDialogHook([&](QWidget* dialog) {
        ++dialogs;
        dialog->close();
    });
    auto send = [&](platform::WindowMessage message) {
        EXPECT_EQ(platform::WindowRegistry::Instance().Send(window->GetHWND(), std::move(message)),
                  platform::WindowRegistry::SendResult::Delivered);
    };
    for (unsigned msg : {WM_COPYDATA, WM_TRANSFER_STATUS, WM_TRANSFER_FINISHED, WM_NEW_MESSAGES, WM_SHELL_SENDTO}) {
        send(platform::WindowMessage::WithRecord(msg, 0, std::make_unique<int>(7)));
        EXPECT_EQ(window->LastBalloon(), "") << msg;
        EXPECT_EQ(Find("statusLabel")->GetText(), status) << msg;
        EXPECT_EQ(window->LatestUpload().type, 0) << msg;
        EXPECT_EQ(dialogs, 0) << msg;
        EXPECT_TRUE(boxes.Shown().empty()) << msg;
    }

    // The same message with its own record type is shown.
    auto note = std::make_unique<CDlgMainFrameWndUI::FinishedTransfer>();
    note->localPath = root() + "/a.txt";
    note->serverPath = "a.txt";
    send(platform::WindowMessage::WithRecord(WM_TRANSFER_FINISHED, 0, std::move(note)));
    EXPECT_EQ(window->LastBalloon(), root() + "/a.txt\na.txt");
}

// The status line says done only after an idle notice that no transfer
// in either direction followed; the engine is stopped, so only these
// records reach the window.
TEST_F(MainWindowTest, TheStatusSaysDoneOnlyWhileNoTransferRuns) {
    MakeWindow();
    window->SendMessageW(WM_SYNC_STOP);
    auto record = [](int type, std::uint64_t position, int queued, int notice = 0) {
        TransferStatus status;
        status.type = type;
        status.noticeCode = notice;
        status.position = position;
        status.total = type == 4 ? 0 : 1500000;
        status.uploadQueueLength = type == 1 ? queued : 0;
        status.downloadQueueLength = type == 2 ? queued : 0;
        return status;
    };
    struct Step {
        TransferStatus status;
        const char* text;
    } steps[] = {
        {record(4, 0, 0), "同步完成"},       {record(1, 500000, 1), "正在同步"},  // an upload under way
        {record(1, 1500000, 1), "正在同步"},  // its end: done only once the idle notice comes
        {record(4, 0, 0), "同步完成"},       {record(2, 700000, 2), "正在同步"},  // a download under way
        {record(4, 0, 0, 5), "正在同步"},                                         // another notice
        {record(4, 0, 0), "同步完成"},
    };
    // What the engine posted before it stopped is handled first.
    window->OnConnectionState(true);
    ASSERT_TRUE(Drain(window->GetHWND()));
    for (const Step& step : steps) {
        std::thread([&] { window->OnTransferStatus(step.status); }).join();
        ASSERT_TRUE(Drain(window->GetHWND()));
        EXPECT_EQ(Find("statusLabel")->GetText(), step.text)
            << "type " << step.status.type << " at " << step.status.position;
    }
}

// Counts the showings of the main window's top-level widget.
class MainWindowShows : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && widget && widget->isWindow() &&
            widget->windowTitle() == QString::fromUtf8(CDlgMainFrameWndUI::kTitle))
            ++count;
        return false;
    }
};

// After an auto-login the run starts in the notification area: the main
// window is not shown, not even for a moment, until the tray brings it.
TEST_F(MainWindowTest, AfterAnAutoLoginTheRunStartsHiddenUntilTheTrayBringsTheWindow) {
    tavlo::test::WhenScope whens;
    g_autoLoggedIn = true;
    CDlgMainFrameWndUI::Options options;
    options.dispatcher = &dispatcher;
    options.requests = &requests;
    options.shellSocketPath = socketPath();
    options.trayAvailable = true;
    options.idleSleeper = [](std::chrono::milliseconds) { std::this_thread::sleep_for(20ms); };
    LoginSession session;
    session.profile = profile;
    MainWindowStage stage(*client, session, ini, options);
    MainWindowShows shows;
    qApp->installEventFilter(&shows);

    auto running = [] { return dynamic_cast<CDlgMainFrameWndUI*>(ui::CWindowWnd::FromHWND(g_mainWindow.load())); };
    int showsBeforeTray = -1;
    bool shownByTray = false;
    tavlo::test::When([&] { return running() && running()->MainPage() != nullptr; },
                      [&] {
                          // Its start is over (the page is made in the modal run).
                          showsBeforeTray = shows.count;
                          Post(*running(), WM_TRAYICON_NOTIFY, kTrayIconId, WM_LBUTTONDBLCLK);
                          tavlo::test::When([&] { return running()->GetWidget()->isVisible(); },
                                            [&] {
                                                shownByTray = true;
                                                stage.RequestExit();
                                            },
                                            10s, [&] { stage.RequestExit(); });
                      },
                      30s, [&] { stage.RequestExit(); });
    stage.Run();
    qApp->removeEventFilter(&shows);
    g_autoLoggedIn = false;

    EXPECT_EQ(showsBeforeTray, 0);
    EXPECT_TRUE(shownByTray);
    EXPECT_EQ(stage.EndReason(), CDlgMainFrameWndUI::EndReason::Exit);
}

TEST_F(MainWindowTest, AboutShowsTheVersionOnceAtATime) {
    MakeWindow();
    int shown = 0;
    window->SetDialogHook([&](QWidget* w) {
        ++shown;
        ui::CWindowWnd* about = nullptr;
        for (auto id : platform::WindowRegistry::Instance().FindAllByTitle("关于..."))
            about = ui::CWindowWnd::FromHWND(id);
        ASSERT_NE(about, nullptr);
        auto* described = static_cast<ui::WindowImplBase*>(about);
        QTimer::singleShot(0, w, [described, this] {
            // A second request while it is open does nothing.
            window->PostMessageW(WM_MENU_ABOUT);
            ProcessUntil([&] {
                ui::CControlUI* v = described->GetPaintManager().FindControl("LabelUIVerNumber");
                return v && v->GetText() == "1.3.0.42";
            });
            if (const char* shots = std::getenv("TAVLO_SHOT_DIR"))
                described->GetWidget()->grab().save(QString(shots) + "/about.png");
            Click(described->GetPaintManager().FindControl("okButton"));
        });
    });
    Post(*window, WM_MENU_ABOUT);
    ASSERT_TRUE(ProcessUntil([&] { return shown == 1 && !window->AboutOpen(); }));
    ProcessUntil([] { return false; }, 200ms);
    EXPECT_EQ(shown, 1);
}

TEST_F(MainWindowTest, AboutShowsTheProgramsVersionWhereSiteIniRecordsNone) {
    EXPECT_EQ(CDlgAbout::ShownVersion(ini), "1.3.0.42");
    platform::WriteProfileString("VER", "ver", "", ini);
    EXPECT_EQ(CDlgAbout::ShownVersion(ini), CSyncClientImpl::kClientVersion);
}

TEST_F(MainWindowTest, TheMenuOpensTheSettingsWindowOnceAtATime) {
    MakeWindow();
    int opened = 0;
    platform::WindowId seen = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const platform::WindowId id = platform::WindowRegistry::Instance().FindWindow(CSetUPUI::kClassName);
        if (id == 0 || id == seen) return;
        seen = id;
        ++opened;
        // A second request while it is open opens nothing more.
        window->PostMessageW(WM_MENU_SETUP);
        QTimer::singleShot(100, [id] {
            if (ui::CWindowWnd* settings = ui::CWindowWnd::FromHWND(id)) settings->Close();
        });
    });
    poll.start();
    Post(*window, WM_MENU_SETUP);
    ASSERT_TRUE(ProcessUntil(
        [&] { return opened == 1 && platform::WindowRegistry::Instance().FindWindow(CSetUPUI::kClassName) == 0; }));
    ProcessUntil([] { return false; }, 300ms);
    EXPECT_EQ(opened, 1);
}

// Every window and message box the main window opens names it as owner,
// so the desktop keeps them above it: a box closing, or a click on the
// main window, never leaves one of them hidden behind it.
TEST_F(MainWindowTest, TheWindowsAndBoxesItOpensStayAboveIt) {
    MakeWindow();
    QWindow* main = window->GetWidget()->windowHandle();
    ASSERT_NE(main, nullptr);
    // The window the desktop keeps it above: its transient parent, which
    // an X window manager learns (WM_TRANSIENT_FOR) only for a dialog.
    auto ownerOf = [](ui::CWindowWnd* w) -> QWindow* {
        QWindow* handle = w && w->GetWidget() ? w->GetWidget()->windowHandle() : nullptr;
        return handle && handle->type() == Qt::Dialog ? handle->transientParent() : nullptr;
    };

    // The transfer-task window, made hidden at start, once shown.
    Click(Find("TaskManagerOption"));
    ASSERT_TRUE(ProcessUntil([&] { return window->TaskWindow()->IsWindowVisible(); }));
    EXPECT_EQ(ownerOf(window->TaskWindow()), main);

    // About.
    QWindow* aboutOwner = nullptr;
    window->SetDialogHook([&](QWidget* w) {
        if (w->windowHandle() && w->windowHandle()->type() == Qt::Dialog)
            aboutOwner = w->windowHandle()->transientParent();
        QTimer::singleShot(0, w, [w] { w->close(); });
    });
    Post(*window, WM_MENU_ABOUT);
    ASSERT_TRUE(ProcessUntil([&] { return aboutOwner != nullptr && !window->AboutOpen(); }));
    EXPECT_EQ(aboutOwner, main);

    // The exit question.
    boxes.Answer(MessageBoxHost::kIdCancel);
    Post(*window, WM_MENU_EXIT);
    ASSERT_TRUE(ProcessUntil([&] { return !boxes.Shown().empty(); }));
    EXPECT_EQ(boxes.Shown().back().owner, window->GetHWND());

    // Settings: above the main window; a second request while it is open
    // brings it back to the front (here from the task bar).
    ui::CWindowWnd* settings = nullptr;
    QWindow* settingsOwner = nullptr;
    bool restored = false;
    int waited = 0;  // ticks since the second request; the window goes after 5 s in any case
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (settings == nullptr) {
            settings = ui::CWindowWnd::FromHWND(platform::WindowRegistry::Instance().FindWindow(CSetUPUI::kClassName));
            if (settings == nullptr || !settings->IsWindowVisible()) {
                settings = nullptr;
                return;
            }
            settingsOwner = ownerOf(settings);
            settings->GetWidget()->showMinimized();
            window->PostMessageW(WM_MENU_SETUP);
            return;
        }
        if (!restored && settings->IsWindowVisible() && !settings->GetWidget()->isMinimized()) {
            restored = true;
            settings->Close();
        } else if (!restored && ++waited == 250) {
            settings->Close();
        }
    });
    poll.start();
    Post(*window, WM_MENU_SETUP);
    ASSERT_TRUE(ProcessUntil([&] {
        return settings != nullptr && platform::WindowRegistry::Instance().FindWindow(CSetUPUI::kClassName) == 0;
    }));
    EXPECT_TRUE(restored) << "the second request left the settings window minimised";
    EXPECT_EQ(settingsOwner, main);
}

// The menu goes when the user turns elsewhere: Escape, or a click outside
// it, closes it without choosing; the click goes on to what was clicked
// (here the task-view tab, which opens the transfer-task window).
TEST_F(MainWindowTest, TheMenuClosesOnEscapeAndOnAClickElsewhere) {
    MakeWindow();
    struct Case {
        const char* how;
        std::function<void(CMenuWnd&)> act;
    } cases[] = {
        {"Escape", [](CMenuWnd& menu) { tavlo::test::PressKey(menu.GetWidget(), Qt::Key_Escape); }},
        {"a click elsewhere", [&](CMenuWnd&) { Click(Find("TaskManagerOption")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        auto* menu = new CMenuWnd(window->GetHWND(), false);
        menu->ShowAt(window->GetWidget()->mapToGlobal(QPoint(20, 60)), false);
        ASSERT_TRUE(ProcessUntil([&] { return menu->IsWindowVisible(); }));
        const platform::WindowId id = menu->GetHWND();
        c.act(*menu);
        EXPECT_TRUE(ProcessUntil([&] { return !platform::WindowRegistry::Instance().IsWindow(id); }));
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }
    EXPECT_FALSE(g_syncPaused.load()) << "nothing was chosen";
    EXPECT_TRUE(ProcessUntil([&] { return window->TaskWindow()->IsWindowVisible(); }))
        << "the click that closed the menu reached the tab";
}

// An account whose server sets traffic caps.
class MainWindowCapsTest : public MainWindowTest {
protected:
    MainWindowCapsTest() {
        account.uploadTrafficLimit = 200 * 1024;  // bytes per second
        account.downloadTrafficLimit = 1000;      // below 1 KB/s still caps
    }
};

TEST_F(MainWindowCapsTest, TheAccountsTrafficCapsBecomeTheSpeedLimitsInKilobytes) {
    MakeWindow();
    EXPECT_TRUE(g_accountHasSpeedCaps.load());
    EXPECT_EQ(profile.uploadSpeed, 200);
    EXPECT_EQ(profile.downloadSpeed, 1);
    int down = 0, up = 0;
    client->getSpeedLimits(down, up);
    EXPECT_EQ(up, 200);
    EXPECT_EQ(down, 1);
    EXPECT_EQ(ReadSiteString(ini, "current", "uploadSpeed"), "200");
    EXPECT_EQ(ReadSiteString(ini, "alice", "downloadSpeed"), "1");
}

TEST_F(MainWindowTest, AnAccountWithoutCapsKeepsTheUsersSpeeds) {
    profile.uploadSpeed = 50;
    MakeWindow();
    EXPECT_FALSE(g_accountHasSpeedCaps.load());
    int down = 0, up = 0;
    client->getSpeedLimits(down, up);
    EXPECT_EQ(up, 50);
    EXPECT_EQ(down, 0);
}

}  // namespace
}  // namespace mainwindow_test
