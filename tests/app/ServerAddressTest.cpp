#include "app/ServerAddress.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <string>

#include "AppTestSupport.h"
#include "app/CDlgUserEnterIPUI.h"
#include "platform/IniFile.h"
#include "store/SiteConfig.h"
#include "support/ScriptedMessageBoxHost.h"
#include "support/TempDir.h"

namespace {

TEST(ServerAddress, SplitsWebIpAtTheLastColonAfterTheScheme) {
    struct Case {
        std::string webIp, host, port;
    } cases[] = {
        {"http://10.0.0.5:8080/", "10.0.0.5", "8080"},  // the port is kept
        {"http://1.2.3.4:80/", "1.2.3.4", "80"},
        {"https://drive.example.com/", "drive.example.com", ""},
        {"http://drive.example.com:8443", "drive.example.com", "8443"},
        {"drive.example.com:81", "drive.example.com", "81"},
        {"HTTP://Host:7/uspace/", "Host", "7"},
        {"http://[fe80::1]:8080/", "[fe80::1]", "8080"},
        {"http://[fe80::1]/", "[fe80::1]", ""},
        {"http://host:/", "host", ""},
        {"", "", ""},
        {"  http://h:1/  ", "h", "1"},
    };
    for (const Case& c : cases) {
        const ServerAddress a = SplitWebIp(c.webIp);
        EXPECT_EQ(a.host, c.host) << c.webIp;
        EXPECT_EQ(a.port, c.port) << c.webIp;
    }
}

TEST(ServerAddress, ChecksHostAndPortBeforeAnythingIsWritten) {
    using P = ServerAddressProblem;
    struct Case {
        std::string host, port;
        P problem;
        std::string address;
    } cases[] = {
        {"10.0.0.5", "8080", P::None, "10.0.0.5:8080"},
        {" drive.example.com ", "", P::None, "drive.example.com"},
        {"h", " 00443 ", P::None, "h:443"},
        {"[fe80::1]", "80", P::None, "[fe80::1]:80"},
        {"", "80", P::EmptyHost, ""},
        {"   ", "", P::EmptyHost, ""},
        {"a b", "", P::BadHost, ""},
        {"host/evil", "", P::BadHost, ""},
        {"user@host", "", P::BadHost, ""},
        {"host?x", "", P::BadHost, ""},
        {"host#x", "", P::BadHost, ""},
        {"host:80", "", P::BadHost, ""},  // the port has its own box
        {"fe80::1", "", P::BadHost, ""},
        {"h", "0", P::BadPort, ""},
        {"h", "65536", P::BadPort, ""},
        {"h", "65535", P::None, "h:65535"},
        {"h", "8o", P::BadPort, ""},
        {"h", "-1", P::BadPort, ""},
        {"h", "123456", P::BadPort, ""},
    };
    for (const Case& c : cases) {
        std::string address;
        EXPECT_EQ(CheckServerAddress(c.host, c.port, address), c.problem) << "[" << c.host << "] [" << c.port << "]";
        if (c.problem == P::None) EXPECT_EQ(address, c.address);
        else EXPECT_FALSE(ServerAddressMessage(c.problem).empty());
    }
}

TEST(ServerAddressWindow, ShowsTheSavedAddressWritesAGoodOneAndRefusesABadOne) {
    tavlo::test::TempDir dir;
    tavlo::test::ScriptedMessageBoxHost boxes;
    const std::string ini = dir.file("site.ini");
    WriteWebIp(ini, "10.0.0.5:8080");

    CDlgUserEnterIPUI window(ini);
    auto* host = tavlo::test::Control<QLineEdit>(&window, "EditServerIp");
    auto* port = tavlo::test::Control<QLineEdit>(&window, "EditServerPort");
    ASSERT_NE(host, nullptr);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(host->text().toStdString(), "10.0.0.5");
    EXPECT_EQ(port->text().toStdString(), "8080");

    // A bad port: a message, nothing written, the window stays.
    port->setText("99999");
    tavlo::test::Click(&window, "ButtonUIOK");
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, ServerAddressMessage(ServerAddressProblem::BadPort));
    EXPECT_EQ(boxes.Shown()[0].caption, "Tavlo");
    EXPECT_EQ(ReadWebIpRaw(ini), "http://10.0.0.5:8080");
    EXPECT_NE(window.result(), CDlgUserEnterIPUI::kSaved);

    host->setText(" files.example.org ");
    port->setText("8443");
    tavlo::test::Click(&window, "ButtonUIOK");
    EXPECT_EQ(window.result(), CDlgUserEnterIPUI::kSaved);
    EXPECT_EQ(ReadWebIpRaw(ini), "http://files.example.org:8443");
    EXPECT_EQ(platform::GetProfileString("system", "ip_server", "", ini), "http://files.example.org:8443/uspace");
    EXPECT_EQ(platform::GetProfileString("system", "update_server", "", ini), "http://files.example.org:8443/uspace");
    EXPECT_EQ(boxes.Shown().size(), 1u);
}

TEST(ServerAddressWindow, ExitWritesNothing) {
    tavlo::test::TempDir dir;
    const std::string ini = dir.file("site.ini");
    WriteWebIp(ini, "old.example.org");
    CDlgUserEnterIPUI window(ini);
    tavlo::test::Control<QLineEdit>(&window, "EditServerIp")->setText("new.example.org");
    tavlo::test::Click(&window, "ButtonUIExit");
    EXPECT_EQ(window.result(), CDlgUserEnterIPUI::kClosed);
    EXPECT_EQ(ReadWebIpRaw(ini), "http://old.example.org");
}

}  // namespace
