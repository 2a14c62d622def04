/*
 * Runs the modal window in which the user edits the server's host and port and saves them to
 * site.ini. InitWindow fills the two edit boxes from the saved web_ip. Clicks, keys and system
 * commands each end in either OnOk or Close(kClosed). OnOk checks the typed pair through
 * CheckServerAddress and, only when it passes, writes the resulting address and closes with
 * kSaved, so a kSaved result means site.ini was changed.
 */
#include "app/start/CDlgUserEnterIPUI.h"

#include <QLineEdit>

#include "app/start/ServerAddress.h"
#include "platform/MessageBox.h"
#include "store/SiteConfig.h"
#include "ui/CEditUI.h"

CDlgUserEnterIPUI::CDlgUserEnterIPUI(std::string iniPath, QWidget* owner)
    : ui::CXMLWnd("DlgUserEnterIP.xml", "CDlgUserEnterIPUI"), m_iniPath(std::move(iniPath)), m_owner(owner) {}

int CDlgUserEnterIPUI::DoModal() {
    // Made hidden, so it first shows centred and modal.
    if (CreateOwned(m_owner, kTitle, kStyle & ~ui::WS_VISIBLE, 0) == 0) return kNotShown;
    SetIcon(kIconId);
    CenterWindow();
    return ShowModal();
}

void CDlgUserEnterIPUI::InitWindow() {
    // Either pointer is null when the layout has no such control or it is not an edit box; the
    // steps below and OnOk check for that.
    m_hostBox = dynamic_cast<ui::CEditUI*>(GetPaintManager().FindControl("EditServerIp"));
    m_portBox = dynamic_cast<ui::CEditUI*>(GetPaintManager().FindControl("EditServerPort"));
    const ServerAddress address = SplitWebIp(ReadWebIp(m_iniPath));
    m_host = address.host;
    m_port = address.port;
    if (m_hostBox) {
        m_hostBox->SetText(m_host);
        m_hostBox->LineEdit()->selectAll();
        m_hostBox->LineEdit()->setFocus();
    }
    if (m_portBox) m_portBox->SetText(m_port);
}

void CDlgUserEnterIPUI::Notify(ui::TNotifyUI& msg) {
    if (msg.sType != "click" || !msg.pSender) return;
    const std::string& name = msg.pSender->GetName();
    if (name == "ButtonUIOK") OnOk();
    else if (name == "ButtonUIExit" || name == "ButtonUIClose") Close(kClosed);
}

void CDlgUserEnterIPUI::OnOk() {
    // Without both boxes there is nothing to read, so OK leaves the window open and site.ini
    // untouched.
    if (!m_hostBox || !m_portBox) return;
    m_host = m_hostBox->GetText();
    m_port = m_portBox->GetText();
    std::string address;
    const ServerAddressProblem problem = CheckServerAddress(m_host, m_port, address);
    if (problem != ServerAddressProblem::None) {
        platform::ShowMessageBox(ServerAddressMessage(problem), "Tavlo", platform::MessageBoxHost::kIconError);
        // A bad port puts the focus on the port box; any other problem sends it to the host box.
        QLineEdit* faulty = (problem == ServerAddressProblem::BadPort ? m_portBox : m_hostBox)->LineEdit();
        faulty->setFocus();
        faulty->selectAll();
        return;
    }
    // The one checked address goes to all three keys, so web_ip, ip_server and update_server hold
    // the same value after a save.
    WriteWebIp(m_iniPath, address);
    WriteIpServer(m_iniPath, address);
    WriteUpdateServer(m_iniPath, address);
    Close(kSaved);
}

ui::LRESULT CDlgUserEnterIPUI::MessageHandler(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM, bool& bHandled) {
    // Return saves like OK; Escape closes like the cancel button.
    if (uMsg == ui::WM_KEYDOWN && wParam == ui::VK_RETURN) {
        OnOk();
        bHandled = true;
    } else if (uMsg == ui::WM_KEYDOWN && wParam == ui::VK_ESCAPE) {
        Close(kClosed);
        bHandled = true;
    }
    return 0;
}

ui::LRESULT CDlgUserEnterIPUI::OnSysCommand(ui::WPARAM wParam, bool& bHandled) {
    // The desktop's close is a cancel, never a saved address.
    if ((wParam & 0xFFF0) == ui::SC_CLOSE) {
        Close(kClosed);
        bHandled = true;
    }
    return 0;
}
