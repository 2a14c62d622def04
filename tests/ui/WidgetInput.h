/*
 * Builds mouse and key events and sends them to the target's top-level QWindow rather than the
 * widget, so Qt does its own hit-testing. Every helper funnels into SendMouse, which converts a
 * point in the widget's local coordinates into window and global coordinates.
 */
#pragma once

// Mouse and key input sent through a shown window, so Qt finds the widget
// under the point as it does for a real click.

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace tavlo::test {

// button is the button that changed in this event, while buttons is every button held afterwards.
// A move during a drag therefore passes NoButton and LeftButton.
inline void SendMouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
    QWidget* top = target->window();
    QPoint inWindow = target->mapTo(top, local);
    QMouseEvent e(type, QPointF(inWindow), QPointF(top->mapToGlobal(inWindow)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(top->windowHandle(), &e);
}

inline void MoveTo(QWidget* target, QPoint local) {
    SendMouse(target, QEvent::MouseMove, local, Qt::NoButton, Qt::NoButton);
}

inline void Press(QWidget* target, QPoint local) {
    SendMouse(target, QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton);
}

inline void Release(QWidget* target, QPoint local) {
    SendMouse(target, QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton);
}

inline void Click(QWidget* target, QPoint local) {
    Press(target, local);
    Release(target, local);
}

// Clicks the centre of the widget.
inline void Click(QWidget* target) { Click(target, target->rect().center()); }

inline void DoubleClick(QWidget* target) {
    QPoint p = target->rect().center();
    Click(target, p);
    // Follows the order Qt gets from a real double-click: press, release, double-click, release.
    SendMouse(target, QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
    Release(target, p);
}

inline void PressKey(QWidget* window, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // Sent to the window, so it reaches whichever widget has focus.
    QApplication::sendEvent(window->windowHandle(), &press);
}

}  // namespace tavlo::test
