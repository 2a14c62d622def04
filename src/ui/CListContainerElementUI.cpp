/*
 * Routes a container row's presses, double clicks and hover to the shared list-row handlers, and
 * paints the row's state background.
 */
#include "CListContainerElementUI.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

CListContainerElementUI::CListContainerElementUI() { SetFixedHeight(22); }

void CListContainerElementUI::mousePressEvent(QMouseEvent* event) { HandlePress(event); }

void CListContainerElementUI::mouseDoubleClickEvent(QMouseEvent* event) { HandleDoubleClick(event); }

void CListContainerElementUI::enterEvent(QEnterEvent*) { SetHot(true); }

void CListContainerElementUI::leaveEvent(QEvent*) { SetHot(false); }

void CListContainerElementUI::PaintBkColor(QPainter& painter) {
    CHorizontalLayoutUI::PaintBkColor(painter);
    // Drawn after the layout's own colour, so a selected or hot look covers it.
    PaintItemBackground(painter, rect());
}

}  // namespace ui
