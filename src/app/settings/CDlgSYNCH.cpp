/*
 * Fills the folder label from the profile on windowinit, passes every notice on to the base, and
 * deletes itself after the final message unless SetDeleteOnClose(false) was called.
 */
#include "app/settings/CDlgSYNCH.h"

#include "store/LoginProfile.h"
#include "ui/CControlUI.h"

CDlgSYNCH::CDlgSYNCH(const LoginProfile& profile) : ui::CXMLWnd("DlgSYNCH.xml", kClassName), m_profile(profile) {}

void CDlgSYNCH::Notify(ui::TNotifyUI& msg) {
    if (msg.sType == "windowinit") {
        if (ui::CControlUI* text = GetPaintManager().FindControl("StaticFenwixDir")) text->SetText(m_profile.cache_dir);
    }
    ui::CXMLWnd::Notify(msg);
}

void CDlgSYNCH::OnFinalMessage(platform::WindowId hWnd) {
    ui::CXMLWnd::OnFinalMessage(hWnd);
    if (m_deleteOnClose) delete this;
}
