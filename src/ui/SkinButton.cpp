/*
 * Draws a push button from a normal and a hover skin image with its text centred on top, and falls
 * back to a rounded frame when no image is loaded. Images come through the shared SkinImage cache.
 * The size hint follows the normal image, so a layout keeps the face's size. Two helpers build the
 * caption and dialog buttons with their images, colours and focus settings.
 */
#include "SkinButton.h"

#include <QPainter>
#include <algorithm>

#include "ui/SkinImage.h"

namespace ui {

SkinButton::SkinButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    // Hover events bring repaints as the mouse enters and leaves, so the hover image shows.
    setAttribute(Qt::WA_Hover);
}

void SkinButton::SetImages(std::string_view normal, std::string_view over) {
    m_normal = SkinImage::Load(normal, "");
    m_over = SkinImage::Load(over, "");
    // The size hint depends on the normal image, so layouts must ask for it again.
    updateGeometry();
    update();
}

QSize SkinButton::sizeHint() const {
    if (m_normal.isNull()) return QPushButton::sizeHint();
    // The device-independent size keeps a high-density image at its logical size; for example, an
    // 80x28 face with text 100 pixels wide becomes 116x28.
    QSize size = m_normal.deviceIndependentSize().toSize();
    // A text longer than the face widens the button rather than being cut.
    if (!text().isEmpty()) size.setWidth(std::max(size.width(), fontMetrics().horizontalAdvance(text()) + 16));
    return size;
}

void SkinButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Fades everything drawn after this point, image and text alike.
    if (!isEnabled()) p.setOpacity(0.5);
    const bool hot = isEnabled() && (underMouse() || isDown());
    // Falls back to the normal image when the hover image is missing.
    const QPixmap& image = hot && !m_over.isNull() ? m_over : m_normal;
    if (!image.isNull()) {
        p.drawPixmap(rect(), image);
    } else {
        p.setPen(QPen(m_textColor, 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the 1-pixel pen on whole pixels inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    // Text on a pressed button shifts down one pixel.
    if (isDown()) p.translate(0, 1);
    if (!text().isEmpty()) {
        p.setPen(m_textColor);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        QPen focus(m_textColor, 1, Qt::DotLine);
        p.setPen(focus);
        p.setBrush(Qt::NoBrush);
        p.setOpacity(0.6);
        p.drawRoundedRect(QRectF(rect()).adjusted(3.5, 3.5, -3.5, -3.5), 2, 2);
    }
}

SkinButton* MakeCaptionButton(QWidget* window, const char* id, const QString& tip, std::string_view normal,
                              std::string_view over, const QRect& at) {
    auto* button = new SkinButton(QString(), window);
    button->setObjectName(id);
    button->setToolTip(tip);
    button->SetImages(normal, over);
    // Caption buttons never take focus, so they never draw a focus ring.
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(at);
    return button;
}

SkinButton* MakeDialogButton(QWidget* parent, const char* id, const QString& text, DialogFace face) {
    auto* button = new SkinButton(text, parent);
    button->setObjectName(id);
    if (face == DialogFace::Accept) {
        button->SetImages("skins/dialog/OkNormal.png", "skins/dialog/OkMove.png");
        button->SetTextColor(Qt::white);
    } else {
        button->SetImages("skins/dialog/CancelNormal.png", "skins/dialog/CancelMove.png");
        button->SetTextColor(QColor(0x2b, 0x3a, 0x4a));
    }
    // A fixed policy makes layouts use the size hint as it is.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

}  // namespace ui
