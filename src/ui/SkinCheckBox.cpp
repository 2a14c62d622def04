/*
 * Paints a check box as the skin image for its current state, with its text to the right, and uses
 * the standard painting when that image is missing. The size hint is built from the unchecked
 * image and the text, and a hit anywhere in the widget toggles it.
 */
#include "SkinCheckBox.h"

#include <QPainter>
#include <algorithm>

#include "ui/SkinImage.h"

namespace ui {

namespace {

constexpr int kTextGap = 6;  // between the image and the text

}  // namespace

SkinCheckBox::SkinCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setCursor(Qt::PointingHandCursor);
}

void SkinCheckBox::SetImages(std::string_view checked, std::string_view unchecked) {
    m_checked = SkinImage::Load(checked, "");
    m_unchecked = SkinImage::Load(unchecked, "");
    updateGeometry();
    update();
}

QSize SkinCheckBox::sizeHint() const {
    if (m_unchecked.isNull()) return QCheckBox::sizeHint();
    const QSize image = m_unchecked.deviceIndependentSize().toSize();
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    // For example, a 16x16 image and text 50x14 give 16+6+50+2 = 74 by 18.
    return {image.width() + kTextGap + text.width() + 2, std::max(image.height(), text.height()) + 2};
}

void SkinCheckBox::paintEvent(QPaintEvent* event) {
    const QPixmap& image = isChecked() ? m_checked : m_unchecked;
    // The fallback is per state: only the state whose image is missing is drawn the standard way.
    if (image.isNull()) return QCheckBox::paintEvent(event);
    QPainter p(this);
    if (!isEnabled()) p.setOpacity(0.5);
    const QSize size = image.deviceIndependentSize().toSize();
    const QRect box(0, (height() - size.height()) / 2, size.width(), size.height());
    p.drawPixmap(box, image);
    // The text starts kTextGap pixels to the right of the image.
    const QRect textArea(box.right() + 1 + kTextGap, 0, width() - box.width() - kTextGap, height());
    p.setPen(m_textColor);
    p.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    if (hasFocus()) {
        p.setPen(QPen(m_textColor, 1, Qt::DotLine));
        p.setOpacity(0.6);
        const QRect used = p.boundingRect(textArea, Qt::AlignVCenter | Qt::AlignLeft, text());
        // The focus frame goes around the text only, widened a little on each side.
        p.drawRect(used.adjusted(-2, 0, 1, 0));
    }
}

// The text and the gap count as part of the button, not just the image.
bool SkinCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

}  // namespace ui
