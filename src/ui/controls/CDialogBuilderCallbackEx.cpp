/*
 * Maps class names from the description files to the program's own controls: each match gets a new
 * control, and any other name gets null.
 */
#include "ui/controls/CDialogBuilderCallbackEx.h"

#include "ui/controls/GameListUI.h"
#include "ui/controls/SettingPages.h"

namespace ui {

CControlUI* CDialogBuilderCallbackEx::CreateControl(std::string_view className) {
    if (className == "GameList") return new GameListUI;
    if (className == "SettingCOM") return new SettingCOMUI;
    if (className == "SettingSYN") return new SettingSYNUI;
    if (className == "SettingNET") return new SettingNETUI;
    return nullptr;
}

}  // namespace ui
