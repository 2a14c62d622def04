#include "app/mainwindow/CDlgMainFrameWndUI.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include "app/start/AppFlags.h"
#include "app/mainwindow/CDlgAbout.h"
#include "app/tasks/CDlgUITaskShow.h"
#include "app/settings/CSetUPUI.h"
#include "store/ProgramPaths.h"
#include "app/mainwindow/CDlgMainPageUI.h"
#include "app/mainwindow/CMenuWnd.h"
#include "app/mainwindow/MainWindowFlags.h"
#include "app/mainwindow/MainWindowMessages.h"
#include "app/mainwindow/RequestQueue.h"
#include "app/mainwindow/WebFrontEnd.h"
#include "backup/CDlgMainBackupUI.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "platform/ShellChannel.h"
#include "platform/ShellRegistration.h"
#include "platform/Trace.h"
#include "platform/WindowRegistry.h"
#include "store/CLocalDb.h"
#include "store/LoginProfile.h"
#include "store/SiteConfig.h"
#include "sync/CDirectoryMonitorMessageThread.h"
#include "sync/CSyncClient.h"
#include "ui/BackgroundJobs.h"
#include "ui/COptionUI.h"
#include "ui/CTabLayoutUI.h"
#include "ui/desktop/DesktopOpen.h"
#include "ui/SkinFolders.h"

using namespace mainwnd;

namespace {
constexpr int kPageWidth = 949;
constexpr int kPageHeight = 426;
}  // namespace

CDlgMainFrameWndUI::CDlgMainFrameWndUI(CSyncClient& engine, LoginProfile& profile, std::string iniPath)
    : CDlgMainFrameWndUI(engine, profile, std::move(iniPath), Options{}) {}

CDlgMainFrameWndUI::CDlgMainFrameWndUI(CSyncClient& engine, LoginProfile& profile, std::string iniPath, Options options)
    : ui::CXMLWnd("DlgMainUI.xml", "CDlgMainFrameWndUI"),
      m_engine(engine),
      m_profile(profile),
      m_iniPath(std::move(iniPath)),
      m_options(std::move(options)) {
    m_watch = m_options.dispatcher ? std::make_unique<FolderWatchHost>(engine, *m_options.dispatcher)
                                   : std::make_unique<FolderWatchHost>(engine);
    if (m_options.idleSleeper) m_watch->setSleeper(m_options.idleSleeper);
    m_socketPath = m_options.shellSocketPath.empty() ? platform::ShellChannel::SocketPath() : m_options.shellSocketPath;
}

CDlgMainFrameWndUI::~CDlgMainFrameWndUI() {
    *m_alive = false;
    Teardown();
}

std::string CDlgMainFrameWndUI::SyncFolder() const { return m_profile.cache_dir; }

std::string CDlgMainFrameWndUI::KeptPayload(unsigned code) const {
    switch (code) {
    case COPYDATA_DATA21: return m_kept21;
    case COPYDATA_DATA22: return m_kept22;
    case COPYDATA_DATA23: return m_kept23;
    case COPYDATA_ADDSYNC:
    case COPYDATA_UNLINK: return m_keptLink;
    default: return m_received;
    }
}

bool CDlgMainFrameWndUI::PostToSelf(platform::WindowMessage message) {
    const platform::WindowId self = m_self.load();
    return self != 0 && platform::WindowRegistry::Instance().Post(self, std::move(message));
}

// ---- creation

void CDlgMainFrameWndUI::InitWindow() {
    m_self = GetHWND();
    g_mainWindow = GetHWND();
    SetIcon(kTrayIconId);
    GetPaintManager().SetDefaultFont("新宋体", 12, false, false, false);

    auto& pm = GetPaintManager();
    m_tabs = dynamic_cast<ui::CTabLayoutUI*>(pm.FindControl("SwitchTabLayout"));
    for (int i = 2; i <= 6; ++i) m_switchLayouts[i] = pm.FindControl("SwitchHorizontalLayoutUI" + std::to_string(i));
    m_taskOption = dynamic_cast<ui::COptionUI*>(pm.FindControl("TaskManagerOption"));
    m_myPageOption = dynamic_cast<ui::COptionUI*>(pm.FindControl("MyPageOption"));
    m_helpOption = dynamic_cast<ui::COptionUI*>(pm.FindControl("HelperCenterOption"));
    m_webOption = dynamic_cast<ui::COptionUI*>(pm.FindControl("OpenWebOptionUI"));

    m_trayAvailable = m_options.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    AddTrayIcon();

    // The desktop side's channel: its thread only posts to this window.
    std::weak_ptr<bool> alive = m_alive;
    m_channel = std::make_unique<platform::ShellChannelServer>(
        [this, alive](std::uint32_t code, const std::string& text) {
            if (alive.expired()) return;
            ShellRequest::Place place = m_shellBacklog.Take();
            if (!place) {
                platform::Trace("shell channel: request dropped, " +
                                std::to_string(ShellRequest::Backlog::kMaxWaiting) +
                                " requests wait for the window already\n");
                return;
            }
            PostToSelf(platform::WindowMessage::WithRecord(
                WM_COPYDATA, 0,
                std::make_unique<ShellRequest::Record>(ShellRequest::Record{code, text, std::move(place)})));
        },
        [](const std::string& reason) { platform::Trace("shell channel: " + reason + "\n"); });
    if (!m_channel->Start(m_socketPath)) platform::Trace("shell channel not started: " + m_channel->LastError() + "\n");

    // The transfer-task window installs its receivers when it is made, so it
    // is made (hidden) before the engine starts and sees every transfer. It
    // is owned by this window: this window runs modally, and a window outside
    // it would take no input.
    m_taskWindow = std::make_unique<CDlgUITaskShow>(GetProgramPath("config"), m_profile.username);
    if (m_taskWindow->Create(GetHWND(), CDlgUITaskShow::kTitle, 0, 0) == 0) {
        platform::Trace("transfer-task window not made: its description could not be built");
        m_taskWindow.reset();
    }

    if (ui::CControlUI* account = pm.FindControl("accountLabel")) account->SetText(m_profile.username);

    m_engine.setUiReady(true);
    StartServer(true);
    UpdateStatusText();
}

bool CDlgMainFrameWndUI::StartsHidden() const { return g_autoLoggedIn.load() && m_trayAvailable; }

ui::CControlUI* CDlgMainFrameWndUI::CreateControl(std::string_view) { return nullptr; }

// ---- tray

void CDlgMainFrameWndUI::AddTrayIcon() {
    if (!m_trayAvailable || m_tray != nullptr) return;
    QIcon icon(QString::fromStdString(ui::ResolveSkinFile("skins/icons/203.png", "")));
    m_tray = new QSystemTrayIcon(icon);
    m_tray->setToolTip(QString::fromUtf8(kTitle));
    BuildTrayMenu();
    m_tray->setContextMenu(m_trayMenu.get());
    QObject::connect(m_tray, &QSystemTrayIcon::activated, m_tray, [this](QSystemTrayIcon::ActivationReason reason) {
        // Desktops differ in what a click on a tray icon reports: a single
        // click (Trigger) shows the window as a double click does.
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
            PostMessageW(WM_TRAYICON_NOTIFY, kTrayIconId, WM_LBUTTONDBLCLK);
    });
    m_tray->show();
}

void CDlgMainFrameWndUI::BuildTrayMenu() {
    m_trayMenu = std::make_unique<QMenu>();
    QMenu* menu = m_trayMenu.get();
    auto item = [&](const char* name, const char* text, unsigned message) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        action->setObjectName(name);
        QObject::connect(action, &QAction::triggered, menu, [this, message] { PostMessageW(message); });
        return action;
    };
    QAction* pause = item("ShellPaseSync", "暂停同步", WM_MENU_PAUSESYNC);
    item("ShellOpenSyncDrive", "打开同步目录", WM_MENU_OPENSYNCDRIVE);
    item("ShellOpenWeb", "访问网页版", WM_MENU_OPENWEB);
    menu->addSeparator();
    item("ShellSetup", "选项设置", WM_MENU_SETUP);
    item("ShellAbout", "关于", WM_MENU_ABOUT);
    menu->addSeparator();
    item("ShellLoginOut", "注销", WM_MENU_LOGOUT);
    item("ShellMenuExit", "退出", WM_MENU_EXIT);
    auto refresh = [pause] {
        const bool paused = g_syncPaused.load();
        pause->setText(QString::fromUtf8(paused ? "开始同步" : "暂停同步"));
        pause->setIcon(QIcon(QString::fromStdString(ui::ResolveSkinFile(
            paused ? "skins/skinsAll/menu-itemStart.png" : "skins/skinsAll/menu-itemPause.png", ""))));
    };
    refresh();
    QObject::connect(menu, &QMenu::aboutToShow, menu, refresh);
}

void CDlgMainFrameWndUI::RemoveTrayIcon() {
    if (m_tray == nullptr) return;
    m_tray->hide();
    delete m_tray;
    m_tray = nullptr;
}

void CDlgMainFrameWndUI::ShowTrayBalloon(const std::string& text) {
    m_lastBalloon = text;
    if (m_tray != nullptr)
        m_tray->showMessage(QString(), QString::fromStdString(text), QSystemTrayIcon::Information, 4000);
}

void CDlgMainFrameWndUI::HideToTray() {
    if (m_trayAvailable) {
        ShowWindow(false);
    } else if (QWidget* widget = GetWidget()) {
        // Without a notification area a hidden window could not come back.
        widget->showMinimized();
    }
}

void CDlgMainFrameWndUI::ShowFromTray() { ShowWindow(true, true); }

void CDlgMainFrameWndUI::ShowMenu(QPoint at, bool anchorBottom) {
    auto* menu = new CMenuWnd(GetHWND(), g_syncPaused.load());
    menu->ShowAt(at, anchorBottom);
}

// ---- notifications and messages

void CDlgMainFrameWndUI::Notify(ui::TNotifyUI& msg) {
    const std::string name = msg.pSender ? msg.pSender->GetName() : std::string();
    if (msg.sType == "windowinit") {
        if (m_tabs) m_tabs->SelectItem(0);
        ShowMainPage();
        if (StartsHidden()) ShowWindow(false);
    } else if (msg.sType == "selectchanged") {
        OnSelectChanged(name);
    } else if (msg.sType == "click") {
        if (name == "MinimizeButton") {
            SendMessageW(ui::WM_SYSCOMMAND, ui::SC_MINIMIZE);
        } else if (name == "CloseWindowButton") {
            HideToTray();
        } else if (name == "MenuButtonUI") {
            ShowMenu(QCursor::pos(), false);
        }
    }
}

void CDlgMainFrameWndUI::OnSelectChanged(const std::string& name) {
    auto unselect = [](ui::COptionUI* option) {
        if (option) option->Selected(false, false);
    };
    if (name == "TaskManagerOption") {
        unselect(m_taskOption);
        if (m_taskWindow) m_taskWindow->ShowTaskWindow();
    } else if (name == "MyPageOption") {
        PostMessageW(WM_OPEN_SYNC_FOLDER);
        unselect(m_myPageOption);
    } else if (name == "HelperCenterOption") {
        unselect(m_helpOption);
        const std::string help = m_options.helpUrl.empty() ? ReadWebIp(m_iniPath) + "help.html" : m_options.helpUrl;
        OpenWebPage(help);
    } else if (name == "OpenWebOptionUI") {
        PostMessageW(WM_MENU_OPENWEB);
        unselect(m_webOption);
    } else if (name == "MainPageOption") {
        if (m_tabs) m_tabs->SelectItem(0);
        if (m_backupPage) m_backupPage->ShowWindow(false, false);
        ShowMainPage();
    } else if (name == "CloudBackupOption") {
        // The cloud-backup window lies over page 2.
        if (m_tabs) m_tabs->SelectItem(2);
        if (m_mainPage) m_mainPage->ShowWindow(false, false);
        ShowBackupPage();
    }
}

void CDlgMainFrameWndUI::ShowMainPage() {
    if (m_mainPage) {
        m_mainPage->ShowWindow(true, false);
        m_mainPage->Refresh();  // the used space may have changed
        return;
    }
    ui::CControlUI* area = m_switchLayouts[4] ? m_switchLayouts[4] : m_tabs;
    const QRect at = area ? area->GetPos() : QRect();
    m_mainPage = std::make_unique<CDlgMainPageUI>(&m_engine, this);
    if (m_mainPage->Create(GetHWND(), "", ui::WS_CHILD | ui::WS_VISIBLE, 0x60000, at.left() + 2, at.top(), kPageWidth,
                           kPageHeight) == 0) {
        m_mainPage.reset();
    }
}

void CDlgMainFrameWndUI::ShowBackupPage() {
    if (m_backupPage) {
        m_backupPage->ShowWindow(true, false);
        return;
    }
    ui::CControlUI* area = m_switchLayouts[4] ? m_switchLayouts[4] : m_tabs;
    const QRect at = area ? area->GetPos() : QRect();
    m_backupPage = std::make_unique<CDlgMainBackupUI>(BackupSession{&GetUserDb(""), m_profile.username, &m_engine});
    if (m_backupPage->Create(GetHWND(), "", ui::WS_CHILD | ui::WS_VISIBLE, 0, at.left() + 2, at.top(), kPageWidth,
                             kPageHeight) == 0) {
        m_backupPage.reset();
    }
}

ui::LRESULT CDlgMainFrameWndUI::MessageHandler(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM, bool& bHandled) {
    if (uMsg == ui::WM_KEYDOWN && wParam == ui::VK_ESCAPE) {
        HideToTray();
        bHandled = true;
    }
    return 0;
}

ui::LRESULT CDlgMainFrameWndUI::OnSysCommand(ui::WPARAM wParam, bool& bHandled) {
    if (wParam == ui::SC_CLOSE) {
        HideToTray();
        bHandled = true;
        return 0;
    }
    bHandled = false;
    return 0;
}

namespace {

// The requests whose handling opens a dialog or a menu on the window thread.
bool OpensWindow(ui::UINT message) {
    switch (message) {
    case WM_TRAYICON_NOTIFY:
    case WM_SHELL_SENDTO:
    case WM_SHELL_ADDSYNC:
    case WM_SHELL_UNLINK:
    case WM_MENU_EXIT:
    case WM_MENU_LOGOUT:
    case WM_MENU_SETUP:
    case WM_MENU_ABOUT: return true;
    default: return false;
    }
}

}  // namespace

ui::LRESULT CDlgMainFrameWndUI::HandleCustomMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam,
                                                    bool& bHandled) {
    bHandled = true;
    const platform::WindowMessage* current = CurrentMessage();
    if (m_exiting && OpensWindow(uMsg)) return 0;
    switch (uMsg) {
    case WM_COPYDATA:
        if (auto* r = current ? current->Record<ShellRequest::Record>() : nullptr) OnShellRequest(*r);
        return 0;
    case WM_TRAYICON_NOTIFY:
        if (wParam != kTrayIconId) return 0;
        if (static_cast<unsigned>(lParam) == WM_LBUTTONDBLCLK) ShowFromTray();
        else if (static_cast<unsigned>(lParam) == WM_RBUTTONUP) ShowMenu(QCursor::pos(), true);
        return 0;
    case WM_SYNC_STOP: StopSync(); return 0;
    case WM_SYNC_START:
        // A start asked for while the window ends (a settings window closed
        // by the exit or log-out) would run sync past the teardown.
        if (!m_exiting && !m_tornDown) StartServer(false);
        return 0;
    case WM_TRANSFER_STATUS:
        if (!current || !current->record) UpdateStatusText();  // the connection changed
        else if (auto* r = current->Record<TransferStatus>()) StoreTransferStatus(*r);
        bHandled = false;  // then the default handling
        return 0;
    case WM_TRANSFER_FINISHED:
        if (auto* r = current ? current->Record<FinishedTransfer>() : nullptr) {
            ShowTrayBalloon(r->localPath + "\n" + r->serverPath);
        }
        return 0;
    case WM_SHELL_SENDTO: OnSendTo(); return 0;
    case WM_SHELL_ADDSYNC: OnAddSync(); return 0;
    case WM_SHELL_UNLINK: OnUnlink(); return 0;
    case WM_SHELL_OPENWEBFILE: OnOpenWebFile(); return 0;
    case WM_OPEN_SYNC_FOLDER:
    case WM_MENU_OPENSYNCDRIVE: OnOpenSyncFolder(); return 0;
    case WM_MENU_EXIT: OnExit(); return 0;
    case WM_MENU_LOGOUT: OnLogout(wParam == 1); return 0;
    case WM_MENU_SETUP:
        if (m_options.openSettings) m_options.openSettings(*this);
        else OnSettings();
        return 0;
    case WM_MENU_OPENWEB: OnOpenWeb(); return 0;
    case WM_MENU_PAUSESYNC: OnPauseToggle(); return 0;
    case WM_MENU_ABOUT: OnAbout(); return 0;
    default: bHandled = false; return 0;
    }
}

void CDlgMainFrameWndUI::UpdateStatusText() {
    ui::CControlUI* status = GetPaintManager().FindControl("statusLabel");
    if (status == nullptr) return;
    if (g_syncPaused.load()) status->SetText("同步已暂停");
    else if (!m_connected.load()) status->SetText("无法连接服务器");
    else if (m_idle) status->SetText("同步完成");
    else status->SetText("正在同步");
}

// ---- pause, resume, exit, log-out

void CDlgMainFrameWndUI::OnPauseToggle() {
    // What the user asked decides; the engine's own state decides whether a
    // start or a stop is still to be sent.
    if (g_syncPaused.load()) {
        g_syncPaused = false;
        SendMessageW(WM_SYNC_START);
    } else {
        g_syncPaused = true;
        SendMessageW(WM_SYNC_STOP);
    }
    UpdateStatusText();
}

void CDlgMainFrameWndUI::StopSync() {
    m_watch->stopForwarding();
    m_watch->watchFolders(false, std::string());
    ++m_syncRequest;  // a start still running leaves forwarding off
    SwitchSync(false, {});
}

void CDlgMainFrameWndUI::OnExit() {
    const int answer =
        platform::ShowMessageBox(GetHWND(), "确认是否退出", "Tavlo",
                                 platform::MessageBoxHost::kOkCancel | platform::MessageBoxHost::kIconQuestion);
    if (answer != platform::MessageBoxHost::kIdOk) return;
    g_syncPaused = true;
    SendMessageW(WM_SYNC_STOP);
    m_end = EndReason::Exit;
    // The run ends once the engine has stopped (off the window thread), so
    // the program never ends while the services still run; no dialog or
    // menu opens meanwhile.
    m_exiting = true;
    RemoveTrayIcon();
    ui::BackgroundJobs::Instance().Run(
        m_jobsToken, {}, [this] { CloseForExit(); }, kSyncLane);
}

void CDlgMainFrameWndUI::CloseForExit() {
    m_exiting = true;
    RemoveTrayIcon();
    Close(kEndExit);
}

void CDlgMainFrameWndUI::OnLogout(bool confirmed) {
    if (!confirmed) {
        const int answer =
            platform::ShowMessageBox(GetHWND(), "确认是否注销", "Tavlo",
                                     platform::MessageBoxHost::kOkCancel | platform::MessageBoxHost::kIconQuestion);
        if (answer != platform::MessageBoxHost::kIdOk) return;
    }
    platform::WriteProfileString(siteini::kCurrent, "auto_login", "", m_iniPath);
    if (!m_profile.username.empty()) platform::WriteProfileString(m_profile.username, "auto_login", "", m_iniPath);
    m_profile.auto_login = 0;
    platform::WriteProfileString(siteini::kSystem, siteini::kLogout, "1", m_iniPath);
    RemoveTrayIcon();
    m_end = EndReason::Logout;
    // Sync stops before the session ends (Teardown's order), so no check
    // meets the ended session and logs in again.
    Teardown();
    if (m_options.afterLogout) m_options.afterLogout();
    Close(kEndLogout);
}

void CDlgMainFrameWndUI::Teardown() {
    if (m_tornDown) return;
    m_tornDown = true;
    // No answer of a background job reaches the window from here on.
    m_jobsToken.reset();
    if (m_channel) {
        m_channel->Stop();
        m_channel.reset();
    }
    // A settings window still open (an exit or log-out from the tray) goes
    // before the wait for the jobs below: its folder copy stops instead of
    // being waited for, and leaves the old folder in use.
    if (ui::CWindowWnd* settings = ui::CWindowWnd::FromHWND(m_settingsWindow))
        settings->SendMessageW(ui::WM_CLOSE, ui::IDCANCEL, 0);
    // The backup page's worker uses the session: it goes first.
    m_backupPage.reset();
    StopSync();
    // The session ends only after the engine has stopped and every window
    // request in flight has ended; the window thread serves its events
    // meanwhile.
    ui::BackgroundJobs::Instance().WaitIdle();
    // The answers were dropped: the busy cursor goes with them.
    if (m_waits > 0) QApplication::restoreOverrideCursor();
    m_waits = 0;
    m_syncSwitches = 0;
    // Sync has stopped, so no transfer posts any more: the transfer-task
    // window removes its receivers and stores what its writer still holds.
    if (m_taskWindow) {
        m_taskWindow->SendMessageW(ui::WM_CLOSE);
        m_taskWindow.reset();
    }
    m_engine.setCallback(nullptr);
    // The end of the session is a server request: it too runs off the
    // window thread, which serves its events until it is done.
    CSyncClient* engine = &m_engine;
    ui::BackgroundJobs::Instance().Run(
        std::make_shared<bool>(true), [engine] { engine->logout(); }, {}, kSyncLane);
    ui::BackgroundJobs::Instance().WaitIdle(kSyncLane);
    platform::UnregisterNamespaceFolder();
    RequestQueue& requests = m_options.requests ? *m_options.requests : RequestQueue::Instance();
    requests.Stop();
    CDirectoryMonitorMessageThread& dispatcher =
        m_options.dispatcher ? *m_options.dispatcher : CDirectoryMonitorMessageThread::Instance();
    m_watch.reset();
    dispatcher.stop();
    RemoveTrayIcon();
    m_trayMenu.reset();
    m_mainPage.reset();
    if (g_mainWindow.load() == m_self.load()) g_mainWindow = 0;
}

// ---- settings, About, web front end, sync folder

void CDlgMainFrameWndUI::OnSettings() {
    if (m_settingsOpen) {
        // A second request brings the open window to the front.
        if (ui::CWindowWnd* open = ui::CWindowWnd::FromHWND(m_settingsWindow)) open->ShowWindow(true, true);
        return;
    }
    m_settingsOpen = true;
    CSetUPUI::Options options;
    options.syncPaused = &g_syncPaused;
    options.accountHasSpeedCaps = g_accountHasSpeedCaps.load();
    // The window deletes itself when it closes; a folder change ends in a
    // log-out (WM_MENU_LOGOUT, wParam 1) whose end starts the program again.
    auto* settings = new CSetUPUI(&m_engine, m_profile, m_iniPath, std::move(options));
    std::weak_ptr<bool> alive = m_alive;
    if (settings->Create(GetHWND(), "选项设置", kStyle, 0, 0, 0, 550, 390) != 0) {
        settings->CenterWindow();
        m_settingsWindow = settings->GetHWND();
        settings->ShowModal();
    }
    if (!alive.expired()) {
        m_settingsOpen = false;
        m_settingsWindow = 0;
    }
}

void CDlgMainFrameWndUI::OnAbout() {
    if (m_about != nullptr) return;
    CDlgAbout about(m_iniPath);
    m_about = &about;
    std::weak_ptr<bool> alive = m_alive;
    if (about.Create(GetHWND(), CDlgAbout::kTitle, kStyle, 0) != 0) {
        about.CenterWindow();
        if (m_dialogHook) m_dialogHook(about.GetWidget());
        about.ShowModal();
    }
    if (!alive.expired()) m_about = nullptr;
}

void CDlgMainFrameWndUI::OnOpenWeb() {
    const std::string webIp = ReadWebIp(m_iniPath);
    if (webIp.empty()) return;
    // The new token is a login with the password: it is asked off the
    // window thread and the page opens with the answer.
    CSyncClient* engine = &m_engine;
    BeginWait();
    ui::BackgroundJobs::Instance().Run<std::string>(
        m_jobsToken,
        [engine] {
            std::string token;
            engine->getNewToken(token);
            return token;
        },
        [this, webIp](std::string& token) {
            EndWait();
            OpenWebPage(WebFrontEnd::LoginUrl(webIp, m_profile.username, token));
        });
}

void CDlgMainFrameWndUI::OnOpenSyncFolder() { OpenFolderInFileManager(SyncFolder()); }
