#include "WindowHost.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QWindow>

#include "ui/CControlUI.h"
#include "ui/CPaintManagerUI.h"
#include "ui/CWindowWnd.h"

namespace ui {

WindowHost::WindowHost(CWindowWnd* owner, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_owner(owner) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

WindowHost::~WindowHost() {
    if (m_owner) m_owner->HostDestroyed();
}

void WindowHost::closeEvent(QCloseEvent* event) {
    if (!m_owner) return event->accept();
    // The desktop asks to close: the window decides (most hide instead).
    event->ignore();
    // A pop-up is closed by a click outside it or by Escape: it goes at
    // once, so the click reaches the window under it.
    if (windowType() == Qt::Popup) hide();
    m_owner->DispatchFromHost(WM_SYSCOMMAND, SC_CLOSE, 0);
}

void WindowHost::keyPressEvent(QKeyEvent* event) {
    WPARAM vk = 0;
    if (event->key() == Qt::Key_Escape) vk = VK_ESCAPE;
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) vk = VK_RETURN;
    if (!m_owner || vk == 0) return QWidget::keyPressEvent(event);
    m_owner->DispatchFromHost(WM_KEYDOWN, vk, 0);
}

void WindowHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    CPaintManagerUI* pm = m_owner ? m_owner->GetFrameManager() : nullptr;
    if (pm && pm->GetRoot()) pm->GetRoot()->setGeometry(rect());
    // Rounded top corners, square bottom corners (a mask: no compositor needed).
    if (pm && !pm->GetRoundCorner().isEmpty() && !isMinimized() && !isMaximized()) {
        QSize c = pm->GetRoundCorner();
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, width(), height() - c.width()), c.width() / 2.0, c.height() / 2.0);
        QRegion region(path.toFillPolygon().toPolygon());
        region += QRegion(0, c.width(), width(), height() - c.width());
        setMask(region);
    } else {
        clearMask();
    }
    if (m_owner)
        m_owner->DispatchFromHost(WM_SIZE, 0, static_cast<LPARAM>((height() & 0xFFFF) << 16 | (width() & 0xFFFF)));
}

Qt::Edges WindowHost::EdgesAt(QPoint p) const {
    CPaintManagerUI* pm = m_owner ? m_owner->GetFrameManager() : nullptr;
    // A point outside the window (a pop-up sees the clicks elsewhere) is on
    // none of its edges.
    if (!pm || isMaximized() || !isWindow() || !rect().contains(p)) return {};
    QMargins box = pm->GetSizeBox();
    Qt::Edges edges;
    if (p.x() < box.left()) edges |= Qt::LeftEdge;
    if (p.x() >= width() - box.right()) edges |= Qt::RightEdge;
    if (p.y() < box.top()) edges |= Qt::TopEdge;
    if (p.y() >= height() - box.bottom()) edges |= Qt::BottomEdge;
    return edges;
}

void WindowHost::mousePressEvent(QMouseEvent* event) {
    if (windowType() == Qt::Popup && !rect().contains(event->position().toPoint())) {
        // A click outside a pop-up closes it and goes on to the window the
        // user clicked, as if the pop-up had not been there.
        const QPointF global = event->globalPosition();
        const Qt::MouseButton button = event->button();
        const Qt::MouseButtons buttons = event->buttons();
        const Qt::KeyboardModifiers modifiers = event->modifiers();
        close();
        QWidget* under = QApplication::widgetAt(global.toPoint());
        QWidget* top = under != nullptr ? under->window() : nullptr;
        QWidget* modal = QApplication::activeModalWidget();
        if (top != nullptr && top != this && top->windowHandle() != nullptr && (modal == nullptr || modal == top)) {
            QMouseEvent press(QEvent::MouseButtonPress, top->mapFromGlobal(global), global, button, buttons, modifiers);
            QCoreApplication::sendEvent(top->windowHandle(), &press);
        }
        return;
    }
    CPaintManagerUI* pm = m_owner ? m_owner->GetFrameManager() : nullptr;
    if (event->button() != Qt::LeftButton || !pm || !isWindow() || !windowHandle())
        return QWidget::mousePressEvent(event);
    QPoint p = event->position().toPoint();
    if (Qt::Edges edges = EdgesAt(p)) {
        windowHandle()->startSystemResize(edges);
        return;
    }
    // The caption: left and right are measured in from the sides, top and
    // bottom from the top. Buttons, options, texts and edits stay clickable.
    QRect cap = pm->GetCaptionRect();
    QRect area(QPoint(cap.left(), cap.top()), QPoint(width() - 1 - cap.right(), cap.bottom()));
    if (!cap.isNull() && area.contains(p)) {
        CControlUI* c = pm->FindControl(p);
        std::string cls = c ? c->GetClass() : "";
        if (cls != "ButtonUI" && cls != "OptionUI" && cls != "TextUI" && cls != "EditUI") {
            windowHandle()->startSystemMove();
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void WindowHost::mouseMoveEvent(QMouseEvent* event) {
    Qt::Edges e = EdgesAt(event->position().toPoint());
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (e == (Qt::LeftEdge | Qt::TopEdge) || e == (Qt::RightEdge | Qt::BottomEdge)) shape = Qt::SizeFDiagCursor;
    else if (e == (Qt::RightEdge | Qt::TopEdge) || e == (Qt::LeftEdge | Qt::BottomEdge)) shape = Qt::SizeBDiagCursor;
    else if (e & (Qt::LeftEdge | Qt::RightEdge)) shape = Qt::SizeHorCursor;
    else if (e & (Qt::TopEdge | Qt::BottomEdge)) shape = Qt::SizeVerCursor;
    setCursor(shape);
    QWidget::mouseMoveEvent(event);
}

void WindowHost::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && m_owner && isWindow())
        m_owner->DispatchFromHost(isActiveWindow() ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0);
}

}  // namespace ui
