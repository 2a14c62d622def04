/*
 * Turns an existing widget into a skinned frameless window through an event filter. The
 * constructor loads the background, fixes the size, installs the filter and cuts the rounded mask.
 * The filter then paints the background under the widget's own painting, cuts the mask again on
 * each resize, and moves the window on a left press. The window system does the move when it
 * accepts one; otherwise the press, the moves and the release move the window by hand.
 */
#include "SkinnedWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "ui/SkinImage.h"

namespace ui {

// Parenting this object to the window deletes it together with the window.
SkinnedWindow::SkinnedWindow(QWidget* window, std::string_view background, QSize size, bool tile)
    : QObject(window), m_window(window), m_background(SkinImage::Load(background, "")), m_tile(tile) {
    window->setWindowFlag(Qt::FramelessWindowHint, true);
    window->setFixedSize(size);
    window->installEventFilter(this);
    UpdateMask();
}

void SkinnedWindow::Centre(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

// Built once, on the first call, and shared by every caller.
const QString& SkinnedWindow::EditStyle() {
    static const QString style = QStringLiteral(
        "QLineEdit { background: rgb(246, 247, 247); color: rgb(34, 76, 122);"
        " border: 1px solid #c3cdd8; border-radius: 3px; padding: 0 8px; }"
        "QLineEdit:focus { border-color: #2f6fb5; }");
    return style;
}

void SkinnedWindow::UpdateMask() {
    // Rounded corners without a compositor: a 4-pixel radius cut out.
    QPainterPath path;
    path.addRoundedRect(QRectF(m_window->rect()), 4, 4);
    m_window->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

bool SkinnedWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window) return false;
    switch (event->type()) {
    case QEvent::Paint: {
        QPainter p(m_window);
        if (m_background.isNull()) {
            p.fillRect(m_window->rect(), Qt::white);
        } else if (m_tile) {
            p.drawTiledPixmap(m_window->rect(), m_background);
        } else {
            p.fillRect(m_window->rect(), Qt::white);
            p.drawPixmap(0, 0, m_background);
        }
        // False lets the widget paint its own contents on top of this background.
        return false;
    }
    case QEvent::Resize: UpdateMask(); return false;
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton) return false;
        // The window manager moves the window where it can; elsewhere the
        // window follows the mouse itself.
        if (m_window->windowHandle() && m_window->windowHandle()->startSystemMove()) return true;
        m_dragging = true;
        // Example: a press at (500, 300) with the frame at (400, 250) keeps (100, 50), so a move
        // to (520, 310) puts the frame at (420, 260).
        m_dragOffset = press->globalPosition().toPoint() - m_window->frameGeometry().topLeft();
        return true;
    }
    case QEvent::MouseMove:
        if (m_dragging) {
            m_window->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - m_dragOffset);
            return true;
        }
        return false;
    // A release after a system move passes on, since m_dragging stayed false then.
    case QEvent::MouseButtonRelease:
        if (m_dragging) {
            m_dragging = false;
            return true;
        }
        return false;
    default: return false;
    }
}

}  // namespace ui
