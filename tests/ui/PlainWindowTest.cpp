// Windows that build their controls themselves on WM_CREATE (a paint manager
// of their own, the builder, AttachDialog, AddNotifier), as child windows
// inside another window.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/WindowRegistry.h"
#include "ui/CDialogBuilder.h"
#include "ui/CListUI.h"
#include "ui/CPaintManagerUI.h"
#include "ui/CWindowWnd.h"
#include "ToolkitTestWindow.h"
#include "WidgetInput.h"

using tavlo::test::ProcessUntil;
using tavlo::test::ToolkitTestWindow;

namespace {

// Window that builds its controls from ToolkitTest.xml on WM_CREATE with a paint manager of its
// own. It records notifications, and it counts WM_DESTROY, final messages and message 1425 for the
// tests to read.
class PlainPage : public ui::CWindowWnd, public ui::INotifyUI {
public:
    std::string GetWindowClassName() const override { return "PlainPage"; }

    ui::LRESULT HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) override {
        if (uMsg == ui::WM_CREATE) {
            // The manager is tied to this window first. The builder then creates the control tree
            // into it, AttachDialog makes that tree the root, and AddNotifier sends its controls'
            // events to Notify.
            m_pm.Init(this);
            // A static call, so it sets the path for the whole class rather than for this manager
            // alone.
            ui::CPaintManagerUI::SetResourcePath(ToolkitTestWindow::SkinFolder());
            ui::CDialogBuilder builder;
            ui::CControlUI* root = builder.Create("ToolkitTest.xml", nullptr, &m_pm);
            if (!root) return -1;
            m_pm.AttachDialog(root);
            m_pm.AddNotifier(this);
            return 0;
        }
        if (uMsg == ui::WM_DESTROY) destroyed++;
        // Handled here before the paint manager sees it, and only counted.
        if (uMsg == 1425) {
            reloads++;
            return 0;
        }
        ui::LRESULT r = 0;
        // The paint manager gets every other message first, and only what it leaves unhandled goes
        // to the base class.
        if (m_pm.MessageHandler(uMsg, wParam, lParam, r)) return r;
        return ui::CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    }

    void Notify(ui::TNotifyUI& msg) override {
        // Records "type:name", with an empty name when there is no sender.
        seen.push_back(msg.sType + ":" + (msg.pSender ? msg.pSender->GetName() : ""));
    }
    void OnFinalMessage(platform::WindowId) override { finals++; }

    ui::CPaintManagerUI m_pm;
    std::vector<std::string> seen;
    int destroyed = 0;
    int finals = 0;
    int reloads = 0;
};

TEST(PlainWindow, BuildsItselfAsAChildAndEndsWithItsParent) {
    auto parent = std::make_unique<ToolkitTestWindow>();
    ASSERT_NE(parent->Create(0, "parent", 0, 0), 0u);
    parent->ShowWindow();
    ui::CControlUI* pages = parent->GetPaintManager().FindControl("pages");
    QRect at = pages->GetPos();

    PlainPage page;
    // Created as a WS_CHILD of the parent, at the position of the parent's "pages" control, 300 by
    // 150 pixels.
    ASSERT_NE(page.Create(parent->GetHWND(), "", ui::WS_CHILD | ui::WS_VISIBLE, 0, at.left(), at.top(), 300, 150), 0u);
    QWidget* w = page.GetWidget();
    EXPECT_EQ(w->parentWidget(), parent->GetWidget());
    EXPECT_EQ(w->geometry(), QRect(at.left(), at.top(), 300, 150));
    ASSERT_TRUE(ProcessUntil([&] { return w->isVisible(); }));
    // The page's root control fills the whole child window.
    EXPECT_EQ(page.m_pm.GetRoot()->size(), QSize(300, 150));

    // Its own controls notify it, not the parent.
    auto* ok = page.m_pm.FindControl("btOk");
    ASSERT_NE(ok, nullptr);
    tavlo::test::Click(ok);
    ASSERT_FALSE(page.seen.empty());
    EXPECT_EQ(page.seen.back(), "click:btOk");
    // A click inside the page must not reach the parent's notifier.
    for (const auto& n : parent->notifies) EXPECT_NE(n.type, "click");

    // Messages posted to it by id arrive.
    EXPECT_TRUE(
        platform::WindowRegistry::Instance().Post(page.GetHWND(), platform::WindowMessage{1425, 1, 0, nullptr}));
    ASSERT_TRUE(ProcessUntil([&] { return page.reloads == 1; }));

    // Closing the parent ends the child window too, once.
    platform::WindowId childId = page.GetHWND();
    // Closing the parent destroys the child. WM_DESTROY and OnFinalMessage each arrive exactly
    // once, the id leaves the registry, and the widget is gone once events have run.
    parent->Close(ui::IDOK);
    ASSERT_TRUE(ProcessUntil([&] { return page.finals == 1; }));
    EXPECT_EQ(page.destroyed, 1);
    EXPECT_FALSE(platform::WindowRegistry::Instance().IsWindow(childId));
    QApplication::processEvents();
    EXPECT_EQ(page.GetWidget(), nullptr);
}

TEST(PlainWindow, AWindowDeletedWhileOpenLeavesNothingBehind) {
    platform::WindowId id = 0;
    {
        PlainPage page;
        // Created without a parent, so only leaving the block ends it.
        id = page.Create(0, "short-lived", 0, 0, 0, 0, 200, 100);
        ASSERT_NE(id, 0u);
        page.ShowWindow();
        // A message queued for it when it goes is dropped, not delivered to freed memory.
        EXPECT_TRUE(platform::WindowRegistry::Instance().Post(id, platform::WindowMessage{1425, 0, 0, nullptr}));
    }
    // Leaving the block destroyed the open page. Its id must be unregistered, and after the queued
    // message is processed FromHWND must find nothing.
    EXPECT_FALSE(platform::WindowRegistry::Instance().IsWindow(id));
    QApplication::processEvents();
    EXPECT_EQ(ui::CWindowWnd::FromHWND(id), nullptr);
}

}  // namespace
