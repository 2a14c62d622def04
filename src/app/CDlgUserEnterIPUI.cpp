/*
 * Asks for the server host and port, starting from site.ini's stored address split into its two
 * parts. On OK, the typed texts are checked as a pair. A problem shows a message and puts focus
 * back in the box at fault. A good pair is turned into one address and written under three keys
 * before the dialog closes with kSaved. Cancel writes nothing.
 */
#include "CDlgUserEnterIPUI.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ServerAddress.h"
#include "platform/MessageBox.h"
#include "store/SiteConfig.h"

CDlgUserEnterIPUI::CDlgUserEnterIPUI(std::string iniPath, QWidget* parent)
    : QDialog(parent), m_iniPath(std::move(iniPath)) {
    setObjectName("CDlgUserEnterIPUI");
    setWindowTitle(QString::fromUtf8("服务器IP地址设置"));
    m_hostBox = new QLineEdit(this);
    m_hostBox->setObjectName("EditServerIp");
    m_portBox = new QLineEdit(this);
    m_portBox->setObjectName("EditServerPort");
    auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
    ok->setObjectName("ButtonUIOK");
    ok->setDefault(true);
    auto* exit = new QPushButton(QString::fromUtf8("取消"), this);
    exit->setObjectName("ButtonUIExit");
    // Only OK is a default button, so Enter in either box confirms rather than cancels.
    exit->setAutoDefault(false);

    auto* form = new QFormLayout;
    form->addRow(QString::fromUtf8("服务器地址："), m_hostBox);
    form->addRow(QString::fromUtf8("端口："), m_portBox);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(exit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(exit, &QPushButton::clicked, this, [this] { done(kClosed); });

    const ServerAddress address = SplitWebIp(ReadWebIp(m_iniPath));
    m_host = address.host;
    m_port = address.port;
    m_hostBox->setText(QString::fromStdString(m_host));
    m_portBox->setText(QString::fromStdString(m_port));
}

void CDlgUserEnterIPUI::OnOk() {
    // The typed texts are kept even when the check fails, so HostText and PortText always give the
    // latest input.
    m_host = m_hostBox->text().toStdString();
    m_port = m_portBox->text().toStdString();
    std::string address;
    const ServerAddressProblem problem = CheckServerAddress(m_host, m_port, address);
    if (problem != ServerAddressProblem::None) {
        platform::ShowMessageBox(ServerAddressMessage(problem), "Tavlo", platform::MessageBoxHost::kIconError);
        (problem == ServerAddressProblem::BadPort ? m_portBox : m_hostBox)->setFocus();
        return;
    }
    m_address = address;
    // The one checked address is written to all three keys, so the web, IP and update servers
    // always agree after a save.
    WriteWebIp(m_iniPath, address);
    WriteIpServer(m_iniPath, address);
    WriteUpdateServer(m_iniPath, address);
    done(kSaved);
}
