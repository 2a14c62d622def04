/*
 * Drives SendToPicker end to end on real folders: it splits a bar-separated item list, opens a
 * FolderBrowseDialog inside the sync folder, and copies or moves the items to the folder chosen
 * there. A shown-hook reaches into the open dialog, moves to a target, picks copy or move and
 * presses OK. A ScriptedMessageBoxHost records any message boxes. The tests then check where the
 * files ended up and what the per-item report and the single failure message contain.
 */
#include "ui/desktop/SendToPicker.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <functional>

#include "support/ScriptedMessageBoxHost.h"
#include "support/TempDir.h"
#include "ui/desktop/FolderBrowseDialog.h"

namespace {

namespace fs = std::filesystem;
using tavlo::test::ReadFile;
using tavlo::test::ScriptedMessageBoxHost;
using tavlo::test::TempDir;
using tavlo::test::WriteFile;

// Builds a sync folder "Tavlo" holding "docs" and the data folder ".Fenwix", plus a sibling
// "outside" folder to send from; the root is canonical so that paths such as CurrentFolder()
// compare equal even when the temp path runs through a symlink.
struct SendToFixture {
    TempDir d;
    std::string root = fs::canonical(d.path()).string();
    std::string sync = root + "/Tavlo";
    std::string outside = root + "/outside";
    ScriptedMessageBoxHost boxes;
    SendToFixture() {
        fs::create_directories(sync + "/docs");
        fs::create_directories(sync + "/.Fenwix");
        fs::create_directories(outside);
    }
    // Joins paths into the picker's item text with single bars, for example {"/x", "/y"} gives
    // "/x|/y", with no bar at either end.
    std::string Items(std::initializer_list<std::string> paths) const {
        std::string text;
        for (const std::string& p : paths) text += (text.empty() ? "" : "|") + p;
        return text;
    }
};

// Drives the dialog: goes to `target`, picks copy or move, confirms.
std::function<void(QWidget*)> Choose(const std::string& target, bool move, bool* copyWasDefault = nullptr) {
    // The lambda captures by value, so target and the flag pointer stay valid after Choose
    // returns.
    return [=](QWidget* w) {
        auto* dialog = qobject_cast<FolderBrowseDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "发送到Tavlo");
        auto* copy = dialog->findChild<QRadioButton*>("1002");
        auto* moveButton = dialog->findChild<QRadioButton*>("1003");
        ASSERT_TRUE(copy && moveButton);
        EXPECT_EQ(copy->text(), "复制");
        EXPECT_EQ(moveButton->text(), "移动");
        // Read before any click, so it reports the state the dialog opened in.
        if (copyWasDefault) *copyWasDefault = copy->isChecked() && !moveButton->isChecked();
        if (move) moveButton->click();
        // Refresh after setDirectory so the OK button's enabled state matches the new folder
        // before it is clicked.
        dialog->setDirectory(QString::fromStdString(target));
        dialog->Refresh();
        dialog->OkButton()->click();
    };
}

// The first send moves three items into docs, and the list has bars at both ends. The second send,
// made by a new picker, must start on copy again, so a move is not carried over.
TEST(SendToPicker, ThreeFilesMovedThenTheNextSendStartsWithCopy) {
    SendToFixture f;
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteFile(f.outside + "/" + n, n);
    // The dialog belongs to the window that asked: it stays above it.
    QWidget owner;
    owner.show();
    SendToPicker first(&owner, f.sync,
                       "|" + f.Items({f.outside + "/a.txt", f.outside + "/b.txt", f.outside + "/c.txt"}) + "|");
    bool copyDefault = false;
    QWidget* dialogOwner = nullptr;
    // Wraps Choose so the hook can also record the dialog's parent before the dialog is driven.
    first.SetShownHook([&, choose = Choose(f.sync + "/docs", true, &copyDefault)](QWidget* dialog) {
        dialogOwner = dialog->parentWidget();
        choose(dialog);
    });
    ASSERT_TRUE(first.Run());
    EXPECT_EQ(dialogOwner, &owner);
    EXPECT_TRUE(copyDefault);
    EXPECT_TRUE(first.LastReport().AllSucceeded());
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
        EXPECT_EQ(ReadFile(f.sync + "/docs/" + n), n);
        EXPECT_FALSE(fs::exists(f.outside + "/" + n));
    }
    // No message box when every item succeeds.
    EXPECT_TRUE(f.boxes.Shown().empty());

    WriteFile(f.outside + "/d.txt", "d");
    SendToPicker second(nullptr, f.sync, f.outside + "/d.txt");
    copyDefault = false;
    second.SetShownHook(Choose(f.sync, false, &copyDefault));
    ASSERT_TRUE(second.Run());
    EXPECT_TRUE(copyDefault);
    EXPECT_EQ(ReadFile(f.sync + "/d.txt"), "d");
    EXPECT_EQ(ReadFile(f.outside + "/d.txt"), "d");  // copied, not moved
}

// Sends three items into docs. a.txt collides with an existing file, docs itself would move into
// itself, and missing does not exist.
TEST(SendToPicker, AClashingNameGetsAFreeNameAndFailuresAreNamedInOneMessage) {
    SendToFixture f;
    WriteFile(f.outside + "/a.txt", "new");
    WriteFile(f.sync + "/docs/a.txt", "old");
    WriteFile(f.sync + "/docs/inner/x", "x");
    SendToPicker picker(nullptr, f.sync, f.Items({f.outside + "/a.txt", f.sync + "/docs", f.outside + "/missing"}));
    picker.SetShownHook(Choose(f.sync + "/docs", true));
    ASSERT_TRUE(picker.Run());
    const auto& items = picker.LastReport().items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].ok);
    EXPECT_EQ(ReadFile(f.sync + "/docs/a.txt"), "old");
    // The existing file keeps its content and the newcomer takes the first free " (1)" name,
    // placed before the extension.
    EXPECT_EQ(ReadFile(f.sync + "/docs/a (1).txt"), "new");
    EXPECT_FALSE(items[1].ok);  // a folder into itself
    EXPECT_FALSE(items[2].ok);  // gone before it was sent
    EXPECT_EQ(ReadFile(f.sync + "/docs/inner/x"), "x");
    auto shown = f.boxes.Shown();
    // All failures are gathered in one box. Each failed path is followed by a full-width colon,
    // and the path that succeeded is not named.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "发送到Tavlo");
    EXPECT_NE(shown[0].text.find(f.sync + "/docs："), std::string::npos);
    EXPECT_NE(shown[0].text.find(f.outside + "/missing："), std::string::npos);
    EXPECT_EQ(shown[0].text.find(f.outside + "/a.txt"), std::string::npos);
}

// Moves the dialog through four folders and records whether OK is enabled in each. Tavlo2 shares
// the sync folder's prefix, so the check must compare whole path components.
TEST(SendToPicker, OkStaysOffOutsideTheSyncFolderAndInItsDataFolder) {
    SendToFixture f;
    WriteFile(f.outside + "/a.txt", "a");
    fs::create_directories(f.root + "/Tavlo2");  // beside the sync folder, same prefix
    SendToPicker picker(nullptr, f.sync, f.outside + "/a.txt");
    std::vector<std::pair<std::string, bool>> states;
    picker.SetShownHook([&](QWidget* w) {
        auto* dialog = qobject_cast<FolderBrowseDialog*>(w);
        EXPECT_EQ(dialog->CurrentFolder(), f.sync);  // opens at the sync folder
        for (const std::string& t : {f.outside, f.root + "/Tavlo2", f.sync + "/.Fenwix", f.sync + "/docs"}) {
            dialog->setDirectory(QString::fromStdString(t));
            dialog->Refresh();
            // Recorded relative to root, so "/Tavlo/docs" rather than the temp path.
            states.emplace_back(t.substr(f.root.size()), dialog->OkButton()->isEnabled());
        }
        dialog->setDirectory(QString::fromStdString(f.outside));
        dialog->accept();  // refused: the dialog stays open
        EXPECT_TRUE(dialog->isVisible());
        dialog->reject();
    });
    // The dialog was rejected, so Run reports false and neither folder changes.
    EXPECT_FALSE(picker.Run());
    EXPECT_EQ(states, (std::vector<std::pair<std::string, bool>>{
                          {"/outside", false}, {"/Tavlo2", false}, {"/Tavlo/.Fenwix", false}, {"/Tavlo/docs", true}}));
    EXPECT_EQ(ReadFile(f.outside + "/a.txt"), "a");
    EXPECT_TRUE(fs::is_empty(f.sync + "/docs"));
}

// The window that asked goes while the dialog is open (an exit closes the
// main window), taking the dialog with it: nothing is sent and nothing of
// the dialog is touched afterwards.
TEST(SendToPicker, AnOwnerGoneWhileTheDialogIsOpenSendsNothing) {
    SendToFixture f;
    WriteFile(f.outside + "/a.txt", "a");
    auto* owner = new QWidget;
    owner->show();
    SendToPicker picker(owner, f.sync, f.outside + "/a.txt");
    // deleteLater takes effect only once events are processed, which happens while the dialog is
    // still open.
    picker.SetShownHook([owner](QWidget*) { owner->deleteLater(); });
    EXPECT_FALSE(picker.Run());
    EXPECT_EQ(ReadFile(f.outside + "/a.txt"), "a");
    EXPECT_TRUE(fs::is_empty(f.sync + "/docs"));
}

// "||" splits into no items, so Run returns false before any dialog is built.
TEST(SendToPicker, NothingToSendShowsNoDialog) {
    SendToFixture f;
    SendToPicker picker(nullptr, f.sync, "||");
    bool shown = false;
    picker.SetShownHook([&](QWidget*) { shown = true; });
    EXPECT_FALSE(picker.Run());
    EXPECT_FALSE(shown);
}

TEST(SendToPicker, ItemsAreTheNonEmptyPartsBetweenBars) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SendToPicker::SplitItems("|/a||/b c|"), (V{"/a", "/b c"}));
    EXPECT_EQ(SendToPicker::SplitItems("/only"), (V{"/only"}));
    EXPECT_EQ(SendToPicker::SplitItems(""), V{});
    // A trailing slash on the sync folder itself is accepted. A sibling sharing its prefix is
    // refused, and so is a data folder spelled .fenwix deeper in the tree.
    EXPECT_TRUE(SendToPicker::IsAcceptableTarget("/s/Tavlo/", "/s/Tavlo"));
    EXPECT_FALSE(SendToPicker::IsAcceptableTarget("/s/Tavlo2", "/s/Tavlo"));
    EXPECT_FALSE(SendToPicker::IsAcceptableTarget("/s/Tavlo/x/.fenwix/y", "/s/Tavlo"));
}

}  // namespace
