/*
 * Sets up a list row with one text: 22 pixels high, with 4 pixels of text padding on each side.
 * Mouse and hover events go to the shared row handlers.
 */
#include "CListLabelElementUI.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

CListLabelElementUI::CListLabelElementUI() {
    SetFixedHeight(22);
    m_textPadding = QMargins(4, 0, 4, 0);
}

void CListLabelElementUI::mousePressEvent(QMouseEvent* event) { HandlePress(event); }

void CListLabelElementUI::mouseDoubleClickEvent(QMouseEvent* event) { HandleDoubleClick(event); }

void CListLabelElementUI::enterEvent(QEnterEvent*) { SetHot(true); }

void CListLabelElementUI::leaveEvent(QEvent*) { SetHot(false); }

void CListLabelElementUI::PaintBkColor(QPainter& painter) {
    // Base colour first, then the row's state background over it.
    CControlUI::PaintBkColor(painter);
    PaintItemBackground(painter, rect());
}

}  // namespace ui
