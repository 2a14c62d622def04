#include "app/shell/DialogButtons.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

QPushButton* DialogButton(QWidget* parent, const char* id, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(id);
    b->setAutoDefault(false);
    return b;
}

QHBoxLayout* OkCancelRow(QDialog* dialog, std::function<void()> onOk) {
    auto* ok = new QPushButton(QString::fromUtf8("确定"), dialog);
    ok->setObjectName("1");
    ok->setDefault(true);
    QPushButton* cancel = DialogButton(dialog, "2", QString::fromUtf8("取消"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    QObject::connect(ok, &QPushButton::clicked, dialog, [onOk = std::move(onOk)] { onOk(); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->reject(); });
    return buttons;
}
