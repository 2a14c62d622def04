#pragma once

#include "ui/CContainerUI.h"

namespace ui {

// The network page of the settings window: a container that holds, as its
// only child, the controls of "DlgSettingNet.xml" (empty when that file cannot be built).
class SettingNETUI : public CContainerUI {
    Q_OBJECT

public:
    static constexpr const char* kDescriptionFile = "DlgSettingNet.xml";

    SettingNETUI();
    std::string GetClass() const override { return "SettingNETUI"; }
};

}  // namespace ui
