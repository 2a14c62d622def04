// The desktop side's requests over the real socket, and the engine started
// by the main window against the loopback server.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QMenu>
#include <QTimer>
#include <QPushButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QUrl>
#include <QUrlQuery>

#include "MainWindowTestFixture.h"
#include "support/OpenedPages.h"
#include "app/mainwindow/CMenuWnd.h"
#include "app/mainwindow/MainWindowMessages.h"
#include "platform/DesktopEntries.h"
#include "platform/ShellChannel.h"
#include "platform/WindowRegistry.h"
#include "ui/COptionUI.h"
#include "store/LinkInfo.h"
#include "store/SiteConfig.h"
#include "ui/desktop/FolderBrowseDialog.h"

namespace mainwindow_test {
namespace {

using namespace mainwnd;
namespace ShellChannel = platform::ShellChannel;

using tavlo::test::OpenedPages;

// Writes raw bytes to the socket, as a broken or hostile peer would.
bool SendRaw(const std::string& socketPath, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socketPath.c_str());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
              ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    if (ok) ::shutdown(fd, SHUT_WR);  // the peer ends: a cut frame stays cut
    char c;
    while (ok && ::recv(fd, &c, 1, 0) > 0) {}
    ::close(fd);
    return ok;
}

std::string Header(std::uint32_t code, std::uint32_t count) {
    std::string h(8, '\0');
    for (int i = 0; i < 4; ++i) {
        h[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
        h[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    }
    return h;
}

class MainWindowShellTest : public MainWindowTest {
protected:
    void Send(std::uint32_t code, const std::string& text) {
        std::string error;
        ASSERT_TRUE(ShellChannel::SendRequest(code, text, &error, socketPath())) << error;
    }
    void Post(unsigned msg) {
        ASSERT_TRUE(platform::WindowRegistry::Instance().Post(window->GetHWND(), {msg, 0, 0, nullptr}));
    }
    // Waits until every request sent so far has been handled: a request to
    // open a file's web page, sent after them over the same socket, opens
    // its page (the window handles the requests in the order they came).
    void Fence() {
        OpenedPages pages;
        QDesktopServices::setUrlHandler("http", &pages, "open");
        WriteFile(root() + "/fence.txt", "f");
        Send(COPYDATA_OPENWEBFILE, root() + "/fence.txt");
        EXPECT_TRUE(ProcessUntil([&] { return pages.urls.size() == 1; }, 30s));
        QDesktopServices::unsetUrlHandler("http");
    }
    int settles = 0;
    bool HasLinkTo(const std::string& folder) {
        LinkMap links;
        client->loadLinks(links);
        for (const auto& [key, link] : links) {
            (void)key;
            if (link.locPath == folder) return true;
        }
        return false;
    }
    std::string outside() const { return dir.str() + "/outside"; }
};

// Requests of codes the window acts on for no one, and frames that break
// the rules (too long, not UTF-8, a NUL byte, cut short), change nothing
// the user sees; the channel goes on serving the next request.
TEST_F(MainWindowShellTest, OtherCodesAndMalformedFramesDoNothingAndTheNextRequestIsServed) {
    MakeWindow();
    ASSERT_TRUE(std::filesystem::exists(socketPath()));
    int dialogs = 0;
    window->SetDialogHook([&](QWidget* w) {
        ++dialogs;
        w->close();
    });
    Send(COPYDATA_DATA21, "||first|second||");
    Send(COPYDATA_DATA22, "only");
    Send(COPYDATA_DATA23, "|x|");
    Send(30, "/not/acted/on");
    EXPECT_TRUE(SendRaw(socketPath(), Header(COPYDATA_DATA21, 70000) + std::string(100, 'a')));
    EXPECT_TRUE(SendRaw(socketPath(), Header(COPYDATA_SENDTO, 2) + "\xff\xfe"));
    EXPECT_TRUE(SendRaw(socketPath(), Header(COPYDATA_ADDSYNC, 3) + std::string("a\0b", 3)));
    EXPECT_TRUE(SendRaw(socketPath(), Header(COPYDATA_UNLINK, 10) + "abc"));
    EXPECT_TRUE(SendRaw(socketPath(), "\x15\x00"));
    Fence();
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(window->GetEndReason(), CDlgMainFrameWndUI::EndReason::None);
    EXPECT_TRUE(client->core().isStarted());
}

// Requests that arrive while the window is busy wait in its queue up to
// the backlog's limit; beyond it they are dropped, and once the window has
// caught up the channel's requests are taken again.
TEST_F(MainWindowShellTest, RequestsBeyondTheBacklogAreDroppedUntilTheWindowCatchesUp) {
    MakeWindow();
    const int limit = ShellRequest::Backlog::kMaxWaiting;
    // This thread is the window's: nothing is handled while the requests arrive.
    for (int i = 0; i < limit + 8; ++i) Send(COPYDATA_DATA22, "item" + std::to_string(i));
    const std::string lastTaken = "item" + std::to_string(limit - 1);
    ASSERT_TRUE(ProcessUntil([&] { return window->KeptPayload(COPYDATA_DATA22) == lastTaken; }));
    // A later request on the channel has been handled: nothing beyond the
    // backlog was waiting behind it.
    Fence();
    EXPECT_EQ(window->KeptPayload(COPYDATA_DATA22), lastTaken);
    Send(COPYDATA_DATA22, "after");
    ASSERT_TRUE(ProcessUntil([&] { return window->KeptPayload(COPYDATA_DATA22) == "after"; }));
}

TEST_F(MainWindowShellTest, TheWebPageOfAFileOpensWithEveryValueEscaped) {
    MakeWindow();
    WriteFile(root() + "/docs/a b&c=1.txt", "x");
    OpenedPages pages;
    QDesktopServices::setUrlHandler("http", &pages, "open");
    // Outside the sync folder: the server knows no such item; nothing opens.
    Send(COPYDATA_OPENWEBFILE, dir.str() + "/elsewhere.txt");
    Send(COPYDATA_OPENWEBFILE, "||" + root() + "/docs/a b&c=1.txt");
    ASSERT_TRUE(ProcessUntil([&] { return !pages.urls.empty(); }));
    ASSERT_TRUE(Settle());
    QDesktopServices::unsetUrlHandler("http");
    ASSERT_EQ(pages.urls.size(), 1) << pages.urls.value(1).toString().toStdString();
    const QUrl url = pages.urls[0];
    EXPECT_EQ(url.host(), "drive.example");
    EXPECT_EQ(url.path(), "/login.html");
    QUrlQuery q(url);
    EXPECT_EQ(q.queryItemValue("username", QUrl::FullyDecoded), "alice");
    EXPECT_FALSE(q.queryItemValue("token").isEmpty());
    EXPECT_EQ(q.queryItemValue("url", QUrl::FullyDecoded), "http://drive.example/file/file.html");
    EXPECT_EQ(q.queryItemValue("path", QUrl::FullyDecoded), "/docs/a b&c=1.txt");
    EXPECT_EQ(q.queryItemValue("type"), "1");
    EXPECT_FALSE(q.hasQueryItem("c"));
}

TEST_F(MainWindowShellTest, SendToCopiesTheSentItemsIntoTheChosenFolder) {
    MakeWindow();
    WriteFile(outside() + "/one.txt", "1");
    WriteFile(outside() + "/two.txt", "2");
    std::filesystem::create_directories(root() + "/docs");
    int shown = 0;
    window->SetDialogHook([&](QWidget* w) {
        auto* dialog = qobject_cast<FolderBrowseDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        ++shown;
        dialog->setDirectory(QString::fromStdString(root() + "/docs"));
        dialog->Refresh();
        dialog->OkButton()->click();
    });
    Send(COPYDATA_SENDTO, "||" + outside() + "/one.txt|" + outside() + "/two.txt||");
    ASSERT_TRUE(ProcessUntil([&] { return ReadFile(root() + "/docs/two.txt") == "2" && !g_sendToBusy.load(); }));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(ReadFile(root() + "/docs/one.txt"), "1");
    EXPECT_EQ(ReadFile(root() + "/docs/two.txt"), "2");
    EXPECT_EQ(ReadFile(outside() + "/one.txt"), "1");  // copied: copy is the default
    EXPECT_EQ(window->ReceivedText(), "");
    // Nothing but bars: no picker.
    Send(COPYDATA_SENDTO, "|||");
    Fence();
    EXPECT_EQ(shown, 1);
}

// A stop signal can come while requests are still queued for the window: once
// the window closes for the exit, none of them opens a dialog, which would hold
// the window thread in its own loop and keep the program from ending.
TEST_F(MainWindowShellTest, RequestsQueuedBeforeTheExitCloseOpenNoDialog) {
    MakeWindow();
    WriteFile(outside() + "/one.txt", "1");
    std::filesystem::create_directories(outside() + "/folder");
    // A window that opens anyway is counted and closed, so the run still ends.
    int shown = 0;
    window->SetDialogHook([&](QWidget*) { ++shown; });
    int opened = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* top = QApplication::activeModalWidget();
        if (top == nullptr || top == window->GetWidget()) return;
        ++opened;
        if (auto* dialog = qobject_cast<QDialog*>(top)) dialog->reject();
        else top->close();
    });
    poll.start();
    auto& registry = platform::WindowRegistry::Instance();
    ASSERT_TRUE(registry.Post(
        window->GetHWND(), platform::WindowMessage::WithRecord(WM_SHELL_SENDTO, 0,
                                                               std::make_unique<std::string>(outside() + "/one.txt"))));
    ASSERT_TRUE(registry.Post(window->GetHWND(), platform::WindowMessage::WithRecord(
                                                     WM_SHELL_UNLINK, 0, std::make_unique<std::string>(root()))));
    for (unsigned msg : {WM_MENU_SETUP, WM_MENU_ABOUT, WM_MENU_EXIT, WM_MENU_LOGOUT}) Post(msg);
    window->CloseForExit();
    EXPECT_TRUE(window->Exiting());
    EXPECT_EQ(window->ShowModal(), CDlgMainFrameWndUI::kEndExit);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_FALSE(window->AboutOpen());
    EXPECT_EQ(ReadFile(outside() + "/one.txt"), "1");
    EXPECT_EQ(ReadLogoutFlag(ini), "");  // no log-out, so no new program
}

TEST_F(MainWindowShellTest, AddingAFolderWhoseNameIsTakenOffersAFreeNameThenUnlinkingEndsTheLink) {
    MakeWindow();
    ASSERT_TRUE(server.makeFolder("alice", "/Work"));
    const std::string work = outside() + "/Work";
    WriteFile(work + "/plan.txt", "plan");
    std::string offered;
    window->SetDialogHook([&](QWidget* w) {
        auto* name = w->findChild<QLineEdit*>("1087");
        ASSERT_NE(name, nullptr);
        offered = name->text().toStdString();
        w->findChild<QPushButton*>("1")->click();
    });
    // Two items: the first is added.
    Send(COPYDATA_ADDSYNC, "||" + work + "|" + outside() + "/Other||");
    ASSERT_TRUE(ProcessUntil([&] { return HasLinkTo(work) && !g_addSyncBusy.load(); }, 30s));
    EXPECT_EQ(offered, "Work1");
    EXPECT_TRUE(std::filesystem::exists(root() + "/Work1"));
    EXPECT_TRUE(client->core().isStarted());  // the running engine runs again after the link
    Fence();
    EXPECT_FALSE(HasLinkTo(outside() + "/Other")) << "only the first item is added";

    // Stop syncing it; the server folder stays (the box is left unticked).
    bool sawBox = false;
    window->SetDialogHook([&](QWidget* w) {
        auto* box = w->findChild<QCheckBox*>("1090");
        sawBox = box != nullptr;
        if (box) box->setChecked(false);
        w->findChild<QPushButton*>("1")->click();
    });
    Send(COPYDATA_UNLINK, work + "/");
    ASSERT_TRUE(ProcessUntil([&] { return sawBox && !HasLinkTo(work) && !g_unlinkBusy.load(); }, 30s));
    EXPECT_EQ(ReadFile(work + "/plan.txt"), "plan");

    // The sync folder itself is never unlinked: no dialog.
    bool asked = false;
    window->SetDialogHook([&](QWidget* w) {
        asked = true;
        w->findChild<QPushButton*>("2")->click();
    });
    Send(COPYDATA_UNLINK, root());
    Fence();
    EXPECT_FALSE(g_unlinkBusy.load());
    EXPECT_FALSE(asked);
}

// When the server's folders cannot be listed, whether the name is taken is
// not known: the add says so and adds nothing, instead of offering the
// rename dialog as if the name were taken.
TEST_F(MainWindowShellTest, AnAddWhoseNameCannotBeCheckedIsReportedAndAddsNothing) {
    MakeWindow();
    const std::string work = outside() + "/Work";
    std::filesystem::create_directories(work);
    int dialogs = 0;
    window->SetDialogHook([&](QWidget* w) {
        ++dialogs;
        w->findChild<QPushButton*>("2")->click();
    });
    const std::size_t boxesBefore = boxes.Shown().size();
    server.failNext(1, 20017, "listDir");
    Send(COPYDATA_ADDSYNC, work);
    ASSERT_TRUE(ProcessUntil([&] { return boxes.Shown().size() > boxesBefore && !g_addSyncBusy.load(); }, 30s));
    EXPECT_EQ(boxes.Shown().back().text, "网络故障");
    EXPECT_EQ(dialogs, 0);
    EXPECT_FALSE(HasLinkTo(work));
}

TEST_F(MainWindowShellTest, TheMenusWebFrontEndAndTheHelpTabOpenTheirPages) {
    MakeWindow();
    OpenedPages pages;
    QDesktopServices::setUrlHandler("http", &pages, "open");
    profile.username = "alice&admin=1";  // a name that must not add a parameter
    Post(WM_MENU_OPENWEB);
    static_cast<ui::COptionUI*>(Find("HelperCenterOption"))->Selected(true);
    ASSERT_TRUE(ProcessUntil([&] { return pages.urls.size() == 2; }));
    QDesktopServices::unsetUrlHandler("http");
    // The help tab opens at once; the menu's message comes through the loop.
    EXPECT_EQ(pages.urls[0].toString(), "http://drive.example/help.html");
    const QUrl login = pages.urls[1];
    QUrlQuery q(login);
    EXPECT_EQ(login.path(), "/login.html");
    EXPECT_EQ(q.queryItemValue("username", QUrl::FullyDecoded), "alice&admin=1");
    EXPECT_FALSE(q.hasQueryItem("admin"));
    EXPECT_FALSE(q.queryItemValue("token").isEmpty());
    EXPECT_TRUE(q.hasQueryItem("url"));
    EXPECT_FALSE(static_cast<ui::COptionUI*>(Find("HelperCenterOption"))->IsSelected());
}

// The sync folder opens in the file manager from the "MyPageOption" tab,
// from the main menu and from the tray menu.
TEST_F(MainWindowShellTest, TheSyncFolderOpensFromItsTabAndFromBothMenus) {
    MakeWindow(true);
    OpenedPages opened;
    QDesktopServices::setUrlHandler("file", &opened, "open");
    auto* tab = static_cast<ui::COptionUI*>(Find("MyPageOption"));
    tab->Selected(true);
    ASSERT_TRUE(ProcessUntil([&] { return opened.urls.size() == 1; }));
    EXPECT_FALSE(tab->IsSelected());
    Post(CMenuWnd::MessageOf("ShellOpenSyncDrive"));
    ASSERT_TRUE(ProcessUntil([&] { return opened.urls.size() == 2; }));
    QAction* trayItem = window->TrayMenu()->findChild<QAction*>("ShellOpenSyncDrive");
    ASSERT_NE(trayItem, nullptr);
    trayItem->trigger();
    ASSERT_TRUE(ProcessUntil([&] { return opened.urls.size() == 3; }));
    QDesktopServices::unsetUrlHandler("file");
    for (const QUrl& url : opened.urls) EXPECT_EQ(url, QUrl::fromLocalFile(QString::fromStdString(root())));
}

TEST_F(MainWindowShellTest, ASecondAddWhileOneRunsIsDropped) {
    MakeWindow();
    ASSERT_TRUE(server.makeFolder("alice", "/Work"));
    const std::string work = outside() + "/Work";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(outside() + "/Second");
    int dialogs = 0;
    window->SetDialogHook([&](QWidget* w) {
        ++dialogs;
        // While the rename dialog is open, another add arrives and is dropped.
        Send(COPYDATA_ADDSYNC, outside() + "/Second");
        Fence();
        w->findChild<QPushButton*>("2")->click();
    });
    Send(COPYDATA_ADDSYNC, work);
    ASSERT_TRUE(ProcessUntil([&] { return dialogs == 1 && !g_addSyncBusy.load(); }, 30s));
    Fence();
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(HasLinkTo(work));  // cancelled
    EXPECT_FALSE(HasLinkTo(outside() + "/Second"));
}

TEST_F(MainWindowShellTest, StartServerMakesTheFolderAndItsBookmarkAndAFilePutThereReachesTheServer) {
    // A missing folder is made (it is missing in the first test of a program).
    std::filesystem::path missing = root();
    if (std::filesystem::exists(missing) && std::filesystem::is_empty(missing)) std::filesystem::remove(missing);
    MakeWindow();
    EXPECT_TRUE(std::filesystem::is_directory(root()));
    EXPECT_EQ(platform::FileManagerBookmark::Current(), root());
    ASSERT_TRUE(client->core().isStarted());
    ASSERT_TRUE(ProcessUntil([&] { return window->WatchHost().isWatching(root()); }));
    WriteFile(root() + "/hello.txt", "hello from the folder");
    EXPECT_TRUE(ProcessUntil([&] { return server.readFile("alice", "/hello.txt") == "hello from the folder"; }, 60s));
}

}  // namespace
}  // namespace mainwindow_test
