#include "CListContainerElementUI.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

CListContainerElementUI::CListContainerElementUI() { SetFixedHeight(22); }

void CListContainerElementUI::mousePressEvent(QMouseEvent* event) { HandlePress(this, event); }

void CListContainerElementUI::mouseDoubleClickEvent(QMouseEvent* event) { HandleDoubleClick(this, event); }

void CListContainerElementUI::enterEvent(QEnterEvent*) { SetHot(this, true); }

void CListContainerElementUI::leaveEvent(QEvent*) { SetHot(this, false); }

void CListContainerElementUI::PaintBkColor(QPainter& painter) {
    CHorizontalLayoutUI::PaintBkColor(painter);
    PaintItemBackground(painter, rect());
}

}  // namespace ui
