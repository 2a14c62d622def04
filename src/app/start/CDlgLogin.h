#pragma once

#include <QRect>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "app/start/LoginSession.h"
#include "app/syncfolder/SyncFolderChooser.h"
#include "store/LoginProfile.h"

class CSyncClient;
class LoginTaskQueue;
class QCheckBox;
class QEventLoop;
class QLineEdit;
class QPushButton;

// The login dialog, the first window of a run. It loads the saved login,
// gives the engine the server's endpoints, and logs in at once with the
// saved profile (auto-login, without showing itself) or waits for the
// user. Every login attempt runs on the login worker (LoginTaskQueue), so
// the dialog stays responsive; a successful login with a usable sync folder
// fills the LoginSession, sets g_loginSucceeded and ends the dialog with
// kIdOk. The dialog lives on the window thread; the jobs call into it
// from the worker only through RunOnMainThread.
class CDlgLogin : public QWidget {
public:
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;
    // The program's icon (the window's and the application's).
    static constexpr unsigned kIconId = 128;
    // Auto-login keeps trying after network failures for this long.
    static constexpr std::chrono::seconds kAutoLoginRetryWindow{60};

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The outcome of one login attempt.
    struct Attempt {
        int result = -1;             // 0: logged in; else the login's failure code
        bool versionTooOld = false;  // the server's version is below the client's
        std::string serverVersion;
        bool ok() const { return result == 0 && !versionTooOld; }
    };

    // `iniPath`: site.ini. Loads the saved profile and sets the dialog up.
    CDlgLogin(CSyncClient& engine, LoginSession& session, std::string iniPath, LoginTaskQueue& queue,
              QWidget* parent = nullptr);
    ~CDlgLogin() override;

    // Runs the dialog modally: shown, or kept hidden while the saved profile
    // logs in by itself. Returns kIdOk or kIdCancel. The login worker must
    // run meanwhile.
    int DoModal();
    // Ends DoModal with the code (window thread).
    void EndDialog(int code);

    // The jobs, run on the login worker.
    void AutoLoginJob();
    void TypedLoginJob();

    // Buttons and keys (window thread).
    void OnLogin();          // 1009, Enter
    void OnServerAddress();  // 1011
    void OnClose();          // 1007, 1010

    // One login attempt with the profile: host name and address to the
    // engine, the server version check, the login, then token and account.
    Attempt LoginWith(const LoginProfile& profile);
    // Hands the endpoint URLs built from site.ini's ip_server to the engine.
    void ApplyServerUrls();

    // Tests: the clock of the auto-login window, the local-disk test and
    // home folder of the sync-folder chooser.
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    void SetLocalDiskTest(SyncFolderChooser::LocalDiskTest test) { m_localDisk = std::move(test); }
    void SetHomeFolder(std::string home) { m_home = std::move(home); }
    // Whether the dialog is waiting for an auto-login (kept hidden).
    bool AutoLoginPending() const { return m_autoPending.load(); }
    const LoginProfile& LoadedProfile() const { return m_loaded; }

    // The message of a failed attempt (typed login and refused saved password).
    static std::string FailureMessage(const Attempt& attempt);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    static constexpr int kWidth = 498;
    static constexpr int kHeight = 287;
    // Where the server-address button stands (the cancel button's place
    // when it is hidden).
    static constexpr QRect kServerButton{263, 236, 72, 32};
    static constexpr QRect kCancelButton{343, 236, 72, 32};

    void OnInitDialog();
    void BuildControls();
    void StartUpdater();
    // Hidden → shown again with the login button enabled (window thread).
    void RestoreDialog();
    // Calls `call` on the window thread unless the dialog has ended.
    void OnMain(const std::function<void()>& call);
    // After a login: the sync folder, then the end of the dialog. False when
    // the user cancelled the chooser (the dialog is shown again).
    bool FinishWithSyncFolder();
    void ShowMessage(const std::string& text, unsigned style);
    // Whether site.ini names the server (ip_server).
    bool HasServerAddress() const;
    // Shows the server-address button where the site allows it or while no
    // server is set, and places the cancel button beside it or in its place.
    void ShowServerButton();
    // Runs the server-address window; once an address was saved, the engine
    // gets the new endpoints (and, with clearAccount, the account boxes are
    // emptied for the new server). True when a server address is set then.
    bool AskServerAddress(bool clearAccount);

    CSyncClient& m_engine;
    LoginSession& m_session;
    std::string m_iniPath;
    LoginTaskQueue& m_queue;

    LoginProfile m_loaded;  // the saved profile read at start
    LoginProfile m_typed;   // built from the typed account
    int m_autoLogin = 0;
    int m_savePassword = 0;
    std::chrono::steady_clock::time_point m_autoStart{};
    Clock m_clock;
    SyncFolderChooser::LocalDiskTest m_localDisk;
    std::string m_home;

    std::mutex m_handover;  // see OnMain
    std::atomic<bool> m_autoPending{false};
    std::atomic<bool> m_ended{false};
    int m_result = kIdCancel;
    QEventLoop* m_loop = nullptr;

    QLineEdit* m_user = nullptr;            // 1000
    QLineEdit* m_password = nullptr;        // 1002
    QLineEdit* m_domain = nullptr;          // 1003
    QCheckBox* m_saveBox = nullptr;         // 1005
    QCheckBox* m_autoBox = nullptr;         // 1006
    QPushButton* m_loginButton = nullptr;   // 1009
    QPushButton* m_cancelButton = nullptr;  // 1010
    QPushButton* m_serverButton = nullptr;  // 1011
};
