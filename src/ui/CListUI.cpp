/*
 * Builds a list from a header placed on top and a scroll area whose inner body widget holds the
 * rows. Rows go through the vertical-layout base and are then renumbered, so each CListItemBase
 * knows its owner and index; the selection index is shifted to follow inserts and removals.
 * LayoutChildren places the header and the scroll area, sizes the body to the rows' total height
 * and stacks the rows in it. Wheel events on the viewport become UIEVENT_SCROLLWHEEL and are
 * handled in DoEvent.
 */
#include "CListUI.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "ui/CListHeaderItemUI.h"
#include "ui/CListHeaderUI.h"
#include "ui/CListItemBase.h"

namespace ui {

// The header is a child of the list itself, not of the scrolled body, so it stays in place while
// the rows scroll.
CListUI::CListUI() : m_header(new CListHeaderUI), m_scroll(new QScrollArea(this)), m_body(new QWidget) {
    m_header->setParent(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The body's size is set by LayoutChildren, not by the scroll area.
    m_scroll->setWidgetResizable(false);
    m_scroll->setWidget(m_body);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_body->setAutoFillBackground(false);
    // Wheel events reaching the viewport go to eventFilter.
    m_scroll->viewport()->installEventFilter(this);
    // Default hot and selected colours, which the item attributes can replace.
    m_look.hotBkColor = QColor(0xEE, 0xF4, 0xFC);
    m_look.selectedBkColor = QColor(0xD5, 0xE6, 0xFA);
}

CListUI::~CListUI() = default;

void CListUI::SetHorizontalScroll(bool on) {
    m_horizontalScroll = on;
    m_scroll->setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    NeedUpdate();
}

QWidget* CListUI::ItemParent() { return m_body; }

void CListUI::Renumber() {
    for (int i = 0; i < GetCount(); ++i)
        if (auto* item = dynamic_cast<CListItemBase*>(GetItemAt(i))) {
            item->SetOwner(this);
            item->SetIndex(i);
        }
}

bool CListUI::AddAt(CControlUI* control, int index) {
    // A header passed as an item replaces the current header instead of becoming a row.
    if (auto* header = dynamic_cast<CListHeaderUI*>(control)) {
        SetHeader(header);
        return true;
    }
    if (!CVerticalLayoutUI::AddAt(control, index)) return false;
    // Keeps the same row selected: with row 2 selected, inserting at 1 or 2 moves the selection to
    // 3.
    if (m_curSel >= index) ++m_curSel;
    Renumber();
    return true;
}

bool CListUI::Remove(CControlUI* control) {
    int index = GetItemIndex(control);
    if (index < 0) return false;
    // The owner is cleared first, so the row stops referring to this list.
    if (auto* item = dynamic_cast<CListItemBase*>(control)) item->SetOwner(nullptr);
    if (!CVerticalLayoutUI::Remove(control)) return false;
    // Removing the selected row leaves no selection; removing one above it shifts the index down,
    // e.g. selection 4 with row 1 removed becomes 3.
    if (m_curSel == index) m_curSel = -1;
    else if (m_curSel > index) --m_curSel;
    Renumber();
    return true;
}

void CListUI::RemoveAll() {
    for (int i = 0; i < GetCount(); ++i)
        if (auto* item = dynamic_cast<CListItemBase*>(GetItemAt(i))) item->SetOwner(nullptr);
    m_curSel = -1;
    CVerticalLayoutUI::RemoveAll();
}

void CListUI::SetHeader(CListHeaderUI* header) {
    if (!header || header == m_header) return;
    // The old header is hidden at once and deleted later from the event loop. The new one is
    // reparented and given the manager, its own visible flag is applied, and the list is laid out
    // again.
    m_header->deleteLater();
    m_header->hide();
    m_header = header;
    m_header->setParent(this);
    m_header->SetManager(m_manager);
    m_header->setVisible(m_header->IsVisible());
    LayoutChildren();
}

// Hidden header items give no column. Each rect has the item's x and width, and a height of zero
// that the row replaces.
std::vector<QRect> CListUI::ColumnRects() const {
    std::vector<QRect> rects;
    for (int i = 0; i < m_header->GetCount(); ++i) {
        CControlUI* item = m_header->GetItemAt(i);
        if (!item->IsVisible()) continue;
        rects.push_back(QRect(item->x(), 0, item->width(), 0));
    }
    return rects;
}

bool CListUI::SelectItem(int index) {
    // -1 clears the selection; selecting the current row changes nothing and still returns true.
    if (index < -1 || index >= GetCount()) return false;
    if (index == m_curSel) return true;
    if (auto* old = dynamic_cast<CListItemBase*>(GetItemAt(m_curSel))) old->SetSelectedState(false);
    m_curSel = index;
    if (auto* now = dynamic_cast<CListItemBase*>(GetItemAt(index))) now->SetSelectedState(true);
    // Clearing the selection sends no itemselect.
    if (index >= 0) SendNotify("itemselect", static_cast<WPARAM>(index));
    return true;
}

void CListUI::RedrawRows() {
    for (auto* c : m_items) c->update();
}

QSize CListUI::GetScrollPos() const {
    return QSize(m_scroll->horizontalScrollBar()->value(), m_scroll->verticalScrollBar()->value());
}

QSize CListUI::GetScrollRange() const {
    return QSize(m_scroll->horizontalScrollBar()->maximum(), m_scroll->verticalScrollBar()->maximum());
}

void CListUI::SetScrollPos(QSize pos) {
    m_scroll->horizontalScrollBar()->setValue(pos.width());
    m_scroll->verticalScrollBar()->setValue(pos.height());
}

void CListUI::SetManager(CPaintManagerUI* manager) {
    CVerticalLayoutUI::SetManager(manager);
    m_header->SetManager(manager);
}

CControlUI* CListUI::FindSubControl(std::string_view name) {
    if (CControlUI* c = CVerticalLayoutUI::FindSubControl(name)) return c;
    return m_header->FindSubControl(name);
}

void CListUI::SetAttribute(std::string_view name, std::string_view value) {
    // The values hidden and false hide the header; any other value shows it.
    if (name == "header") m_header->SetVisible(value != "hidden" && value != "false");
    else if (name == "itembkcolor") m_look.bkColor = ParseColor(value);
    else if (name == "itemhotbkcolor") m_look.hotBkColor = ParseColor(value);
    else if (name == "itemselectedbkcolor") m_look.selectedBkColor = ParseColor(value);
    else if (name == "itemhotimage") m_look.hotImage = std::string(value);
    else if (name == "itemselectedimage") m_look.selectedImage = std::string(value);
    else CVerticalLayoutUI::SetAttribute(name, value);
}

void CListUI::DoEvent(TEventUI& event) {
    if (event.Type != UIEVENT_SCROLLWHEEL) return CVerticalLayoutUI::DoEvent(event);
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // Each 120-unit wheel notch scrolls three 22-pixel rows: a delta of 120 moves up 66 pixels,
    // and -120 moves down 66.
    bar->setValue(bar->value() - event.wheelDelta * 3 * 22 / 120);
    event.handled = true;
}

bool CListUI::eventFilter(QObject* watched, QEvent* event) {
    // The wheel event is consumed here, so the scroll area does not scroll for it as well; DoEvent
    // gets it with the mouse point in window coordinates.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        TEventUI e;
        e.Type = UIEVENT_SCROLLWHEEL;
        e.pSender = this;
        e.ptMouse = mapTo(window(), m_scroll->viewport()->mapTo(this, wheel->position().toPoint()));
        e.wheelDelta = wheel->angleDelta().y();
        DoEvent(e);
        return true;
    }
    return CVerticalLayoutUI::eventFilter(watched, event);
}

void CListUI::LayoutChildren() {
    if (!m_header || !m_scroll) return;  // still being made
    QRect inner = InnerRect();
    int top = inner.top();
    // The header shows only when it is visible and has at least one column.
    bool headerShown = m_header->IsVisible() && m_header->GetCount() > 0;
    m_header->setVisible(headerShown);
    if (headerShown) {
        m_header->setGeometry(inner.left(), top, inner.width(), m_header->GetFixedHeight());
        top += m_header->GetFixedHeight();
    }
    // The scroll area takes the rest of the inner height and never goes negative; the + 1 is there
    // because QRect's bottom is inclusive.
    m_scroll->setGeometry(inner.left(), top, inner.width(), std::max(0, inner.bottom() + 1 - top));

    int total = 0;
    for (auto* c : m_items)
        if (c->IsVisible()) total += (c->GetFixedHeight() ? c->GetFixedHeight() : 22) + m_childPadding;
    // The width left for rows: the scroll area's inside, less the scroll bar
    // when the rows are taller than it. Worked out from the area's new size,
    // since a hidden area's viewport keeps its old size until it is shown.
    const QSize inside = m_scroll->maximumViewportSize();
    int width = inside.width();
    // Example: with a viewport 200 high and rows totalling 240, the scroll bar's hinted width is
    // taken off.
    if (total > inside.height() && m_scroll->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
        width -= m_scroll->verticalScrollBar()->sizeHint().width();
    // With sideways scrolling on, the body is at least ContentWidth wide, so the scroll bar can
    // reach the rows' full width.
    if (m_horizontalScroll) width = std::max(width, ContentWidth());
    m_body->resize(std::max(width, 0), std::max(total, 0));
    int y = 0;
    width = m_body->width();
    for (auto* c : m_items) {
        if (!c->IsVisible()) continue;
        int h = c->GetFixedHeight() ? c->GetFixedHeight() : 22;
        // Rows with a fixed width keep it; the others fill the body.
        int w = c->GetFixedWidth() ? c->GetFixedWidth() : width;
        c->setGeometry(0, y, w, h);
        y += h + m_childPadding;
    }
}

}  // namespace ui
