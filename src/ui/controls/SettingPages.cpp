/*
 * Builds a settings page from its description file, adding the built control as its only child.
 */
#include "ui/controls/SettingPages.h"

#include "ui/CDialogBuilder.h"

namespace ui {

SettingPageUI::SettingPageUI(const char* descriptionFile, const char* className) : m_class(className) {
    CDialogBuilder builder;
    if (CControlUI* page = builder.Create(descriptionFile)) Add(page);
}

}  // namespace ui
