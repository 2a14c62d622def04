#include "app/mainwindow/MainWindowStage.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <iostream>

void CloseModalWindows(QWidget* keep) {
    // Each pass ends the top one; a window that will not close ends the loop.
    for (int pass = 0; pass < 16; ++pass) {
        QWidget* top = QApplication::activeModalWidget();
        if (top == nullptr || top == keep) break;
        if (auto* dialog = qobject_cast<QDialog*>(top)) dialog->reject();
        else top->close();
        if (QApplication::activeModalWidget() == top) break;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) dialog->reject();
    }
}

MainWindowStage::MainWindowStage(CSyncClient& engine, LoginSession& session, std::string iniPath,
                                 CDlgMainFrameWndUI::Options options)
    : m_engine(engine), m_session(session), m_iniPath(std::move(iniPath)), m_options(std::move(options)) {}

void MainWindowStage::Run() {
    if (m_exitRequested.load()) return;
    CDlgMainFrameWndUI window(m_engine, m_session.profile, m_iniPath, m_options);
    // Made hidden: it shows once its modal run starts, unless the run
    // starts in the notification area (it then never flashes up).
    if (window.Create(0, CDlgMainFrameWndUI::kTitle, CDlgMainFrameWndUI::kStyle & ~ui::WS_VISIBLE, 0) == 0) {
        std::cerr << "tavlo: the main window cannot be made (are the skins installed?)\n";
        m_end = CDlgMainFrameWndUI::EndReason::Exit;
        return;  // the window's destructor stops what it started
    }
    window.CenterWindow();
    m_window = &window;
    if (!m_exitRequested.load()) window.ShowModal(!window.StartsHidden());
    m_window = nullptr;
    m_end = m_exitRequested.load() ? CDlgMainFrameWndUI::EndReason::Exit : window.GetEndReason();
}

void MainWindowStage::RequestExit() {
    m_exitRequested.store(true);
    if (m_window == nullptr) return;
    CloseModalWindows(m_window->GetWidget());
    m_window->CloseForExit();
}
