#pragma once

#include <QCheckBox>
#include <QColor>
#include <QPixmap>
#include <QPushButton>
#include <string_view>

namespace ui {

// A push button drawn from skin images: the normal image, the one for the
// mouse over it (also while pressed), its text centred over the image. A
// disabled button is drawn faded. It stays a real button, so it takes the
// focus, Space and the dialog's keys like any other.
class SkinButton : public QPushButton {
public:
    SkinButton(const QString& text, QWidget* parent = nullptr);

    // Image names as skins name them ("skins/login/LoginNormal.png"); a
    // missing image leaves a plain flat button of the text colour's frame.
    void SetImages(std::string_view normal, std::string_view over);
    void SetTextColor(const QColor& color) { m_textColor = color; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_normal;
    QPixmap m_over;
    QColor m_textColor{Qt::white};
};

// A caption button (minimise, close) of a skinned window: its two images,
// its tip, no keyboard focus, placed at `at`.
SkinButton* MakeCaptionButton(QWidget* window, const char* id, const QString& tip, std::string_view normal,
                              std::string_view over, const QRect& at);

// A check box drawn from two skin images (checked, not checked) with its
// text at the right. A click anywhere on it flips it.
class SkinCheckBox : public QCheckBox {
public:
    SkinCheckBox(const QString& text, QWidget* parent = nullptr);

    void SetImages(std::string_view checked, std::string_view unchecked);
    void SetTextColor(const QColor& color) { m_textColor = color; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QPixmap m_checked;
    QPixmap m_unchecked;
    QColor m_textColor{0x33, 0x40, 0x4d};
};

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
