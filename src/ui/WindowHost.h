#pragma once

#include <QWidget>

namespace ui {

class CWindowWnd;

// The widget of a CWindowWnd: turns desktop events into the window's
// messages and draws a borderless window's frame behaviour (moving by the
// caption area, resizing at the size box, rounded corners).
class WindowHost : public QWidget {
    Q_OBJECT

public:
    WindowHost(CWindowWnd* owner, QWidget* parent, Qt::WindowFlags flags);
    ~WindowHost() override;

    void DetachOwner() { m_owner = nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Qt::Edges EdgesAt(QPoint point) const;

    CWindowWnd* m_owner;
};

}  // namespace ui
