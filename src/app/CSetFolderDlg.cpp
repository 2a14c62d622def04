/*
 * First-run window for choosing the local sync folder. It opens with the chooser's proposed path,
 * and that path is also kept as the fallback. "修改路径" opens a folder picker. Its choice is
 * normalised, mapped through FolderForChoice and put in the box, while a cancelled browse puts the
 * fallback back. "下一步", Enter or Return hand the box's text to the chooser and close only if it is
 * accepted; a refusal shows a message and the window stays. Escape is ignored, and the title-bar
 * buttons minimise or reject.
 */
#include "CSetFolderDlg.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "DialogButtons.h"
#include "SyncFolderChooser.h"
#include "platform/MessageBox.h"
#include "ui/LanguageTable.h"

namespace {

// An empty entry in the language table falls back to the built-in text.
std::string TableText(int key, const char* fallback) {
    std::string text = LanguageTable::instance().GetText(CSetFolderDlg::kDialogId, key);
    return text.empty() ? fallback : text;
}

}  // namespace

CSetFolderDlg::CSetFolderDlg(SyncFolderChooser& chooser, QWidget* parent)
    : QDialog(parent), m_chooser(chooser), m_picker(this) {
    setObjectName("CSetFolderDlg");
    setWindowTitle("Tavlo");
    // The picker uses the same local-disk test as the chooser.
    m_picker.SetLocalDiskTest(chooser.GetLocalDiskTest());

    auto* text1 = new QLabel(QString::fromUtf8("在这个文件夹里保存和管理云存储里的文件："), this);
    text1->setObjectName("1049");
    auto* text2 = new QLabel(QString::fromUtf8("可以从\"我的电脑 — Tavlo\" 快速进入这个文件夹。"), this);
    text2->setObjectName("1050");
    // Plain text, so the quotes and dash in the labels are never read as markup.
    for (QLabel* l : {text1, text2}) l->setTextFormat(Qt::PlainText);
    m_pathBox = new QLineEdit(this);
    m_pathBox->setObjectName("1051");
    QPushButton* change = DialogButton(this, "1045", QString::fromUtf8("修改路径"));
    QPushButton* next = DialogButton(this, "1046", QString::fromUtf8("下一步"));
    QPushButton* minimise = DialogButton(this, "1047", QString());
    QPushButton* close = DialogButton(this, "1048", QString());
    minimise->setText(QString::fromUtf8("–"));
    close->setText(QString::fromUtf8("×"));
    next->setDefault(true);

    auto* top = new QHBoxLayout;
    top->addStretch();
    top->addWidget(minimise);
    top->addWidget(close);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_pathBox, 1);
    pathRow->addWidget(change);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(next);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(text1);
    layout->addLayout(pathRow);
    layout->addWidget(text2);
    layout->addLayout(bottom);

    connect(change, &QPushButton::clicked, this, [this] { OnChangePath(); });
    connect(next, &QPushButton::clicked, this, [this] { OnNext(); });
    connect(minimise, &QPushButton::clicked, this, [this] { showMinimized(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });

    m_path = m_chooser.ProposedPath();
    m_startPath = m_path;
    m_pathBox->setText(QString::fromStdString(m_path));
    // Translation runs after every widget is made, so it can replace the built-in texts.
    LanguageTable::instance().TranslateDialog(kDialogId, this);
}

void CSetFolderDlg::OnChangePath() {
    const std::string boxText = m_pathBox->text().toStdString();
    // Browsing starts in the folder typed in the box, or in the current path when the box is
    // empty.
    m_picker.SetInitialFolder(boxText.empty() ? m_path : boxText);
    if (m_picker.Browse(TableText(1, "选择同步目录"))) {
        const std::string chosen = SyncFolderChooser::NormalizePath(m_picker.GetPath());
        m_path = SyncFolderChooser::FolderForChoice(chosen);
        // The fallback moves to the new choice only when FolderForChoice keeps the chosen path as
        // it is. When it maps the choice to another folder, the earlier fallback stays.
        if (m_path == chosen) m_startPath = m_path;
    } else {
        // A cancelled browse drops the current path and anything typed in the box, and puts back
        // the fallback.
        m_path = m_startPath;
    }
    m_pathBox->setText(QString::fromStdString(m_path));
}

void CSetFolderDlg::OnNext() {
    // The box's text is checked, not m_path, so a path typed by hand is what gets accepted.
    const std::string path = m_pathBox->text().toStdString();
    const SyncFolderChooser::Refusal refusal = m_chooser.Accept(path, false);
    if (refusal != SyncFolderChooser::Refusal::None) {
        // Text 2 is read without a fallback and may be empty when passed on.
        const std::string emptyText = LanguageTable::instance().GetText(kDialogId, 2);
        platform::ShowMessageBox(SyncFolderChooser::RefusalMessage(refusal, path, emptyText), "Tavlo",
                                 platform::MessageBoxHost::kIconError);
        return;
    }
    accept();
}

void CSetFolderDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();  // Escape does not close the chooser
        return;
    }
    // Enter and Return always go through OnNext's check, whichever button has focus.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnNext();
        return;
    }
    QDialog::keyPressEvent(event);
}
