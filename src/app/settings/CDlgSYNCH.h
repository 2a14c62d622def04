#pragma once

#include "ui/CXMLWnd.h"

struct LoginProfile;

// A small window ("DlgSYNCH.xml", window class "CDlgSYNCH") that shows the
// current sync folder in "StaticFenwixDir". It deletes itself when closed.
class CDlgSYNCH : public ui::CXMLWnd {
public:
    static constexpr const char* kClassName = "CDlgSYNCH";

    explicit CDlgSYNCH(const LoginProfile& profile);

    void Notify(ui::TNotifyUI& msg) override;
    void OnFinalMessage(platform::WindowId hWnd) override;

    void SetDeleteOnClose(bool on) { m_deleteOnClose = on; }

private:
    const LoginProfile& m_profile;
    bool m_deleteOnClose = true;
};
