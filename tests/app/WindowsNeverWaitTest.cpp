// A server that holds a request never freezes a window: each request a
// window makes runs off the window thread, and while the loopback server
// holds it the window thread goes on handling what comes (a message posted
// meanwhile is handled); the answer arrives once the server lets go.
#include <QDesktopServices>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "MainWindowTestFixture.h"
#include "support/OpenedPages.h"
#include "app/mainwindow/CDlgMainPageUI.h"
#include "app/mainwindow/MainWindowMessages.h"
#include "platform/ShellChannel.h"
#include "platform/WindowRegistry.h"
#include "ui/COptionUI.h"

namespace mainwindow_test {
namespace {

using namespace mainwnd;

using tavlo::test::OpenedPages;

class WindowsNeverWaitTest : public MainWindowTest {
protected:
    void Post(unsigned msg) {
        ASSERT_TRUE(platform::WindowRegistry::Instance().Post(window->GetHWND(), {msg, 0, 0, nullptr}));
    }
    // Posts a message and waits until the window thread has handled it.
    bool WindowResponds() { return Drain(window->GetHWND()); }
    void SelectTab(const char* name) { static_cast<ui::COptionUI*>(Find(name))->Selected(true); }
    std::string PageText(const char* name) {
        return window->MainPage()->GetPaintManager().FindControl(name)->GetText();
    }
};

TEST_F(WindowsNeverWaitTest, EachRequestTheServerHoldsLeavesTheWindowResponding) {
    MakeWindow();
    OpenedPages pages;
    QDesktopServices::setUrlHandler("http", &pages, "open");
    // The page's minute runs on a clock of the test's.
    std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    window->MainPage()->SetClock([&] { return now; });
    const std::string usedBefore = PageText("labelUsedSize");

    struct Case {
        const char* what;
        const char* method;  // the request the server holds
        std::function<void()> act;
        std::function<bool()> answered;
    };
    const Case cases[] = {
        {"the web front end asks a new token", "userAuthentication", [&] { Post(WM_MENU_OPENWEB); },
         [&] { return pages.urls.size() == 1; }},
        {"the main page, shown again after a minute, reads the account", "getAccountProperty",
         [&] {
             // 5 MB more in alice's space since the page read the account.
             server.putFile("alice", "/big.bin", std::string(5 << 20, 'x'));
             now += CDlgMainPageUI::kRefreshGapMs;
             SelectTab("CloudBackupOption");
             SelectTab("MainPageOption");
         },
         [&] { return !window->MainPage()->RefreshPending() && PageText("labelUsedSize") != usedBefore; }},
        {"adding a folder asks whether its name is free at the server root", "listDir",
         [&] {
             std::filesystem::create_directories(dir.str() + "/outside/Work");
             std::string error;
             ASSERT_TRUE(platform::ShellChannel::SendRequest(COPYDATA_ADDSYNC, dir.str() + "/outside/Work", &error,
                                                             socketPath()))
                 << error;
         },
         [&] { return std::filesystem::exists(root() + "/Work") && !g_addSyncBusy.load(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Settle());
        server.stallNextUntilReleased(c.method);
        c.act();
        ASSERT_TRUE(ProcessUntil([&] { return server.waitUntilStalled(1ms); }, 30s));
        EXPECT_TRUE(WindowResponds());
        EXPECT_FALSE(c.answered());
        server.releaseStalls();
        EXPECT_TRUE(ProcessUntil(c.answered, 30s));
    }
    QDesktopServices::unsetUrlHandler("http");
}

TEST_F(WindowsNeverWaitTest, AResumeWhoseStartIsHeldLeavesTheWindowResponding) {
    MakeWindow();
    CSyncClientImpl& core = client->core();
    Post(WM_MENU_PAUSESYNC);
    ASSERT_TRUE(Drain(window->GetHWND()));
    ASSERT_TRUE(Settle());
    ASSERT_FALSE(core.isStarted());

    // The start's pauses between the services hold until the test lets go.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    core.setSleeper([&](std::chrono::milliseconds) {
        held = true;
        while (!release) std::this_thread::sleep_for(2ms);
    });
    Post(WM_MENU_PAUSESYNC);
    ASSERT_TRUE(ProcessUntil([&] { return held.load(); }));
    EXPECT_TRUE(WindowResponds());
    EXPECT_TRUE(window->SyncSwitching());
    EXPECT_FALSE(window->WatchHost().forwarding());  // on once the engine runs
    release = true;
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(core.isStarted());
    EXPECT_FALSE(window->SyncSwitching());
    EXPECT_TRUE(window->WatchHost().forwarding());
    core.setSleeper([](std::chrono::milliseconds) {});
}

}  // namespace
}  // namespace mainwindow_test
