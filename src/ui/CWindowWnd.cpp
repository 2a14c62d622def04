#include "CWindowWnd.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QWindow>
#include <map>

#include "platform/Trace.h"
#include "platform/WindowRegistry.h"
#include "ui/desktop/ProgramIcon.h"
#include "ui/WindowHost.h"

namespace ui {

namespace {

// The windows of the main thread by id (widgets live on the main thread only).
std::map<platform::WindowId, CWindowWnd*>& Windows() {
    static std::map<platform::WindowId, CWindowWnd*> windows;
    return windows;
}

}  // namespace

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd() {
    *m_alive = false;
    if (m_id) {
        platform::WindowRegistry::Instance().Unregister(m_id);
        Windows().erase(m_id);
    }
    if (m_host) {
        m_host->DetachOwner();
        m_host->hide();
        m_host->deleteLater();
    }
}

QWidget* CWindowWnd::GetWidget() const { return m_host.data(); }

CWindowWnd* CWindowWnd::FromHWND(platform::WindowId id) {
    auto it = Windows().find(id);
    return it == Windows().end() ? nullptr : it->second;
}

platform::WindowId CWindowWnd::Create(platform::WindowId parent, std::string_view title, std::uint32_t style,
                                      std::uint32_t exStyle, int x, int y, int cx, int cy) {
    CWindowWnd* owner = FromHWND(parent);
    return Make(owner ? owner->GetWidget() : nullptr, nullptr, title, style, exStyle, x, y, cx, cy);
}

platform::WindowId CWindowWnd::CreateOwned(QWidget* owner, std::string_view title, std::uint32_t style,
                                           std::uint32_t exStyle, int x, int y, int cx, int cy) {
    // An owned window is not a Qt child of its owner: the owner's style
    // sheet and fonts, made for its own controls, stay off the described
    // window, which draws itself.
    if ((style & WS_CHILD) && owner) return Make(owner, nullptr, title, style, exStyle, x, y, cx, cy);
    return Make(nullptr, owner, title, style, exStyle, x, y, cx, cy);
}

platform::WindowId CWindowWnd::Make(QWidget* parentWidget, QWidget* owner, std::string_view title, std::uint32_t style,
                                    std::uint32_t exStyle, int x, int y, int cx, int cy) {
    if (m_host) return m_id;
    Qt::WindowFlags flags = Qt::Window;
    if ((style & WS_CHILD) && parentWidget) flags = Qt::Widget;
    else if ((style & WS_POPUP) && (exStyle & WS_EX_TOOLWINDOW)) flags = Qt::Popup | Qt::FramelessWindowHint;
    // An owned window is a dialog of its owner: the desktop keeps only
    // dialogs above the window they belong to (an X window manager reads
    // WM_TRANSIENT_FOR, which Qt writes for dialogs, not for plain windows).
    else if (parentWidget || owner) flags = Qt::Dialog;
    if (exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
    m_host = new WindowHost(this, parentWidget, flags);
    // A pop-up passes on the click that closes it itself (WindowHost).
    if (flags & Qt::Popup) m_host->setAttribute(Qt::WA_NoMouseReplay);
    m_owner = owner ? owner->window() : nullptr;
    QString qtitle = QString::fromUtf8(title.data(), static_cast<int>(title.size()));
    m_host->setWindowTitle(qtitle);
    m_host->move(x, y);
    m_sizeGiven = cx > 0 && cy > 0;
    if (m_sizeGiven) m_host->resize(cx, cy);
    m_destroying = false;
    m_id = platform::WindowRegistry::Instance().Register(GetWindowClassName(), std::string(title), this);
    Windows()[m_id] = this;
    auto alive = m_alive;
    if (DispatchFromHost(WM_CREATE, 0, 0) == -1) {
        if (*alive) DestroyWindow(IDCANCEL);
        return 0;
    }
    if (!*alive || !m_host) return 0;
    ApplyOwner();
    if (style & WS_VISIBLE) ShowWindow(true, true);
    return m_id;
}

QWidget* CWindowWnd::OwnerWidget() const {
    if (!m_host || !m_host->isWindow()) return nullptr;
    if (m_owner) return m_owner.data();
    return m_host->parentWidget() ? m_host->parentWidget()->window() : nullptr;
}

void CWindowWnd::ApplyOwner() {
    QWidget* owner = OwnerWidget();
    if (!owner || !owner->windowHandle()) return;
    // The desktop keeps the window above its owner (its transient parent)
    // and brings it back with it. The flags are final when this runs; a
    // later change of flags makes a new handle, so each show sets it again.
    m_host->winId();
    QWindow* handle = m_host->windowHandle();
    if (handle && handle->transientParent() != owner->windowHandle()) handle->setTransientParent(owner->windowHandle());
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
    if (!m_host) return;
    if (!show) {
        m_host->hide();
        return;
    }
    ApplyOwner();
    if (m_host->isMinimized()) m_host->showNormal();
    else m_host->show();
    if (takeFocus && m_host->isWindow()) {
        m_host->raise();
        m_host->activateWindow();
    }
}

bool CWindowWnd::IsWindowVisible() const { return m_host && m_host->isVisible(); }

int CWindowWnd::ShowModal(bool show) {
    if (!m_host) return -1;
    QEventLoop loop;
    int result = IDCANCEL;
    m_modalLoop = &loop;
    m_modalResult = &result;
    auto alive = m_alive;
    // Modality takes effect when a window is shown, so a shown one is shown again.
    bool wasVisible = m_host->isVisible();
    if (wasVisible) m_host->hide();
    m_host->setWindowModality(Qt::ApplicationModal);
    if (show) ShowWindow(true, true);
    loop.exec();
    if (*alive) {
        m_modalLoop = nullptr;
        m_modalResult = nullptr;
        if (m_host) m_host->setWindowModality(Qt::NonModal);
    }
    return result;
}

void CWindowWnd::Close(int ret) {
    if (!m_id) return;
    PostMessageW(WM_CLOSE, static_cast<WPARAM>(ret), 0);
}

void CWindowWnd::CenterWindow() {
    if (!m_host) return;
    QRect area;
    QWidget* owner = m_host->parentWidget() ? m_host->parentWidget() : m_owner.data();
    if (!m_host->isWindow() && m_host->parentWidget()) {
        area = m_host->parentWidget()->rect();
    } else if (owner && owner->isVisible()) {
        area = owner->window()->frameGeometry();
    } else {
        QScreen* screen = m_host->screen() ? m_host->screen() : QGuiApplication::primaryScreen();
        if (screen) area = screen->availableGeometry();
    }
    if (area.isEmpty()) return;
    QRect r = m_host->geometry();
    r.moveCenter(area.center());
    if (m_host->isWindow() && !area.isEmpty()) {
        r.moveLeft(std::max(r.left(), area.left()));
        r.moveTop(std::max(r.top(), area.top()));
    }
    m_host->move(r.topLeft());
}

void CWindowWnd::MoveWindow(int x, int y, int cx, int cy) {
    if (m_host) m_host->setGeometry(x, y, cx, cy);
}

void CWindowWnd::SetIcon(UINT resourceId) {
    if (!m_host) return;
    const QIcon icon = ProgramIcon(resourceId);
    if (!icon.isNull()) m_host->setWindowIcon(icon);
}

void CWindowWnd::SetWindowText(std::string_view title) {
    if (!m_host) return;
    m_host->setWindowTitle(QString::fromUtf8(title.data(), static_cast<int>(title.size())));
    if (m_id) platform::WindowRegistry::Instance().SetTitle(m_id, std::string(title));
}

bool CWindowWnd::PostMessageW(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return PostMessageW(platform::WindowMessage{uMsg, wParam, lParam, nullptr});
}

bool CWindowWnd::PostMessageW(platform::WindowMessage message) {
    return m_id && platform::WindowRegistry::Instance().Post(m_id, std::move(message));
}

LRESULT CWindowWnd::SendMessageW(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    std::intptr_t result = 0;
    if (!m_id) return 0;
    platform::WindowRegistry::Instance().Send(m_id, platform::WindowMessage{uMsg, wParam, lParam, nullptr}, &result);
    return result;
}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM) {
    switch (uMsg) {
    case WM_CLOSE: DestroyWindow(static_cast<int>(wParam)); return 0;
    case WM_SYSCOMMAND:
        if (!m_host) return 0;
        switch (wParam & 0xFFF0) {
        case SC_CLOSE: Close(IDCANCEL); break;
        case SC_MINIMIZE: m_host->showMinimized(); break;
        case SC_MAXIMIZE: m_host->showMaximized(); break;
        case SC_RESTORE: m_host->showNormal(); break;
        default: break;
        }
        return 0;
    default: return 0;
    }
}

void CWindowWnd::OnFinalMessage(platform::WindowId) {}

std::intptr_t CWindowWnd::DeliverMessage(const platform::WindowMessage& message) {
    auto alive = m_alive;
    const platform::WindowMessage* previous = m_current;
    m_current = &message;
    LRESULT r = HandleMessage(message.msg, message.wParam, message.lParam);
    if (*alive) m_current = previous;
    return r;
}

void CWindowWnd::RunOnOwnerThread(std::function<void()> job) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(job), Qt::QueuedConnection);
}

LRESULT CWindowWnd::DispatchFromHost(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return DeliverMessage(platform::WindowMessage{uMsg, wParam, lParam, nullptr});
}

void CWindowWnd::DestroyWindow(int code) {
    if (m_destroying || !m_id) return;
    m_destroying = true;
    auto alive = m_alive;
    if (m_modalResult) *m_modalResult = code;
    if (m_modalLoop) m_modalLoop->quit();
    if (m_host) m_host->hide();
    HandleMessage(WM_DESTROY, 0, 0);
    if (!*alive) return;
    platform::WindowId id = m_id;
    platform::WindowRegistry::Instance().Unregister(id);
    Windows().erase(id);
    m_id = 0;
    if (m_host) {
        m_host->DetachOwner();
        m_host->deleteLater();
    }
    m_host = nullptr;
    OnFinalMessage(id);  // may delete this
}

void CWindowWnd::HostDestroyed() {
    // The widget went with its parent window: this window ends too, as if
    // cancelled, with no widget left to hide or delete.
    m_host = nullptr;
    DestroyWindow(IDCANCEL);
}

}  // namespace ui
