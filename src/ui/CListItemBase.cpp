/*
 * Implements the behaviour shared by list rows. A left press asks the owner list to select this
 * row and then reports itemclick from it, and a left double click reports itemactivate. Hover and
 * selection flags repaint the row when they are set. The background comes from the owner's
 * ItemLook, checked in the order selected, then hot, then plain.
 */
#include "CListItemBase.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "ui/CListUI.h"
#include "ui/SkinImage.h"
#include "ui/CPaintManagerUI.h"

namespace ui {

void CListItemBase::SetSelectedState(bool selected) {
    m_selected = selected;
    Self()->update();
}

void CListItemBase::HandlePress(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    event->accept();
    CControlUI* self = Self();
    // The owner's SelectItem sends itemselect, and its handlers may destroy this row; the guard
    // keeps itemclick from being sent from a destroyed control.
    QPointer<CControlUI> guard(self);
    // Mapped while the row is surely alive; the point is in window coordinates.
    QPoint pt = self->mapTo(self->window(), event->position().toPoint());
    if (m_owner) m_owner->SelectItem(m_index);
    if (guard) self->SendNotify("itemclick", 0, 0, pt);
}

void CListItemBase::HandleDoubleClick(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    event->accept();
    CControlUI* self = Self();
    self->SendNotify("itemactivate", 0, 0, self->mapTo(self->window(), event->position().toPoint()));
}

void CListItemBase::SetHot(bool hot) {
    // An unchanged state causes no repaint.
    if (m_hot == hot) return;
    m_hot = hot;
    Self()->update();
}

void CListItemBase::PaintItemBackground(QPainter& painter, const QRect& rect) const {
    // A row with no owner list paints no state background.
    if (!m_owner) return;
    const CListUI::ItemLook& look = m_owner->GetItemLook();
    if (m_selected) {
        // The image is tried first; the colour fills only when no image is set or drawing it
        // fails, and an invalid colour paints nothing.
        if (look.selectedImage.empty() ||
            !SkinImage::Draw(painter, rect, look.selectedImage, CPaintManagerUI::GetResourcePath()))
            if (look.selectedBkColor.isValid()) painter.fillRect(rect, look.selectedBkColor);
    } else if (m_hot) {
        if (look.hotImage.empty() || !SkinImage::Draw(painter, rect, look.hotImage, CPaintManagerUI::GetResourcePath()))
            if (look.hotBkColor.isValid()) painter.fillRect(rect, look.hotBkColor);
    } else if (look.bkColor.isValid()) {
        painter.fillRect(rect, look.bkColor);
    }
}

}  // namespace ui
