/*
 * Draws a progress bar over the label's own painting. The setters store the range, the value and
 * the fore image, then call update so the control repaints. SetAttribute maps the description's
 * attributes onto those setters and fields, and passes any other name to CLabelUI.
 * PaintStatusImage fills the share of the control that the value covers.
 */
#include "CProgressUI.h"

#include <QPainter>
#include <algorithm>

namespace ui {

CProgressUI::CProgressUI() { m_textAlign = Qt::AlignCenter; }

void CProgressUI::SetValue(int value) {
    m_value = value;
    update();
}

void CProgressUI::SetMinValue(int min) {
    m_min = min;
    update();
}

void CProgressUI::SetMaxValue(int max) {
    m_max = max;
    update();
}

void CProgressUI::SetForeImage(std::string_view image) {
    m_foreImage = std::string(image);
    update();
}

void CProgressUI::SetAttribute(std::string_view name, std::string_view value) {
    if (name == "min") SetMinValue(ParseInt(value));
    else if (name == "max") SetMaxValue(ParseInt(value));
    else if (name == "value") SetValue(ParseInt(value));
    else if (name == "foreimage") SetForeImage(value);
    else if (name == "forecolor") m_foreColor = ParseColor(value);
    else if (name == "hor") m_horizontal = ParseBool(value);
    else CLabelUI::SetAttribute(name, value);
}

void CProgressUI::PaintStatusImage(QPainter& painter) {
    // An empty or inverted range draws nothing, which also keeps the division below from dividing
    // by zero.
    if (m_max <= m_min) return;
    // Example: min 0, max 200, value 50 gives a share of 0.25, so a 100-pixel-wide bar fills 25
    // pixels. Values outside the range clamp to an empty or a full bar.
    double share = std::clamp(double(m_value - m_min) / double(m_max - m_min), 0.0, 1.0);
    QRect full = rect();
    QRect part = full;
    if (m_horizontal) part.setWidth(int(full.width() * share + 0.5));
    else part.setTop(full.bottom() + 1 - int(full.height() * share + 0.5));
    if (part.isEmpty()) return;
    painter.save();
    painter.setClipRect(part);
    // The image is drawn at full size and clipped to the part, so it is revealed rather than
    // squeezed. The colour fills in when there is no image or DrawImage returns false.
    if (m_foreImage.empty() || !DrawImage(painter, m_foreImage, full)) painter.fillRect(full, m_foreColor);
    painter.restore();
}

}  // namespace ui
