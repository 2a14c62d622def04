/*
 * A popup menu whose item clicks become messages posted to the main window m_main. ShowAt creates
 * and places the window, and InitWindow shows the pause item's state. Notify maps the clicked item
 * through MessageOf, posts the message and closes the menu. Escape and loss of focus also close
 * it. OnFinalMessage deletes the object, so the menu owns itself and must be heap-allocated.
 */
#include "app/mainwindow/CMenuWnd.h"

#include <QWidget>

#include "app/mainwindow/MainWindowMessages.h"
#include "platform/WindowRegistry.h"
#include "ui/CControlUI.h"

unsigned CMenuWnd::MessageOf(const std::string& itemName) {
    using namespace mainwnd;
    if (itemName == "ShellAbout") return WM_MENU_ABOUT;
    if (itemName == "ShellMenuExit") return WM_MENU_EXIT;
    if (itemName == "ShellLoginOut") return WM_MENU_LOGOUT;
    if (itemName == "ShellSetup") return WM_MENU_SETUP;
    if (itemName == "ShellOpenWeb") return WM_MENU_OPENWEB;
    if (itemName == "ShellOpenSyncDrive") return WM_MENU_OPENSYNCDRIVE;
    if (itemName == "ShellPaseSync") return WM_MENU_PAUSESYNC;
    // Unknown item names give 0, and Notify ignores them.
    return 0;
}

void CMenuWnd::ShowAt(QPoint at, bool anchorBottom) {
    if (Create(0, "MenuWnd", ui::WS_POPUP, ui::WS_EX_TOOLWINDOW | ui::WS_EX_TOPMOST) == 0) {
        // If creation fails, the object deletes itself, so the caller must not touch it after
        // ShowAt.
        delete this;
        return;
    }
    QWidget* widget = GetWidget();
    const QSize size = widget->size();
    // With anchorBottom, the bottom edge sits at the point. For example, y = 800 and a height of
    // 200 put the top at 600.
    widget->move(anchorBottom ? QPoint(at.x(), at.y() - size.height()) : at);
    // Shown without taking the activation: the window the user was in stays
    // active, so a click on it that closes the menu also reaches it.
    ShowWindow(true, false);
}

void CMenuWnd::InitWindow() { ShowPauseState(); }

void CMenuWnd::ShowPauseState() {
    if (ui::CControlUI* icon = GetPaintManager().FindControl("iconPaseSync"))
        icon->SetBkImage(m_paused ? "menu-itemStart.png" : "menu-itemPause.png");
    if (ui::CControlUI* label = GetPaintManager().FindControl("pasueLabelUI"))
        label->SetText(m_paused ? "开始同步" : "暂停同步");
}

void CMenuWnd::Notify(ui::TNotifyUI& msg) {
    if (msg.sType != "itemclick" || msg.pSender == nullptr) return;
    if (msg.pSender->GetClass() != "ListContainerElementUI") return;
    const unsigned message = MessageOf(msg.pSender->GetName());
    if (message == 0) return;
    if (message == mainwnd::WM_MENU_PAUSESYNC) {
        // Only the menu's own display flag flips here. The message is posted whatever the state.
        m_paused = !m_paused;
        ShowPauseState();
    }
    platform::WindowRegistry::Instance().Post(m_main, platform::WindowMessage{message, 0, 0, nullptr});
    Close(1);
}

ui::LRESULT CMenuWnd::OnKeyDown(ui::WPARAM wParam, bool& bHandled) {
    if (wParam != ui::VK_ESCAPE) {
        bHandled = false;
        return 0;
    }
    // Escape closes the menu at once, as a click elsewhere does.
    if (QWidget* widget = GetWidget()) widget->hide();
    Close(1);
    bHandled = true;
    return 0;
}

ui::LRESULT CMenuWnd::OnKillFocus(bool& bHandled) {
    Close(1);
    bHandled = true;
    return 0;
}

// This deletes the menu's own object on the final message.
void CMenuWnd::OnFinalMessage(platform::WindowId) { delete this; }
