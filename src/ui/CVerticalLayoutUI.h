#pragma once

#include "ui/CContainerUI.h"

namespace ui {

// Children one below the other from the top; children without a fixed
// height share what the fixed ones leave.
class CVerticalLayoutUI : public CContainerUI {
    Q_OBJECT

public:
    std::string GetClass() const override { return "VerticalLayoutUI"; }

protected:
    void LayoutChildren() override;
};

}  // namespace ui
