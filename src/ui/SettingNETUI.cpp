#include "SettingNETUI.h"

#include "ui/CDialogBuilder.h"

namespace ui {

// Fills the page with the controls built from its description file.
SettingNETUI::SettingNETUI() {
    CDialogBuilder builder;
    if (CControlUI* page = builder.Create(kDescriptionFile)) Add(page);
}

}  // namespace ui
