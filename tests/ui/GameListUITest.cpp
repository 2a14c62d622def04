// The folder tree list: rows as tree nodes (order, indentation, expander,
// visibility), removal of subtrees, the row class rule, the builder
// callback's names and the smooth wheel scrolling, driven tick by tick.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "ui/CDialogBuilder.h"
#include "ui/controls/CDialogBuilderCallbackEx.h"
#include "ui/CListLabelElementUI.h"
#include "ui/CListTextElementUI.h"
#include "ui/CPaintManagerUI.h"
#include "ui/controls/GameListUI.h"
#include "ui/controls/SettingPages.h"
#include "ui/WindowImplBase.h"
#include "ToolkitTestWindow.h"

using tavlo::test::ProcessUntil;
using ui::GameListUI;
using Node = ui::GameListUI::Node;

namespace {

class TreeWindow : public ui::WindowImplBase {
public:
    std::string GetWindowClassName() const override { return "TreeTestWindow"; }
    std::string GetSkinFolder() override { return TAVLO_UI_TEST_SKINS; }
    std::string GetSkinFile() override { return "GameListTest.xml"; }
    ui::CControlUI* CreateControl(std::string_view cls) override { return callback.CreateControl(cls); }
    ui::CDialogBuilderCallbackEx callback;
};

class GameListTest : public ::testing::Test {
protected:
    void SetUp() override {
        win = std::make_unique<TreeWindow>();
        ASSERT_NE(win->Create(0, "Tree test", 0, 0), 0u);
        win->ShowWindow();
        ASSERT_TRUE(ProcessUntil([&] { return win->GetWidget()->isVisible(); }));
        tree = dynamic_cast<GameListUI*>(win->GetPaintManager().FindControl("tree"));
        ASSERT_NE(tree, nullptr);
    }
    void TearDown() override {
        win->Close();
        ProcessUntil([&] { return !win->GetWidget() || !win->GetWidget()->isVisible(); });
    }

    // The node texts of the rows, in row order; hidden rows in brackets.
    std::string Rows() const {
        std::string out;
        for (int i = 0; i < tree->GetCount(); ++i) {
            ui::CControlUI* row = tree->GetItemAt(i);
            Node* node = GameListUI::NodeOf(row);
            std::string text = node ? node->text : "?";
            out += row->IsVisible() ? text : "(" + text + ")";
            out += " ";
        }
        return out;
    }

    std::unique_ptr<TreeWindow> win;
    GameListUI* tree = nullptr;
};

TEST_F(GameListTest, NodesKeepTreeOrderLevelsAndVisibility) {
    Node* a = tree->InsertTreeRow("a");
    Node* b = tree->InsertTreeRow("b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->level, 0);
    EXPECT_TRUE(a->expanded);  // a top node starts expanded
    EXPECT_EQ(a->parent, tree->GetRoot());
    EXPECT_EQ(a->row->GetFixedHeight(), GameListUI::kTopRowHeight);
    EXPECT_NE(a->row->GetBkImage().find("tree_top.png"), std::string::npos);

    Node* a1 = tree->InsertTreeRow("a1", a);
    Node* a1x = tree->InsertTreeRow("a1x", a1);  // below a collapsed node: hidden
    Node* a2 = tree->InsertTreeRow("a2", a);     // after a's grandchild
    ASSERT_TRUE(a1 && a1x && a2);
    EXPECT_FALSE(a1->expanded);
    EXPECT_EQ(a1->row->GetFixedHeight(), GameListUI::kRowHeight);
    EXPECT_EQ(Rows(), "a a1 (a1x) a2 b ");
    EXPECT_EQ(a->children, (std::vector<Node*>{a1, a2}));
    EXPECT_EQ(GameListUI::NodeOf(a1x->row), a1x);

    // Expanding a1 shows its child; collapsing a hides the whole subtree and
    // expanding a again shows what was open below it.
    tree->ToggleBranch(a1, true);
    EXPECT_EQ(Rows(), "a a1 a1x a2 b ");
    tree->ToggleBranch(a, false);
    EXPECT_EQ(Rows(), "a (a1) (a1x) (a2) b ");
    tree->ToggleBranch(a1, false);  // a hidden row changes state only
    tree->ToggleBranch(a, true);
    EXPECT_EQ(Rows(), "a a1 (a1x) a2 b ");

    // A child added under a hidden row stays hidden.
    tree->ToggleBranch(a, false);
    Node* a3 = tree->InsertTreeRow("a3", a);
    EXPECT_FALSE(a3->row->IsVisible());
    // Nothing for null, the root, or no change.
    tree->ToggleBranch(nullptr, true);
    tree->ToggleBranch(tree->GetRoot(), false);
    EXPECT_TRUE(tree->GetRoot()->expanded);
}

TEST_F(GameListTest, RowTextIndentsByLevelAndShowsTheExpanderState) {
    Node* top = tree->InsertTreeRow("top");
    Node* mid = tree->InsertTreeRow("mid", top);
    Node* deep = tree->InsertTreeRow("{b}deep<i x>", mid);  // a name is never markup
    EXPECT_EQ(top->row->GetRichText().Describe(), "[x 6][a][i tree_expand.png 2 1][/a]top");
    EXPECT_EQ(deep->row->GetRichText().Describe(), "[x 6][x 24][x 24][a][i tree_expand.png 2 0][/a]{b}deep<i x>");
    tree->ToggleBranch(mid, true);
    EXPECT_EQ(mid->row->GetRichText().Describe(), "[x 6][x 24][a][i tree_expand.png 2 1][/a]mid");

    EXPECT_EQ(GameListUI::ExpanderSpan(deep), std::make_pair(50, 74));
    EXPECT_EQ(GameListUI::ExpanderSpan(top), std::make_pair(2, 26));
    EXPECT_EQ(GameListUI::ExpanderSpan(tree->GetRoot()), std::make_pair(0, 0));
    EXPECT_EQ(GameListUI::ExpanderSpan(nullptr), std::make_pair(0, 0));
}

TEST_F(GameListTest, ANodeCanShowAnIconAndBoldText) {
    Node* top = tree->InsertTreeRow("top");
    Node* folder = tree->InsertTreeRow("{b}name", top);
    tree->SetNodeLook(top, "", true);
    tree->SetNodeLook(folder, "nodeHead.png", false);
    EXPECT_EQ(top->row->GetRichText().Describe(), "[x 6][a][i tree_expand.png 2 1][/a][b]top[/b]");
    EXPECT_EQ(folder->row->GetRichText().Describe(),
              "[x 6][x 24][a][i tree_expand.png 2 0][/a][x 4][i nodeHead.png][x 4]{b}name");
    tree->ToggleBranch(folder, true);
    EXPECT_EQ(folder->row->GetRichText().Describe(),
              "[x 6][x 24][a][i tree_expand.png 2 1][/a][x 4][i nodeHead.png][x 4]{b}name")
        << "the look stays when the node opens";
}

// A row wider than the tree (a deep folder, a long name) is reached by
// scrolling sideways instead of being cut at the tree's edge.
TEST_F(GameListTest, RowsWiderThanTheTreeScrollSideways) {
    Node* parent = nullptr;
    for (int level = 0; level < 8; ++level) {
        parent = tree->InsertTreeRow("folder-" + std::to_string(level), parent);
        tree->ToggleBranch(parent, true);
    }
    ASSERT_TRUE(ProcessUntil([&] { return parent->row->isVisible(); }));
    EXPECT_EQ(tree->GetScrollRange().width(), 0) << "everything fits";

    Node* deep = tree->InsertTreeRow(std::string(60, 'x') + ".tail", parent);
    ASSERT_TRUE(ProcessUntil([&] { return deep->row->isVisible() && tree->GetScrollRange().width() > 0; }));
    EXPECT_GE(deep->row->width(), deep->row->TextExtent()) << "the whole text fits on its row";
    EXPECT_GT(deep->row->TextExtent(), tree->width());
    tree->SetScrollPos(QSize(tree->GetScrollRange().width(), 0));
    EXPECT_EQ(tree->GetScrollPos().width(), tree->GetScrollRange().width());

    tree->DropTreeRows(deep);
    ASSERT_TRUE(ProcessUntil([&] { return tree->GetScrollRange().width() == 0; }));
}

TEST_F(GameListTest, RemovingARowRemovesItsSubtreeAndOtherClassesAreRefused) {
    Node* a = tree->InsertTreeRow("a");
    Node* a1 = tree->InsertTreeRow("a1", a);
    tree->InsertTreeRow("a1x", a1);
    Node* b = tree->InsertTreeRow("b");
    ASSERT_EQ(tree->GetCount(), 4);

    // A row of another class is refused and adds nothing.
    auto* other = new ui::CListTextElementUI;
    EXPECT_FALSE(tree->Add(other));
    EXPECT_FALSE(tree->AddAt(other, 0));
    EXPECT_EQ(tree->GetCount(), 4);
    delete other;

    // Removing a1's row removes a1x too and unlinks a1 from a.
    EXPECT_TRUE(tree->Remove(a1->row));
    EXPECT_EQ(Rows(), "a b ");
    EXPECT_TRUE(a->children.empty());

    // A plain row without a node is removed plainly.
    auto* plain = new ui::CListLabelElementUI;
    ASSERT_TRUE(tree->Add(plain));
    EXPECT_TRUE(tree->RemoveAt(tree->GetItemIndex(plain)));
    EXPECT_EQ(tree->GetCount(), 2);

    EXPECT_FALSE(tree->DropTreeRows(nullptr));
    EXPECT_FALSE(tree->DropTreeRows(tree->GetRoot()));
    EXPECT_TRUE(tree->DropTreeRows(b));
    EXPECT_EQ(Rows(), "a ");

    tree->RemoveAll();
    EXPECT_EQ(tree->GetCount(), 0);
    EXPECT_TRUE(tree->GetRoot()->children.empty());
    EXPECT_TRUE(tree->GetRoot()->expanded);
    Node* c = tree->InsertTreeRow("c");  // a fresh root takes new rows
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(tree->GetItemIndex(c->row), 0);
}

TEST_F(GameListTest, TheCallbackMakesItsClassesByExactName) {
    EXPECT_EQ(win->GetPaintManager().FindControl("lowerCase"), nullptr);  // "gamelist" makes nothing
    ui::CDialogBuilderCallbackEx callback;
    struct Case {
        const char* name;
        const char* cls;
    } cases[] = {{"GameList", "GameListUI"},
                 {"SettingCOM", "SettingCOMUI"},
                 {"SettingSYN", "SettingSYNUI"},
                 {"SettingNET", "SettingNETUI"}};
    for (const auto& c : cases) {
        std::unique_ptr<ui::CControlUI> made(callback.CreateControl(c.name));
        ASSERT_NE(made, nullptr) << c.name;
        EXPECT_EQ(made->GetClass(), c.cls);
    }
    for (const char* name : {"gamelist", "GAMELIST", "Settingcom", "SettingCOMUI", ""})
        EXPECT_EQ(callback.CreateControl(name), nullptr) << name;
}

TEST_F(GameListTest, SettingPagesHoldTheirDescriptionOrNothing) {
    // The test skins have no page descriptions: the page stays empty.
    auto* unknown = dynamic_cast<ui::CContainerUI*>(win->GetPaintManager().FindControl("unknownPage"));
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->GetCount(), 0);

    // The program's skins have them: each page holds one control tree with
    // its named controls.
    const std::string saved = ui::CPaintManagerUI::GetResourcePath();
    ui::CPaintManagerUI::SetResourcePath(ui::CPaintManagerUI::GetInstancePath() + "skins/skinsAll");
    std::unique_ptr<ui::SettingCOMUI> com(new ui::SettingCOMUI);
    std::unique_ptr<ui::SettingSYNUI> syn(new ui::SettingSYNUI);
    std::unique_ptr<ui::SettingNETUI> net(new ui::SettingNETUI);
    ui::CPaintManagerUI::SetResourcePath(saved);
    EXPECT_EQ(com->GetCount(), 1);
    EXPECT_EQ(syn->GetCount(), 1);
    EXPECT_EQ(net->GetCount(), 1);
    EXPECT_NE(com->FindSubControl("SelectStartLoginOptionUI"), nullptr);
    EXPECT_NE(syn->FindSubControl("synFoldTextUI"), nullptr);
    EXPECT_NE(net->FindSubControl("ProxyPassword"), nullptr);
}

TEST_F(GameListTest, WheelScrollsSmoothlyAndStopsAtTheBorder) {
    for (int i = 0; i < 30; ++i) tree->InsertTreeRow("row " + std::to_string(i));
    tree->NeedUpdate();
    QApplication::processEvents();
    ASSERT_GT(tree->GetScrollRange().height(), 100);

    auto wheel = [&](int delta) {
        ui::TEventUI e;
        e.Type = ui::UIEVENT_SCROLLWHEEL;
        e.wheelDelta = delta;
        tree->DoEvent(e);
        EXPECT_TRUE(e.handled);
    };
    auto tick = [&] {
        ui::TEventUI e;
        e.Type = ui::UIEVENT_TIMER;
        e.wParam = GameListUI::kScrollTimerId;
        tree->DoEvent(e);
    };

    // One notch down from rest: delta -8, 2 * 5 steps; the first tick moves
    // (9/10)^2 * 8 = 6.48, truncated to 6 pixels.
    wheel(-120);
    EXPECT_EQ(tree->GetScrollDelta(), -8);
    EXPECT_EQ(tree->GetScrollSteps(), 10u);
    EXPECT_EQ(tree->GetScrollStepsLeft(), 10u);
    tick();
    EXPECT_EQ(tree->GetScrollPos().height(), 6);
    EXPECT_EQ(tree->GetScrollStepsLeft(), 9u);

    // A second notch adds to what is left: current = (9/10)^2 * -8 -> -6, so -14.
    wheel(-120);
    EXPECT_EQ(tree->GetScrollDelta(), -14);
    EXPECT_EQ(tree->GetScrollSteps(), 15u);  // floor(sqrt(14)) = 3

    // Turning the wheel the other way: current = -14, then + 12.
    wheel(120);
    EXPECT_EQ(tree->GetScrollDelta(), -2);
    EXPECT_EQ(tree->GetScrollSteps(), 5u);

    // Many notches clamp at 100.
    for (int i = 0; i < 30; ++i) wheel(-120);
    EXPECT_EQ(tree->GetScrollDelta(), -100);
    EXPECT_EQ(tree->GetScrollSteps(), 50u);

    // The ticks run it out: the position only grows and the state is back at rest.
    int last = tree->GetScrollPos().height();
    for (int i = 0; i < 60 && tree->GetScrollSteps() != 0; ++i) {
        tick();
        EXPECT_GE(tree->GetScrollPos().height(), last);
        last = tree->GetScrollPos().height();
    }
    EXPECT_EQ(tree->GetScrollSteps(), 0u);
    EXPECT_EQ(tree->GetScrollDelta(), 0);
    EXPECT_GT(last, 6);

    // At the top, scrolling up stops at once.
    tree->SetScrollPos(QSize(0, 0));
    wheel(120);
    EXPECT_EQ(tree->GetScrollDelta(), 8);
    tick();
    EXPECT_EQ(tree->GetScrollPos().height(), 0);
    EXPECT_EQ(tree->GetScrollSteps(), 0u);
}

}  // namespace

namespace {

// Not a check: with TAVLO_SHOT_DIR set, a small tree is saved as a picture
// (drawn with the program's own tree images).
TEST_F(GameListTest, TreeCanBeSavedAsAPicture) {
    const char* out = std::getenv("TAVLO_SHOT_DIR");
    if (!out) GTEST_SKIP() << "TAVLO_SHOT_DIR not set";
    const std::string saved = ui::CPaintManagerUI::GetResourcePath();
    ui::CPaintManagerUI::SetResourcePath(ui::CPaintManagerUI::GetInstancePath() + "skins/skinsAll");
    Node* docs = tree->InsertTreeRow("我的文档");
    Node* work = tree->InsertTreeRow("工作", docs);
    tree->InsertTreeRow("2026", work);
    tree->InsertTreeRow("照片", docs);
    tree->InsertTreeRow("音乐");
    tree->ToggleBranch(work, true);
    QApplication::processEvents();
    win->GetWidget()->grab().save(QString::fromStdString(std::string(out) + "/tree.png"));
    ui::CPaintManagerUI::SetResourcePath(saved);
}

}  // namespace
