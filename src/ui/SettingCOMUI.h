#pragma once

#include "ui/CContainerUI.h"

namespace ui {

// The general page of the settings window: a container that holds, as its
// only child, the controls of "DlgSettingCOM.xml" (empty when that file cannot be built).
class SettingCOMUI : public CContainerUI {
    Q_OBJECT

public:
    static constexpr const char* kDescriptionFile = "DlgSettingCOM.xml";

    SettingCOMUI();
    std::string GetClass() const override { return "SettingCOMUI"; }
};

}  // namespace ui
