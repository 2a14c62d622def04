#pragma once

#include <string>

#include "ui/CXMLWnd.h"

// The About window ("DlgAbout.xml"): the program's name and the version
// that site.ini records (else the program's own); "okButton" closes it.
class CDlgAbout : public ui::CXMLWnd {
public:
    static constexpr const char* kTitle = "关于...";

    explicit CDlgAbout(std::string iniPath) : ui::CXMLWnd("DlgAbout.xml", "CDlgAbout"), m_iniPath(std::move(iniPath)) {}

    void Notify(ui::TNotifyUI& msg) override;

    // site.ini's version, or the program's when site.ini names none.
    static std::string ShownVersion(const std::string& iniPath);

protected:
    ui::LRESULT MessageHandler(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;

private:
    std::string m_iniPath;
};
