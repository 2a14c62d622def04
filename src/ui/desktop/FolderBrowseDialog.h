#pragma once

#include <QFileDialog>
#include <functional>
#include <string>

class QPushButton;

// The folder browser behind the folder pickers: Qt's own file dialog in
// folder mode, with a rule that decides which folders may be chosen. OK is
// disabled while the current folder breaks the rule, and confirming such a
// folder (typed, or by key) is refused as well.
class FolderBrowseDialog : public QFileDialog {
    Q_OBJECT
public:
    using Rule = std::function<bool(const std::string& folder)>;

    FolderBrowseDialog(QWidget* owner, const QString& caption, Rule rule);

    // The folder that OK would choose now (no trailing "/"); empty when none.
    std::string CurrentFolder() const;
    // The OK button ("1"); Cancel is "2".
    QPushButton* OkButton() const;

    // Applies the rule to OK now (it is also applied whenever the dialog
    // changes OK and after every change of the current folder).
    void Refresh();

    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyRule();

    Rule m_rule;
    QPushButton* m_ok = nullptr;
    bool m_applying = false;
    bool m_dialogWantsOk = true;  // what the dialog's own rules say about OK
};
