/*
 * Drives the backup plan editors as a user would and checks the plans they store in a temporary
 * user database, plus the schedule text helpers. Each test builds an editor through MakeEditor and
 * Open, sets widgets found by object name, clicks OK, Cancel or Browse, and then reads the plans
 * back with users.Plans. Message boxes are captured by the fixture's ScriptedMessageBoxHost rather
 * than shown, so tests can assert their text and caption. The done handler counts in the fixture's
 * done field each time the editor finishes, including when it closes itself after an error.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <ctime>

#include "backup/BackupDefs.h"
#include "backup/CDlgRunDocument.h"
#include "backup/CDlgRunMusic.h"
#include "backup/CDlgRunPhoto.h"
#include "backup/CDlgRunVideo.h"
#include "backup/PlanSchedule.h"
#include "backup/BackupTestSupport.h"
#include "support/ScriptedMessageBoxHost.h"
#include "ui/SkinButton.h"

using tavlo::test::Child;
using tavlo::test::ScriptedMessageBoxHost;

namespace {

// Kinds 1, 2 and 3 give the document, photo and music editors; any other value, 0 and 4 included,
// gives the video editor.
std::unique_ptr<CDlgRunPlan> MakeEditor(int kind, BackupSession session) {
    switch (kind) {
    case 1: return std::make_unique<CDlgRunDocument>(session);
    case 2: return std::make_unique<CDlgRunPhoto>(session);
    case 3: return std::make_unique<CDlgRunMusic>(session);
    default: return std::make_unique<CDlgRunVideo>(session);
    }
}

class PlanEditorTest : public ::testing::Test {
protected:
    // The third member is null here, while the kept-versions tests put a logged-in client there;
    // with null, a new plan is saved with a kept count of 0.
    BackupSession Session() { return BackupSession{&users.db(), "alice", nullptr}; }

    // SetMode and the done handler must come before InitPlanControls, because an edit of a missing
    // plan already shows its message and calls the done handler during init (see
    // ModifyWithoutThePlanSaysSoAndCloses).
    std::unique_ptr<CDlgRunPlan> Open(int kind, int mode, int index = 0) {
        auto editor = MakeEditor(kind, Session());
        editor->SetMode(mode, index);
        editor->SetDoneHandler([this] { ++done; });
        editor->InitPlanControls();
        return editor;
    }

    // The folder and other-pattern fields are looked up through Traits because their object names
    // differ by kind (the photo editor's folder field is "1041"), while OK is "1035" for every
    // kind.
    static QLineEdit* Folder(CDlgRunPlan& e) { return Child<QLineEdit>(&e, e.Traits().folderEdit.c_str()); }
    static QLineEdit* Other(CDlgRunPlan& e) { return Child<QLineEdit>(&e, e.Traits().otherEdit.c_str()); }
    static QCheckBox* Box(CDlgRunPlan& e, const char* id) { return Child<QCheckBox>(&e, id); }
    static QPushButton* Ok(CDlgRunPlan& e) { return Child<QPushButton>(&e, "1035"); }

    // Writes a plan straight into the database, bypassing the editor, so a test can start from
    // stored plans. ServerUrl is set to the folder, matching what the editor itself saves in the
    // first test.
    BackupPolicy StoredPlan(const std::string& folder, const std::string& filter, int kind,
                            const std::string& name = "Plan") {
        BackupPolicy plan;
        plan.user = "alice";
        plan.folder = folder;
        plan.filter = filter;
        plan.period = "day";
        plan.stime = 1700000000;
        plan.day = 3;
        plan.PolicyType = kind;
        plan.PolicyName = name;
        plan.ServerUrl = folder;
        EXPECT_TRUE(users.db().AddPolicy(plan));
        return plan;
    }

    // users is the plan database, source an existing folder that makes OK enabled, and boxes the
    // recorder of every message box shown.
    tavlo::test::TempUserDb users;
    tavlo::test::TempDir source;
    ScriptedMessageBoxHost boxes;
    int done = 0;
};

// Each case pairs a kind with one of its type boxes and the exact filter that box alone must save,
// trailing comma included.
TEST_F(PlanEditorTest, EachKindSavesANewPlanThatReadsBack) {
    struct Case {
        int kind;
        const char* box;
        const char* filter;
    } cases[] = {
        {PLAN_DOCUMENT, "1005", "*.doc,*.xls,*.ppt,*.docx,*.xlsx,*.pptx,"},
        {PLAN_PHOTO, "1004", "*.jpg,*.jpeg,"},
        {PLAN_MUSIC, "1007", "*.asx,*.mu3,*.cue,"},
        {PLAN_VIDEO, "1011", "*.ifo,*.vob,*.dat,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto editor = Open(c.kind, PLAN_MODE_NEW);
        // OK stays disabled until the folder field names an existing folder.
        EXPECT_FALSE(Ok(*editor)->isEnabled()) << "no folder yet";
        EXPECT_TRUE(Child<QRadioButton>(editor.get(), editor->Traits().dailyRadio.c_str())->isChecked());
        auto* weekdays = Child<QComboBox>(editor.get(), editor->Traits().weekdayList.c_str());
        EXPECT_EQ(weekdays->count(), 7);
        // A new plan starts daily, so the weekday list is disabled, and the radio clicks that
        // follow check that it switches both ways.
        EXPECT_FALSE(weekdays->isEnabled()) << "a daily plan has no weekday";
        Child<QRadioButton>(editor.get(), editor->Traits().weeklyRadio.c_str())->click();
        EXPECT_TRUE(weekdays->isEnabled());
        Child<QRadioButton>(editor.get(), editor->Traits().dailyRadio.c_str())->click();
        EXPECT_FALSE(weekdays->isEnabled());
        // The kind boxes' labels all start at the box, none pushed in by spaces.
        for (const QCheckBox* box : editor->findChildren<QCheckBox*>())
            EXPECT_EQ(box->text(), box->text().trimmed()) << box->objectName().toStdString();
        // Field "1099" holds the plan name, which is saved as PolicyName ("plan 1" for a document
        // plan).
        Child<QLineEdit>(editor.get(), "1099")->setText(QString("plan %1").arg(c.kind));
        Folder(*editor)->setText(QString::fromStdString(source.str()));
        EXPECT_TRUE(Ok(*editor)->isEnabled());
        Box(*editor, c.box)->setChecked(true);
        Ok(*editor)->click();
        EXPECT_EQ(done, 1);
        // Reset so each case's own save is counted as exactly one done call.
        done = 0;
    }
    // The plans come back in the order they were saved, so index i matches case i.
    const auto plans = users.Plans("alice");
    ASSERT_EQ(plans.size(), 4u);
    for (std::size_t i = 0; i < plans.size(); ++i) {
        EXPECT_EQ(plans[i].PolicyType, cases[i].kind);
        EXPECT_EQ(plans[i].filter, cases[i].filter);
        EXPECT_EQ(plans[i].PolicyName, "plan " + std::to_string(cases[i].kind));
        EXPECT_EQ(plans[i].folder, source.str());
        EXPECT_EQ(plans[i].ServerUrl, source.str());
        EXPECT_EQ(plans[i].period, "day");
        // The session has no client, so no version limit is read and the kept count stays 0.
        EXPECT_EQ(plans[i].ReserveCount, 0);
    }
    // A valid save shows no message box.
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(PlanEditorTest, FilterFollowsTheBoxesInTableOrderAndOtherAsTyped) {
    auto editor = Open(PLAN_DOCUMENT, PLAN_MODE_NEW);
    // 1007 is checked before 1004, yet 1004's patterns come first in the result: the filter
    // follows the kind's box table, not the click order.
    Box(*editor, "1007")->setChecked(true);
    Box(*editor, "1004")->setChecked(true);
    EXPECT_EQ(editor->BuildFilter(), "*.txt,*.rtf,*.pdf,");
    Box(*editor, "1004")->setChecked(false);
    Box(*editor, "1007")->setChecked(false);
    Box(*editor, "1009")->setChecked(true);
    Other(*editor)->setText("*.md");
    // With box "1009" checked, the typed text is taken as is, and no comma is appended to "*.md".
    EXPECT_EQ(editor->BuildFilter(), "*.md");
}

TEST_F(PlanEditorTest, InvalidInputIsRefusedWithItsMessage) {
    auto editor = Open(PLAN_DOCUMENT, PLAN_MODE_NEW);
    Folder(*editor)->setText(QString::fromStdString(source.str()));
    Box(*editor, "1004")->setChecked(true);
    // The folder and a type are set but the name is empty; the next click has a name but no type,
    // and both are refused with one shared text and caption.
    Ok(*editor)->click();  // no name
    Child<QLineEdit>(editor.get(), "1099")->setText("Docs");
    Box(*editor, "1004")->setChecked(false);
    Ok(*editor)->click();  // no type
    ASSERT_EQ(boxes.Shown().size(), 2u);
    for (const auto& box : boxes.Shown()) {
        EXPECT_EQ(box.text, "备份策略名称或类型不能为空");
        EXPECT_EQ(box.caption, "Tavlo");
    }
    EXPECT_EQ(done, 0);
    // A refused OK neither calls the done handler nor writes a plan.
    EXPECT_TRUE(users.Plans("alice").empty());

    // A name the user already has.
    StoredPlan(source.str(), "*.pdf,", PLAN_DOCUMENT, "Docs");
    Box(*editor, "1004")->setChecked(true);
    Ok(*editor)->click();
    ASSERT_EQ(boxes.Shown().size(), 3u);
    EXPECT_EQ(boxes.Shown()[2].text, "策略名称已存在!");
    EXPECT_EQ(boxes.Shown()[2].caption, "增加策略");
    EXPECT_EQ(done, 0);
    EXPECT_EQ(users.Plans("alice").size(), 1u);
    // The refused plan is not queued either.
    EXPECT_TRUE(editor->PendingPlans().empty());

    // OK follows the folder field: a missing folder disables it again.
    Folder(*editor)->setText(QString::fromStdString(source.file("missing")));
    EXPECT_FALSE(Ok(*editor)->isEnabled());
}

TEST_F(PlanEditorTest, CancelledFolderPickerEmptiesTheFieldAndDisablesOk) {
    auto editor = Open(PLAN_PHOTO, PLAN_MODE_NEW);
    std::string initialSeen = "unset";
    // The chooser returns an empty string, which is how a cancelled picker is modelled.
    editor->SetFolderChooser([&](QWidget*, const std::string& initial, const std::string&) {
        initialSeen = initial;
        return std::string();
    });
    Folder(*editor)->setText(QString::fromStdString(source.str()));
    ASSERT_TRUE(Ok(*editor)->isEnabled());
    // Button "1013" opens the chooser in the photo editor; the chooser receives the current folder
    // text as its starting folder.
    Child<QPushButton>(editor.get(), "1013")->click();
    EXPECT_EQ(initialSeen, source.str());
    EXPECT_TRUE(Folder(*editor)->text().isEmpty());
    EXPECT_FALSE(Ok(*editor)->isEnabled());
}

TEST_F(PlanEditorTest, StoredFiltersMapBackToTheBoxes) {
    struct Case {
        int kind;
        std::string filter;
        std::vector<const char*> checked;
        std::string other;
    } cases[] = {
        {PLAN_DOCUMENT, "*.txt,*.rtf,*.pdf,*.xyz,", {"1004", "1007"}, "*.xyz,"},
        {PLAN_MUSIC, "*.mp3,*.wma,*.wav,", {}, "*.mp3,*.wma,*.wav,"},
        {PLAN_PHOTO, "*.jpg,*.png,", {"1005"}, "*.jpg,"},
        {PLAN_VIDEO, "*.flv,*.swf,*.mov,", {"1008", "1010"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        // A new database per case keeps each plan at index 0 and leaves the fixture's database
        // untouched.
        tavlo::test::TempUserDb fresh;
        BackupPolicy plan;
        plan.user = "alice";
        plan.folder = source.str();
        plan.filter = c.filter;
        plan.period = "day";
        plan.PolicyType = c.kind;
        plan.PolicyName = "P";
        ASSERT_TRUE(fresh.db().AddPolicy(plan));
        auto editor = MakeEditor(c.kind, BackupSession{&fresh.db(), "alice", nullptr});
        editor->SetMode(PLAN_MODE_EDIT, 0);
        editor->InitPlanControls();
        // Every box of the kind must be checked exactly when the case lists it. In the photo case,
        // "*.jpg,*.png," checks only "1005" and leaves "*.jpg," as other text, because box "1004"
        // saves "*.jpg,*.jpeg," and its pattern set is incomplete.
        for (const PlanTypeBox& box : editor->Traits().boxes) {
            const bool want = std::find_if(c.checked.begin(), c.checked.end(),
                                           [&](const char* id) { return box.id == id; }) != c.checked.end();
            EXPECT_EQ(Box(*editor, box.id.c_str())->isChecked(), want) << box.id;
        }
        // The other box "1009" is checked exactly when leftover patterns remain.
        EXPECT_EQ(Box(*editor, "1009")->isChecked(), !c.other.empty());
        EXPECT_EQ(Other(*editor)->text().toStdString(), c.other);
        EXPECT_TRUE(Ok(*editor)->isEnabled());
    }
}

TEST_F(PlanEditorTest, ModifyWritesOnlyTheChangedCopyAndRunsItAgain) {
    tavlo::test::TempDir other;
    StoredPlan(source.str(), "*.pdf,", PLAN_DOCUMENT, "First");
    BackupPolicy weekly = StoredPlan(source.str(), "*.mp3,*.wma,*.wav,*.aac,", PLAN_MUSIC, "Songs");
    // The second plan is made weekly, with day 1 and a last-run stamp, through UpdatePolicy, using
    // the id the database gave it.
    weekly.period = "week";
    weekly.day = 1;
    weekly.last = 1700000500;
    weekly.id = users.Plans("alice").at(1).id;
    ASSERT_TRUE(users.db().UpdatePolicy(weekly));

    auto editor = Open(PLAN_MUSIC, PLAN_MODE_EDIT, 1);
    // A weekly plan checks radio "1045" and shows WeekdayName(1) in list "1094"; the four-pattern
    // music filter maps back to box "1004", while the three-pattern one in the earlier test does
    // not.
    EXPECT_TRUE(Child<QRadioButton>(editor.get(), "1045")->isChecked());
    EXPECT_EQ(Child<QComboBox>(editor.get(), "1094")->currentText().toStdString(), "星期日");
    EXPECT_EQ(editor->PeriodFlag(), 0);
    EXPECT_EQ(Child<QLineEdit>(editor.get(), "1099")->text().toStdString(), "Songs");
    EXPECT_TRUE(Box(*editor, "1004")->isChecked());

    Folder(*editor)->setText(QString::fromStdString(other.str()));
    // List index 4 is saved as day 5: the stored day is the index plus one.
    Child<QComboBox>(editor.get(), "1094")->setCurrentIndex(4);
    Ok(*editor)->click();
    EXPECT_EQ(done, 1);
    const auto plans = users.Plans("alice");
    ASSERT_EQ(plans.size(), 2u);
    // The first plan is untouched; only the edited plan, found by its id, gets the new folder and
    // day.
    EXPECT_EQ(plans[0].PolicyName, "First");
    EXPECT_EQ(plans[0].folder, source.str());
    EXPECT_EQ(plans[1].id, weekly.id);
    EXPECT_EQ(plans[1].folder, other.str());
    EXPECT_EQ(plans[1].period, "week");
    EXPECT_EQ(plans[1].day, 5);
    // Editing the plan resets its last-run stamp, so the plan runs again.
    EXPECT_NE(plans[1].last, 1700000500) << "a changed plan runs again";
}

TEST_F(PlanEditorTest, ASecondOkAfterAFailedModifyReadsThePlansAgain) {
    StoredPlan(source.str(), "*.pdf,", PLAN_DOCUMENT, "First");
    StoredPlan(source.str(), "*.txt,*.rtf,", PLAN_DOCUMENT, "Second");
    auto editor = Open(PLAN_DOCUMENT, PLAN_MODE_EDIT, 1);
    auto* name = Child<QLineEdit>(editor.get(), "1099");
    // Renaming the second plan to the first one's name is refused, with a caption different from
    // the add case.
    name->setText("First");
    Ok(*editor)->click();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].caption, "修改策略");
    EXPECT_EQ(done, 0);
    name->setText("Renamed");
    Ok(*editor)->click();
    // The second click succeeds and leaves two plans, so it updates the edited plan instead of
    // adding one.
    EXPECT_EQ(done, 1);
    const auto plans = users.Plans("alice");
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0].PolicyName, "First");
    EXPECT_EQ(plans[1].PolicyName, "Renamed");
}

TEST_F(PlanEditorTest, ModifyWithoutThePlanSaysSoAndCloses) {
    // With no plans, editing index 0 shows a message and calls the done handler during Open.
    auto none = Open(PLAN_DOCUMENT, PLAN_MODE_EDIT, 0);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "获得备份列表错误,请稍后再试！");
    EXPECT_EQ(done, 1);

    StoredPlan(source.str(), "*.pdf,", PLAN_DOCUMENT, "Only");
    // An index past the stored plans (3 with one plan) shows another message, also closes, and
    // loads no name.
    auto beyond = Open(PLAN_DOCUMENT, PLAN_MODE_EDIT, 3);
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[1].text, "错误错误底2！");
    EXPECT_EQ(done, 2);
    EXPECT_TRUE(Child<QLineEdit>(beyond.get(), "1099")->text().isEmpty());
}

TEST_F(PlanEditorTest, CancelAndSaveAskTheCloudWindowToReload) {
    tavlo::test::RecordingWindow window;
    auto editor = MakeEditor(PLAN_VIDEO, Session());
    editor->SetMode(PLAN_MODE_NEW, 0);
    // The reload window is set before init, like the other hooks.
    editor->SetReloadWindow(window.id);
    editor->SetDoneHandler([this] { ++done; });
    editor->InitPlanControls();
    // Button "1036" ends the editor without saving; it calls the done handler and posts a reload
    // to the window.
    Child<QPushButton>(editor.get(), "1036")->click();
    EXPECT_EQ(done, 1);
    // The reload arrives asynchronously, so events are pumped until the window records it; the
    // message carries 1 as its parameter.
    ASSERT_TRUE(tavlo::test::PumpUntil([&] { return !window.messages.empty(); }));
    EXPECT_EQ(window.messages[0].first, WM_BACKUP_RELOAD);
    EXPECT_EQ(window.messages[0].second, 1u);
}

// OK wears the blue face (faded while it is disabled), Cancel and Browse the
// white one; all three are SkinButtons at their face's size, and OK and
// Cancel stand at one height.
TEST_F(PlanEditorTest, ButtonsAreSkinButtonsWithTheirFaces) {
    // Per MakeEditor, kind 2 gives a photo editor. The editor is shown and events are processed so
    // that grab paints laid-out buttons.
    auto editor = Open(2, 1);
    editor->show();
    QApplication::processEvents();
    // Checks that the button is a SkinButton of 80 by 28 and samples pixel (6, 14), near the left
    // edge at half the 28-pixel height. A failed cast returns an invalid QColor, so the color
    // checks fail instead of dereferencing null.
    auto face = [&](const char* id) {
        auto* button = dynamic_cast<ui::SkinButton*>(Child<QPushButton>(editor.get(), id));
        EXPECT_NE(button, nullptr) << id;
        if (button == nullptr) return QColor();
        EXPECT_EQ(button->size(), QSize(80, 28)) << id;
        return button->grab().toImage().pixelColor(6, 14);
    };
    EXPECT_EQ(face("1036"), QColor(Qt::white));
    EXPECT_EQ(face(editor->Traits().browseButton.c_str()), QColor(Qt::white));
    ASSERT_FALSE(Ok(*editor)->isEnabled());  // no folder yet
    const QColor faded = face("1035");
    // The faded face is checked only as bluish, with blue more than 30 above red, while the
    // enabled face must match exactly.
    EXPECT_GT(faded.blue(), faded.red() + 30);
    Folder(*editor)->setText(QString::fromStdString(source.str()));
    ASSERT_TRUE(Ok(*editor)->isEnabled());
    EXPECT_EQ(face("1035"), QColor(0x2f, 0x6f, 0xb5));
    EXPECT_EQ(Ok(*editor)->y(), Child<QPushButton>(editor.get(), "1036")->y());
}

TEST(PlanScheduleTest, TextsOfTheSchedule) {
    EXPECT_EQ(WeekdayName(1), "星期日");
    EXPECT_EQ(WeekdayName(7), "星期六");
    // Days outside 1 to 7 give an empty name.
    EXPECT_EQ(WeekdayName(0), "");
    EXPECT_EQ(WeekdayName(8), "");
    EXPECT_EQ(FormatScheduleText("week", 1, "10:30"), "在每周星期日的10:30开始自动备份。");
    EXPECT_EQ(FormatScheduleText("day", 4, " 9:07"), "在每天 9:07开始自动备份。");
    // Any period other than "week", the empty one included, gives the daily text, which ignores
    // the day argument.
    EXPECT_EQ(FormatScheduleText("", 4, " 9:07"), "在每天 9:07开始自动备份。");
    EXPECT_EQ(PlanKindName(3), "音乐");
    EXPECT_EQ(PlanKindName(7), "未知类型");
    // Builds a local time at the given hour and minute; tm_mon counts from 0, and tm_isdst -1 lets
    // mktime decide on daylight saving time.
    auto at = [](int hour, int minute) {
        std::tm local{};
        local.tm_year = 2026 - 1900;
        local.tm_mon = 5;
        local.tm_mday = 1;
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_isdst = -1;
        return static_cast<std::int64_t>(std::mktime(&local));
    };
    // The hour is padded to two characters with a space, and the minute with a zero.
    EXPECT_EQ(FormatStartTime(at(9, 7)), " 9:07");
    EXPECT_EQ(FormatStartTime(at(10, 30)), "10:30");
}

}  // namespace
