/*
 * Tests a window built from a skin description through ToolkitTestWindow. It covers creating the
 * window, finding controls by name, laying them out from attributes, the notifications that clicks
 * produce and their order, list rows filled through a text callback, control timers, modal runs
 * ended from Notify, and messages posted or sent to the window from other threads through
 * WindowRegistry. The DescribedWindow fixture creates, centres and shows a fresh window for each
 * test and waits until it is visible. Seen scans the notifications the window has recorded. The
 * dialog builder's error reporting, a window owned by a plain QWidget and a window whose
 * description file is missing are tested without the fixture.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTimer>
#include <atomic>
#include <future>
#include <thread>

#include "platform/WindowRegistry.h"
#include "ui/CButtonUI.h"
#include "ui/CDialogBuilder.h"
#include "ui/CEditUI.h"
#include "ui/CListTextElementUI.h"
#include "ui/CListUI.h"
#include "ui/COptionUI.h"
#include "ui/CProgressUI.h"
#include "ui/CTabLayoutUI.h"
#include "ui/CWindowWnd.h"
#include "ToolkitTestWindow.h"
#include "WidgetInput.h"

using platform::WindowMessage;
using platform::WindowRegistry;
using tavlo::test::Click;
using tavlo::test::ProcessUntil;
using tavlo::test::ToolkitTestWindow;

namespace {

class DescribedWindow : public ::testing::Test {
protected:
    void SetUp() override {
        win = std::make_unique<ToolkitTestWindow>();
        ASSERT_NE(win->Create(0, "Toolkit test", 0, 0), 0u);
        win->CenterWindow();
        win->ShowWindow();
        // Spins the event loop until the widget is shown, so each test starts with a visible
        // window.
        ASSERT_TRUE(ProcessUntil([&] { return win->GetWidget()->isVisible(); }));
    }

    ui::CControlUI* Find(const char* name) { return win->GetPaintManager().FindControl(name); }

    // Linear scan of every recorded notification; true if one matches both type and sender name,
    // in any order.
    bool Seen(const std::string& type, const std::string& sender) {
        for (const auto& n : win->notifies)
            if (n.type == type && n.senderName == sender) return true;
        return false;
    }

    std::unique_ptr<ToolkitTestWindow> win;
};

TEST_F(DescribedWindow, BuildsTheDescriptionAndFindsControlsByName) {
    EXPECT_TRUE(win->initialised);
    // 480 by 320 is the size in the description, not one set by the test.
    EXPECT_EQ(win->GetWidget()->size(), QSize(480, 320));  // the description's size
    struct Case {
        const char* name;
        const char* cls;
    } cases[] = {
        {"root", "VerticalLayoutUI"}, {"title", "LabelUI"},
        {"btClose", "ButtonUI"},      {"pageOne", "OptionUI"},
        {"limitEdit", "EditUI"},      {"pages", "TabLayoutUI"},
        {"fileList", "ListUI"},       {"colSize", "ListHeaderItemUI"},
        {"longText", "TextUI"},       {"progress", "ProgressUI"},
        {"custom", "CustomUI"},       {"btOk", "ButtonUI"},
    };
    for (const auto& c : cases) {
        ui::CControlUI* control = Find(c.name);
        ASSERT_NE(control, nullptr) << c.name;
        EXPECT_EQ(control->GetClass(), c.cls) << c.name;
        EXPECT_EQ(control->GetName(), c.name);
    }
    EXPECT_EQ(Find("lowerCase"), nullptr);  // "custom" is not "Custom": nothing made
    EXPECT_EQ(Find("nosuch"), nullptr);

    // A text attribute is plain text, braces and angle brackets included.
    EXPECT_EQ(Find("title")->GetText(), "Toolkit {test} <window>");
    // One run only: braces and angle brackets in the attribute are not parsed as markup.
    EXPECT_EQ(Find("title")->GetRichText().Runs().size(), 1u);
    EXPECT_EQ(static_cast<ui::CEditUI*>(Find("limitEdit"))->GetText(), "100");

    // Lookups within a subtree, and by point.
    auto& pm = win->GetPaintManager();
    EXPECT_EQ(pm.FindSubControlByName(Find("pages"), "progress"), Find("progress"));
    // progress lies outside captionBar's subtree, so a lookup limited to that subtree finds
    // nothing.
    EXPECT_EQ(pm.FindSubControlByName(Find("captionBar"), "progress"), nullptr);
    ui::CControlUI* ok = Find("btOk");
    // A lookup by point returns btOk itself at the centre of its rect.
    EXPECT_EQ(pm.FindControl(ok->GetPos().center()), ok);

    // The window's own attributes.
    EXPECT_EQ(pm.GetCaptionRect().bottom(), 32);
    EXPECT_EQ(pm.GetSizeBox(), QMargins(4, 4, 4, 4));
    EXPECT_EQ(pm.GetRoundCorner(), QSize(6, 6));
    EXPECT_TRUE(win->GetWidget()->windowFlags().testFlag(Qt::FramelessWindowHint));  // it draws its caption

    // The program's icon by its resource number, from the skins.
    win->SetIcon(203);
    EXPECT_FALSE(win->GetWidget()->windowIcon().isNull());

    // The registry knows it by class and title; "windowinit" comes from the loop.
    EXPECT_EQ(WindowRegistry::Instance().FindWindow("ToolkitTestWindow", "Toolkit test"), win->GetHWND());
    // windowinit is delivered by the event loop, so the test waits for the first notification
    // before looking at it.
    ASSERT_TRUE(ProcessUntil([&] { return !win->notifies.empty(); }));
    EXPECT_EQ(win->notifies.front().type, "windowinit");
}

TEST_F(DescribedWindow, LayoutFollowsTheAttributes) {
    ui::CControlUI* bar = Find("captionBar");
    EXPECT_EQ(bar->GetPos(), QRect(0, 0, 480, 32));
    ui::CControlUI* close = Find("btClose");
    EXPECT_EQ(close->GetPos().size(), QSize(28, 24));
    // QRect::right is left+width-1, so a 4-pixel inset from 480 gives 480-4-1=475.
    EXPECT_EQ(close->GetPos().right(), 480 - 4 - 1);  // inset on the right
    // The bar is 32 high and the button 24, so centring leaves (32-24)/2=4 above it.
    EXPECT_EQ(close->GetPos().top(), 4);              // centred in the bar
    ui::CControlUI* ok = Find("btOk");
    // x = 480-10-80 = 390 and y = 320-44+8 = 284: the bottom row starts 44 above the window's
    // bottom edge, the button sits 8 into it and 10 in from the right edge.
    EXPECT_EQ(ok->GetPos(), QRect(480 - 10 - 80, 320 - 44 + 8, 80, 28));
    // The tab layout fills what the fixed rows leave, less its padding.
    ui::CControlUI* list = Find("fileList");
    // Height 320-32-34-44 = 210 is what the 32-high caption, a 34-high row and the 44-high bottom
    // row leave; x 10 and width 460 = 480-2*10 are the padding on each side.
    EXPECT_EQ(list->GetPos(), QRect(10, 66, 460, 320 - 32 - 34 - 44));
}

TEST_F(DescribedWindow, AClickReachesNotifyWithItsSender) {
    Click(Find("btClose"));
    ASSERT_FALSE(win->notifies.empty());
    EXPECT_EQ(win->notifies.back().type, "click");
    EXPECT_EQ(win->notifies.back().sender, Find("btClose"));

    // A press on the button and a release elsewhere is no click.
    win->notifies.clear();
    tavlo::test::Press(Find("btClose"), QPoint(3, 3));
    // x = -20 lies outside the button, so the press is not completed as a click.
    tavlo::test::Release(Find("btClose"), QPoint(-20, 3));
    EXPECT_TRUE(win->notifies.empty());

    // A disabled button reports nothing.
    Find("btClose")->SetEnabled(false);
    Click(Find("btClose"));
    EXPECT_TRUE(win->notifies.empty());
}

TEST_F(DescribedWindow, OptionsReportTheClickBeforeTheyChange) {
    auto* one = static_cast<ui::COptionUI*>(Find("pageOne"));
    auto* two = static_cast<ui::COptionUI*>(Find("pageTwo"));
    auto* check = static_cast<ui::COptionUI*>(Find("checkLimit"));
    ASSERT_TRUE(one->IsSelected());

    win->notifies.clear();
    Click(two);
    // Exactly three notifications, in this order: the click first, then the old option's change,
    // then the new one's.
    ASSERT_EQ(win->notifies.size(), 3u);
    EXPECT_EQ(win->notifies[0].type, "click");
    EXPECT_EQ(win->notifies[0].sender, two);
    // The group's other option is unselected first, then the clicked one reports.
    EXPECT_EQ(win->notifies[1].type, "selectchanged");
    EXPECT_EQ(win->notifies[1].sender, one);
    EXPECT_EQ(win->notifies[2].type, "selectchanged");
    EXPECT_EQ(win->notifies[2].sender, two);
    EXPECT_TRUE(two->IsSelected());
    EXPECT_FALSE(one->IsSelected());

    // A grouped option clicked again stays selected and reports no change.
    win->notifies.clear();
    // Only the click is reported; a grouped option that is already selected does not report a
    // change.
    Click(two);
    ASSERT_EQ(win->notifies.size(), 1u);
    EXPECT_EQ(win->notifies[0].type, "click");

    // An option without a group toggles like a check box.
    Click(check);
    EXPECT_TRUE(check->IsSelected());
    Click(check);
    EXPECT_FALSE(check->IsSelected());

    // The tab layout shows one page at a time.
    auto* pages = static_cast<ui::CTabLayoutUI*>(Find("pages"));
    EXPECT_TRUE(pages->SelectItem(1));
    EXPECT_TRUE(Find("pageTwoBox")->isVisible());
    EXPECT_FALSE(Find("fileList")->isVisible());
    // The test expects SelectItem to refuse index 2.
    EXPECT_FALSE(pages->SelectItem(2));
}

class RowTexts : public ui::IListCallbackUI {
public:
    ui::RichText GetItemText(ui::CControlUI*, int item, int column) override {
        ++calls;
        // The cell text starts as markup, but the names are appended as plain text, so the braces
        // and angle brackets in them are not parsed.
        ui::RichText t = ui::RichText::Markup("{x 4}");
        if (column == 0) t.AppendPlain(names.at(static_cast<size_t>(item)));
        else t.AppendPlain(std::to_string(item * 10 + column));
        return t;
    }
    std::vector<std::string> names;
    int calls = 0;
};

TEST_F(DescribedWindow, ListRowsSelectAndTakeTheirTextsFromTheCallback) {
    auto* list = static_cast<ui::CListUI*>(Find("fileList"));
    RowTexts texts;
    // Each name looks like markup, to show it is stored and returned exactly as typed.
    texts.names = {"a{b}c.txt", "<x 9>.doc", "{i evil.png}"};
    list->SetTextCallback(&texts);
    for (size_t i = 0; i < texts.names.size(); ++i) ASSERT_TRUE(list->Add(new ui::CListTextElementUI));
    EXPECT_EQ(list->GetCount(), 3);
    EXPECT_EQ(list->GetCurSel(), -1);
    // 3 rows times 3 columns: 9 calls once every cell has been painted.
    ASSERT_TRUE(ProcessUntil([&] { return texts.calls >= 9; }));  // painted: every cell asked
    auto* row1 = static_cast<ui::CListTextElementUI*>(list->GetItemAt(1));
    // The stored text is only the plain part; the "{x 4}" prefix adds no characters.
    EXPECT_EQ(row1->GetText(0), "<x 9>.doc");  // kept on the row, as typed
    EXPECT_EQ(row1->GetText(2), "12");

    win->notifies.clear();
    Click(row1);
    EXPECT_EQ(list->GetCurSel(), 1);
    // Rows have no name, so the itemclick is matched with an empty sender name.
    EXPECT_TRUE(Seen("itemclick", ""));
    EXPECT_EQ(win->notifies.back().sender, row1);

    tavlo::test::DoubleClick(list->GetItemAt(2));
    EXPECT_EQ(list->GetCurSel(), 2);
    EXPECT_EQ(win->notifies.back().type, "itemactivate");
    EXPECT_EQ(win->notifies.back().sender, list->GetItemAt(2));

    // Removing rows keeps the selection on the same row, or clears it.
    ui::CControlUI* selected = list->GetItemAt(2);
    // Removing row 0 moves the selected row from index 2 to index 1, and the selection follows it.
    EXPECT_TRUE(list->RemoveAt(0));
    EXPECT_EQ(list->GetCurSel(), 1);
    EXPECT_EQ(list->GetItemAt(1), selected);
    EXPECT_TRUE(list->Remove(selected));
    EXPECT_EQ(list->GetCurSel(), -1);
    list->RemoveAll();
    EXPECT_EQ(list->GetCount(), 0);
    list->SetTextCallback(nullptr);
}

TEST_F(DescribedWindow, RowsDrawnFromTheCallbackAreNotDrawnAgainAndAgain) {
    auto* list = static_cast<ui::CListUI*>(Find("fileList"));
    RowTexts texts;
    texts.names = {"one.txt", "two.txt"};
    list->SetTextCallback(&texts);
    for (size_t i = 0; i < texts.names.size(); ++i) ASSERT_TRUE(list->Add(new ui::CListTextElementUI));
    // 2 rows times 3 columns: 6 calls once both rows are painted.
    ASSERT_TRUE(ProcessUntil([&] { return texts.calls >= 6; }));
    // Once drawn, the rows rest: the texts a paint asked for do not ask for
    // another paint.
    EXPECT_TRUE(ProcessUntil([&] {
        const int before = texts.calls;
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        return texts.calls == before;
    }));
    list->RemoveAll();
    list->SetTextCallback(nullptr);
}

TEST_F(DescribedWindow, CloseFromNotifyEndsTheModalLoopWithItsCode) {
    // The code the window closes with from Notify, which ShowModal is expected to return.
    win->closeCode = 7;
    platform::WindowId id = win->GetHWND();
    bool modalWhileRunning = false;
    // ShowModal blocks, so the click is queued to run from inside its loop, where the window can
    // be checked as the active modal widget.
    QTimer::singleShot(0, [&] {
        modalWhileRunning = QApplication::activeModalWidget() == win->GetWidget();
        Click(Find("btOk"));
    });
    EXPECT_EQ(win->ShowModal(), 7);
    EXPECT_TRUE(modalWhileRunning);
    EXPECT_EQ(win->finalCalls, 1);
    // After the modal run the handle is cleared, the registry no longer knows the id and FromHWND
    // finds no window.
    EXPECT_EQ(win->GetHWND(), 0u);
    EXPECT_FALSE(WindowRegistry::Instance().IsWindow(id));
    EXPECT_EQ(ui::CWindowWnd::FromHWND(id), nullptr);
}

TEST_F(DescribedWindow, TheDesktopsCloseAndEscapeGoThroughTheWindow) {
    tavlo::test::PressKey(win->GetWidget(), Qt::Key_Escape);
    EXPECT_EQ(win->escapes, 1);  // the message filter saw it
    // A close request from the desktop closes (by default) with IDCANCEL.
    win->GetWidget()->close();
    ASSERT_TRUE(ProcessUntil([&] { return win->finalCalls == 1; }));
}

TEST_F(DescribedWindow, APostFromAnotherThreadArrivesOnTheMainThread) {
    // Each destruction increments freed, showing who owns the record posted with the message.
    struct Row {
        std::atomic<int>* freed;
        ~Row() { ++*freed; }
    };
    std::atomic<int> freed{0};
    std::thread loader([&] {
        auto& reg = WindowRegistry::Instance();
        platform::WindowId target = reg.FindWindow("ToolkitTestWindow");
        // Post from a worker thread only queues the message, with message number 1424, wParam 5
        // and the Row as its record.
        EXPECT_TRUE(reg.Post(target, WindowMessage::WithRecord(1424, 5, std::unique_ptr<Row>(new Row{&freed}))));
    });
    loader.join();
    // Nothing is delivered until the main thread processes events.
    EXPECT_TRUE(win->messages.empty());  // nothing runs before the loop does
    ASSERT_TRUE(ProcessUntil([&] { return !win->messages.empty(); }));
    EXPECT_EQ(win->messages[0].msg, 1424u);
    EXPECT_EQ(win->messages[0].wParam, 5u);
    // Delivery happens on the main thread, not on the posting one.
    EXPECT_EQ(win->messages[0].thread, std::this_thread::get_id());
    EXPECT_EQ(freed.load(), 0);  // the window kept the record
    // The window holds the record in kept; releasing it destroys the Row exactly once.
    win->kept.reset();
    EXPECT_EQ(freed.load(), 1);
}

TEST_F(DescribedWindow, ASendFromAnEngineThreadIsRefusedWithoutWaiting) {
    // The main thread does not run its loop while it waits for the engine
    // thread: a Send that waited would never return.
    ui::WPARAM sentAt = 0;
    std::thread engine([&] {
        // Send from another thread returns Refused at once; if it waited, join on the main thread
        // would never return.
        auto r = WindowRegistry::Instance().Send(win->GetHWND(), WindowMessage{2000, 1, 0, nullptr});
        EXPECT_EQ(r, WindowRegistry::SendResult::Refused);
        sentAt = 1;
    });
    engine.join();
    EXPECT_EQ(sentAt, 1u);
    // The refused message is not delivered later either.
    QApplication::processEvents();
    EXPECT_TRUE(win->messages.empty());

    // On the window's own thread SendMessageW is a direct call.
    EXPECT_EQ(win->SendMessageW(2002, 9, 0), 10);
}

class TimerControl : public ui::CControlUI {
public:
    // Records the wParam of each timer event, which carries the timer's id.
    void DoEvent(ui::TEventUI& e) override {
        if (e.Type == ui::UIEVENT_TIMER) ticks.push_back(e.wParam);
    }
    std::vector<ui::WPARAM> ticks;
};

TEST_F(DescribedWindow, ControlTimersTickUntilKilled) {
    auto* control = new TimerControl;
    static_cast<ui::CContainerUI*>(Find("root"))->Add(control);
    auto& pm = win->GetPaintManager();
    // Timer id 10, ticking every 5 ms.
    EXPECT_TRUE(pm.SetTimer(control, 10, 5));
    ASSERT_TRUE(ProcessUntil([&] { return control->ticks.size() >= 2; }));
    EXPECT_EQ(control->ticks[0], 10u);
    EXPECT_TRUE(pm.KillTimer(control, 10));
    // A second kill of the same id returns false because that timer is already gone.
    EXPECT_FALSE(pm.KillTimer(control, 10));
    size_t n = control->ticks.size();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30) QApplication::processEvents();
    EXPECT_EQ(control->ticks.size(), n);
}

TEST(DialogBuilder, ReportsWhatItCannotBuild) {
    ui::CDialogBuilder builder;
    EXPECT_EQ(builder.Create("/nonexistent/None.xml"), nullptr);
    // A missing file gives null and an error message naming the read failure.
    EXPECT_NE(builder.GetLastErrorMessage().find("cannot read"), std::string::npos);
    // Text cut off inside a tag gives null and a non-empty error message.
    EXPECT_EQ(builder.CreateFromText("<Window><Label"), nullptr);
    EXPECT_FALSE(builder.GetLastErrorMessage().empty());

    // An unknown class is left out with its children; the rest is built.
    std::unique_ptr<ui::CControlUI> root(
        builder.CreateFromText("<VerticalLayout><Nope name='x'><Label name='inner'/></Nope><Label name='kept' "
                               "text='a&lt;b'/></VerticalLayout>"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->FindSubControl("inner"), nullptr);
    ASSERT_NE(root->FindSubControl("kept"), nullptr);
    EXPECT_EQ(root->FindSubControl("kept")->GetText(), "a<b");
    EXPECT_NE(builder.GetLastErrorMessage().find("Nope"), std::string::npos);
}

TEST(DescribedWindowCreate, AWindowOwnedByAPlainWidgetStaysAboveItAndCentresOnIt) {
    QWidget owner;
    owner.setStyleSheet("QLineEdit { background: #ff0000; }");
    owner.setGeometry(300, 200, 600, 400);
    owner.show();
    ASSERT_TRUE(ProcessUntil([&] { return owner.isVisible(); }));
    ToolkitTestWindow win;
    // CreateOwned takes the plain widget as owner instead of a handle.
    ASSERT_NE(win.CreateOwned(&owner, "owned", 0, 0), 0u);
    QWidget* w = win.GetWidget();
    EXPECT_TRUE(w->isWindow());
    // Not a child widget, so the owner's style sheet is not inherited; the transient parent keeps
    // the window above its owner.
    EXPECT_EQ(w->parentWidget(), nullptr);  // the owner's style sheet stays off it
    EXPECT_EQ(w->windowHandle()->transientParent(), owner.windowHandle());
    EXPECT_EQ(WindowRegistry::Instance().FindWindow("ToolkitTestWindow", "owned"), win.GetHWND());
    win.CenterWindow();
    // Centring on the owner is accepted within 2 pixels, measured as a Manhattan distance between
    // the two centres.
    EXPECT_LE((w->frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 2);
    win.ShowWindow();
    ASSERT_TRUE(ProcessUntil([&] { return w->isVisible(); }));
    QLineEdit* edit = static_cast<ui::CEditUI*>(win.GetPaintManager().FindControl("limitEdit"))->LineEdit();
    const QImage shot = edit->grab().toImage();
    // A red pixel near the edit's right edge would mean the owner's QLineEdit style reached the
    // window.
    EXPECT_NE(shot.pixelColor(shot.width() - 3, shot.height() / 2), QColor(Qt::red));

    // It runs modally over its owner and ends like any other window.
    win.closeCode = 5;
    QTimer::singleShot(0, [&] { Click(win.GetPaintManager().FindControl("btOk")); });
    EXPECT_EQ(win.ShowModal(), 5);
    EXPECT_EQ(win.GetHWND(), 0u);
    EXPECT_TRUE(owner.isVisible());
}

TEST(DescribedWindowCreate, AMissingDescriptionMakesNoWindow) {
    class Broken : public ui::WindowImplBase {
    public:
        std::string GetWindowClassName() const override { return "Broken"; }
        std::string GetSkinFolder() override { return ToolkitTestWindow::SkinFolder(); }
        std::string GetSkinFile() override { return "Missing.xml"; }
    } broken;
    // Create returns 0 when the description file is missing, and no window of that class is
    // registered.
    EXPECT_EQ(broken.Create(0, "broken", 0, 0), 0u);
    EXPECT_EQ(WindowRegistry::Instance().FindWindow("Broken"), 0u);
}

}  // namespace
