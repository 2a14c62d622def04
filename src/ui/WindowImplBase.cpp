/*
 * Gives description-built windows their default behaviour. Each overridable handler leaves
 * bHandled false, so a message a subclass ignores falls through to CWindowWnd's handling, and
 * Notify passes on clicks only. WM_CREATE builds the control tree through OnCreate, which also
 * registers this object as notifier and message filter, so only later messages reach
 * MessageHandler.
 */
#include "WindowImplBase.h"

#include <QWidget>

#include "platform/Trace.h"
#include "ui/CControlUI.h"
#include "ui/CDialogBuilder.h"
#include "ui/SkinFolders.h"

namespace ui {

void WindowImplBase::Notify(TNotifyUI& msg) {
    if (msg.sType == "click") OnClick(msg);
}

void WindowImplBase::OnClick(TNotifyUI&) {}

LRESULT WindowImplBase::MessageHandler(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

CControlUI* WindowImplBase::CreateControl(std::string_view) { return nullptr; }

LRESULT WindowImplBase::OnCreate() {
    m_PaintManager.Init(this);
    std::string folder = GetSkinFolder();
    // Backslashes become slashes, and a folder without a leading slash is taken below
    // InstancePath(): a folder given as skin\main becomes InstancePath() followed by skin/main.
    // The path is set before the builder reads GetSkinFile.
    for (char& c : folder)
        if (c == '\\') c = '/';
    CPaintManagerUI::SetResourcePath(!folder.empty() && folder[0] == '/' ? folder : InstancePath() + folder);
    CDialogBuilder builder;
    CControlUI* root = builder.Create(GetSkinFile(), this, &m_PaintManager);
    if (!root) {
        platform::Trace("window " + GetWindowClassName() + ": cannot build " + GetSkinFile() + ": " +
                        builder.GetLastErrorMessage() + "\n");
        return -1;
    }
    QWidget* host = GetWidget();
    QSize size = m_PaintManager.GetInitSize();
    // The size from the description applies only when the creator gave none and that size is not
    // empty.
    if (!SizeGivenAtCreate() && size.isValid() && !size.isEmpty()) host->resize(size);
    if (m_PaintManager.GetMinInfo().isValid()) host->setMinimumSize(m_PaintManager.GetMinInfo());
    // A window that draws its own caption has no desktop frame.
    if (host->isWindow() && !m_PaintManager.GetCaptionRect().isNull())
        host->setWindowFlag(Qt::FramelessWindowHint, true);
    // The root is attached before this window registers for notifications and filtering, and
    // InitWindow runs with the controls in place; "windowinit" is posted last.
    m_PaintManager.AttachDialog(root);
    m_PaintManager.AddNotifier(this);
    m_PaintManager.AddPreMessageFilter(this);
    InitWindow();
    m_PaintManager.PostNotify(root, "windowinit");
    return 0;
}

LRESULT WindowImplBase::OnClose(bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnDestroy(bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnSize(WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnKeyDown(WPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnKillFocus(bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnSysCommand(WPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // WM_CREATE skips the filters, which OnCreate has not registered yet.
    if (uMsg == WM_CREATE) return OnCreate();
    LRESULT r = 0;
    // A filter that takes the message ends its handling with the filter's own result.
    if (m_PaintManager.PreMessageHandler(uMsg, wParam, lParam, r)) return r;
    bool handled = false;
    switch (uMsg) {
    case WM_CLOSE: r = OnClose(handled); break;
    case WM_DESTROY: r = OnDestroy(handled); break;
    case WM_SIZE: r = OnSize(wParam, lParam, handled); break;
    case WM_KEYDOWN: r = OnKeyDown(wParam, handled); break;
    case WM_KILLFOCUS: r = OnKillFocus(handled); break;
    case WM_SYSCOMMAND: r = OnSysCommand(wParam, handled); break;
    default: r = HandleCustomMessage(uMsg, wParam, lParam, handled); break;
    }
    if (handled) return r;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

}  // namespace ui
