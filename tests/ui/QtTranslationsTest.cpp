/*
 * Checks that Qt's own folder-picker labels and buttons come out in Chinese once Qt's translation
 * catalogues are installed, and stay English while they are not.
 */
#include "ui/desktop/QtTranslations.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>

#include "support/TempDir.h"
#include "ui/desktop/FolderBrowseDialog.h"

namespace {

// Qt's folder picker, as the sync-folder chooser and the backup download
// open it, speaks the program's language once Qt's catalogues are loaded.
TEST(QtTranslations, QtsOwnFolderPickerSpeaksTheProgramsLanguage) {
    tavlo::test::TempDir empty;
    // Pointing the loader at an empty folder must report failure and leave Qt's strings
    // untranslated, which the English dialog built in the following block confirms.
    EXPECT_FALSE(ui::InstallQtTranslations(QString::fromStdString(empty.str()))) << "no catalogue there";
    {
        FolderBrowseDialog english(nullptr, QStringLiteral("t"), [](const std::string&) { return true; });
        EXPECT_EQ(english.labelText(QFileDialog::LookIn), QStringLiteral("Look in:"));
    }

    // Called with no argument, the catalogues come from the default location; every dialog built
    // after this call picks them up.
    ASSERT_TRUE(ui::InstallQtTranslations());
    FolderBrowseDialog picker(nullptr, QStringLiteral("选择同步目录"), [](const std::string&) { return true; });
    const struct {
        QString shown;
        const char* english;
    } cases[] = {
        {picker.labelText(QFileDialog::LookIn), "Look in:"},
        {picker.labelText(QFileDialog::FileName), "Directory:"},
        {picker.OkButton()->text().remove('&'), "Choose"},
        {picker.findChild<QPushButton*>(QStringLiteral("2"))->text().remove('&'), "Cancel"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.shown.isEmpty()) << c.english;
        EXPECT_NE(c.shown, QString::fromLatin1(c.english));
        // Chinese text, not English left in place.
        EXPECT_TRUE(std::any_of(c.shown.begin(), c.shown.end(), [](QChar ch) { return ch.unicode() >= 0x4E00; }))
            << c.shown.toStdString();
    }
}

}  // namespace
