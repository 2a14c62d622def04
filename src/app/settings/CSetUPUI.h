#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/mainwindow/MainWindowMessages.h"
#include "ui/controls/CDialogBuilderCallbackEx.h"
#include "ui/CXMLWnd.h"

class CSyncClient;
class QTimer;
struct LoginProfile;

namespace ui {
class CButtonUI;
class CControlUI;
class CEditUI;
class COptionUI;
class CProgressUI;
class CTabLayoutUI;
}  // namespace ui

// The settings window ("DlgSetting.xml", window class "CSetUPUI"): auto
// start, HTTPS, the sync folder and the sync switch, the speed limits and
// the HTTP proxy of the logged-in account, on three pages that the builder
// callback makes. Entries stay in the controls until OK or Save writes them.
//
// The main window opens it modally from its menu:
//     auto* w = new CSetUPUI(&engine, profile, iniPath, options);
//     w->Create(mainWindow, "选项设置", style, 0, 0, 0, 550, 390);
//     w->CenterWindow();
//     w->ShowModal();           // the window deletes itself when it closes
// and handles WM_SYNC_STOP and WM_SYNC_START, which this window sends it.
//
// A change of the sync folder never loses a file: the new folder must be
// new or empty and neither folder may lie inside the other; sync is stopped,
// everything is copied (modification times kept) and the copy compared with
// the original, and the copy is flushed to disk; only then are cache_dir
// and set_folder_restart written and the restart hook called. On any
// failure the copy is removed, sync resumes, the old settings stay and a
// message says so. The stop and the copy run as background jobs while the
// window is held: the sync page shows the step and how much of the copy is
// done, and only Cancel and the close button can be used; the move goes on
// in the jobs' answers, which a closed window never gets. A window closed
// meanwhile (Cancel, the close button, an exit, a log-out) gives the move
// up, whatever step it is at: a copy under way
// stops at its next block, a copy that is complete but not yet taken is
// removed all the same (by the job, or by a job the closing window
// queues), and site.ini keeps the old folder.
class CSetUPUI : public ui::CXMLWnd {
public:
    static constexpr const char* kClassName = "CSetUPUI";
    static constexpr const char* kMainWindowClass = "CDlgMainFrameWndUI";
    // Messages to the main window.
    static constexpr unsigned WM_SYNC_STOP = mainwnd::WM_SYNC_STOP;
    static constexpr unsigned WM_SYNC_START = mainwnd::WM_SYNC_START;
    static constexpr unsigned WM_MENU_LOGOUT = mainwnd::WM_MENU_LOGOUT;

    // Speed limits in KB/s that a ticked box keeps to.
    static constexpr unsigned kMinSpeedLimit = 8;
    static constexpr unsigned kMaxSpeedLimit = 102400;

    struct Options {
        // The user's pause flag (the process's g_syncPaused); the window's
        // own flag when null.
        std::atomic<bool>* syncPaused = nullptr;
        // Whether the account's own traffic limits apply (the limit boxes
        // are hidden).
        bool accountHasSpeedCaps = false;
        // Picks a folder: initial folder and title in, true with the chosen
        // folder. A FolderPicker owned by this window when unset.
        std::function<bool(const std::string& initial, const std::string& title, std::string& chosen)> pickFolder;
        // Called once a folder change is written: logs out and starts the
        // program again on the new folder. Unset: posts WM_MENU_LOGOUT
        // (wParam 1) to the main window, whose log-out ends in start-up's
        // restart.
        std::function<void()> restartAfterFolderChange;
        // The program written into the autostart entry (/proc/self/exe when
        // empty).
        std::string programPath;
        // Called on the copying thread with the new folder once the copy is
        // made and before it is compared with the old one (tests change the
        // copy here). Unset: nothing.
        std::function<void(const std::string& copy)> beforeCopyCompared;
        // Flushes one file or folder of the copy to disk, on the copying
        // thread; true when done. Unset: fsync (tests record the calls).
        std::function<bool(const std::string& path)> flushToDisk;
    };

    CSetUPUI(CSyncClient* engine, LoginProfile& profile, std::string iniPath);
    CSetUPUI(CSyncClient* engine, LoginProfile& profile, std::string iniPath, Options options);

    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::CControlUI* CreateControl(std::string_view className) override;
    void OnFinalMessage(platform::WindowId hWnd) override;
    ~CSetUPUI() override;

    void LoadGeneralPage();
    void LoadSyncPage();
    void LoadNetworkPage();
    // Saves the changed pages; with `close`, the window closes once all is
    // saved. A change of the sync folder ends later, in the answers of its
    // jobs (the window is held meanwhile, see Moving).
    void SaveAll(bool close);
    void SaveGeneralPage();
    enum class SaveState { Saved, Failed, Moving };
    SaveState SaveSyncPage();
    void SaveNetworkPage();
    void ChooseSyncFolder();
    // Tests the proxy off the window thread and shows the answer when it
    // comes.
    void TestProxy();
    bool TestingProxy() const { return m_testingProxy; }
    void ApplyProxy(bool save);
    void ClearProxy();
    void ApplySpeedLimits(int download, int upload);
    bool ApplySyncSwitch();
    // How far a folder move has got: written by the copying job, read by
    // the window's progress line. Within a step, bytes and files done count
    // up to the totals counted before the copy.
    struct MoveProgress {
        enum Step : int { Stopping, Counting, Copying, Comparing };
        std::atomic<int> step{Stopping};
        std::atomic<std::uint64_t> bytesTotal{0};
        std::atomic<std::uint64_t> bytesDone{0};
        std::atomic<std::uint64_t> filesTotal{0};
        std::atomic<std::uint64_t> filesDone{0};
    };
    // The progress line's text for `progress` ("正在复制：…").
    static std::string MoveProgressText(const MoveProgress& progress);

    // Copies the sync folder `from` into `to` (made when missing, else
    // empty) and compares the copy, flushes every copied file and folder to
    // disk and only then removes the copy's incomplete mark, so a copy cut
    // short (the program killed, the power gone) is never taken for a sync
    // folder. False, with the copy removed (its mark last), when anything
    // failed or `cancel` was set (checked between blocks). Reads nothing
    // of a window: it runs as a job that may outlive the window. `made`
    // gets every path the copy created in `to` (a folder it made stands for
    // all inside it): what a later removal of the copy takes. `progress`,
    // when given, follows the count, the copy and the comparison.
    static bool CopySyncFolder(const std::string& from, const std::string& to, const Options& options,
                               const std::atomic<bool>& cancel, std::vector<std::string>& made,
                               MoveProgress* progress = nullptr);
    // Whether a folder move (the stop of sync and the copy) is under way.
    bool Moving() const { return m_moving; }
    void EnableProxyFields(bool on);

    // Whether the window deletes itself when it closes (tests keep it).
    void SetDeleteOnClose(bool on) { m_deleteOnClose = on; }
    bool AnyChange() const { return m_generalChanged || m_syncChanged || m_networkChanged; }
    int GetEffectiveUploadLimit() const { return m_effectiveUpload; }
    int GetEffectiveDownloadLimit() const { return m_effectiveDownload; }
    const std::string& GetFolderBefore() const { return m_folderBefore; }
    const std::string& GetFolderAfter() const { return m_folderAfter; }

    // The rules of a new sync folder: "" when `after` may take the content
    // of `before`, else the message that says why not.
    static std::string CheckNewSyncFolder(const std::string& before, const std::string& after);

protected:
    // Builds the window; a description that cannot be built gives the
    // message "加载资源文件失败" and the window goes (the program runs on).
    ui::LRESULT OnCreate() override;

private:
    void ShowPage(int index);
    // Removes what a copy wrote into `to`: the paths in `made` (see
    // CopySyncFolder), its state database first. `to` is marked incomplete
    // again first, and the mark goes only once every one of them is gone,
    // so a folder that still holds part of a copy never passes for a sync
    // folder; then the folder itself goes too when the copy made it.
    // Entries the copy did not write stay. A `to` that is a link to a
    // folder is cleaned through the link; the link stays.
    static void DiscardCopy(const std::string& to, const std::vector<std::string>& made, bool removeFolder);
    // The window has gone: the move is given up (see MoveCopy).
    void AbandonMove();
    void UpdateButtons();
    bool PausedFlag() const;
    void SetPausedFlag(bool paused);
    // Sends a message to the main window; false when there is none.
    bool SendToMainWindow(unsigned msg);
    // Posts a message to the main window, when there is one.
    void PostToMainWindow(unsigned msg, std::uintptr_t wParam);
    bool EngineStarted() const;
    // The steps of a folder move: sync is stopped (a job on the sync lane,
    // behind any stop already queued), the copy runs, then the new folder
    // is written. Each goes on in the answer of the job before it.
    void StartMove();
    // Holds the window for a move (every control but Cancel and the close
    // button disabled, the progress line shown) or lets it go.
    void HoldForMove(bool hold);
    // Shows the move's progress on the sync page.
    void ShowMoveProgress();
    void CopyAfterStop();
    void AcceptCopy(bool copied);
    // Ends the move: the window is let go; `saved` closes it when asked.
    void EndMove(bool saved);
    // Shows a failure of the folder change; false when the window went
    // while the message was shown.
    bool FolderChangeFailed(const std::string& text);
    void ResumeSyncAfterFailedMove(bool wasRunning);
    void RestoreFolderText();

    CSyncClient* m_engine;
    LoginProfile& m_profile;
    std::string m_iniPath;
    Options m_options;
    ui::CDialogBuilderCallbackEx m_callback;
    std::atomic<bool> m_ownPaused{false};

    ui::CTabLayoutUI* m_tabs = nullptr;
    ui::COptionUI* m_autoStartOption = nullptr;
    ui::COptionUI* m_httpsOption = nullptr;
    ui::CControlUI* m_userLabel = nullptr;
    ui::CControlUI* m_userIdLabel = nullptr;
    ui::CControlUI* m_serverText = nullptr;
    ui::CControlUI* m_connectLabel = nullptr;
    bool m_testingProxy = false;
    // The token of the server answers (dropped with the window).
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    ui::CControlUI* m_folderText = nullptr;
    ui::COptionUI* m_syncYes = nullptr;
    ui::COptionUI* m_syncNo = nullptr;
    ui::CButtonUI* m_folderButton = nullptr;
    ui::CEditUI* m_uploadEdit = nullptr;
    ui::CEditUI* m_downloadEdit = nullptr;
    ui::COptionUI* m_uploadCheck = nullptr;
    ui::COptionUI* m_downloadCheck = nullptr;
    ui::COptionUI* m_proxyCheck = nullptr;
    ui::CEditUI* m_proxyAddress = nullptr;
    ui::CEditUI* m_proxyPort = nullptr;
    ui::CEditUI* m_proxyUser = nullptr;
    ui::CEditUI* m_proxyPassword = nullptr;
    ui::CButtonUI* m_testProxyButton = nullptr;
    ui::CButtonUI* m_okButton = nullptr;
    ui::CButtonUI* m_saveButton = nullptr;
    ui::CButtonUI* m_exitButton = nullptr;
    ui::CControlUI* m_moveProgress = nullptr;
    ui::CControlUI* m_moveProgressText = nullptr;
    ui::CProgressUI* m_moveProgressBar = nullptr;
    // Refreshes the progress line while a move runs.
    std::unique_ptr<QTimer> m_progressTimer;

    std::string m_folderBefore;
    std::string m_folderAfter;
    int m_autoStart = 0;
    int m_page = 0;
    bool m_generalChanged = false;
    bool m_syncChanged = false;
    bool m_networkChanged = false;
    int m_uploadLimit = 0;
    int m_downloadLimit = 0;
    int m_effectiveUpload = 0;
    int m_effectiveDownload = 0;
    bool m_deleteOnClose = true;
    bool m_moving = false;
    bool m_closeAfterMove = false;
    bool m_syncRanBeforeMove = false;
    // One copy of a move, shared by the window and the copying job. When
    // the window goes, `cancel` stops a copy under way at its next block.
    // `state` settles who removes a copy that is complete but not taken:
    // the job moves it from Copying to Copied once the copy is done, the
    // window from there to Taken when it writes the new folder, or to
    // Abandoned when it goes. Whichever of the job and the closing window
    // comes second removes the copy, so a given-up move never leaves one,
    // whether or not the job's answer reached the window.
    struct MoveCopy {
        enum State : int { Copying, Copied, Taken, Abandoned };
        std::string from;
        std::string to;
        bool madeByCopy = false;
        // What the copy created (written by the job before it leaves
        // Copying, read by whoever removes the copy).
        std::vector<std::string> made;
        MoveProgress progress;
        std::atomic<bool> cancel{false};
        std::atomic<int> state{Copying};
    };
    std::shared_ptr<MoveCopy> m_copy = std::make_shared<MoveCopy>();
};
