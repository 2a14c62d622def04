#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

// The server-address window: edits host and port of the server. Opens with
// site.ini's web_ip split into host and port; OK checks both (a host name
// or address, a port from 1 to 65535 or none) and writes web_ip, ip_server
// and update_server, then closes with kSaved; a bad address gets a message
// and the window stays. "ButtonUIExit" closes with kClosed.
class CDlgUserEnterIPUI : public QDialog {
public:
    static constexpr int kClosed = 0;
    static constexpr int kSaved = 2;

    explicit CDlgUserEnterIPUI(std::string iniPath, QWidget* parent = nullptr);

    void OnOk();

    const std::string& HostText() const { return m_host; }
    const std::string& PortText() const { return m_port; }

private:
    std::string m_iniPath;
    std::string m_host;
    std::string m_port;
    std::string m_address;
    QLineEdit* m_hostBox = nullptr;
    QLineEdit* m_portBox = nullptr;
};
