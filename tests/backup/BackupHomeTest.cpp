/*
 * Drives the backup plan dialog CDlgBackupSetDocument against a temporary user database holding
 * alice's plans. Each test picks a mode, plus a plan index for edit mode, then either calls
 * OnInitDialog itself or runs exec, which these tests rely on to set up the editor. Clicking a
 * kind label switches the shown CDlgRunPlan editor; an editor once made is kept and hidden rather
 * than rebuilt. ScriptedMessageBoxHost records the message boxes the dialog shows, and Shot saves
 * pictures only when TAVLO_SHOTS is set.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "backup/BackupDefs.h"
#include "backup/BackupTestSupport.h"
#include "backup/CDlgBackupSetDocument.h"
#include "support/ScriptedMessageBoxHost.h"
#include "ui/CLabelEx.h"
#include "ui/WidgetInput.h"

using tavlo::test::Child;
using tavlo::test::ScriptedMessageBoxHost;

namespace {

class BackupHomeTest : public ::testing::Test {
protected:
    BackupSession Session() { return BackupSession{&users.db(), "alice", nullptr}; }

    // Plans are stored in call order, so the index a test passes to SetPlanIndex follows the order
    // of AddPlan calls. An ASSERT failure here returns only from AddPlan.
    void AddPlan(int kind, const std::string& name) {
        BackupPolicy plan;
        plan.user = "alice";
        plan.folder = source.str();
        plan.filter = "*.txt,*.rtf,";
        plan.period = "day";
        plan.PolicyType = kind;
        plan.PolicyName = name;
        ASSERT_TRUE(users.db().AddPolicy(plan));
    }

    tavlo::test::TempUserDb users;
    tavlo::test::TempDir source;
    ScriptedMessageBoxHost boxes;
};

TEST_F(BackupHomeTest, NewModeShowsTheDocumentEditorAndSwitchesKinds) {
    CDlgBackupSetDocument home(Session());
    home.SetMode(PLAN_MODE_NEW);
    home.OnInitDialog();
    home.show();
    // Pump lets showing and layout finish before the window is checked or captured.
    tavlo::test::Pump();
    EXPECT_EQ(home.windowTitle().toStdString(), "新增备份策略");
    ASSERT_NE(home.ShownEditor(), nullptr);
    EXPECT_EQ(home.ShownEditor()->Kind(), PLAN_DOCUMENT);
    EXPECT_EQ(home.KindLabel(CDlgBackupSetDocument::kDocument)->CurrentImage(), ui::CLabelEx::Shown::Normal);
    tavlo::test::Shot(&home, "backup-home-new");

    emit home.KindLabel(CDlgBackupSetDocument::kPhoto)->clicked();
    ASSERT_NE(home.ShownEditor(), nullptr);
    EXPECT_EQ(home.ShownEditor()->Kind(), PLAN_PHOTO);
    // Switching to photo keeps the document editor made before, only hiding it.
    ASSERT_NE(home.Editor(CDlgBackupSetDocument::kDocument), nullptr) << "made once, kept";
    EXPECT_TRUE(home.Editor(CDlgBackupSetDocument::kDocument)->isHidden());
    // intersects only checks that the editor overlaps this area, not its exact geometry.
    EXPECT_TRUE(home.ShownEditor()->geometry().intersects(QRect(2, 160, 669, 372)));
    tavlo::test::Shot(&home, "backup-home-photo");
}

TEST_F(BackupHomeTest, ModifyModeShowsOnlyThePlansKind) {
    AddPlan(PLAN_DOCUMENT, "Docs");
    AddPlan(PLAN_MUSIC, "Songs");
    CDlgBackupSetDocument home(Session());
    home.SetMode(PLAN_MODE_EDIT);
    // Index 1 is the second plan added, "Songs", of the music kind.
    home.SetPlanIndex(1);
    home.OnInitDialog();
    EXPECT_EQ(home.windowTitle().toStdString(), "编辑备份策略");
    ASSERT_NE(home.ShownEditor(), nullptr);
    EXPECT_EQ(home.ShownEditor()->Kind(), PLAN_MUSIC);
    // The line edit "1099" holds the plan name, filled from the stored plan.
    EXPECT_EQ(Child<QLineEdit>(home.ShownEditor(), "1099")->text().toStdString(), "Songs");
    // In edit mode only the plan's own kind label stays enabled, so the kind cannot be changed.
    for (int kind : {CDlgBackupSetDocument::kDocument, CDlgBackupSetDocument::kPhoto, CDlgBackupSetDocument::kVideo})
        EXPECT_FALSE(home.KindLabel(kind)->isEnabled()) << kind;
    EXPECT_TRUE(home.KindLabel(CDlgBackupSetDocument::kMusic)->isEnabled());
    home.show();
    tavlo::test::Pump();
    tavlo::test::Shot(&home, "backup-home-modify");
}

TEST_F(BackupHomeTest, SavingInTheEditorEndsTheDialogAndAsksForAReload) {
    tavlo::test::RecordingWindow cloud;
    CDlgBackupSetDocument home(Session());
    home.SetMode(PLAN_MODE_NEW);
    home.SetReloadWindow(cloud.id);
    // exec runs its own event loop, so filling the editor and clicking "1035" happen from a
    // zero-delay timer that fires inside that loop.
    QTimer::singleShot(0, &home, [&] {
        CDlgRunPlan* editor = home.ShownEditor();
        ASSERT_NE(editor, nullptr);
        Child<QLineEdit>(editor, "1099")->setText("Docs");
        Child<QLineEdit>(editor, "1093")->setText(QString::fromStdString(source.str()));
        Child<QCheckBox>(editor, "1007")->setChecked(true);
        Child<QPushButton>(editor, "1035")->click();
    });
    EXPECT_EQ(home.exec(), QDialog::Accepted);
    EXPECT_EQ(home.Mode(), 0);
    ASSERT_EQ(users.Plans("alice").size(), 1u);
    // With only box "1007" checked, the stored filter is "*.pdf,", not the "*.txt,*.rtf," that
    // AddPlan uses.
    EXPECT_EQ(users.Plans("alice")[0].filter, "*.pdf,");
    // The reload message arrives through the event loop, so the loop is pumped until the recording
    // window gets it.
    ASSERT_TRUE(tavlo::test::PumpUntil([&] { return !cloud.messages.empty(); }));
    EXPECT_EQ(cloud.messages[0].first, WM_BACKUP_RELOAD);
}

// Enter and Escape neither save nor close, neither in the home nor in the
// editor the user is typing in: a plan is kept only by its OK button.
TEST_F(BackupHomeTest, EnterAndEscapeNeitherSaveNorClose) {
    tavlo::test::RecordingWindow cloud;
    CDlgBackupSetDocument home(Session());
    home.SetMode(PLAN_MODE_NEW);
    home.SetReloadWindow(cloud.id);
    home.OnInitDialog();
    home.show();
    home.activateWindow();
    // Key presses are tested with the home as the active window, so the test waits for that first.
    ASSERT_TRUE(tavlo::test::PumpUntil([&] { return QApplication::activeWindow() == &home; }));
    CDlgRunPlan* editor = home.ShownEditor();
    ASSERT_NE(editor, nullptr);
    QLineEdit* name = Child<QLineEdit>(editor, "1099");
    name->setText("Docs");
    Child<QLineEdit>(editor, "1093")->setText(QString::fromStdString(source.str()));
    // OK being enabled shows the plan is complete, so any key that did save would leave a stored
    // plan.
    ASSERT_TRUE(Child<QPushButton>(editor, "1035")->isEnabled()) << "a plan that OK would save";

    struct Case {
        const char* where;
        QWidget* focus;
    } cases[] = {{"the editor's name", name}, {"the home", &home}};
    for (const Case& c : cases) {
        // Return and Enter are separate Qt keys, the main and keypad ones, so both are tried.
        for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(std::string(c.where) + " " + std::to_string(key));
            c.focus->setFocus();
            tavlo::test::PressKey(&home, key);
            tavlo::test::Pump();
            EXPECT_TRUE(home.isVisible());
            EXPECT_EQ(home.result(), 0);
            EXPECT_EQ(home.ShownEditor(), editor);
            EXPECT_EQ(name->text().toStdString(), "Docs");
        }
    }
    // Nothing is stored, and no reload message is sent.
    EXPECT_TRUE(users.Plans("alice").empty());
    EXPECT_TRUE(cloud.messages.empty()) << "nothing saved or cancelled";
}

// Edit mode with no stored plans shows one error box and still ends exec with Accepted, without
// showing an editor.
TEST_F(BackupHomeTest, ModifyWithoutPlansSaysSoAndEnds) {
    CDlgBackupSetDocument home(Session());
    home.SetMode(PLAN_MODE_EDIT);
    home.SetPlanIndex(0);
    EXPECT_EQ(home.exec(), QDialog::Accepted);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "获得备份列表错误,请稍后再试！");
    EXPECT_EQ(boxes.Shown()[0].caption, "错误");
}

}  // namespace
