#pragma once

#include "ui/CControlUI.h"

namespace ui {

// A text on one line (or wrapped with wordwrap="true").
class CLabelUI : public CControlUI {
    Q_OBJECT

public:
    CLabelUI() = default;
    std::string GetClass() const override { return "LabelUI"; }
};

}  // namespace ui
