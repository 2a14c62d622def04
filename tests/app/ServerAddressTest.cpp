/*
 * Tests how a server address is split from the stored web_ip value, checked before saving, and
 * edited in the CDlgUserEnterIPUI window. SplitWebIp and CheckServerAddress are pure functions
 * tested by tables. The window runs modally over an owner widget, and a When callback acts on it
 * once it shows and then closes it. The window saves to site.ini, read back with ReadWebIpRaw and
 * GetProfileString, and its problem messages are caught by ScriptedMessageBoxHost.
 */
#include "app/start/ServerAddress.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QWidget>
#include <functional>
#include <string>

#include "AppTestSupport.h"
#include "app/start/CDlgUserEnterIPUI.h"
#include "platform/IniFile.h"
#include "platform/WindowRegistry.h"
#include "store/SiteConfig.h"
#include "support/ScriptedMessageBoxHost.h"
#include "support/TempDir.h"
#include "ui/CEditUI.h"
#include "ui/WidgetInput.h"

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
    // Both fields are trimmed and the port is read as a number, so " 00443 " becomes h:443, and 0
    // and 65536 fall outside 1 to 65535. A host may not hold a space, slash, @, ?, # or an
    // unbracketed colon, and an empty port leaves the address as the bare host.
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
        // The address is compared only when no problem is found; for every problem a message for
        // the user must exist instead.
        if (c.problem == P::None) EXPECT_EQ(address, c.address);
        else EXPECT_FALSE(ServerAddressMessage(c.problem).empty());
    }
}

// The window over a plain owner window (as the login dialog is), run
// modally; the test acts on it from its modal loop once it shows.
class ServerAddressWindow : public ::testing::Test {
protected:
    // A code that no real exit of the window returns, so a test whose act leaves the window open
    // can be told apart.
    static constexpr int kLeftOpen = 99;

    void SetUp() override {
        ini = dir.file("site.ini");
        // The owner gets a fixed geometry so that the centring check has a known target.
        owner.setGeometry(200, 150, 498, 287);
        owner.show();
    }
    // Clears any When still waiting, so one test's callback cannot fire during the next.
    void TearDown() override { tavlo::test::CancelPendingWhens(); }

    // Runs the window; `act` gets it once it is shown. A window that `act`
    // leaves open is closed with kLeftOpen, so a failing test ends.
    int Run(const std::function<void(CDlgUserEnterIPUI&)>& act) {
        CDlgUserEnterIPUI window(ini, &owner);
        // Runs act once the widget is visible and then closes the window with kLeftOpen. If the
        // window does not show within ten seconds, the fallback closes it instead.
        tavlo::test::When([&] { return window.GetWidget() && window.GetWidget()->isVisible(); },
                          [&] {
                              act(window);
                              window.Close(kLeftOpen);
                          },
                          std::chrono::seconds(10), [&] { window.Close(kLeftOpen); });
        return window.DoModal();
    }

    static ui::CEditUI* Edit(CDlgUserEnterIPUI& window, const char* name) {
        return dynamic_cast<ui::CEditUI*>(window.GetPaintManager().FindControl(name));
    }
    static void ClickOn(CDlgUserEnterIPUI& window, const char* name) {
        ui::CControlUI* control = window.GetPaintManager().FindControl(name);
        ASSERT_NE(control, nullptr) << name;
        // Only a visible control is clicked, so a hidden button fails the test instead of being
        // pressed.
        ASSERT_TRUE(control->isVisible()) << name;
        tavlo::test::Click(control);
    }
    // The box the window gives the keys to (whether or not the desktop has
    // made the window active yet).
    static bool HasFocus(CDlgUserEnterIPUI& window, ui::CEditUI* box) {
        // Compares against the window's own focus widget rather than the application's focus,
        // which depends on activation.
        return box && window.GetWidget()->focusWidget() == box->LineEdit();
    }

    tavlo::test::TempDir dir;
    std::string ini;
    QWidget owner;
};

TEST_F(ServerAddressWindow, ShowsTheSavedAddressWritesAGoodOneAndRefusesABadOne) {
    tavlo::test::ScriptedMessageBoxHost boxes;
    WriteWebIp(ini, "10.0.0.5:8080");
    const int code = Run([&](CDlgUserEnterIPUI& window) {
        // A window of its own, registered under its class and title,
        // centred on the window that opened it.
        QWidget* widget = window.GetWidget();
        EXPECT_TRUE(widget->isWindow());
        EXPECT_FALSE(widget->windowIcon().isNull());
        EXPECT_EQ(widget->windowHandle()->transientParent(), owner.windowHandle());
        EXPECT_EQ(platform::WindowRegistry::Instance().FindWindow("CDlgUserEnterIPUI", "服务器IP地址设置"),
                  window.GetHWND());
        // The window's centre must lie within 2 pixels, in Manhattan distance, of the owner's
        // centre.
        EXPECT_LE((widget->frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 2);

        ui::CEditUI* host = Edit(window, "EditServerIp");
        ui::CEditUI* port = Edit(window, "EditServerPort");
        ASSERT_NE(host, nullptr);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(host->GetText(), "10.0.0.5");
        EXPECT_EQ(port->GetText(), "8080");
        EXPECT_TRUE(HasFocus(window, host));

        // A bad address: its message, nothing written, the window stays and
        // the faulty box has the focus.
        struct Bad {
            const char *host, *port;
            ServerAddressProblem problem;
            bool portAtFault;
        } bad[] = {
            {"10.0.0.5", "99999", ServerAddressProblem::BadPort, true},
            {"  ", "8080", ServerAddressProblem::EmptyHost, false},
            {"user@10.0.0.5", "8080", ServerAddressProblem::BadHost, false},
        };
        for (const Bad& b : bad) {
            host->SetText(b.host);
            port->SetText(b.port);
            (b.portAtFault ? host : port)->LineEdit()->setFocus();
            const std::size_t before = boxes.Shown().size();
            ClickOn(window, "ButtonUIOK");
            // processEvents delivers the click's effects before the message box and focus are
            // checked.
            QApplication::processEvents();
            ASSERT_EQ(boxes.Shown().size(), before + 1) << b.host << " " << b.port;
            EXPECT_EQ(boxes.Shown().back().text, ServerAddressMessage(b.problem));
            EXPECT_EQ(boxes.Shown().back().caption, "Tavlo");
            EXPECT_TRUE(HasFocus(window, b.portAtFault ? port : host)) << b.host << " " << b.port;
            EXPECT_TRUE(window.IsWindowVisible());
            EXPECT_EQ(ReadWebIpRaw(ini), "http://10.0.0.5:8080");
        }

        // The host is trimmed on save, and ip_server and update_server are written from the same
        // address with /uspace appended. Three boxes are shown in all, one for each refused
        // address.
        host->SetText(" files.example.org ");
        port->SetText("8443");
        ClickOn(window, "ButtonUIOK");
    });
    EXPECT_EQ(code, CDlgUserEnterIPUI::kSaved);
    EXPECT_EQ(ReadWebIpRaw(ini), "http://files.example.org:8443");
    EXPECT_EQ(platform::GetProfileString("system", "ip_server", "", ini), "http://files.example.org:8443/uspace");
    EXPECT_EQ(platform::GetProfileString("system", "update_server", "", ini), "http://files.example.org:8443/uspace");
    EXPECT_EQ(boxes.Shown().size(), 3u);
}

TEST_F(ServerAddressWindow, ReturnSavesAndEveryOtherWayOutWritesNothing) {
    struct Case {
        const char* how;
        std::function<void(CDlgUserEnterIPUI&)> leave;
        int code;
        std::string webIp;
    } cases[] = {
        {"Return", [](CDlgUserEnterIPUI& w) { tavlo::test::PressKey(w.GetWidget(), Qt::Key_Return); },
         CDlgUserEnterIPUI::kSaved, "http://new.example.org:81"},
        {"Enter", [](CDlgUserEnterIPUI& w) { tavlo::test::PressKey(w.GetWidget(), Qt::Key_Enter); },
         CDlgUserEnterIPUI::kSaved, "http://new.example.org:81"},
        {"Escape", [](CDlgUserEnterIPUI& w) { tavlo::test::PressKey(w.GetWidget(), Qt::Key_Escape); },
         CDlgUserEnterIPUI::kClosed, "http://old.example.org"},
        {"cancel", [](CDlgUserEnterIPUI& w) { ClickOn(w, "ButtonUIExit"); }, CDlgUserEnterIPUI::kClosed,
         "http://old.example.org"},
        {"caption close", [](CDlgUserEnterIPUI& w) { ClickOn(w, "ButtonUIClose"); }, CDlgUserEnterIPUI::kClosed,
         "http://old.example.org"},
        {"desktop close", [](CDlgUserEnterIPUI& w) { w.GetWidget()->close(); }, CDlgUserEnterIPUI::kClosed,
         "http://old.example.org"},
    };
    for (const Case& c : cases) {
        WriteWebIp(ini, "old.example.org");
        const int code = Run([&](CDlgUserEnterIPUI& window) {
            Edit(window, "EditServerIp")->SetText("new.example.org");
            Edit(window, "EditServerPort")->SetText("81");
            c.leave(window);
        });
        EXPECT_EQ(code, c.code) << c.how;
        EXPECT_EQ(ReadWebIpRaw(ini), c.webIp) << c.how;
    }
}

TEST_F(ServerAddressWindow, WithoutItsDescriptionItIsNotShown) {
    // A window class that names a description file the skins do not have.
    class Broken : public CDlgUserEnterIPUI {
    public:
        using CDlgUserEnterIPUI::CDlgUserEnterIPUI;
        std::string GetSkinFile() override { return "NoSuchWindow.xml"; }
    };
    Broken window(ini, &owner);
    EXPECT_EQ(window.DoModal(), CDlgUserEnterIPUI::kNotShown);
}

}  // namespace
