#include "ui/desktop/FolderBrowseDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

FolderBrowseDialog::FolderBrowseDialog(QWidget* owner, const QString& caption, Rule rule)
    : QFileDialog(owner, caption), m_rule(std::move(rule)) {
    // Qt's own dialog, not the desktop's: only it lets the program decide
    // which folders OK accepts.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::ShowDirsOnly, true);
    setFileMode(QFileDialog::Directory);
    setAcceptMode(QFileDialog::AcceptOpen);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    if (auto* box = findChild<QDialogButtonBox*>()) {
        for (QAbstractButton* b : box->buttons()) {
            auto* push = qobject_cast<QPushButton*>(b);
            if (!push) continue;
            QDialogButtonBox::ButtonRole role = box->buttonRole(b);
            if (role == QDialogButtonBox::AcceptRole && !m_ok) {
                m_ok = push;
                push->setObjectName("1");
            } else if (role == QDialogButtonBox::RejectRole) {
                push->setObjectName("2");
            }
        }
    }
    // The dialog enables OK by its own rules whenever the selection or the
    // typed name changes; each time it does, this rule is applied after it.
    if (m_ok) {
        m_dialogWantsOk = m_ok->isEnabled();
        m_ok->installEventFilter(this);
    }
    auto later = [this] { QTimer::singleShot(0, this, [this] { ApplyRule(); }); };
    connect(this, &QFileDialog::currentChanged, this, later);
    connect(this, &QFileDialog::directoryEntered, this, later);
}

std::string FolderBrowseDialog::CurrentFolder() const {
    QStringList chosen = selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::string();
    return QDir::cleanPath(chosen.front()).toStdString();
}

QPushButton* FolderBrowseDialog::OkButton() const { return m_ok; }

void FolderBrowseDialog::ApplyRule() {
    if (!m_ok || m_applying) return;
    std::string folder = CurrentFolder();
    bool want = m_dialogWantsOk && !folder.empty() && (!m_rule || m_rule(folder));
    if (m_ok->isEnabled() == want) return;
    m_applying = true;
    m_ok->setEnabled(want);
    m_applying = false;
}

void FolderBrowseDialog::Refresh() { ApplyRule(); }

bool FolderBrowseDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ok && event->type() == QEvent::EnabledChange && !m_applying) {
        // The dialog changed OK by its own rules: remember what it wants
        // and add this rule to it.
        m_dialogWantsOk = m_ok->isEnabled();
        ApplyRule();
    }
    return QFileDialog::eventFilter(watched, event);
}

void FolderBrowseDialog::accept() {
    std::string folder = CurrentFolder();
    if (folder.empty() || (m_rule && !m_rule(folder))) {
        ApplyRule();
        return;
    }
    QFileDialog::accept();
}
