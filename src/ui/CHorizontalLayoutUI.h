#pragma once

#include "ui/CContainerUI.h"

namespace ui {

// Children side by side from the left; children without a fixed width share
// what the fixed ones leave.
class CHorizontalLayoutUI : public CContainerUI {
    Q_OBJECT

public:
    std::string GetClass() const override { return "HorizontalLayoutUI"; }

protected:
    void LayoutChildren() override;
};

}  // namespace ui
