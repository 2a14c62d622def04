/*
 * Adds left elision to the label, leaving wrapped texts and non-eliding labels to the base
 * painting.
 */
#include "ui/CLabelUI.h"

#include <QFontMetrics>
#include <algorithm>

namespace ui {

void CLabelUI::SetAttribute(std::string_view name, std::string_view value) {
    if (name == "elide") SetElideLeft(value == "left");
    else CControlUI::SetAttribute(name, value);
}

void CLabelUI::SetElideLeft(bool on) {
    m_elideLeft = on;
    update();
}

std::string CLabelUI::ShownText() const {
    const std::string text = GetText();
    if (!m_elideLeft || m_wrap || text.empty()) return text;
    const QFontMetrics metrics(font());
    // The width is clamped at 0, so a label narrower than its padding elides everything.
    return metrics.elidedText(QString::fromStdString(text), Qt::ElideLeft, std::max(0, TextRect().width()))
        .toStdString();
}

void CLabelUI::PaintText(QPainter& painter) {
    if (!m_elideLeft || m_wrap) {
        CControlUI::PaintText(painter);
        return;
    }
    const std::string shown = ShownText();
    // The elided text is drawn as plain text, so any markup styling of the rich text is lost while
    // eliding.
    if (!shown.empty()) PaintRichText(painter, RichText::Plain(shown), TextRect());
}

}  // namespace ui
