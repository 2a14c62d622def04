#pragma once

#include <atomic>
#include <string>

#include "app/mainwindow/CDlgMainFrameWndUI.h"
#include "app/start/LoginSession.h"
#include "app/start/MainStage.h"

class CSyncClient;

// The main window's run after a login: created, centred and run modally
// until the user exits or logs out; deleting it runs its teardown (sync
// stopped, then the session logged out, the file-manager entry removed, the
// background threads stopped).
class MainWindowStage : public MainStage {
public:
    MainWindowStage(CSyncClient& engine, LoginSession& session, std::string iniPath,
                    CDlgMainFrameWndUI::Options options = {});

    void Run() override;
    // The exit path without its question: the window's own dialogs end, the
    // tray icon goes, and the window closes as the menu's exit closes it.
    void RequestExit() override;

    // How the last run ended (Exit also for a stop signal).
    CDlgMainFrameWndUI::EndReason EndReason() const { return m_end; }

private:
    CSyncClient& m_engine;
    LoginSession& m_session;
    std::string m_iniPath;
    CDlgMainFrameWndUI::Options m_options;
    CDlgMainFrameWndUI* m_window = nullptr;
    std::atomic<bool> m_exitRequested{false};
    CDlgMainFrameWndUI::EndReason m_end = CDlgMainFrameWndUI::EndReason::None;
};

// Ends the modal dialogs and windows open above the main window (message
// boxes, pickers, About), newest first, so that the main window's own
// modal run can end. Window thread.
void CloseModalWindows(QWidget* keep = nullptr);
