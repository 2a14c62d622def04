/*
 * Shows a container's children as pages, only the child at m_curSel visible. AddAt and SelectItem
 * both reapply visibility to every child after a change.
 */
#include "CTabLayoutUI.h"

#include <algorithm>

namespace ui {

bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
    if (!control) return false;
    control->SetVisible(GetCount() == m_curSel || index == m_curSel);
    if (!CContainerUI::AddAt(control, index)) return false;
    // An insertion shifts later indices, so every child's visibility is set again.
    for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetVisible(i == m_curSel);
    return true;
}

bool CTabLayoutUI::SelectItem(int index) {
    if (index < 0 || index >= GetCount()) return false;
    m_curSel = index;
    for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetVisible(i == index);
    LayoutChildren();
    return true;
}

void CTabLayoutUI::SetAttribute(std::string_view name, std::string_view value) {
    if (name == "selectedid") {
        // m_curSel keeps the parsed value even when SelectItem rejects it, for example before
        // children exist. The child added later at that index is then the one shown.
        m_curSel = ParseInt(value);
        SelectItem(m_curSel);
    } else {
        CContainerUI::SetAttribute(name, value);
    }
}

}  // namespace ui
