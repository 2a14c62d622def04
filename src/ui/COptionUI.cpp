/*
 * Implements a button with a selected state. Selecting a grouped option looks up the manager's
 * options of the same group and unselects the others. A click selects a grouped option, or toggles
 * an ungrouped one, after the click notification has been sent. Painting uses the selected
 * background, images and text colour while selected. With the box attribute it also draws a check
 * box or radio indicator to the left of the text.
 */
#include "COptionUI.h"

#include <QPainter>
#include <QPointer>

#include "ui/CPaintManagerUI.h"

namespace ui {

namespace {
// The indicator is a 13-pixel square; with a box set, the text starts 19 pixels in (13 + 6).
constexpr int kBoxSize = 13;
constexpr int kBoxGap = 6;
}  // namespace

void COptionUI::Selected(bool selected, bool notify) {
    // Setting the same state does nothing and sends no notification.
    if (m_selected == selected) return;
    m_selected = selected;
    // Only selecting clears the others. Without a group or a manager nothing else changes, and
    // each option that is cleared gets the same notify flag, so it sends its own selectchanged.
    if (selected && !m_group.empty() && m_manager) {
        for (COptionUI* other : m_manager->GetOptionGroup(m_group))
            if (other != this && other->IsSelected()) other->Selected(false, notify);
    }
    update();
    // Sent after the others are cleared, so handlers see the group's final state.
    if (notify) SendNotify("selectchanged");
}

void COptionUI::SetSelectedImage(std::string_view image) {
    m_selectedImage = std::string(image);
    update();
}

void COptionUI::SetAttribute(std::string_view name, std::string_view value) {
    if (name == "group") SetGroup(value);
    else if (name == "selected") Selected(ParseBool(value), false);
    else if (name == "selectedimage") SetSelectedImage(value);
    else if (name == "selectedhotimage") m_selectedHotImage = std::string(value);
    else if (name == "selectedbkcolor") m_selectedBkColor = ParseColor(value);
    else if (name == "selectedtextcolor") m_selectedTextColor = ParseColor(value);
    else if (name == "box") {
        // A box forces left, vertically centred text and sets the left padding to 19 pixels,
        // replacing what was there.
        m_box = std::string(value);
        m_textAlign = Qt::AlignLeft | Qt::AlignVCenter;
        m_textPadding.setLeft(kBoxSize + kBoxGap);
    } else CButtonUI::SetAttribute(name, value);
}

void COptionUI::Activate(QPoint ptMouse) {
    QPointer<COptionUI> self(this);
    SendNotify("click", 0, 0, ptMouse);
    if (!self || !isEnabled()) return;  // the handler may have closed or disabled it
    // A grouped option is only turned on by a click; clicking it again leaves it selected.
    if (!m_group.empty()) Selected(true);
    else Selected(!m_selected);
}

void COptionUI::PaintBkColor(QPainter& painter) {
    // When the selected colour is used, the button's own background is not painted.
    if (m_selected && m_selectedBkColor.isValid()) painter.fillRect(rect(), m_selectedBkColor);
    else CButtonUI::PaintBkColor(painter);
}

void COptionUI::PaintStatusImage(QPainter& painter) {
    if (m_selected) {
        // The selected hot image is tried first and then the selected image; if neither draws, the
        // button's normal status images are used.
        if (m_hot && !m_selectedHotImage.empty() && DrawImage(painter, m_selectedHotImage)) return;
        if (!m_selectedImage.empty() && DrawImage(painter, m_selectedImage)) return;
    }
    CButtonUI::PaintStatusImage(painter);
    if (m_box.empty()) return;
    // A plain check box or radio button drawn in the desktop's colours.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The box sits one pixel from the left edge and is centred vertically; a height of 22 puts its
    // top at 4.
    QRect box(1, (height() - kBoxSize) / 2, kBoxSize, kBoxSize);
    QColor frame = isEnabled() ? QColor(0x6b, 0x7b, 0x8c) : QColor(0xb8, 0xbc, 0xc2);
    QColor mark = isEnabled() ? QColor(0x1a, 0x73, 0xe8) : QColor(0xa0, 0xa0, 0xa0);
    // When enabled and hovered, the frame takes the mark colour.
    painter.setPen(QPen(m_hot && isEnabled() ? mark : frame, 1));
    painter.setBrush(Qt::white);
    if (m_box == "radio") {
        // The half-pixel insets put the 1-pixel antialiased outline on pixel centres.
        painter.drawEllipse(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
        if (m_selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(mark);
            // Inset 3.5 pixels on each side, so the dot is 6 pixels across.
            painter.drawEllipse(QRectF(box).adjusted(3.5, 3.5, -3.5, -3.5));
        }
    } else {
        painter.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        if (m_selected) {
            painter.setPen(QPen(mark, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPointF a(box.left() + 3, box.top() + 6.5), b(box.left() + 5.5, box.top() + 9.5),
                c(box.left() + 10, box.top() + 3.5);
            painter.drawPolyline(QList<QPointF>{a, b, c});
        }
    }
    painter.restore();
}

void COptionUI::PaintText(QPainter& painter) {
    if (m_selected && m_selectedTextColor.isValid()) {
        // The text colour is swapped in for the base painter, then restored, so the selected
        // colour is not kept.
        QColor keep = m_textColor;
        m_textColor = m_selectedTextColor;
        CButtonUI::PaintText(painter);
        m_textColor = keep;
        return;
    }
    CButtonUI::PaintText(painter);
}

}  // namespace ui
