/*
 * Tests two small Qt dialogs of the shell: the unlink confirmation, whose OK writes the global
 * g_unlinkDeleteRemote from its check box, and the rename dialog, which asks a CSyncClient logged
 * in to the loopback test server whether a typed name is taken before it accepts it. Controls are
 * found by their numeric object names through Control and are driven with Click, key events or
 * setText. Layout tests read widget geometry after show. The rename fixture builds its server,
 * engine and dialog in member order, so the server's folders exist before the engine logs in.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "AppTestSupport.h"
#include "app/start/AppFlags.h"
#include "app/shell/CChangeNameDlg.h"
#include "app/shell/CUnLinkDlg.h"
#include "support/ProcessUntil.h"
#include "support/ScriptedMessageBoxHost.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"
#include "sync/CSyncClient.h"
#include "ui/SkinButton.h"

namespace {

using tavlo::test::Click;
using tavlo::test::Control;

// Tries the id as a line edit, then as a label, and otherwise takes it for a button, so callers
// pass only ids of these three kinds.
std::string Text(QWidget* w, const char* id) {
    if (auto* e = Control<QLineEdit>(w, id)) return e->text().toStdString();
    if (auto* l = Control<QLabel>(w, id)) return l->text().toStdString();
    return Control<QAbstractButton>(w, id)->text().toStdString();
}

// Sent straight to the dialog rather than posted, so its effect can be checked as soon as the call
// returns.
void PressEscape(QWidget* w) {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &escape);
}

TEST(CUnLinkDlg, OkAndCancelAreToldApartAndOnlyOkSetsTheDeleteFlag) {
    struct Case {
        bool check;
        const char* button;
        int result;
        bool flagAfter;
    } cases[] = {
        {true, "1", QDialog::Accepted, true},
        {false, "2", QDialog::Rejected, true},  // Cancel leaves the last confirmed choice
        {true, "2", QDialog::Rejected, true},
        {false, "1", QDialog::Accepted, false},  // the last confirmed dialog counts
        {true, "2", QDialog::Rejected, false},
    };
    // The cases run in order on one global, so each row's flagAfter depends on the rows before it:
    // true after the first OK, kept by both Cancels, false after the unticked OK, and kept false
    // by the last Cancel even with the box ticked.
    g_unlinkDeleteRemote.store(false);
    for (const Case& c : cases) {
        CUnLinkDlg dialog;
        // Each pass builds a fresh dialog, checks its fixed captions, and checks that the box
        // starts unticked even when the global is true.
        EXPECT_EQ(dialog.windowTitle().toStdString(), "取消同步");
        EXPECT_EQ(Text(&dialog, "1"), "确定");
        EXPECT_EQ(Text(&dialog, "2"), "取消");
        EXPECT_EQ(Text(&dialog, "1091"), "取消同步之后，该目录将不会与云端同步");
        auto* box = Control<QCheckBox>(&dialog, "1090");
        EXPECT_FALSE(box->isChecked());
        dialog.show();
        // Escape must leave the dialog open, so only the two buttons end it.
        PressEscape(&dialog);
        EXPECT_TRUE(dialog.isVisible()) << "Escape does not answer the question";
        if (c.check) box->click();
        Click(&dialog, c.button);
        EXPECT_EQ(dialog.result(), c.result);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(g_unlinkDeleteRemote.load(), c.flagAfter);
    }
}

// OK and Cancel stand on one row below every other control, at the right,
// and OK is the default button.
void ExpectButtonsBottomRight(QDialog& dialog) {
    auto* ok = Control<QPushButton>(&dialog, "1");
    auto* cancel = Control<QPushButton>(&dialog, "2");
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(ok->isDefault());
    EXPECT_FALSE(cancel->isDefault());
    // Cancel's right edge must be within 30 pixels of the dialog's right side and OK must start
    // past a third of its width, which together pin the pair to the right.
    const QRect okAt = ok->geometry(), cancelAt = cancel->geometry();
    EXPECT_EQ(okAt.top(), cancelAt.top());
    EXPECT_LT(okAt.right(), cancelAt.left());
    EXPECT_GE(cancelAt.right(), dialog.width() - 30);
    EXPECT_LT(cancelAt.bottom(), dialog.height());
    EXPECT_GT(okAt.left(), dialog.width() / 3);
    // Only direct children are checked, so widgets inside a group box count through the group's
    // own geometry.
    for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w != ok && w != cancel && w->isVisible()) {
            EXPECT_LT(w->geometry().bottom(), okAt.top()) << w->objectName().toStdString();
        }
    }
}

// OK wears the blue face and Cancel the white one, both loaded from the skins
// (their size is the face's), side by side at one height.
TEST(DialogButtons, OkAndCancelOfBothDialogsAreSkinButtonsWithTheirFaces) {
    CUnLinkDlg unlink;
    CChangeNameDlg rename;
    for (QDialog* dialog : {static_cast<QDialog*>(&unlink), static_cast<QDialog*>(&rename)}) {
        // One loop checks both dialogs, and the trace tags each failure with the title of the
        // dialog under test.
        SCOPED_TRACE(dialog->windowTitle().toStdString());
        dialog->show();
        // Waiting lets the event loop lay out and paint the dialog before sizes and pixels are
        // read.
        ASSERT_TRUE(tavlo::test::ProcessUntil([&] { return dialog->isVisible(); }));
        struct Case {
            const char* id;
            QColor face;
        } cases[] = {{"1", QColor(0x2f, 0x6f, 0xb5)}, {"2", QColor(Qt::white)}};
        for (const Case& c : cases) {
            auto* button = dynamic_cast<ui::SkinButton*>(Control<QPushButton>(dialog, c.id));
            ASSERT_NE(button, nullptr) << c.id;
            EXPECT_EQ(button->sizeHint(), QSize(80, 28)) << c.id;
            EXPECT_EQ(button->size(), QSize(80, 28)) << c.id;
            // One pixel near the left edge at mid-height of the 80 by 28 button is sampled from a
            // grab, so the colour comes from the painted face.
            EXPECT_EQ(button->grab().toImage().pixelColor(6, 14), c.face) << c.id;
        }
        EXPECT_EQ(Control<QWidget>(dialog, "1")->y(), Control<QWidget>(dialog, "2")->y());
        dialog->hide();
    }
}

TEST(CUnLinkDlg, IsATidyDialogWithItsIconTheExplanationInItsGroupAndOkAsDefault) {
    g_unlinkDeleteRemote.store(false);
    CUnLinkDlg dialog;
    dialog.show();
    ASSERT_TRUE(tavlo::test::ProcessUntil([&] { return dialog.isVisible(); }));
    EXPECT_FALSE(dialog.windowIcon().isNull());
    auto* group = Control<QGroupBox>(&dialog, "1089");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title().toStdString(), "说明：");
    // The check box and the text must lie inside the group, not beside it.
    EXPECT_TRUE(group->isAncestorOf(Control<QWidget>(&dialog, "1091")));
    EXPECT_TRUE(group->isAncestorOf(Control<QWidget>(&dialog, "1090")));
    auto* text = Control<QLabel>(&dialog, "1091");
    EXPECT_TRUE(text->wordWrap());
    // The label must be at least as tall as its wrapped text needs at its current width, so no
    // line is clipped.
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    ExpectButtonsBottomRight(dialog);

    // Return answers with the default button.
    Control<QCheckBox>(&dialog, "1090")->click();
    // Return triggers the default button. Because the box was ticked first, accepting sets the
    // global, which is reset afterwards since other tests start from false.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &enter);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(g_unlinkDeleteRemote.load());
    g_unlinkDeleteRemote.store(false);
}

TEST(CChangeNameDlg, IsATidyDialogWhoseMessageWrapsAndGrowsWithALongerName) {
    CChangeNameDlg dialog;
    dialog.SetTakenName("Docs");
    dialog.SetProposedName("Docs1");
    dialog.show();
    ASSERT_TRUE(tavlo::test::ProcessUntil([&] { return dialog.isVisible(); }));
    EXPECT_FALSE(dialog.windowIcon().isNull());
    ExpectButtonsBottomRight(dialog);
    auto* message = Control<QLabel>(&dialog, "1088");
    auto* name = Control<QLineEdit>(&dialog, "1087");
    EXPECT_GE(message->width(), 380);  // wide enough for a long name to wrap on a few lines
    EXPECT_LT(message->geometry().bottom(), name->geometry().top());

    // A name taken later that needs more lines gets them: nothing is cut.
    dialog.SetTakenName(std::string(12, 'x') +
                        " 一个名字相当长的项目资料文件夹 第四季度财务报表与合同扫描件 以及其他附件");
    // processEvents lets the dialog lay itself out again after the longer taken name. The label
    // must then fit its wrapped text and still end above the name box.
    QApplication::processEvents();
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    EXPECT_LT(message->geometry().bottom(), name->geometry().top());
    ExpectButtonsBottomRight(dialog);
}

class CChangeNameDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
        // Alice already has Docs, Docs1 and Docs11, so a suggestion built from a taken name has to
        // skip the ones on the server.
        for (const char* f : {"/Docs", "/Docs1", "/Docs11"}) ASSERT_TRUE(server.makeFolder("alice", f));
        ASSERT_TRUE(server.start());
        engine.setServers(server.endpointUrl("/user.action"), server.endpointUrl("/file.action"),
                          server.endpointUrl("/shared.action"), server.endpointUrl("/shareGroup.action"));
        ASSERT_EQ(engine.login("alice", "pw", ""), 0);
        // The dialog opens as if Docs were taken, proposing Docs2, and gets the engine it will
        // ask.
        dialog.SetTakenName("Docs");
        dialog.SetProposedName("Docs2");
        dialog.SetEngine(&engine);
        dialog.show();
    }

    tavlo::test::TempDir dir;
    tavlo::test::TestServer server{dir.file("server")};
    CSyncClient engine{std::string()};
    CChangeNameDlg dialog;

    // Clicks OK and waits for the server's answer about the name.
    void ClickOk() {
        Click(&dialog, "1");
        // Checking holds while the server is asked, so waiting for it to clear makes the dialog's
        // answer visible before the test reads it.
        ASSERT_TRUE(tavlo::test::ProcessUntil([&] { return !dialog.Checking(); }));
    }
};

TEST_F(CChangeNameDlgTest, ATakenNameKeepsTheDialogWithTheNextSuggestion) {
    EXPECT_NE(Text(&dialog, "1088").find("\"Docs\""), std::string::npos) << Text(&dialog, "1088");
    EXPECT_EQ(Text(&dialog, "1087"), "Docs2");
    // Spaces are trimmed before asking, so " Docs1 " is looked up as Docs1 and found taken. Docs1
    // becomes the new taken name, and the next suggestion is Docs12 because Docs11 exists too.
    Control<QLineEdit>(&dialog, "1087")->setText(" Docs1 ");
    ClickOk();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.TakenName(), "Docs1");
    EXPECT_NE(Text(&dialog, "1088").find("\"Docs1\""), std::string::npos);
    EXPECT_EQ(Text(&dialog, "1087"), "Docs12");  // Docs11 is taken as well

    // A free name, also trimmed, accepts the dialog with the trimmed text.
    Control<QLineEdit>(&dialog, "1087")->setText("  Fresh  ");
    ClickOk();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.ChosenName(), "Fresh");
}

TEST_F(CChangeNameDlgTest, BlankNamesEscapeAndCancelNeverChooseAName) {
    // The request count is taken first, so the final check proves that a blank name never reached
    // the server.
    const std::size_t sent = server.requests().size();
    Control<QLineEdit>(&dialog, "1087")->setText("   ");
    ClickOk();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.ChosenName(), "Docs2");  // the proposal, untouched
    PressEscape(&dialog);
    EXPECT_TRUE(dialog.isVisible());
    Click(&dialog, "2");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(server.requests().size(), sent) << "a blank name is not asked for";
}

TEST_F(CChangeNameDlgTest, AFailedListingIsReportedNotTakenForATakenName) {
    tavlo::test::ScriptedMessageBoxHost boxes;
    // Only the next server request fails. The first OK sees a failed listing, and the second OK,
    // with the text unchanged, succeeds.
    server.failNext(1, 20017);
    Control<QLineEdit>(&dialog, "1087")->setText("Fresh");
    ClickOk();
    EXPECT_TRUE(dialog.isVisible());
    // The failure shows exactly one message box. The taken name and the typed text stay as they
    // were, and the dialog stays open.
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "网络故障");
    EXPECT_EQ(dialog.TakenName(), "Docs");
    EXPECT_EQ(Text(&dialog, "1087"), "Fresh");
    ClickOk();  // the server answers again
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.ChosenName(), "Fresh");
}

TEST(CChangeNameDlg, WithoutAnEngineOkDoesNothingAndNamesAreShownAsText) {
    CChangeNameDlg dialog;
    // The taken name carries markup and a format directive, so the label must be plain text that
    // shows it verbatim in quotes.
    dialog.SetTakenName("<b>a%sb</b>");
    dialog.SetProposedName("x");
    dialog.show();
    // With no engine set the name cannot be checked, so OK leaves the dialog open.
    Click(&dialog, "1");
    EXPECT_TRUE(dialog.isVisible());
    auto* label = Control<QLabel>(&dialog, "1088");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_NE(label->text().toStdString().find("\"<b>a%sb</b>\""), std::string::npos);
}

}  // namespace
