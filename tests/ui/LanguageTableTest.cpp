/*
 * Checks the shared LanguageTable: while it is empty nothing in a dialog changes, and once entries
 * are added under a dialog id, TranslateDialog replaces the dialog's caption and its controls'
 * texts. Controls are matched by object names that hold their numeric ids. Both tests use the same
 * singleton, so the first one relies on nothing having been added yet, and the second one clears
 * whatever it adds.
 */
#include "ui/LanguageTable.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A dialog like the ones built in code: controls named by their ids, one
// of them inside a nested container.
struct RenameLikeDialog {
    // The dialog owns every widget made with it, or with box, as parent, so the raw pointers need
    // no delete. Putting ok inside box shows that the lookup reaches nested children.
    QDialog dialog;
    QLabel* label = new QLabel("文件夹名称", &dialog);
    QLineEdit* edit = new QLineEdit("typed", &dialog);
    QWidget* box = new QWidget(&dialog);
    QPushButton* ok = new QPushButton("确定", box);
    QCheckBox* check = new QCheckBox("同时删除", &dialog);
    RenameLikeDialog() {
        dialog.setWindowTitle("重命名");
        // TranslateDialog matches entry ids against these names. The caption uses the entry whose
        // control id equals the dialog id, as 1085 does in the next test.
        label->setObjectName("1086");
        edit->setObjectName("1087");
        ok->setObjectName("1");
        check->setObjectName("1090");
    }
};

TEST(LanguageTable, TheProgramsTableIsEmptyAndChangesNothing) {
    LanguageTable& table = LanguageTable::instance();
    EXPECT_EQ(&table, &LanguageTable::instance());
    EXPECT_EQ(table.GetText(145, 1), "");
    EXPECT_EQ(table.GetText(1085, 1088), "");
    EXPECT_EQ(table.LanguageCode(), 0);
    RenameLikeDialog d;
    table.TranslateDialog(1085, &d.dialog);
    EXPECT_EQ(d.dialog.windowTitle(), "重命名");
    EXPECT_EQ(d.label->text(), "文件夹名称");
    EXPECT_EQ(d.edit->text(), "typed");
    EXPECT_EQ(d.ok->text(), "确定");
    EXPECT_EQ(d.check->text(), "同时删除");
}

TEST(LanguageTable, EntriesTranslateCaptionAndControlsButNeverEditBoxes) {
    LanguageTable& table = LanguageTable::instance();
    table.AddEntry(1085, 1085, "Rename");
    table.AddEntry(1085, 1086, "Folder name");
    table.AddEntry(1085, 1087, "not for the edit box");
    table.AddEntry(1085, 1, "OK");
    // A second entry for the same key is ignored: the first one added wins.
    table.AddEntry(1085, 1, "second entry, never found");
    table.AddEntry(1085, 1090, "");  // empty: the control keeps its text
    // Same control id under another dialog id: it must not reach dialog 1085.
    table.AddEntry(145, 1086, "other dialog");
    RenameLikeDialog d;
    table.TranslateDialog(1085, &d.dialog);
    EXPECT_EQ(table.GetText(1085, 1), "OK");
    EXPECT_EQ(d.dialog.windowTitle(), "Rename");
    EXPECT_EQ(d.label->text(), "Folder name");
    EXPECT_EQ(d.edit->text(), "typed");
    EXPECT_EQ(d.ok->text(), "OK");
    EXPECT_EQ(d.check->text(), "同时删除");
    // Clearing brings the singleton back to the empty state that the other test expects.
    table.Clear();
    EXPECT_EQ(table.GetText(1085, 1), "");
}

}  // namespace
