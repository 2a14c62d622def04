#include "app/mainwindow/CDlgAbout.h"

#include "store/SiteConfig.h"
#include "sync/CSyncClient.h"
#include "ui/CControlUI.h"

std::string CDlgAbout::ShownVersion(const std::string& iniPath) {
    // An installation that records no version of its own shows the
    // program's.
    std::string version = ReadVersionText(iniPath);
    return version.empty() ? std::string(CSyncClient::clientVersion()) : version;
}

void CDlgAbout::Notify(ui::TNotifyUI& msg) {
    if (msg.sType == "windowinit") {
        if (ui::CControlUI* version = GetPaintManager().FindControl("LabelUIVerNumber"))
            version->SetText(ShownVersion(m_iniPath));
    } else if (msg.sType == "click" && msg.pSender && msg.pSender->GetName() == "okButton") {
        Close(ui::IDOK);
    }
}

ui::LRESULT CDlgAbout::MessageHandler(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM, bool& bHandled) {
    // Return and Escape close it like its button.
    if (uMsg == ui::WM_KEYDOWN && (wParam == ui::VK_ESCAPE || wParam == ui::VK_RETURN)) {
        Close(ui::IDOK);
        bHandled = true;
    }
    return 0;
}
