#pragma once

#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/start/LoginSession.h"
#include "app/start/MainStage.h"
#include "platform/SingleInstanceLock.h"

class CDlgLogin;
class CSyncClient;
class QSocketNotifier;

// The application object: runs the program from start to exit on the
// window thread. In order: the restart handshakes (a program restarted
// after a log-out or a change of the sync folder waits until the previous
// process has let go of the single-instance lock, then pauses), the single
// instance (a second start shows the sync folder and ends), the folder-change
// dispatcher and the background request worker, the user database, the
// engine facade, the login worker and the login dialog, and after a login
// the main stage until exit or log-out. A stop signal (the desktop session
// ending) takes the menu's exit path.
class CtrovaDeskApp {
public:
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    using FolderOpener = std::function<bool(const std::string& folder)>;
    using MainStageFactory = std::function<std::unique_ptr<MainStage>(CSyncClient&, LoginSession&)>;

    enum class Start {
        First,    // this process holds the single-instance lock
        Second,   // another process holds it
        Failed,   // the lock cannot be taken (see LockError)
        Stopped,  // a stop signal came while a restart waited
    };

    static constexpr std::chrono::milliseconds kLockPollStep{100};
    static constexpr std::chrono::milliseconds kRestartPause{5000};
    static constexpr std::chrono::milliseconds kExitPause{200};

    // `iniPath`: site.ini; `lockName`: the single-instance lock's name.
    explicit CtrovaDeskApp(std::string iniPath, std::string lockName = platform::SingleInstanceLock::kInstanceName);
    ~CtrovaDeskApp();
    CtrovaDeskApp(const CtrovaDeskApp&) = delete;
    CtrovaDeskApp& operator=(const CtrovaDeskApp&) = delete;

    // Replaces the waits of the handshakes (lock polling and pauses).
    void SetSleeper(Sleeper sleep) { m_sleep = std::move(sleep); }
    // Replaces how a second start shows the sync folder (xdg-open).
    void SetFolderOpener(FolderOpener open) { m_open = std::move(open); }
    // What runs after a login (the main window, restarting the program
    // after a log-out, unless another is given).
    void SetMainStageFactory(MainStageFactory factory) { m_stageFactory = std::move(factory); }

    // The restart handshakes and the single-instance lock, without windows,
    // threads or databases.
    Start TakeInstance();

    // The whole run (window thread, a QApplication exists): TakeInstance,
    // then everything up to exit. Returns the process's exit code.
    int InitInstance();
    // Lets go of the single-instance lock; returns the exit code.
    int ExitInstance();

    // The menu's exit path for a stop signal: ends whatever runs (the login
    // dialog and its dialogs, or the main stage). Window thread.
    void RequestExit();
    bool ExitRequested() const { return m_exitRequested.load(); }

    const std::string& LockError() const { return m_lockError; }
    bool HoldsLock() const { return m_lock.IsHeld(); }

    // Shows the sync folder of the last login (site.ini [current]
    // cache_dir) with `open`; false when there is none or it cannot be
    // opened.
    static bool ActivateRunningInstance(const std::string& iniPath, const FolderOpener& open);
    // Starts "xdg-open FOLDER" without waiting for it.
    static bool OpenWithXdgOpen(const std::string& folder);
    // Starts this program again (a log-out or a new sync folder): the
    // running executable, detached, with the given arguments.
    static bool RestartProgram(const QStringList& arguments = {});

private:
    // One handshake: when the key reads "1", wait for the lock, pause, and
    // write "0". False when a stop signal came.
    bool RestartHandshake(const char* key);
    // Sleeps `total`, in steps that notice a stop signal; false when one came.
    bool Pause(std::chrono::milliseconds total);
    void WatchStopSignals();
    std::unique_ptr<MainStage> MakeMainWindowStage(CSyncClient& engine);
    void StopWorkers();

    std::string m_iniPath;
    platform::SingleInstanceLock m_lock;
    std::string m_lockError;
    Sleeper m_sleep;
    FolderOpener m_open;
    MainStageFactory m_stageFactory;
    LoginSession m_session;

    std::atomic<bool> m_exitRequested{false};
    CDlgLogin* m_login = nullptr;
    MainStage* m_stage = nullptr;
    QSocketNotifier* m_stopNotifier = nullptr;
};
