#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "app/shell/RootFolderNameCheck.h"

class CSyncClient;
class QLabel;
class QLineEdit;

// Asks for another name when a folder the user adds to sync has the name of
// a folder that already exists at the top of the server space. The caller
// sets the taken name, the proposed free name and the engine, then runs
// exec(); on Accepted the chosen name is ChosenName(). Escape does nothing.
class CChangeNameDlg : public QDialog {
public:
    static constexpr int kDialogId = 1085;
    static constexpr unsigned kIconId = 203;

    explicit CChangeNameDlg(QWidget* parent = nullptr);

    void SetTakenName(const std::string& name);
    void SetProposedName(const std::string& name);
    void SetEngine(CSyncClient* engine) { m_engine = engine; }

    const std::string& ChosenName() const { return m_name; }
    const std::string& TakenName() const { return m_taken; }

    // Button "1": asks off the window thread whether the typed name is free
    // and takes the answer when it comes (the button waits meanwhile).
    void OnOk();
    bool Checking() const { return m_checking; }

    // The message with the taken name in place of its "%s" (shown as plain
    // text).
    static std::string FormatMessage(const std::string& format, const std::string& name);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ShowTakenName();
    void TakeNameCheck(const std::string& name, const RootFolderNameCheck::Answer& answer);

    std::string m_taken;
    std::string m_name;
    CSyncClient* m_engine = nullptr;
    QLineEdit* m_nameBox = nullptr;  // 1087
    QLabel* m_message = nullptr;     // 1088
    bool m_checking = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
