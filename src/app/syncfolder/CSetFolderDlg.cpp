/*
 * Builds the frameless sync-folder dialog, shows the chooser's proposed folder in its path box and
 * passes the user's actions to the chooser. OnChangePath runs the folder picker from what the box
 * holds and puts the folder that FolderForChoice derives back into the box. OnNext hands the box's
 * text to the chooser's Accept and closes with accept only when nothing is refused; otherwise it
 * shows the refusal's message and stays open. m_startPath holds the last folder the user took as
 * it was, and a cancelled browse puts it back. The picker uses the chooser's local-disk test, so
 * both judge disks the same way.
 */
#include "app/syncfolder/CSetFolderDlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/syncfolder/SyncFolderChooser.h"
#include "platform/DesktopEntries.h"
#include "platform/MessageBox.h"
#include "ui/LanguageTable.h"
#include "ui/SkinButton.h"
#include "ui/SkinCheckBox.h"
#include "ui/SkinnedWindow.h"

namespace {

// Looks up the dialog's text for key in the language table; an empty result counts as missing and
// gives fallback.
std::string TableText(int key, const char* fallback) {
    std::string text = LanguageTable::instance().GetText(CSetFolderDlg::kDialogId, key);
    return text.empty() ? fallback : text;
}

}  // namespace

CSetFolderDlg::CSetFolderDlg(SyncFolderChooser& chooser, QWidget* parent)
    : QDialog(parent), m_chooser(chooser), m_picker(this) {
    setObjectName("CSetFolderDlg");
    setWindowTitle("Tavlo");
    // Copying the chooser's test, including one set through SetLocalDiskTest before construction,
    // means the picker and Accept agree on which folders lie on a local disk.
    m_picker.SetLocalDiskTest(chooser.GetLocalDiskTest());

    // A frameless window on its own background: a blue caption band with
    // the mark, the folder's box and the buttons on the white body.
    new ui::SkinnedWindow(this, "skins/setfolder/bk.png", QSize(399, 250), true);
    setStyleSheet(ui::SkinnedWindow::EditStyle());
    auto* title = new QLabel(QStringLiteral("Tavlo"), this);
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    title->setGeometry(40, 0, 200, 36);

    auto* text1 = new QLabel(QString::fromUtf8("在这个文件夹里保存和管理云存储里的文件："), this);
    text1->setObjectName("1049");
    text1->setGeometry(24, 54, 351, 24);
    // The folder is reached through the file manager's bookmark of it.
    auto* text2 = new QLabel(QString::fromUtf8("可以从文件管理器侧栏的书签\"") +
                                 QString::fromUtf8(platform::FileManagerBookmark::kLabel) +
                                 QString::fromUtf8("\"快速进入这个文件夹。"),
                             this);
    text2->setObjectName("1050");
    text2->setGeometry(24, 124, 351, 44);
    text2->setWordWrap(true);
    text2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Plain text keeps the bookmark label inserted into text2 from being read as markup.
    for (QLabel* l : {text1, text2}) {
        l->setTextFormat(Qt::PlainText);
        l->setStyleSheet(QStringLiteral("color: #33404d; background: white;"));
    }
    m_pathBox = new QLineEdit(this);
    m_pathBox->setObjectName("1051");
    m_pathBox->setGeometry(24, 84, 259, 30);

    const QColor dark(0x33, 0x40, 0x4d);
    auto* change = new ui::SkinButton(QString::fromUtf8("修改路径"), this);
    change->setObjectName("1045");
    change->SetImages("skins/setfolder/ChangeNormal.png", "skins/setfolder/ChangeMove.png");
    change->SetTextColor(dark);
    change->setGeometry(291, 84, 84, 30);
    auto* next = new ui::SkinButton(QString::fromUtf8("下一步"), this);
    next->setObjectName("1046");
    next->SetImages("skins/setfolder/NextNormal.png", "skins/setfolder/NextMove.png");
    next->setGeometry(279, 196, 96, 32);
    auto* minimise =
        ui::MakeCaptionButton(this, "1047", QString::fromUtf8("最小化"), "skins/setfolder/MinimizeNormal.png",
                              "skins/setfolder/MinimizeMove.png", QRect(399 - 64, 6, 28, 24));
    auto* close = ui::MakeCaptionButton(this, "1048", QString::fromUtf8("关闭"), "skins/setfolder/CloseNormal.png",
                                        "skins/setfolder/CloseMove.png", QRect(399 - 34, 6, 28, 24));
    // Tab moves from the box to the change button and then to the next button; the caption buttons
    // are not in this chain.
    setTabOrder(m_pathBox, change);
    setTabOrder(change, next);

    connect(change, &QPushButton::clicked, this, [this] { OnChangePath(); });
    connect(next, &QPushButton::clicked, this, [this] { OnNext(); });
    connect(minimise, &QPushButton::clicked, this, [this] { showMinimized(); });
    // Closing rejects the dialog, which the caller reads as the user backing out; Escape is
    // swallowed in keyPressEvent, so it never rejects.
    connect(close, &QPushButton::clicked, this, [this] { reject(); });

    // The proposal is both shown and remembered as the start path, so a browse cancelled before
    // any pick returns to the proposal.
    m_path = m_chooser.ProposedPath();
    m_startPath = m_path;
    m_pathBox->setText(QString::fromStdString(m_path));
    // Runs after every child and its object name exist, so the translation can reach all of them.
    LanguageTable::instance().TranslateDialog(kDialogId, this);
    ui::SkinnedWindow::Centre(this);
}

void CSetFolderDlg::OnChangePath() {
    const std::string boxText = m_pathBox->text().toStdString();
    // An empty box falls back to m_path, the last folder this dialog set, so the picker always
    // opens on some folder.
    m_picker.SetInitialFolder(boxText.empty() ? m_path : boxText);
    if (m_picker.Browse(TableText(1, "选择同步目录"))) {
        // A pick that holds visible entries, such as /home/u/Docs with a.txt in it, becomes a new
        // numbered sub-folder of it; m_path then differs from the pick and the start path stays.
        // An empty pick such as /home/u/new is used as it is and becomes the new start path.
        const std::string chosen = SyncFolderChooser::NormalizePath(m_picker.GetPath());
        m_path = SyncFolderChooser::FolderForChoice(chosen);
        if (m_path == chosen) m_startPath = m_path;
    } else {
        // A cancelled browse discards whatever was typed and restores the start path.
        m_path = m_startPath;
    }
    m_pathBox->setText(QString::fromStdString(m_path));
}

void CSetFolderDlg::OnNext() {
    const std::string path = m_pathBox->text().toStdString();
    // Passing false means acceptance from this dialog also points the engine at the folder and
    // clears its deny list.
    const SyncFolderChooser::Refusal refusal = m_chooser.Accept(path, false);
    if (refusal != SyncFolderChooser::Refusal::None) {
        // Used only for the Empty refusal; RefusalMessage supplies its own default when this text
        // is empty.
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
    // Enter runs the same checks as the next button instead of QDialog's default-button handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnNext();
        return;
    }
    // Every other key keeps QDialog's behaviour.
    QDialog::keyPressEvent(event);
}
