/*
 * Keeps an ordered list of child controls and lays them out whenever the list, the inset or the
 * container's size changes. Adding reparents a child under ItemParent and gives it the container's
 * paint manager. Removing detaches the child from the manager, then either schedules its deletion
 * or hands it back unparented. Manager changes and name lookups go down through the whole subtree.
 */
#include "CContainerUI.h"

#include <algorithm>

#include "ui/CPaintManagerUI.h"

namespace ui {

CContainerUI::~CContainerUI() = default;

bool CContainerUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CContainerUI::AddAt(CControlUI* control, int index) {
    // An index equal to the count appends. A null, out-of-range or already present control is
    // refused with false, and nothing changes.
    if (!control || index < 0 || index > GetCount()) return false;
    if (std::find(m_items.begin(), m_items.end(), control) != m_items.end()) return false;
    control->setParent(ItemParent());
    control->SetManager(m_manager);
    // The stored visibility flag takes effect only now, once the control has a parent (see
    // CControlUI::SetVisible).
    control->setVisible(control->IsVisible());
    m_items.insert(m_items.begin() + index, control);
    LayoutChildren();
    return true;
}

void CContainerUI::Release(CControlUI* control) {
    control->hide();
    // Out of the window's tree: no timers, no notifications, no manager
    // that may be gone before the control is.
    if (m_manager) m_manager->KillTimer(control);
    control->SetManager(nullptr);
    if (m_autoDestroy) {
        // The control may be in the middle of its own event (a row clicked
        // that the handler removes), so it is deleted once that is over.
        control->deleteLater();
    } else {
        // The control is unparented, so it is no longer deleted together with the container; the
        // caller owns it from here on.
        control->setParent(nullptr);
    }
}

bool CContainerUI::Remove(CControlUI* control) {
    auto it = std::find(m_items.begin(), m_items.end(), control);
    if (it == m_items.end()) return false;
    // The control leaves the list before Release, so the layout that follows no longer includes
    // it.
    m_items.erase(it);
    Release(control);
    LayoutChildren();
    return true;
}

bool CContainerUI::RemoveAt(int index) {
    CControlUI* c = GetItemAt(index);
    return c && Remove(c);
}

void CContainerUI::RemoveAll() {
    // A moved-from vector is valid but in an unspecified state, so the list is cleared explicitly.
    // Detaching every child from this local copy means the list is already empty while they are
    // released.
    auto items = std::move(m_items);
    m_items.clear();
    for (auto* c : items) Release(c);
    LayoutChildren();
}

CControlUI* CContainerUI::GetItemAt(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return m_items[static_cast<size_t>(index)];
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
    auto it = std::find(m_items.begin(), m_items.end(), control);
    return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

void CContainerUI::SetInset(const QMargins& inset) {
    m_inset = inset;
    LayoutChildren();
}

void CContainerUI::SetChildPadding(int padding) {
    m_childPadding = padding;
    LayoutChildren();
}

void CContainerUI::SetManager(CPaintManagerUI* manager) {
    CControlUI::SetManager(manager);
    // Nested containers override SetManager in the same way, so a new manager reaches the whole
    // subtree.
    for (auto* c : m_items) c->SetManager(manager);
}

CControlUI* CContainerUI::FindSubControl(std::string_view name) {
    // The search is depth first and goes in list order after the container itself, so the first
    // match wins when a name appears more than once.
    if (CControlUI* self = CControlUI::FindSubControl(name)) return self;
    for (auto* c : m_items)
        if (CControlUI* found = c->FindSubControl(name)) return found;
    return nullptr;
}

void CContainerUI::SetAttribute(std::string_view name, std::string_view value) {
    if (name == "inset") SetInset(ParseMargins(value));
    else if (name == "childpadding") SetChildPadding(ParseInt(value));
    else CControlUI::SetAttribute(name, value);
}

void CContainerUI::resizeEvent(QResizeEvent* event) {
    CControlUI::resizeEvent(event);
    LayoutChildren();
}

void CContainerUI::PlaceFloat(CControlUI* child) {
    QRect pos = child->GetFloatPos();
    // A float position is in the parent's coordinates. A fixed size overrides the size the
    // position gives, and negative sizes become zero.
    int w = child->GetFixedWidth() ? child->GetFixedWidth() : pos.width();
    int h = child->GetFixedHeight() ? child->GetFixedHeight() : pos.height();
    child->setGeometry(pos.left(), pos.top(), std::max(0, w), std::max(0, h));
}

void CContainerUI::LayoutChildren() {
    QRect inner = InnerRect();
    for (auto* c : m_items) {
        // A hidden child keeps its old geometry and is skipped.
        if (!c->IsVisible()) continue;
        if (c->IsFloat()) {
            PlaceFloat(c);
            continue;
        }
        // Children are not stacked: each one gets the whole inner area less its own padding. For
        // example, a 200×100 container with an inset of 10 and a child with a left padding of 5
        // and a fixed width of 40 places the child at (15,10), 40 wide and 80 high.
        QRect area = inner.marginsRemoved(c->GetPadding());
        int w = c->GetFixedWidth() ? c->GetFixedWidth() : area.width();
        int h = c->GetFixedHeight() ? c->GetFixedHeight() : area.height();
        c->setGeometry(area.left(), area.top(), std::max(0, w), std::max(0, h));
    }
}

}  // namespace ui
