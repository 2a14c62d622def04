#pragma once

#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/RootFolderNameCheck.h"
#include "app/shell/ShellRequest.h"
#include "net/MessageInfo.h"
#include "sync/FolderWatchHost.h"
#include "sync/TransferStatus.h"
#include "sync/UitTransportInfo.h"
#include "ui/CXMLWnd.h"

class CDirectoryMonitorMessageThread;
class CDlgAbout;
class CDlgMainBackupUI;
class CDlgMainPageUI;
class CDlgUITaskShow;
class CSyncClient;
class QMenu;
class QSystemTrayIcon;
class QWidget;
class RequestQueue;
struct LoginProfile;
struct UserInfo;

namespace platform {
class ShellChannelServer;
}
namespace ui {
class COptionUI;
class CTabLayoutUI;
}  // namespace ui

// The main window of a logged-in session. Start-up creates it after the
// login, runs it modally until the user exits or logs out, then deletes it
// (the destructor runs the teardown when log-out has not):
//
//   CDlgMainFrameWndUI window(engine, profile, GetSiteIniPath());
//   window.Create(0, CDlgMainFrameWndUI::kTitle, CDlgMainFrameWndUI::kStyle, 0);
//   window.CenterWindow();
//   window.ShowModal();
//   if (window.GetEndReason() == CDlgMainFrameWndUI::EndReason::Logout) ... start the program again
//
// It owns the tray icon and its menu, the tabs of the main frame, the About
// window, the watching of the sync folder and its linked folders with the
// forwarding of their changes (FolderWatchHost), and the private channel of
// the desktop side. It is the engine's UitTransportInfo: engine threads
// only post records to it (or take the watch lock); everything else runs on
// the window thread. Closing it or pressing Escape hides it in the tray
// (minimises it where the desktop has no tray); only exit and log-out end
// the run.
class CDlgMainFrameWndUI : public ui::CXMLWnd, public UitTransportInfo {
public:
    static constexpr const char* kTitle = "Tavlo企业网盘";
    static constexpr std::uint32_t kStyle = 0x96C80000u;  // pop-up, visible, caption, system menu
    // Modal results of the run.
    static constexpr int kEndExit = 10;
    static constexpr int kEndLogout = 11;
    enum class EndReason { None, Exit, Logout };

    struct Options {
        // The folder-change dispatcher and the background request queue that
        // the teardown stops (the process's own when null).
        CDirectoryMonitorMessageThread* dispatcher = nullptr;
        RequestQueue* requests = nullptr;
        // The desktop side's socket (ShellChannel::SocketPath() when empty).
        std::string shellSocketPath;
        // Whether the desktop has a notification area (asked of the desktop
        // when unset).
        std::optional<bool> trayAvailable;
        // Called once a log-out has stopped sync and ended the session.
        std::function<void()> afterLogout;
        // Opens the settings window (nothing when unset).
        std::function<void(CDlgMainFrameWndUI&)> openSettings;
        // The help centre's page (the web front end's "help.html" when empty).
        std::string helpUrl;
        // The posting thread's idle pause (tests).
        FolderWatchHost::Sleeper idleSleeper;
    };

    CDlgMainFrameWndUI(CSyncClient& engine, LoginProfile& profile, std::string iniPath);
    CDlgMainFrameWndUI(CSyncClient& engine, LoginProfile& profile, std::string iniPath, Options options);
    ~CDlgMainFrameWndUI() override;

    EndReason GetEndReason() const { return m_end; }

    // Stops forwarding, the watches and sync, ends the server session,
    // removes the file-manager entry, stops the background threads and the
    // desktop channel and closes the child windows. Runs once.
    void Teardown();

    // Ends the window on the exit path: the tray icon goes and the window
    // closes. From then on a queued request that would open a dialog or a
    // menu (send-to, add or unlink a folder, settings, About, log-out, exit,
    // the tray menu) is dropped, since a dialog opened now would hold the
    // window thread in its own loop and keep the program from ending.
    void CloseForExit();
    bool Exiting() const { return m_exiting; }

    void AddTrayIcon();
    void RemoveTrayIcon();
    void ShowTrayBalloon(const std::string& text);
    bool TrayAvailable() const { return m_trayAvailable; }
    QSystemTrayIcon* TrayIcon() const { return m_tray; }
    QMenu* TrayMenu() const { return m_trayMenu.get(); }
    const std::string& LastBalloon() const { return m_lastBalloon; }

    // Prepares the sync folder (first time), starts the engine unless it
    // runs, switches forwarding on and applies the account's traffic caps.
    // The engine's start runs off the window thread (BackgroundJobs, lane
    // kSyncLane, in order with the stops); forwarding goes on once it has
    // started, unless a stop was asked meanwhile.
    void StartServer(bool firstTime);
    // The lane of the engine's starts and stops.
    static constexpr const char* kSyncLane = "sync-start-stop";
    // Whether a start or stop of the engine is still running; meanwhile the
    // cursor shows that the program is busy.
    bool SyncSwitching() const { return m_syncSwitches > 0; }

    // Whether the run starts in the notification area, the window hidden
    // (after an auto-login, where the desktop has a tray). Known once the
    // window is made.
    bool StartsHidden() const;

    // Hides the window in the tray, or minimises it without a tray.
    void HideToTray();
    // Shows the window and brings it to the front.
    void ShowFromTray();

    // UitTransportInfo
    void OnTransferStatus(const TransferStatus& status) override;
    void OnConnectionState(bool connected) override;
    void WatchFolders(bool start, const std::string& path) override;
    void OnTransferFinished(const std::string& localPath, const std::string& serverPath, unsigned char kind) override;
    void OnNewMessages(const std::vector<MessageInfo>& messages) override;
    void SetSyncStopped(bool stopped) override;

    // What the window keeps (window thread): the latest status of each kind,
    // which the status line shows. A finished transfer is shown as a tray
    // balloon and not kept; inbox messages are shown by no window and not
    // kept either.
    struct FinishedTransfer {
        std::string localPath;
        std::string serverPath;  // without its leading "/"
        unsigned char kind = 0;
    };
    const TransferStatus& LatestUpload() const { return m_upload; }
    const TransferStatus& LatestDownload() const { return m_download; }
    const TransferStatus& LatestNotice() const { return m_notice; }
    bool IsIdle() const { return m_idle; }
    bool IsConnected() const { return m_connected.load(); }
    bool IsSyncStopped() const { return m_syncStopped.load(); }
    const std::string& ReceivedText() const { return m_received; }
    // The kept item of request code 21, 22, 23 or 25/26.
    std::string KeptPayload(unsigned code) const;

    FolderWatchHost& WatchHost() { return *m_watch; }
    CDlgMainPageUI* MainPage() const { return m_mainPage.get(); }
    CDlgMainBackupUI* BackupPage() const { return m_backupPage.get(); }
    // The transfer-task window: made hidden at start so it records every
    // transfer of the session, shown by the task-view tab.
    CDlgUITaskShow* TaskWindow() const { return m_taskWindow.get(); }
    bool AboutOpen() const { return m_about != nullptr; }
    const std::string& ShellSocketPath() const { return m_socketPath; }

    // Called with each dialog the window runs (rename, unlink, send-to,
    // About) as it opens (tests answer them from here).
    void SetDialogHook(std::function<void(QWidget*)> hook) { m_dialogHook = std::move(hook); }

    // The sync folder of the logged-in account.
    std::string SyncFolder() const;

protected:
    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT MessageHandler(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    ui::LRESULT OnSysCommand(ui::WPARAM wParam, bool& bHandled) override;
    ui::LRESULT HandleCustomMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    ui::CControlUI* CreateControl(std::string_view className) override;

private:
    void OnSelectChanged(const std::string& name);
    void ShowMainPage();
    // The cloud-backup page, made on its tab's first selection.
    void ShowBackupPage();
    void ShowMenu(QPoint at, bool anchorBottom);
    void BuildTrayMenu();
    void UpdateStatusText();

    void OnPauseToggle();
    // Stops forwarding and the watches, then the engine off the window
    // thread (after the starts and stops asked before).
    void StopSync();
    // Queues a start (true) or a stop of the engine on kSyncLane; `after`
    // runs on the window thread once it is done.
    void SwitchSync(bool start, std::function<void()> after);
    void SyncSwitchDone();
    // Applies the traffic caps of the account (none when unknown).
    void ApplyAccountCaps(const UserInfo* account);
    void OnExit();
    void OnLogout(bool confirmed);
    void OnAbout();
    // Opens the settings window modally (once at a time).
    void OnSettings();
    void OnOpenWeb();
    void OnOpenSyncFolder();

    void OnShellRequest(const ShellRequest::Record& request);
    void OnSendTo();
    void OnAddSync();
    // The rest of an add once the server's root names are known.
    void AddSyncWithName(const std::string& folder, std::string name, const RootFolderNameCheck::Answer& nameCheck);
    void OnUnlink();
    // Counts the server requests and engine switches the window waits for;
    // while there are any the cursor shows that the program is busy.
    void BeginWait();
    void EndWait();
    void OnOpenWebFile();
    // The text posted with the message being handled, else the kept one.
    std::string PostedPayload(const std::string& kept) const;
    // Whether a local path lies in the sync folder or in a linked folder.
    bool InSyncedFolders(const std::string& path);
    void StoreTransferStatus(const TransferStatus& status);
    int RunDialog(QWidget* dialog);
    bool RestartWanted() const;

    bool PostToSelf(platform::WindowMessage message);

    CSyncClient& m_engine;
    LoginProfile& m_profile;
    std::string m_iniPath;
    Options m_options;
    std::unique_ptr<FolderWatchHost> m_watch;
    std::atomic<platform::WindowId> m_self{0};

    bool m_trayAvailable = false;
    QSystemTrayIcon* m_tray = nullptr;
    std::unique_ptr<QMenu> m_trayMenu;
    std::string m_lastBalloon;

    std::unique_ptr<platform::ShellChannelServer> m_channel;
    ShellRequest::Backlog m_shellBacklog;  // the channel's requests that wait for this window
    std::string m_socketPath;

    ui::CTabLayoutUI* m_tabs = nullptr;
    ui::CControlUI* m_switchLayouts[7] = {};
    ui::COptionUI* m_taskOption = nullptr;
    ui::COptionUI* m_myPageOption = nullptr;
    ui::COptionUI* m_helpOption = nullptr;
    ui::COptionUI* m_webOption = nullptr;
    std::unique_ptr<CDlgMainPageUI> m_mainPage;
    std::unique_ptr<CDlgMainBackupUI> m_backupPage;
    std::unique_ptr<CDlgUITaskShow> m_taskWindow;
    bool m_settingsOpen = false;
    platform::WindowId m_settingsWindow = 0;  // the open settings window
    bool m_exiting = false;
    CDlgAbout* m_about = nullptr;

    TransferStatus m_upload;
    TransferStatus m_download;
    TransferStatus m_notice;
    bool m_idle = false;
    std::atomic<bool> m_connected{true};
    std::atomic<bool> m_syncStopped{false};
    int m_syncSwitches = 0;           // starts and stops queued or running
    int m_waits = 0;                  // answers the window waits for
    std::uint64_t m_syncRequest = 0;  // counts the starts and stops asked

    std::string m_received;
    std::string m_kept21, m_kept22, m_kept23, m_keptLink;
    std::function<void(QWidget*)> m_dialogHook;

    EndReason m_end = EndReason::None;
    bool m_tornDown = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The token of the background jobs' answers: dropped when the teardown
    // begins, so no answer reaches a window that is going.
    std::shared_ptr<bool> m_jobsToken = std::make_shared<bool>(true);
};
