#include "app/start/CDlgLogin.h"

#include <gtest/gtest.h>

#include <QImage>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "AppTestSupport.h"
#include "app/start/AppFlags.h"
#include "app/start/CDlgUserEnterIPUI.h"
#include "app/start/LoginTaskQueue.h"
#include "app/syncfolder/SyncFolderOwner.h"
#include "platform/IniFile.h"
#include "platform/WindowRegistry.h"
#include "store/CLocalDb.h"
#include "store/DbSchema.h"
#include "store/LoginProfileStore.h"
#include "store/SiteConfig.h"
#include "support/ScriptedMessageBoxHost.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"
#include "sync/CSyncClient.h"
#include "sync/CSyncClientImpl.h"
#include "ui/CEditUI.h"
#include "ui/WidgetInput.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavlo::test::Click;
using tavlo::test::Control;
using tavlo::test::FindShownWindow;
using tavlo::test::When;
using tavlo::test::WhenShown;

class CDlgLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_loginSucceeded.store(false);
        g_autoLoggedIn.store(false);
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
        ASSERT_TRUE(server.start());
        WriteWebIp(ini, server.hostPort());
        WriteIpServer(ini, server.hostPort());
        engine.core().setLoginTimeout(10s);
        fs::create_directories(home);
        queue.Start();
    }
    void TearDown() override {
        tavlo::test::CancelPendingWhens();
        queue.Stop();
    }

    CDlgLogin& MakeDialog() {
        dialog = std::make_unique<CDlgLogin>(engine, session, ini, queue);
        dialog->SetLocalDiskTest([](const std::string&) { return true; });
        dialog->SetHomeFolder(home);
        return *dialog;
    }
    // The saved login of "current", with the password saved.
    void SaveProfile(const std::string& password, int autoLogin, const std::string& folder) {
        LoginProfile p;
        p.username = "alice";
        p.password = password;
        p.save_pass = 1;
        p.auto_login = autoLogin;
        p.cache_dir = folder;
        SaveLoginProfile(ini, p, true, true);
    }
    std::string Server() const { return ReadIpServer(ini); }
    std::size_t Logins() const { return server.requests("userAuthentication").size(); }
    bool Shown() const { return dialog && dialog->isVisible(); }
    QPushButton* LoginButton() const { return Control<QPushButton>(dialog.get(), "1009"); }
    void Type(const char* user, const char* password) {
        Control<QLineEdit>(dialog.get(), "1000")->setText(user);
        Control<QLineEdit>(dialog.get(), "1002")->setText(password);
    }
    // Logs in with the typed account and closes the dialog while the
    // server holds a request (a stall set beforehand).
    void CloseDuringHeldLogin() {
        MakeDialog();
        When([this] { return Shown(); },
             [this] {
                 Type("alice", "pw");
                 Click(dialog.get(), "1009");
             });
        When([this] { return server.waitUntilStalled(0ms); }, [this] { Click(dialog.get(), "1007"); });
        EXPECT_EQ(dialog->DoModal(), CDlgLogin::kIdCancel);
    }
    // Closes the dialog once a message box was answered and the login
    // button is back.
    void CloseAfterBoxes(std::size_t count) {
        When([=, this] { return boxes.Shown().size() >= count && Shown() && LoginButton()->isEnabled(); },
             [this] { Click(dialog.get(), "1007"); }, 60s, [this] { dialog->EndDialog(CDlgLogin::kIdCancel); });
    }

    tavlo::test::AppEnvironment env;
    tavlo::test::TempDir dir;
    std::string root = tavlo::test::Canonical(dir.str());
    std::string home = root + "/home";
    std::string ini = root + "/site.ini";
    tavlo::test::TestServer server{dir.file("server")};
    tavlo::test::ScriptedMessageBoxHost boxes;
    CSyncClient engine{std::string()};
    LoginSession session;
    LoginTaskQueue queue;
    std::unique_ptr<CDlgLogin> dialog;
};

TEST_F(CDlgLoginTest, ATypedLoginChecksTheVersionLogsInAndLeavesWhatTheEngineNeeds) {
    MakeDialog();
    std::string proposed;
    bool escapeIgnored = false;
    When([this] { return Shown(); },
         [&, this] {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(dialog.get(), &escape);
             escapeIgnored = Shown();
             Type("alice", "pw");
             QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
             QApplication::sendEvent(Control<QLineEdit>(dialog.get(), "1002"), &enter);
         });
    WhenShown("CSetFolderDlg", [&](QWidget* chooser) {
        proposed = Control<QLineEdit>(chooser, "1051")->text().toStdString();
        Click(chooser, "1046");
    });
    ASSERT_EQ(dialog->DoModal(), CDlgLogin::kIdOk);

    EXPECT_TRUE(escapeIgnored);
    EXPECT_TRUE(g_loginSucceeded.load());
    EXPECT_FALSE(g_autoLoggedIn.load());
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(proposed, home + "/Tavlo");
    // What the engine and the main window need.
    EXPECT_EQ(session.profile.username, "alice");
    EXPECT_EQ(session.profile.cache_dir, home + "/Tavlo");
    ASSERT_FALSE(server.tokensOf("alice").empty());
    EXPECT_EQ(session.token, server.tokensOf("alice").back());
    EXPECT_EQ(session.account.userName, "alice");
    EXPECT_FALSE(session.hostName.empty());
    EXPECT_EQ(session.profile.logondate.size(), 12u);
    EXPECT_EQ(SyncFolderOwner::Check(home + "/Tavlo", "alice", Server()), SyncFolderOwner::Verdict::Mine);
    EXPECT_EQ(platform::GetProfileString("current", "username", "", ini), "alice");
    EXPECT_EQ(platform::GetProfileString("current", "cache_dir", "", ini), home + "/Tavlo");
    // The version was asked first, then one login.
    const auto sent = server.requests();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].jsonMethod, "getSystemVersion");
    EXPECT_EQ(sent[1].jsonMethod, "userAuthentication");
    EXPECT_EQ(Logins(), 1u);
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
}

TEST_F(CDlgLoginTest, ARefusedLoginShowsItsMessageOnceAndTheDialogStays) {
    struct Case {
        const char* user;
        const char* password;
        int injected;  // a server error code for the login, or 0
        std::string message;
    } cases[] = {
        {"alice", "wrong", 0, "用户名或密码错误"},  // 10001 or 10002 from the server
        {"nobody", "pw", 0, "用户名或密码错误"},
        {"alice", "pw", 20017, "网络故障"},  // any other refusal
    };
    for (const Case& c : cases) {
        boxes.Answer(platform::MessageBoxHost::kIdOk);
        const std::size_t before = Logins();
        const std::size_t boxesBefore = boxes.Shown().size();
        if (c.injected) server.failNext(1, c.injected, "userAuthentication");
        MakeDialog();
        When([this] { return Shown(); },
             [&, this] {
                 Type(c.user, c.password);
                 Click(dialog.get(), "1009");
             });
        CloseAfterBoxes(boxesBefore + 1);
        EXPECT_EQ(dialog->DoModal(), CDlgLogin::kIdCancel) << c.user;
        ASSERT_EQ(boxes.Shown().size(), boxesBefore + 1);
        EXPECT_EQ(boxes.Shown().back().text, c.message);
        EXPECT_EQ(boxes.Shown().back().caption, "Tavlo");
        EXPECT_EQ(boxes.Shown().back().style, 0u);
        EXPECT_EQ(Logins(), before + 1) << "one attempt per click, no retries";
        EXPECT_FALSE(g_loginSucceeded.load());
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Logins(), 3u);
    EXPECT_EQ(queue.Pending(), 0u);
}

TEST_F(CDlgLoginTest, AnOldServerIsRefusedWithItsMessageAndTheDialogComesBack) {
    server.setSystemVersion("1.2", "77");
    MakeDialog();
    When([this] { return Shown(); },
         [this] {
             Type("alice", "pw");
             Click(dialog.get(), "1009");
         });
    // Refused before any login; then the server is upgraded to 1.10, which
    // is above 1.3, and the same dialog logs in.
    When([this] { return boxes.Shown().size() == 1 && Shown() && LoginButton()->isEnabled(); },
         [this] {
             server.setSystemVersion("1.10", "78");
             Click(dialog.get(), "1009");
         });
    WhenShown("CSetFolderDlg", [](QWidget* chooser) { Click(chooser, "1046"); });
    ASSERT_EQ(dialog->DoModal(), CDlgLogin::kIdOk);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_NE(boxes.Shown()[0].text.find("1.2"), std::string::npos) << boxes.Shown()[0].text;
    EXPECT_NE(boxes.Shown()[0].text.find("1.3"), std::string::npos);
    EXPECT_EQ(boxes.Shown()[0].style, platform::MessageBoxHost::kIconError);
    EXPECT_EQ(Logins(), 1u);  // only after the upgrade
}

TEST_F(CDlgLoginTest, AnAutoLoginRefusedByTheVersionCheckShowsTheDialogWithTheMessage) {
    server.setSystemVersion("1.0", "1");
    SaveProfile("pw", 1, "");
    MakeDialog();
    bool hiddenAtFirst = false;
    When([] { return true; }, [&, this] { hiddenAtFirst = !Shown() && dialog->AutoLoginPending(); });
    CloseAfterBoxes(1);
    EXPECT_EQ(dialog->DoModal(), CDlgLogin::kIdCancel);
    EXPECT_TRUE(hiddenAtFirst);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_NE(boxes.Shown()[0].text.find("1.0"), std::string::npos);
    EXPECT_EQ(Logins(), 0u);
}

TEST_F(CDlgLoginTest, ARefusedSavedPasswordStopsAutoLoginAndAsks) {
    SaveProfile("changed-since", 1, home);
    MakeDialog();
    CloseAfterBoxes(1);
    EXPECT_EQ(dialog->DoModal(), CDlgLogin::kIdCancel);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "用户名或密码错误");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Logins(), 1u) << "a refused password is never sent again by itself";
    EXPECT_EQ(queue.Pending(), 0u);
    EXPECT_FALSE(g_loginSucceeded.load());
}

// After an auto-login that failed, the dialog shows the auto-login box as
// site.ini holds it (on), and the login the user then makes keeps it on.
TEST_F(CDlgLoginTest, AfterAFailedAutoLoginTheBoxAgreesWithSiteIniAndTheNextLoginKeepsIt) {
    tavlo::test::TestServer gone{dir.file("gone")};
    ASSERT_TRUE(gone.start());
    const std::string deadAddress = gone.hostPort();
    gone.stop();
    struct Case {
        const char* name;
        const char* savedPassword;
        bool unreachable;  // else the saved password is refused
    } cases[] = {{"refused password", "changed-since", false}, {"server out of reach", "pw", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t boxesBefore = boxes.Shown().size();
        g_loginSucceeded.store(false);
        SaveProfile(c.savedPassword, 1, home);
        WriteIpServer(ini, c.unreachable ? deadAddress : server.hostPort());
        MakeDialog();
        // One attempt, then the retry window is over.
        const auto start = std::chrono::steady_clock::now();
        std::atomic<int> looks{0};
        dialog->SetClock([&] { return start + 61s * looks++; });
        bool boxOn = false;
        std::string saved;
        When(
            [&, this] {
                return Shown() && LoginButton()->isEnabled() && boxes.Shown().size() == boxesBefore + !c.unreachable;
            },
            [&, this] {
                boxOn = Control<QCheckBox>(dialog.get(), "1006")->isChecked();
                saved = platform::GetProfileString("current", "auto_login", "", ini);
                WriteIpServer(ini, server.hostPort());  // the server is back
                dialog->ApplyServerUrls();
                Type("alice", "pw");
                Click(dialog.get(), "1009");
            },
            60s, [this] { dialog->EndDialog(CDlgLogin::kIdCancel); });
        WhenShown("CSetFolderDlg", [](QWidget* chooser) { Click(chooser, "1046"); });
        ASSERT_EQ(dialog->DoModal(), CDlgLogin::kIdOk);
        EXPECT_EQ(saved, "1");
        EXPECT_TRUE(boxOn) << "the box says what site.ini holds";
        EXPECT_EQ(platform::GetProfileString("current", "auto_login", "", ini), "1");
        EXPECT_EQ(platform::GetProfileString("current", "save_pass", "", ini), "1");
        EXPECT_TRUE(g_loginSucceeded.load());
    }
}

TEST_F(CDlgLoginTest, AutoLoginRetriesNetworkFailuresForAMinuteThenShowsTheDialog) {
    // A server address where nothing listens.
    tavlo::test::TestServer gone{dir.file("gone")};
    ASSERT_TRUE(gone.start());
    const std::string deadAddress = gone.hostPort();
    gone.stop();
    WriteIpServer(ini, deadAddress);
    SaveProfile("pw", 1, home);
    MakeDialog();
    // Each look at the clock is 25 s later: attempts at 25 s and 50 s are
    // followed by another one, the one at 75 s gives up.
    std::atomic<int> looks{0};
    const auto start = std::chrono::steady_clock::now();
    dialog->SetClock([&] { return start + 25s * looks++; });
    When([this] { return Shown(); }, [this] { Click(dialog.get(), "1007"); }, 120s,
         [this] { dialog->EndDialog(CDlgLogin::kIdCancel); });
    EXPECT_EQ(dialog->DoModal(), CDlgLogin::kIdCancel);
    EXPECT_EQ(looks.load(), 4);  // the start and three attempts
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_FALSE(g_loginSucceeded.load());
}

TEST_F(CDlgLoginTest, AnAutoLoginTheServerAnsweredWithAnErrorIsNotRepeated) {
    struct Case {
        int code;                   // an injected error code, or 0
        tavlo::test::RawReply raw;  // else this reply
    } cases[] = {
        {20017, {}},
        {0, {.status = 200, .body = "<html>proxy error</html>"}},
    };
    for (const Case& c : cases) {
        if (c.code) server.failNext(1, c.code, "userAuthentication");
        else server.replyRawNext(c.raw, "userAuthentication");
        const std::size_t before = Logins();
        const std::size_t boxesBefore = boxes.Shown().size();
        SaveProfile("pw", 1, home);
        MakeDialog();
        CloseAfterBoxes(boxesBefore + 1);
        EXPECT_EQ(dialog->DoModal(), CDlgLogin::kIdCancel);
        ASSERT_EQ(boxes.Shown().size(), boxesBefore + 1);
        EXPECT_EQ(boxes.Shown().back().text, "网络故障");
        EXPECT_EQ(Logins(), before + 1);
    }
    EXPECT_FALSE(g_loginSucceeded.load());
}

TEST_F(CDlgLoginTest, ClosingDuringALoginEndsAtOnceAndTheLateAnswerChangesNothing) {
    server.stallNextUntilReleased("userAuthentication");
    CloseDuringHeldLogin();
    std::thread release([this] {
        std::this_thread::sleep_for(200ms);
        server.releaseStalls();
    });
    dialog.reset();  // waits for the job of the dialog, serving the window thread
    release.join();
    // The held request is logged once the server lets it go, after the
    // client has given it up.
    EXPECT_TRUE(server.waitForRequests("userAuthentication", 1, 10s));
    EXPECT_EQ(Logins(), 1u);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_FALSE(g_loginSucceeded.load());
    EXPECT_EQ(platform::GetProfileString("current", "username", "", ini), "");
    EXPECT_EQ(FindShownWindow("CSetFolderDlg"), nullptr);
}

// A server that holds the version check or the login (the request is sent,
// no answer comes): closing the dialog ends the held request, so the
// dialog's job, and the program with it, ends without waiting for the
// server. The server answers only when the job still waits half a minute
// after the close.
TEST_F(CDlgLoginTest, ClosingEndsARequestTheServerHolds) {
    engine.core().setLoginTimeout(120s);
    for (const char* held : {"getSystemVersion", "userAuthentication"}) {
        SCOPED_TRACE(held);
        server.stallNextUntilReleased(held);
        CloseDuringHeldLogin();
        std::atomic<bool> jobEnded{false};
        std::atomic<bool> answered{false};
        std::thread answer([&] {
            for (int i = 0; i < 300 && !jobEnded.load(); ++i) std::this_thread::sleep_for(100ms);
            if (jobEnded.load()) return;
            answered.store(true);
            server.releaseStalls();
        });
        dialog.reset();  // waits for the job of the dialog, serving the window thread
        jobEnded.store(true);
        answer.join();
        EXPECT_FALSE(answered.load()) << "the job waited for the server's answer";
        server.releaseStalls();
        EXPECT_FALSE(g_loginSucceeded.load());
        EXPECT_TRUE(boxes.Shown().empty());
    }
}

TEST_F(CDlgLoginTest, AutoLoginWithItsOwnFolderShowsNoWindow) {
    const std::string folder = root + "/sync";
    fs::create_directories(folder + "/.Fenwix");
    ASSERT_TRUE(EnsureSyncDbSchema(CLocalDb::MakeDbPath(folder, DB_SYNCROOT)));
    ASSERT_TRUE(SyncFolderOwner::Claim(folder, "alice", Server()));
    SaveProfile("pw", 1, folder);
    MakeDialog();
    bool anyWindow = false;
    When(
        [&, this] {
            anyWindow = anyWindow || Shown() || FindShownWindow("CSetFolderDlg");
            return false;
        },
        [] {}, 30s);
    EXPECT_EQ(dialog->DoModal(), CDlgLogin::kIdOk);
    EXPECT_FALSE(anyWindow);
    EXPECT_TRUE(g_loginSucceeded.load());
    EXPECT_TRUE(g_autoLoggedIn.load());
    EXPECT_EQ(session.profile.cache_dir, folder);
    EXPECT_FALSE(session.token.empty());
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(CDlgLoginTest, AutoLoginWithoutAUsableFolderAsksForOneAndNeverTakesAnotherAccounts) {
    // A chooser cancelled earlier left auto-login without a folder: the
    // chooser asks; closing it brings the login dialog back.
    SaveProfile("pw", 1, "");
    MakeDialog();
    WhenShown("CSetFolderDlg", [](QWidget* chooser) { Click(chooser, "1048"); });
    When([this] { return Shown(); }, [this] { Click(dialog.get(), "1007"); });
    EXPECT_EQ(dialog->DoModal(), CDlgLogin::kIdCancel);
    EXPECT_FALSE(g_loginSucceeded.load());
    EXPECT_FALSE(fs::exists(home + "/Tavlo/.Fenwix"));

    // The saved folder holds bob's state (another account on this server):
    // it is left alone and a new folder is proposed and taken.
    const std::string bobs = root + "/bobs";
    fs::create_directories(bobs + "/.Fenwix");
    ASSERT_TRUE(EnsureSyncDbSchema(CLocalDb::MakeDbPath(bobs, DB_SYNCROOT)));
    ASSERT_TRUE(SyncFolderOwner::Claim(bobs, "bob", Server()));
    SaveProfile("pw", 1, bobs);
    MakeDialog();
    std::string proposed;
    WhenShown("CSetFolderDlg", [&](QWidget* chooser) {
        proposed = Control<QLineEdit>(chooser, "1051")->text().toStdString();
        Click(chooser, "1046");
    });
    EXPECT_EQ(dialog->DoModal(), CDlgLogin::kIdOk);
    EXPECT_EQ(proposed, home + "/Tavlo");
    EXPECT_EQ(session.profile.cache_dir, home + "/Tavlo");
    EXPECT_TRUE(g_autoLoggedIn.load());
    EXPECT_EQ(SyncFolderOwner::Check(bobs, "bob", Server()), SyncFolderOwner::Verdict::Mine);
    EXPECT_EQ(platform::GetProfileString("current", "cache_dir", "", ini), home + "/Tavlo");
}

// The server-address window while it is shown, or null.
CDlgUserEnterIPUI* ShownServerAddressWindow() {
    const platform::WindowId id =
        platform::WindowRegistry::Instance().FindWindow("CDlgUserEnterIPUI", CDlgUserEnterIPUI::kTitle);
    auto* window = dynamic_cast<CDlgUserEnterIPUI*>(ui::CWindowWnd::FromHWND(id));
    return window && window->IsWindowVisible() ? window : nullptr;
}

TEST_F(CDlgLoginTest, TheServerAddressWindowPointsTheLoginAtAnotherServer) {
    WriteIpServer(ini, "127.0.0.1:1");
    WriteWebIp(ini, "127.0.0.1:1");
    platform::WriteProfileString("system", "onsite", "1", ini);
    MakeDialog();
    EXPECT_FALSE(Control<QPushButton>(dialog.get(), "1011")->isHidden());
    When([this] { return Shown(); },
         [this] {
             Type("typed", "before");
             When([] { return ShownServerAddressWindow() != nullptr; },
                  [this] {
                      CDlgUserEnterIPUI* window = ShownServerAddressWindow();
                      ui::CPaintManagerUI& controls = window->GetPaintManager();
                      auto* host = dynamic_cast<ui::CEditUI*>(controls.FindControl("EditServerIp"));
                      auto* port = dynamic_cast<ui::CEditUI*>(controls.FindControl("EditServerPort"));
                      ASSERT_NE(host, nullptr);
                      ASSERT_NE(port, nullptr);
                      host->SetText("127.0.0.1");
                      port->SetText(std::to_string(server.port()));
                      tavlo::test::Click(controls.FindControl("ButtonUIOK"));
                  });
             Click(dialog.get(), "1011");
             // The boxes were emptied for the new server.
             EXPECT_TRUE(Control<QLineEdit>(dialog.get(), "1000")->text().isEmpty());
             EXPECT_TRUE(Control<QLineEdit>(dialog.get(), "1002")->text().isEmpty());
             Type("alice", "pw");
             Click(dialog.get(), "1009");
         });
    WhenShown("CSetFolderDlg", [](QWidget* chooser) { Click(chooser, "1046"); });
    EXPECT_EQ(dialog->DoModal(), CDlgLogin::kIdOk);
    EXPECT_EQ(ReadIpServer(ini), "http://" + server.hostPort() + "/uspace");
    EXPECT_EQ(Logins(), 1u);

    // Without "onsite" the button is hidden.
    platform::WriteProfileString("system", "onsite", "0", ini);
    MakeDialog();
    EXPECT_TRUE(Control<QPushButton>(dialog.get(), "1011")->isHidden());
}

// A first start: no site.ini, so no server. The server button shows (the
// site allows no change of address, yet none is set), a login opens the
// server-address window instead of sending anything, and once an address
// is set the same login goes on and the button follows "onsite" again.
TEST_F(CDlgLoginTest, AFirstStartWithoutAServerLeadsToTheServerAddressWindow) {
    fs::remove(ini);
    MakeDialog();
    EXPECT_FALSE(dialog->windowIcon().isNull());
    auto* serverButton = Control<QPushButton>(dialog.get(), "1011");
    EXPECT_FALSE(serverButton->isHidden());
    EXPECT_FALSE(Control<QPushButton>(dialog.get(), "1010")->geometry().intersects(serverButton->geometry()));

    // The window is shown twice: closed without an address, then given one.
    int windows = 0;
    std::size_t sentWhileAsked = 0;
    bool buttonBackAfterClose = false;
    std::function<void()> answerWindow = [&, this] {
        CDlgUserEnterIPUI* window = ShownServerAddressWindow();
        ui::CPaintManagerUI& controls = window->GetPaintManager();
        sentWhileAsked += server.requests().size();
        if (++windows == 1) {
            tavlo::test::Click(controls.FindControl("ButtonUIExit"));
            return;
        }
        dynamic_cast<ui::CEditUI*>(controls.FindControl("EditServerIp"))->SetText("127.0.0.1");
        dynamic_cast<ui::CEditUI*>(controls.FindControl("EditServerPort"))->SetText(std::to_string(server.port()));
        tavlo::test::Click(controls.FindControl("ButtonUIOK"));
    };
    When([this] { return Shown(); },
         [&, this] {
             Type("alice", "pw");
             auto giveUp = [this] { dialog->EndDialog(CDlgLogin::kIdCancel); };
             When([] { return ShownServerAddressWindow() != nullptr; }, answerWindow, 20s, giveUp);
             Click(dialog.get(), "1009");  // returns once the window closed
             buttonBackAfterClose = LoginButton()->isEnabled() && Shown();
             When([] { return ShownServerAddressWindow() != nullptr; }, answerWindow, 20s, giveUp);
             Click(dialog.get(), "1009");
         });
    WhenShown("CSetFolderDlg", [](QWidget* chooser) { Click(chooser, "1046"); });
    ASSERT_EQ(dialog->DoModal(), CDlgLogin::kIdOk);

    EXPECT_EQ(windows, 2);
    EXPECT_EQ(sentWhileAsked, 0u) << "nothing is sent before the server is known";
    EXPECT_TRUE(buttonBackAfterClose);
    EXPECT_TRUE(boxes.Shown().empty()) << boxes.Shown()[0].text;
    EXPECT_EQ(ReadIpServer(ini), "http://" + server.hostPort() + "/uspace");
    EXPECT_EQ(Logins(), 1u);
    EXPECT_TRUE(g_loginSucceeded.load());
    EXPECT_EQ(session.profile.username, "alice");
    // With the address set, "onsite" (not set: 0) decides again.
    EXPECT_TRUE(serverButton->isHidden());

    // A saved auto-login without a server shows the dialog instead of
    // trying a server that is not there.
    fs::remove(ini);
    SaveProfile("pw", 1, "");
    MakeDialog();
    bool shownAtOnce = false;
    When([this] { return Shown(); },
         [&, this] {
             shownAtOnce = !dialog->AutoLoginPending();
             dialog->EndDialog(CDlgLogin::kIdCancel);
         },
         10s, [this] { dialog->EndDialog(CDlgLogin::kIdCancel); });
    const std::size_t before = server.requests().size();
    EXPECT_EQ(dialog->DoModal(), CDlgLogin::kIdCancel);
    EXPECT_TRUE(shownAtOnce);
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(CDlgLoginTest, AutoLoginBoxAlsoSwitchesSavePasswordOn) {
    SaveProfile("pw", 0, "");
    platform::WriteProfileString("current", "save_pass", "0", ini);
    MakeDialog();
    auto* save = Control<QCheckBox>(dialog.get(), "1005");
    auto* autoBox = Control<QCheckBox>(dialog.get(), "1006");
    EXPECT_FALSE(save->isChecked());
    EXPECT_FALSE(autoBox->isChecked());
    autoBox->click();
    EXPECT_TRUE(save->isChecked());
    save->click();  // switching save-password off leaves auto-login as it is
    EXPECT_TRUE(autoBox->isChecked());
}

TEST_F(CDlgLoginTest, TheDialogIsDrawnOnItsOwnImagesAndCancelTakesTheHiddenServerButtonsPlace) {
    platform::WriteProfileString("system", "onsite", "1", ini);
    MakeDialog();
    auto* cancel = Control<QPushButton>(dialog.get(), "1010");
    const QRect server = Control<QPushButton>(dialog.get(), "1011")->geometry();
    EXPECT_FALSE(cancel->geometry().intersects(server));
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
    // The installed background and button faces are found: the band is
    // blue, the login button's face is blue too, the body white.
    const QImage shot = dialog->grab().toImage();
    const QColor band = shot.pixelColor(200, 10);
    EXPECT_GT(band.blue(), band.red() + 60) << "band " << band.name().toStdString();
    EXPECT_EQ(shot.pixelColor(250, 110), QColor(Qt::white));
    const QRect login = Control<QPushButton>(dialog.get(), "1009")->geometry();
    const QColor face = shot.pixelColor(login.left() + 4, login.center().y());
    EXPECT_GT(face.blue(), face.red() + 60) << "login face " << face.name().toStdString();

    platform::WriteProfileString("system", "onsite", "0", ini);
    MakeDialog();
    cancel = Control<QPushButton>(dialog.get(), "1010");
    EXPECT_EQ(cancel->geometry(), server.adjusted(-12, 0, 0, 0));
    EXPECT_FALSE(cancel->geometry().intersects(Control<QPushButton>(dialog.get(), "1009")->geometry()));
}

}  // namespace
