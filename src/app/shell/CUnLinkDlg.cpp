/*
 * Builds the dialog that confirms unlinking a folder: a titled group holding a plain-text note and
 * an unchecked box about the server folder, with the shared OK/Cancel row below. The widgets get
 * numeric object names that match the dialog's control ids. The check box is read only when OK is
 * pressed, so the global flag changes only on that path.
 */
#include "app/shell/CUnLinkDlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "app/start/AppFlags.h"
#include "app/shell/DialogButtons.h"
#include "ui/desktop/ProgramIcon.h"

CUnLinkDlg::CUnLinkDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("CUnLinkDlg");
    setWindowTitle(QString::fromUtf8("取消同步"));
    setWindowIcon(ui::ProgramIcon(kIconId));
    auto* group = new QGroupBox(QString::fromUtf8("说明："), this);
    group->setObjectName("1089");
    auto* text = new QLabel(QString::fromUtf8("取消同步之后，该目录将不会与云端同步"), group);
    text->setObjectName("1091");
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setMinimumWidth(320);
    m_deleteRemote = new QCheckBox(QString::fromUtf8("是否删除云端目录"), group);
    m_deleteRemote->setObjectName("1090");
    // The box starts unchecked on each new dialog, so deleting the server folder always needs an
    // explicit tick.
    m_deleteRemote->setChecked(false);
    auto* inner = new QVBoxLayout(group);
    inner->setContentsMargins(14, 12, 14, 12);
    inner->setSpacing(12);
    inner->addWidget(text);
    inner->addWidget(m_deleteRemote);

    // Cancel reads as such: the OK beside it may delete the server folder.
    QHBoxLayout* buttons = OkCancelRow(this, [this] { OnOk(); });
    buttons->setSpacing(8);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(14);
    layout->addWidget(group);
    layout->addStretch();
    layout->addLayout(buttons);
}

void CUnLinkDlg::OnOk() {
    // Stored before accept(), so the flag is already set by the time exec() returns Accepted.
    g_unlinkDeleteRemote.store(m_deleteRemote->isChecked());
    accept();
}

void CUnLinkDlg::keyPressEvent(QKeyEvent* event) {
    // QDialog would reject the dialog on Escape; accepting the event here keeps it open.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CUnLinkDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Raised and activated on each show so it comes in front and takes the keyboard.
    raise();
    activateWindow();
}
