#pragma once

#include "ui/CContainerUI.h"

namespace ui {

// Pages: only the selected child is shown.
class CTabLayoutUI : public CContainerUI {
    Q_OBJECT

public:
    std::string GetClass() const override { return "TabLayoutUI"; }

    bool SelectItem(int index);
    int GetCurSel() const { return m_curSel; }

    bool AddAt(CControlUI* control, int index) override;
    void SetAttribute(std::string_view name, std::string_view value) override;

private:
    int m_curSel = 0;
};

}  // namespace ui
