/*
 * Tests FolderPicker's rule for which folders may be chosen, and the browse dialog it runs.
 * IsAcceptable is checked on real temporary folders, with NotOnShare as the local-disk test, so
 * that any path containing "/net" counts as a network share. The Browse tests drive the
 * FolderBrowseDialog through the shown hook once it appears: moving between folders, confirming
 * and rejecting, then checking the path that Browse keeps. The last test calls Browse from a
 * worker thread and checks that the dialog and its hook ran on the main thread.
 */
#include "ui/desktop/FolderPicker.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/MountTable.h"
#include "support/TempDir.h"
#include "ui/desktop/FolderBrowseDialog.h"
#include "ui/MainThreadCall.h"

namespace {

namespace fs = std::filesystem;
using tavlo::test::TempDir;

// Stands for the mount table: folders below ".../net" are a network share.
bool NotOnShare(const std::string& folder) { return folder.find("/net") == std::string::npos; }

// Resolves the temporary folder with fs::canonical so that expected paths compare equal to
// resolved paths; rel is joined with "/" and an empty rel gives the folder itself.
std::string Real(const TempDir& d, const std::string& rel = "") {
    std::string base = fs::canonical(d.path()).string();
    return rel.empty() ? base : base + "/" + rel;
}

TEST(FolderPicker, OkRulesOnRealFolders) {
    TempDir d;
    for (const char* f : {"docs", ".Fenwix/cache", "a/.FENWIX", "net/share", "x.fenwix", ".fenwixer"})
        fs::create_directories(d.path() / f);
    struct Case {
        std::string folder;
        bool ok;
    } cases[] = {
        {Real(d, "docs"), true},
        {Real(d), true},
        {Real(d, ".Fenwix"), false},        // the hidden data folder itself
        {Real(d, ".Fenwix/cache"), false},  // below it
        {Real(d, "a/.FENWIX"), false},      // in another case
        {Real(d, "x.fenwix"), true},        // only a folder of that very name counts
        {Real(d, ".fenwixer"), true},
        {Real(d, "net/share"), false},  // not a local fixed disk
        {"docs", false},                // not an absolute path
        {"", false},
    };
    // Each case runs with NotOnShare as the disk test; c.folder is printed when a check fails.
    for (const Case& c : cases) EXPECT_EQ(FolderPicker::IsAcceptable(c.folder, NotOnShare), c.ok) << c.folder;
    // With the real mount table, the test folders are on a local disk.
    EXPECT_TRUE(FolderPicker::IsAcceptable(Real(d, "docs"), platform::IsLocalFixedFolder));
}

TEST(FolderPicker, OkFollowsTheRuleWhileTheUserMovesAndOnlyAGoodFolderIsKept) {
    TempDir d;
    for (const char* f : {"start/file-dir", "sync/.Fenwix/db", "net/share", "good"})
        fs::create_directories(d.path() / f);
    FolderPicker picker;
    picker.SetLocalDiskTest(NotOnShare);
    picker.SetInitialFolder(Real(d, "start"));
    std::string openedAt;
    std::vector<std::pair<std::string, bool>> okStates;
    bool refusedStayedOpen = false;
    // Runs once the dialog is shown. It moves through three folders, records whether OK is enabled
    // in each, tries to accept on the share, and finally clicks OK on "good".
    picker.SetShownHook([&](QWidget* w) {
        auto* dialog = qobject_cast<FolderBrowseDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        openedAt = dialog->CurrentFolder();
        for (const char* f : {"sync/.Fenwix/db", "net/share", "good"}) {
            dialog->setDirectory(QString::fromStdString(Real(d, f)));
            // Refresh makes the dialog re-evaluate the OK button for the new folder before its
            // state is read.
            dialog->Refresh();
            okStates.emplace_back(f, dialog->OkButton()->isEnabled());
            if (std::string(f) == "net/share") {
                // accept on a refused folder must leave the dialog open and not accepted.
                dialog->accept();  // confirming by key is refused as well
                refusedStayedOpen = dialog->isVisible() && dialog->result() != QDialog::Accepted;
            }
        }
        dialog->OkButton()->click();
    });
    // Browse returns true only after OK is clicked on an acceptable folder, here "good".
    ASSERT_TRUE(picker.Browse("选择同步目录"));
    EXPECT_EQ(openedAt, Real(d, "start"));
    EXPECT_EQ(okStates, (std::vector<std::pair<std::string, bool>>{
                            {"sync/.Fenwix/db", false}, {"net/share", false}, {"good", true}}));
    EXPECT_TRUE(refusedStayedOpen);
    EXPECT_EQ(picker.GetPath(), Real(d, "good"));
}

TEST(FolderPicker, AnEmptyInitialFolderIsNotShownAndCancelChoosesNothing) {
    TempDir d;
    fs::create_directories(d.path() / "empty/.hidden");
    FolderPicker picker;
    // This folder holds only a hidden entry, so it is not used as the starting folder.
    picker.SetInitialFolder(Real(d, "empty"));
    std::string openedAt;
    std::string title;
    picker.SetShownHook([&](QWidget* w) {
        auto* dialog = qobject_cast<FolderBrowseDialog*>(w);
        openedAt = dialog->directory().absolutePath().toStdString();
        title = dialog->windowTitle().toStdString();
        dialog->reject();
    });
    EXPECT_FALSE(picker.Browse("选择文件夹"));
    // The dialog opened at the home folder instead of the empty initial folder.
    EXPECT_EQ(openedAt, QDir::homePath().toStdString());
    EXPECT_EQ(title, "选择文件夹");
    // After a reject, Browse returns false and GetPath stays empty.
    EXPECT_TRUE(picker.GetPath().empty());
    // A folder holding only a dot-entry, or a missing folder, holds no visible entry; the
    // temporary root, which holds "empty", does.
    EXPECT_FALSE(FolderPicker::HoldsVisibleEntry(Real(d, "empty")));
    EXPECT_FALSE(FolderPicker::HoldsVisibleEntry(Real(d, "missing")));
    EXPECT_TRUE(FolderPicker::HoldsVisibleEntry(Real(d)));
}

TEST(FolderPicker, AWorkerThreadsPickerRunsOnTheWindowThread) {
    TempDir d;
    fs::create_directories(d.path() / "pick/me");
    FolderPicker picker;
    picker.SetLocalDiskTest(NotOnShare);
    picker.SetInitialFolder(Real(d, "pick"));
    std::atomic<bool> hookOnMain{false}, done{false}, result{false};
    picker.SetShownHook([&](QWidget* w) {
        // Records whether the hook ran on the main thread, although Browse was called on the
        // worker.
        hookOnMain = IsMainThread();
        static_cast<FolderBrowseDialog*>(w)->OkButton()->click();
    });
    std::thread worker([&] {
        result = picker.Browse("t");
        done = true;
    });
    while (!done) QApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_TRUE(result.load());
    EXPECT_TRUE(hookOnMain.load());
    EXPECT_EQ(picker.GetPath(), Real(d, "pick"));
}

}  // namespace
