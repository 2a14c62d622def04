/*
 * Makes the skinned buttons that dialogs share. OkCancelRow parents both buttons to the dialog and
 * wires their clicks, but the row itself has no parent: the caller must add it to a layout that
 * owns it.
 */
#include "app/shell/DialogButtons.h"

#include <QDialog>
#include <QHBoxLayout>

#include "ui/SkinButton.h"

ui::SkinButton* DialogButton(QWidget* parent, const char* id, const QString& text) {
    return ui::MakeDialogButton(parent, id, text, ui::DialogFace::Plain);
}

QHBoxLayout* OkCancelRow(QDialog* dialog, std::function<void()> onOk) {
    ui::SkinButton* ok = ui::MakeDialogButton(dialog, "1", QString::fromUtf8("确定"), ui::DialogFace::Accept);
    // As the default button, OK takes Return in the dialog.
    ok->setDefault(true);
    ui::SkinButton* cancel = DialogButton(dialog, "2", QString::fromUtf8("取消"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    // `onOk` is moved into the slot; with the dialog as context, the connection ends when the
    // dialog is destroyed.
    QObject::connect(ok, &QPushButton::clicked, dialog, [onOk = std::move(onOk)] { onOk(); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->reject(); });
    return buttons;
}
