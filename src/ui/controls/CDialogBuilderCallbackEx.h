#pragma once

#include <string_view>

#include "ui/IDialogBuilderCallback.h"

namespace ui {

// The builder callback of the windows that use the folder tree or the
// settings pages: "GameList" makes a GameListUI, "SettingCOM",
// "SettingSYN" and "SettingNET" the three settings pages; any other name
// (compared exactly, case included) nothing.
class CDialogBuilderCallbackEx : public IDialogBuilderCallback {
public:
    CControlUI* CreateControl(std::string_view className) override;
};

}  // namespace ui
