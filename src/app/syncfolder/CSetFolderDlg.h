#pragma once

#include <QDialog>
#include <string>

#include "ui/desktop/FolderPicker.h"

class QLineEdit;
class QPushButton;
class SyncFolderChooser;

// The sync-folder chooser's window: shows the proposed folder, lets the
// user pick another one and accepts the folder with "下一步". Runs modally
// on the window thread (the login worker asks the window thread to run it
// and waits). Accepted when a folder was taken, rejected when the user
// closed it. Escape does nothing.
class CSetFolderDlg : public QDialog {
public:
    static constexpr int kDialogId = 145;

    explicit CSetFolderDlg(SyncFolderChooser& chooser, QWidget* parent = nullptr);

    // The picker "修改路径" runs (tests drive it through its hooks).
    FolderPicker& Picker() { return m_picker; }
    const std::string& StartPath() const { return m_startPath; }

    void OnChangePath();  // 1045
    void OnNext();        // 1046, also Enter

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    SyncFolderChooser& m_chooser;
    FolderPicker m_picker;
    std::string m_path;
    std::string m_startPath;
    QLineEdit* m_pathBox = nullptr;
};
