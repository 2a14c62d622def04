#pragma once

#include <QPoint>
#include <string>

#include "platform/WindowMessage.h"
#include "ui/CXMLWnd.h"

// The main window's menu ("menu.xml"): pause or resume, open the sync
// folder, the web front end, settings, About, log-out and exit. A chosen
// item posts its message to the main window and closes the menu; losing
// the focus, Escape or a click elsewhere closes it too (the click goes on to
// the window it was meant for). It deletes itself when its window is gone.
class CMenuWnd : public ui::CXMLWnd {
public:
    // The message each item posts, by the item's name; 0 for another name.
    static unsigned MessageOf(const std::string& itemName);

    CMenuWnd(platform::WindowId mainWindow, bool paused)
        : ui::CXMLWnd("menu.xml", "CMenuWnd"), m_main(mainWindow), m_paused(paused) {}

    // Makes the menu and shows it with its bottom-left (anchorBottom) or
    // top-left corner at `at` (screen coordinates).
    void ShowAt(QPoint at, bool anchorBottom);

    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    void OnFinalMessage(platform::WindowId hWnd) override;

protected:
    ui::LRESULT OnKeyDown(ui::WPARAM wParam, bool& bHandled) override;
    ui::LRESULT OnKillFocus(bool& bHandled) override;

private:
    void ShowPauseState();

    platform::WindowId m_main;
    bool m_paused;
};
