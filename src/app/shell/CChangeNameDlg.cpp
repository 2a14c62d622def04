#include "app/shell/CChangeNameDlg.h"

#include <QPushButton>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/shell/DialogButtons.h"
#include "app/shell/RootFolderNameCheck.h"
#include "app/start/ServerAddress.h"
#include "platform/MessageBox.h"
#include "ui/LanguageTable.h"
#include "ui/desktop/ProgramIcon.h"

namespace {

constexpr const char* kDefaultMessage = "云端已有名为\"%s\"的文件夹，请为要同步的文件夹输入另一个名称：";

}  // namespace

CChangeNameDlg::CChangeNameDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("CChangeNameDlg");
    setWindowTitle(QString::fromUtf8("重命名"));
    setWindowIcon(ui::ProgramIcon(kIconId));
    m_message = new QLabel(this);
    m_message->setObjectName("1088");
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    // Wide enough for the message with a long folder name to wrap on two or
    // three lines rather than many short ones; the dialog's height follows
    // the lines at this width.
    m_message->setMinimumWidth(384);
    m_nameBox = new QLineEdit(this);
    m_nameBox->setObjectName("1087");
    m_nameBox->setMinimumHeight(28);
    QHBoxLayout* buttons = OkCancelRow(this, [this] { OnOk(); });
    buttons->setSpacing(8);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);
    layout->addWidget(m_message);
    layout->addWidget(m_nameBox);
    layout->addSpacing(8);
    layout->addStretch();
    layout->addLayout(buttons);
    LanguageTable::instance().TranslateDialog(kDialogId, this);
}

std::string CChangeNameDlg::FormatMessage(const std::string& format, const std::string& name) {
    std::string text = format;
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, name);
    return text;
}

void CChangeNameDlg::SetTakenName(const std::string& name) {
    m_taken = name;
    ShowTakenName();
}

void CChangeNameDlg::SetProposedName(const std::string& name) {
    m_name = name;
    m_nameBox->setText(QString::fromStdString(name));
}

void CChangeNameDlg::ShowTakenName() {
    std::string format = LanguageTable::instance().GetText(kDialogId, 1088);
    if (format.empty()) format = kDefaultMessage;
    m_message->setText(QString::fromStdString(FormatMessage(format, m_taken)));
    // A longer name may need more lines than the shown dialog has room for.
    if (isVisible()) {
        const int needed = heightForWidth(width());
        if (needed > height()) resize(width(), needed);
    }
}

void CChangeNameDlg::OnOk() {
    if (!m_engine || m_checking) return;
    const std::string name = TrimText(m_nameBox->text().toStdString());
    if (name.empty()) {
        m_nameBox->setFocus();
        return;
    }
    // Whether the name is free is asked off the window thread; the OK
    // button waits for the answer.
    QPushButton* ok = findChild<QPushButton*>("1");
    if (ok) ok->setEnabled(false);
    m_checking = true;
    RootFolderNameCheck::Start(m_alive, m_engine, name, [this, ok, name](const RootFolderNameCheck::Answer& answer) {
        m_checking = false;
        if (ok) ok->setEnabled(true);
        TakeNameCheck(name, answer);
    });
}

void CChangeNameDlg::TakeNameCheck(const std::string& name, const RootFolderNameCheck::Answer& answer) {
    switch (answer.kind) {
    case RootFolderNameCheck::Answer::Kind::kFree:
        m_name = name;
        accept();
        return;
    case RootFolderNameCheck::Answer::Kind::kUnknown:
        // The server's folders could not be listed: whether the name is
        // free is not known.
        platform::ShowMessageBox("网络故障", "Tavlo", platform::MessageBoxHost::kIconError);
        break;
    case RootFolderNameCheck::Answer::Kind::kTaken:
        SetTakenName(name);
        SetProposedName(answer.freeName);
        break;
    }
    m_nameBox->setFocus();
}

void CChangeNameDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CChangeNameDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    raise();
    activateWindow();
}
