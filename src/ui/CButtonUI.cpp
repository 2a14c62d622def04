/*
 * Makes a label clickable. The mouse handlers keep two flags, hot while the pointer is over the
 * control and pushed between a left press and its release, and each change repaints. Painting
 * reads these flags together with the enabled state to choose the background colour and the status
 * image. A release inside the control reports "click" through Activate.
 */
#include "CButtonUI.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

CButtonUI::CButtonUI() {
    m_textAlign = Qt::AlignCenter;
    // Mouse tracking makes Qt deliver moves while no button is held, so the hot look can follow
    // the pointer.
    setMouseTracking(true);
}

void CButtonUI::SetNormalImage(std::string_view image) {
    m_normalImage = std::string(image);
    update();
}

void CButtonUI::SetHotImage(std::string_view image) {
    m_hotImage = std::string(image);
    update();
}

void CButtonUI::SetPushedImage(std::string_view image) {
    m_pushedImage = std::string(image);
    update();
}

void CButtonUI::SetDisabledImage(std::string_view image) {
    m_disabledImage = std::string(image);
    update();
}

void CButtonUI::SetAttribute(std::string_view name, std::string_view value) {
    // Names not handled here go on to the label, so a button also takes every label attribute.
    if (name == "normalimage") SetNormalImage(value);
    else if (name == "hotimage") SetHotImage(value);
    else if (name == "pushedimage") SetPushedImage(value);
    else if (name == "disabledimage") SetDisabledImage(value);
    else if (name == "hotbkcolor") m_hotBkColor = ParseColor(value);
    else if (name == "pushedbkcolor") m_pushedBkColor = ParseColor(value);
    else if (name == "hottextcolor") m_hotTextColor = ParseColor(value);
    else CLabelUI::SetAttribute(name, value);
}

void CButtonUI::Activate(QPoint ptMouse) { SendNotify("click", 0, 0, ptMouse); }

void CButtonUI::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return CLabelUI::mousePressEvent(event);
    m_pushed = true;
    update();
    event->accept();
}

void CButtonUI::mouseReleaseEvent(QMouseEvent* event) {
    // A release without a matching left press, for example one whose press landed elsewhere, is
    // left to the label.
    if (event->button() != Qt::LeftButton || !m_pushed) return CLabelUI::mouseReleaseEvent(event);
    m_pushed = false;
    update();
    event->accept();
    // Dragging off the button before releasing cancels the click: the pushed look is reset, but
    // nothing is reported. Activate gets the point in window coordinates.
    if (rect().contains(event->position().toPoint())) Activate(ToWindow(event->position().toPoint()));
}

void CButtonUI::mouseMoveEvent(QMouseEvent* event) {
    // While the button is held, Qt keeps sending moves after the pointer has left, so hot is
    // worked out from the position here instead of being left to the enter and leave events.
    bool inside = rect().contains(event->position().toPoint());
    if (inside != m_hot) {
        m_hot = inside;
        update();
    }
    event->accept();
}

void CButtonUI::enterEvent(QEnterEvent*) {
    m_hot = true;
    update();
}

void CButtonUI::leaveEvent(QEvent*) {
    m_hot = false;
    update();
}

void CButtonUI::PaintBkColor(QPainter& painter) {
    QColor c = m_bkColor;
    // Pushed wins over hot, and neither counts when disabled. An invalid or fully transparent
    // colour leaves the background unpainted.
    if (isEnabled() && m_pushed && m_pushedBkColor.isValid()) c = m_pushedBkColor;
    else if (isEnabled() && m_hot && m_hotBkColor.isValid()) c = m_hotBkColor;
    if (!c.isValid() || c.alpha() == 0) return;
    // A disabled button's face is faded, as the program's own buttons are,
    // so a held window's coloured button does not look clickable.
    painter.save();
    if (!isEnabled()) painter.setOpacity(0.5);
    painter.fillRect(rect(), c);
    painter.restore();
}

void CButtonUI::PaintStatusImage(QPainter& painter) {
    // The looks are tried in the order disabled, pushed, hot, normal. An image that fails to draw
    // falls through to the next, so a disabled button with no disabled image shows its normal one.
    if (!isEnabled() && !m_disabledImage.empty() && DrawImage(painter, m_disabledImage)) return;
    if (isEnabled() && m_pushed && !m_pushedImage.empty() && DrawImage(painter, m_pushedImage)) return;
    if (isEnabled() && m_hot && !m_hotImage.empty() && DrawImage(painter, m_hotImage)) return;
    if (!m_normalImage.empty()) DrawImage(painter, m_normalImage);
}

}  // namespace ui
