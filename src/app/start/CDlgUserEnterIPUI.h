#pragma once

#include <cstdint>
#include <string>

#include "ui/CXMLWnd.h"

class QWidget;

namespace ui {
class CEditUI;
}

// The server-address window ("DlgUserEnterIP.xml"): edits host and port of
// the server. Opens with site.ini's web_ip split into host and port; OK (or
// Return) checks both (a host name or address, a port from 1 to 65535 or
// none) and writes web_ip, ip_server and update_server, then closes with
// kSaved; a bad address gets a message, the focus goes back to the faulty
// box and the window stays. "ButtonUIExit", the caption's close button,
// Escape and the desktop's close close it with kClosed.
class CDlgUserEnterIPUI : public ui::CXMLWnd {
public:
    static constexpr const char* kTitle = "服务器IP地址设置";
    static constexpr std::uint32_t kStyle = 0x96C80000u;  // pop-up, visible, caption, system menu
    static constexpr int kClosed = 0;
    static constexpr int kSaved = 2;
    // DoModal's result when the window could not be made.
    static constexpr int kNotShown = -1;
    static constexpr unsigned kIconId = 128;  // the login dialog's

    // owner: the window it is centred on and stays above (the login dialog).
    explicit CDlgUserEnterIPUI(std::string iniPath, QWidget* owner = nullptr);

    // Makes the window, centres it on its owner and runs it modally; returns
    // the code it closed with (kSaved, kClosed) or kNotShown.
    int DoModal();

    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    void OnOk();

    const std::string& HostText() const { return m_host; }
    const std::string& PortText() const { return m_port; }

protected:
    ui::LRESULT MessageHandler(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    ui::LRESULT OnSysCommand(ui::WPARAM wParam, bool& bHandled) override;

private:
    std::string m_iniPath;
    QWidget* m_owner;
    std::string m_host;
    std::string m_port;
    ui::CEditUI* m_hostBox = nullptr;
    ui::CEditUI* m_portBox = nullptr;
};
