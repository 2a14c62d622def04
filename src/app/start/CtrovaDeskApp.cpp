#include "app/start/CtrovaDeskApp.h"

#include <spawn.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <iostream>
#include <thread>

#include "app/start/AppFlags.h"
#include "app/start/CDlgLogin.h"
#include "app/start/LoginTaskQueue.h"
#include "app/mainwindow/RequestQueue.h"
#include "ui/BackgroundJobs.h"
#include "app/start/StopSignals.h"
#include "app/mainwindow/MainWindowStage.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolders.h"
#include "platform/Trace.h"
#include "store/CLocalDb.h"
#include "store/InstallationDatabases.h"
#include "store/ProgramPaths.h"
#include "store/SiteConfig.h"
#include "sync/CDirectoryMonitorMessageThread.h"
#include "sync/CSyncClient.h"

extern char** environ;

CtrovaDeskApp::CtrovaDeskApp(std::string iniPath, std::string lockName)
    : m_iniPath(std::move(iniPath)), m_lock(std::move(lockName)) {}

CtrovaDeskApp::~CtrovaDeskApp() { ExitInstance(); }

bool CtrovaDeskApp::Pause(std::chrono::milliseconds total) {
    // In steps, so that a stop signal is noticed within one step.
    while (total.count() > 0) {
        if (StopSignals::Arrived()) return false;
        const std::chrono::milliseconds step = std::min(total, kLockPollStep);
        if (m_sleep) m_sleep(step);
        else std::this_thread::sleep_for(step);
        total -= step;
    }
    return !StopSignals::Arrived();
}

bool CtrovaDeskApp::RestartHandshake(const char* key) {
    if (ReadSiteString(m_iniPath, siteini::kSystem, key) != "1") return true;
    // The previous process holds the lock until it has stopped sync and
    // ended; it is waited for as long as it takes.
    for (;;) {
        if (StopSignals::Arrived()) return false;
        const platform::SingleInstanceLock::Result result = m_lock.TryAcquire();
        if (result == platform::SingleInstanceLock::Result::Acquired) break;
        if (result == platform::SingleInstanceLock::Result::Failed) return true;  // reported by the lock step
        // Another start that waited as well has taken over and cleared the
        // key: this one is a second start now.
        if (ReadSiteString(m_iniPath, siteini::kSystem, key) != "1") return true;
        if (m_sleep) m_sleep(kLockPollStep);
        else std::this_thread::sleep_for(kLockPollStep);
    }
    if (!Pause(kRestartPause)) return false;
    platform::WriteProfileString(siteini::kSystem, key, "0", m_iniPath);
    return true;
}

CtrovaDeskApp::Start CtrovaDeskApp::TakeInstance() {
    if (m_lock.IsHeld()) return Start::First;
    if (!RestartHandshake(siteini::kLogout)) return Start::Stopped;
    if (!RestartHandshake(siteini::kSetFolderRestart)) return Start::Stopped;
    switch (m_lock.TryAcquire()) {
    case platform::SingleInstanceLock::Result::Acquired: return Start::First;
    case platform::SingleInstanceLock::Result::HeldElsewhere: return Start::Second;
    case platform::SingleInstanceLock::Result::Failed: break;
    }
    m_lockError = m_lock.LastError();
    return Start::Failed;
}

bool CtrovaDeskApp::ActivateRunningInstance(const std::string& iniPath, const FolderOpener& open) {
    const std::string folder = ReadCacheDir(iniPath, siteini::kCurrent);
    if (folder.empty() || folder[0] != '/') return false;
    return open ? open(folder) : OpenWithXdgOpen(folder);
}

bool CtrovaDeskApp::OpenWithXdgOpen(const std::string& folder) {
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(folder.c_str()), nullptr};
    pid_t pid = 0;
    // Not waited for: the file manager may stay in front of it, and this
    // process ends right after.
    return ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0;
}

bool CtrovaDeskApp::RestartProgram(const QStringList& arguments) {
    // The executable's path as it is now: after an update in place the new
    // program at the same path starts.
    std::string program = "/proc/self/exe";
    char target[4096];
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
    if (n > 0) {
        std::string path(target, static_cast<std::size_t>(n));
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        if (::access(path.c_str(), X_OK) == 0) program = path;
    }
    return QProcess::startDetached(QString::fromStdString(program), arguments);
}

void CtrovaDeskApp::WatchStopSignals() {
    if (m_stopNotifier || StopSignals::ReadFd() < 0) return;
    m_stopNotifier = new QSocketNotifier(StopSignals::ReadFd(), QSocketNotifier::Read);
    QObject::connect(m_stopNotifier, &QSocketNotifier::activated, [this] {
        if (StopSignals::TakePending()) RequestExit();
    });
    // A signal that came before the notifier existed.
    if (StopSignals::Arrived()) {
        StopSignals::TakePending();
        m_exitRequested.store(true);
    }
}

void CtrovaDeskApp::RequestExit() {
    if (m_exitRequested.exchange(true) && !m_login && !m_stage) return;
    platform::Trace("stop signal: exiting\n");
    if (m_stage) {
        m_stage->RequestExit();
        return;
    }
    if (m_login) {
        // The login's own dialogs (folder chooser, server address, message
        // boxes) run in nested loops on this thread: they end first.
        CloseModalWindows(m_login);
        m_login->EndDialog(CDlgLogin::kIdCancel);
    }
}

void CtrovaDeskApp::StopWorkers() {
    // The windows' jobs end before the engine does (the main window's
    // teardown has waited for them already).
    ui::BackgroundJobs::Instance().Stop();
    RequestQueue::Instance().Stop();
    CDirectoryMonitorMessageThread::Instance().stop();
}

std::unique_ptr<MainStage> CtrovaDeskApp::MakeMainWindowStage(CSyncClient& engine) {
    CDlgMainFrameWndUI::Options options;
    // A log-out starts the program again before the window closes; the new
    // one waits until this process has let go of the lock.
    options.afterLogout = [] {
        if (!RestartProgram()) std::cerr << "tavlo: the program could not be started again\n";
    };
    return std::make_unique<MainWindowStage>(engine, m_session, m_iniPath, std::move(options));
}

int CtrovaDeskApp::InitInstance() {
    switch (TakeInstance()) {
    case Start::First: break;
    case Start::Second:
        // Nothing else runs in a second start: no thread, no database.
        if (!ActivateRunningInstance(m_iniPath, m_open)) std::cerr << "tavlo: the program runs already\n";
        return 0;
    case Start::Failed: std::cerr << "tavlo: " << m_lockError << "\n"; return 1;
    case Start::Stopped: return 0;
    }
    WatchStopSignals();

    CDirectoryMonitorMessageThread::Instance().start();
    RequestQueue::Instance().Start();

    const std::string configFolder = GetProgramPath("config");
    if (!platform::EnsureFolder(configFolder) || !EnsureInstallationDatabases(configFolder))
        std::cerr << "tavlo: the databases in " << configFolder << " cannot be prepared\n";
    GetUserDb(configFolder).UpgradePolicySchema();

    CSyncClient& engine = CSyncClient::instance();
    engine.setUiReady(false);
    engine.setHttps(IsHttpsEnabled(m_iniPath));
    RequestQueue::Instance().SetEngine(&engine);

    LoginTaskQueue& logins = LoginTaskQueue::Instance();
    logins.Start();
    int code = CDlgLogin::kIdCancel;
    {
        CDlgLogin dialog(engine, m_session, m_iniPath, logins);
        if (!m_exitRequested.load()) {
            m_login = &dialog;
            code = dialog.DoModal();
            m_login = nullptr;
        }
        // The worker's jobs refer to the dialog: it ends first.
        logins.Stop();
    }

    if (code == CDlgLogin::kIdOk && g_loginSucceeded.load()) {
        if (m_exitRequested.load()) {
            engine.logout();
        } else {
            std::unique_ptr<MainStage> stage =
                m_stageFactory ? m_stageFactory(engine, m_session) : MakeMainWindowStage(engine);
            m_stage = stage.get();
            stage->Run();
            m_stage = nullptr;
        }
    }
    if (code != CDlgLogin::kIdCancel && !m_exitRequested.load()) Pause(kExitPause);
    RequestQueue::Instance().SetEngine(nullptr);
    StopWorkers();
    return 0;
}

int CtrovaDeskApp::ExitInstance() {
    delete m_stopNotifier;
    m_stopNotifier = nullptr;
    m_lock.Release();
    return 0;
}
