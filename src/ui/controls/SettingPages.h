#pragma once

#include <string>

#include "ui/CContainerUI.h"

namespace ui {

// A page of the settings window: a container that holds, as its only child,
// the controls built from its own description file (empty when that file
// cannot be built). The three pages differ only in that file and their class
// name.
class SettingPageUI : public CContainerUI {
    Q_OBJECT

public:
    std::string GetClass() const override { return m_class; }

protected:
    SettingPageUI(const char* descriptionFile, const char* className);

private:
    const char* m_class;
};

// The general page: "DlgSettingCOM.xml".
class SettingCOMUI final : public SettingPageUI {
public:
    static constexpr const char* kDescriptionFile = "DlgSettingCOM.xml";
    SettingCOMUI() : SettingPageUI(kDescriptionFile, "SettingCOMUI") {}
};

// The sync page: "DlgSettingSyn.xml".
class SettingSYNUI final : public SettingPageUI {
public:
    static constexpr const char* kDescriptionFile = "DlgSettingSyn.xml";
    SettingSYNUI() : SettingPageUI(kDescriptionFile, "SettingSYNUI") {}
};

// The network page: "DlgSettingNet.xml".
class SettingNETUI final : public SettingPageUI {
public:
    static constexpr const char* kDescriptionFile = "DlgSettingNet.xml";
    SettingNETUI() : SettingPageUI(kDescriptionFile, "SettingNETUI") {}
};

}  // namespace ui
