// Controls made by the program itself, as list rows are: attribute lists,
// floating positions, visibility and the data a window keeps on a control.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/CButtonUI.h"
#include "ui/CContainerUI.h"
#include "ui/CHorizontalLayoutUI.h"
#include "ui/CLabelUI.h"
#include "ui/CListContainerElementUI.h"
#include "ui/CListUI.h"
#include "ui/CPaintManagerUI.h"
#include "ui/CProgressUI.h"
#include "ui/CVerticalLayoutUI.h"
#include "ToolkitTestWindow.h"

using tavlo::test::ProcessUntil;
using tavlo::test::ToolkitTestWindow;

namespace {

// Builds one list row in code: a horizontal line holding a 40-wide container, a 190-wide vertical
// layout and a container that takes whatever width is left, each with floating children placed by
// their pos attribute.
TEST(ControlAttributes, ARowBuiltInCodeLaysOutAsDescribed) {
    ToolkitTestWindow win;
    ASSERT_NE(win.Create(0, "rows", 0, 0, 0, 0, 600, 400), 0u);
    win.ShowWindow();
    auto* list = static_cast<ui::CListUI*>(win.GetPaintManager().FindControl("fileList"));

    auto* row = new ui::CListContainerElementUI;
    // The height and width attributes fix the row at 510 by 61, which the first check after layout
    // expects.
    row->ApplyAttributeList(
        "height=\"61\" width=\"510\" bordersize=\"0\" bordercolor=\"#00D0D0D0\" bkimage=\"list_item.png\"");
    auto* line = new ui::CHorizontalLayoutUI;
    row->Add(line);
    auto* first = new ui::CContainerUI;
    first->SetFixedWidth(40);
    line->Add(first);
    auto* key = new ui::CLabelUI;
    // The key label is hidden from the start, so it must be neither visible nor a top-level window
    // once the row is added.
    key->ApplyAttributeList("name=\"serverPathName\" float=\"true\" pos=\"8,39,25,49\" visible=\"false\"");
    first->Add(key);
    auto* state = new ui::CButtonUI;
    // pos is left, top, right, bottom relative to the container, so "13,20,26,33" gives the rect
    // (13, 20) of width 26-13=13 and height 33-20=13, as checked below.
    state->ApplyAttributeList("name=\"btState\" float=\"true\" pos=\"13,20,26,33\" bkcolor=\"#FFFFFFFF\"");
    first->Add(state);
    auto* middle = new ui::CVerticalLayoutUI;
    middle->SetFixedWidth(190);
    line->Add(middle);
    auto* progress = new ui::CProgressUI;
    // By the same rule, "27,9,157,22" gives width 157-27=130 and height 22-9=13.
    progress->ApplyAttributeList(
        "name=\"progSpeed\" float=\"true\" pos=\"27,9,157,22\" min=\"0\" max=\"100\" value=\"0\"");
    middle->Add(progress);
    auto* rest = new ui::CContainerUI;
    line->Add(rest);
    ASSERT_TRUE(list->Add(row));
    // Lets the pending layout run before any geometry is read.
    QApplication::processEvents();

    EXPECT_EQ(row->size(), QSize(510, 61));
    EXPECT_EQ(state->geometry(), QRect(13, 20, 13, 13));  // floating, relative to its container
    EXPECT_EQ(progress->geometry(), QRect(27, 9, 130, 13));
    EXPECT_EQ(middle->geometry(), QRect(40, 0, 190, 61));
    // rest begins after the two fixed widths, 40+190=230, and gets the remaining 510-230=280.
    EXPECT_EQ(rest->geometry(), QRect(230, 0, 510 - 230, 61));  // what the fixed ones leave
    EXPECT_FALSE(key->IsVisible());
    EXPECT_FALSE(key->isVisible());
    EXPECT_FALSE(key->isWindow());

    // Each row's controls are found within the row.
    auto& pm = win.GetPaintManager();
    EXPECT_EQ(pm.FindSubControlByName(row, "progSpeed"), progress);
    key->SetText("/mybackup/a{b}c");
    EXPECT_EQ(static_cast<ui::CLabelUI*>(pm.FindSubControlByName(row, "serverPathName"))->GetText(), "/mybackup/a{b}c");

    // Hiding a laid-out child gives its room to the others.
    middle->SetVisible(false);
    // With middle hidden, rest starts right after first's 40 pixels and grows to 470; showing
    // middle again restores 230 and 280.
    EXPECT_EQ(rest->geometry(), QRect(40, 0, 510 - 40, 61));
    middle->SetVisible(true);
    EXPECT_EQ(rest->geometry(), QRect(230, 0, 510 - 230, 61));

    // Data a window keeps on a control.
    row->SetTag(42);
    row->SetUserData("/mybackup/x");
    EXPECT_EQ(row->GetTag(), 42u);
    EXPECT_EQ(row->GetUserData(), "/mybackup/x");
    row->SetBkImage("tree_select.png");
    EXPECT_EQ(row->GetBkImage(), "tree_select.png");

    // A control shown before it is added does not become a desktop window.
    auto* loose = new ui::CLabelUI;
    loose->SetVisible(false);
    loose->SetVisible(true);
    // Showing a control that has no parent yet leaves it unshown; it becomes visible only after it
    // is added to the list and events are processed.
    EXPECT_FALSE(loose->isVisible());
    ASSERT_TRUE(list->Add(loose));
    EXPECT_FALSE(loose->isWindow());
    QApplication::processEvents();
    EXPECT_TRUE(loose->isVisible());
}

// SetDefaultFont applies the size and the bold flag to the window's controls but keeps the
// application's font family, whatever face name is passed.
TEST(ControlAttributes, DefaultFontTakesTheSizeNotTheFace) {
    ToolkitTestWindow win;
    ASSERT_NE(win.Create(0, "fonts", 0, 0), 0u);
    auto& pm = win.GetPaintManager();
    // The face name given here is not used: the family check below expects QApplication's family.
    pm.SetDefaultFont("\xE6\x96\xB0\xE5\xAE\x8B\xE4\xBD\x93", 12, false, false, false);
    EXPECT_EQ(pm.GetDefaultFont().pixelSize(), 12);
    EXPECT_EQ(pm.GetDefaultFont().family(), QApplication::font().family());
    EXPECT_EQ(win.GetPaintManager().FindControl("btOk")->font().pixelSize(), 12);
    // A second call with bold set reaches btOk, a control that already exists.
    pm.SetDefaultFont("x", 11, true, false, false);
    EXPECT_TRUE(win.GetPaintManager().FindControl("btOk")->font().bold());
}

}  // namespace
