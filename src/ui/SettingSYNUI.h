#pragma once

#include "ui/CContainerUI.h"

namespace ui {

// The sync page of the settings window: a container that holds, as its
// only child, the controls of "DlgSettingSyn.xml" (empty when that file cannot be built).
class SettingSYNUI : public CContainerUI {
    Q_OBJECT

public:
    static constexpr const char* kDescriptionFile = "DlgSettingSyn.xml";

    SettingSYNUI();
    std::string GetClass() const override { return "SettingSYNUI"; }
};

}  // namespace ui
