#include "ui/desktop/QtMessageBoxHost.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include "ui/MainThreadCall.h"
#include "ui/CWindowWnd.h"

namespace {

using Host = platform::MessageBoxHost;

QMessageBox::Icon IconOf(unsigned style) {
    switch (style & Host::kIconMask) {
    case Host::kIconError: return QMessageBox::Critical;
    case Host::kIconQuestion: return QMessageBox::Question;
    case Host::kIconWarning: return QMessageBox::Warning;
    case Host::kIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

struct ButtonSpec {
    QMessageBox::StandardButton button;
    int answer;
    const char* id;    // object name: the answer's number
    const char* text;  // in the language of the program's own texts
};

std::vector<ButtonSpec> ButtonsOf(unsigned style) {
    switch (style & Host::kButtonMask) {
    case Host::kOkCancel:
        return {{QMessageBox::Ok, Host::kIdOk, "1", "确定"}, {QMessageBox::Cancel, Host::kIdCancel, "2", "取消"}};
    case Host::kYesNoCancel:
        return {{QMessageBox::Yes, Host::kIdYes, "6", "是"},
                {QMessageBox::No, Host::kIdNo, "7", "否"},
                {QMessageBox::Cancel, Host::kIdCancel, "2", "取消"}};
    case Host::kYesNo: return {{QMessageBox::Yes, Host::kIdYes, "6", "是"}, {QMessageBox::No, Host::kIdNo, "7", "否"}};
    case Host::kRetryCancel:
        return {{QMessageBox::Retry, Host::kIdRetry, "4", "重试"}, {QMessageBox::Cancel, Host::kIdCancel, "2", "取消"}};
    default: return {{QMessageBox::Ok, Host::kIdOk, "1", "确定"}};
    }
}

// Keeps the box at least as wide as its title needs in the desktop's
// title bar: a short text alone makes a box so narrow that the window
// manager cuts its title down to a few letters.
void FitTitle(QMessageBox& box) {
    QString title = box.windowTitle();
    const QString program = QGuiApplication::applicationDisplayName();
    if (!program.isEmpty() && title != program) title += QStringLiteral(" \u2014 ") + program;
    QFont font = box.font();
    font.setBold(true);
    const int width = QFontMetrics(font).horizontalAdvance(title) + QtMessageBoxHost::kTitleBarAllowance;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

}  // namespace

int QtMessageBoxHost::Show(const std::string& text, const std::string& caption, unsigned style) {
    return ShowOwned(0, text, caption, style);
}

int QtMessageBoxHost::ShowOwned(platform::WindowId owner, const std::string& text, const std::string& caption,
                                unsigned style) {
    int answer = platform::ClosedAnswer(style);
    RunOnMainThread([&] {
        // The box is the owner's dialog: above it, centred on it, and the
        // owner comes back to the front with it when the box closes.
        QWidget* parent = nullptr;
        if (ui::CWindowWnd* window = ui::CWindowWnd::FromHWND(owner))
            parent = window->GetWidget() ? window->GetWidget()->window() : nullptr;
        if (parent == nullptr) parent = QApplication::activeWindow();
        QMessageBox box(IconOf(style), QString::fromStdString(caption), QString::fromStdString(text),
                        QMessageBox::NoButton, parent);
        box.setTextFormat(Qt::PlainText);
        std::vector<ButtonSpec> specs = ButtonsOf(style);
        for (const ButtonSpec& s : specs) {
            QPushButton* button = box.addButton(s.button);
            button->setObjectName(s.id);
            button->setText(QString::fromUtf8(s.text));
        }
        FitTitle(box);
        box.exec();
        QMessageBox::StandardButton chosen = box.standardButton(box.clickedButton());
        for (const ButtonSpec& s : specs) {
            if (s.button == chosen) answer = s.answer;
        }
    });
    return answer;
}
