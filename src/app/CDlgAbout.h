#pragma once

#include <string>

#include "ui/CXMLWnd.h"

// The About window ("DlgAbout.xml"): the program's name and the version
// that site.ini records; "okButton" closes it.
class CDlgAbout : public ui::CXMLWnd {
public:
    static constexpr const char* kTitle = "关于...";

    explicit CDlgAbout(std::string iniPath) : ui::CXMLWnd("DlgAbout.xml", "CDlgAbout"), m_iniPath(std::move(iniPath)) {}

    void Notify(ui::TNotifyUI& msg) override;

protected:
    ui::LRESULT MessageHandler(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;

private:
    std::string m_iniPath;
};
