#pragma once

#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QString>
#include <string_view>

class QWidget;

namespace ui {

// Makes `window` a frameless window drawn on a skin image: the image is
// painted from the top-left corner (tiled when asked), the corners are
// rounded with a mask, and a left press on the window itself (not on one of
// its controls) drags it. The object lives as the window's child.
class SkinnedWindow : public QObject {
public:
    SkinnedWindow(QWidget* window, std::string_view background, QSize size, bool tile = false);

    // Centres the window on the screen it is on (the primary one at first).
    static void Centre(QWidget* window);
    // The look of the text boxes on a skinned window's light body.
    static const QString& EditStyle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateMask();

    QWidget* m_window;
    QPixmap m_background;
    bool m_tile;
    QPoint m_dragOffset;
    bool m_dragging = false;
};

}  // namespace ui
