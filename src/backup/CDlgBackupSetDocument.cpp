/*
 * Runs the modal home in which a backup plan is added or modified: the constructor lays out four
 * kind buttons, minimize, close and a flat group box that only marks where the editors go.
 * OnInitDialog, run once from exec(), loads the skin images into the buttons and, from the mode,
 * presses the document kind or the stored plan's kind. OnKind makes a kind's editor on first use
 * through MakeEditor, which hands it the session, mode, plan index, reload window and folder
 * chooser, and keeps only that editor visible. An editor's done handler and a failed plan read
 * both reach OnPlanEditorDone through a queued call, which resets mode and index and accepts.
 */
#include "CDlgBackupSetDocument.h"

#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "backup/BackupDefs.h"
#include "backup/CDlgRunDocument.h"
#include "backup/CDlgRunMusic.h"
#include "backup/CDlgRunPhoto.h"
#include "backup/CDlgRunVideo.h"
#include "platform/MessageBox.h"
#include "store/BackupPolicy.h"
#include "store/CLocalDb.h"
#include "ui/CLabelEx.h"
#include "ui/SkinFolders.h"

namespace {

// Loaded as the dialog background and also passed to every label through OpenImageFile in
// OnInitDialog.
const char* const kBackgroundFile = "skins/backup/backupMain.png";
// Each kind image holds two 147x88 frames side by side: the plain one at x 0 and the lit one at x
// 147; the title-button images likewise hold 29x28 frames at x 0 and x 29.
const QRect kKindFrame(0, 0, 147, 88);
const QRect kKindLit(147, 0, 147, 88);
const QRect kButtonFrame(0, 0, 29, 28);
const QRect kButtonLit(29, 0, 29, 28);

}  // namespace

CDlgBackupSetDocument::CDlgBackupSetDocument(BackupSession session, QWidget* parent)
    : QDialog(parent), m_session(std::move(session)) {
    setObjectName("CDlgBackupSetDocument");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(673, 534);

    const char* const kindIds[] = {"1015", "1014", "1016", "1017"};
    const char* const kindTexts[] = {"文档备份按钮", "照片备份按钮", "音乐备份按钮", "视频备份按钮"};
    // Left edges are 158 apart, 147 for a button plus an 11-pixel gap, so the fourth button spans
    // x 500 to 647.
    const int kindX[] = {26, 184, 342, 500};
    for (int kind = 0; kind < 4; ++kind) {
        auto* label = new ui::CLabelEx(this);
        label->setObjectName(kindIds[kind]);
        label->setAccessibleName(QString::fromUtf8(kindTexts[kind]));
        label->setGeometry(kindX[kind], 44, 147, 88);
        // kind is captured by value, so each label calls OnKind with its own index 0 to 3.
        connect(label, &ui::CLabelEx::clicked, this, [this, kind] { OnKind(kind); });
        m_kindLabels[static_cast<std::size_t>(kind)] = label;
    }
    m_minimize = new ui::CLabelEx(this);
    m_minimize->setObjectName("1039");
    m_minimize->setAccessibleName(QString::fromUtf8("最小化"));
    m_minimize->setGeometry(613, 2, 29, 28);
    connect(m_minimize, &ui::CLabelEx::clicked, this, [this] { showMinimized(); });
    m_close = new ui::CLabelEx(this);
    m_close->setObjectName("1007");
    m_close->setAccessibleName(QString::fromUtf8("关闭"));
    m_close->setGeometry(642, 2, 29, 28);
    // The close button accepts without touching mode or index, so Mode() still returns what the
    // opener set; an editor ending goes through OnPlanEditorDone and leaves 0 instead.
    connect(m_close, &ui::CLabelEx::clicked, this, [this] { accept(); });
    m_placeholder = new QGroupBox(this);
    m_placeholder->setObjectName("1021");
    m_placeholder->setFlat(true);
    m_placeholder->setGeometry(2, 160, 669, 372);
    // Kept under its siblings; MakeEditor places each editor at this box's geometry, so the box
    // only reserves the lower area.
    m_placeholder->lower();
}

CDlgBackupSetDocument::~CDlgBackupSetDocument() = default;

// The callers treat a null stream as an image that could not be loaded and go on without it.
std::unique_ptr<ui::ImageStream> CDlgBackupSetDocument::LoadImage(const char* name) const {
    return ui::LoadFileToStream(ui::ResolveSkinFile(name, ""));
}

int CDlgBackupSetDocument::exec() {
    // The opener's SetMode and SetPlanIndex must come before exec, since the set-up reads them
    // here.
    OnInitDialog();
    return QDialog::exec();
}

void CDlgBackupSetDocument::OnInitDialog() {
    // Runs once: a test that calls it and then exec() does not load images or make editors twice.
    if (m_initialised) return;
    m_initialised = true;
    // With no background decoded, the image stays null and paintEvent draws nothing.
    if (auto stream = LoadImage(kBackgroundFile)) m_background.loadFromData(*stream);
    if (auto stream = LoadImage("skins/backup/backupMainModi.png")) m_backgroundModify.loadFromData(*stream);
    const char* const kindFiles[] = {"skins/backup/backupDocument.png", "skins/backup/backupPhoto.png",
                                     "skins/backup/backupMusic.png", "skins/backup/backupVideo.png"};
    // The labels get only raw pointers to these streams, so the dialog keeps them for its whole
    // life.
    for (std::size_t i = 0; i < 4; ++i) m_kindImages[i] = LoadImage(kindFiles[i]);
    m_minimizeImage = LoadImage("skins/backup/Minimize.png");
    m_closeImage = LoadImage("skins/backup/Close.png");

    const std::string background = ui::ResolveSkinFile(kBackgroundFile, "");
    for (std::size_t i = 0; i < 4; ++i) {
        ui::CLabelEx* label = m_kindLabels[i];
        label->OpenImageFile(this, background);
        label->SetNormalImage(m_kindImages[i].get(), kKindFrame);
        label->SetDownImage(m_kindImages[i].get(), kKindLit);
        label->SetHoverImage(m_kindImages[i].get(), kKindLit);
    }
    // The two title buttons get no down image, only normal and hover frames.
    for (auto [label, image] : {std::pair{m_minimize, m_minimizeImage.get()}, std::pair{m_close, m_closeImage.get()}}) {
        label->OpenImageFile(this, background);
        label->SetNormalImage(image, kButtonFrame);
        label->SetHoverImage(image, kButtonLit);
    }

    if (m_mode == PLAN_MODE_NEW) {
        PressKind(kDocument);
    } else if (m_mode == PLAN_MODE_EDIT) {
        std::vector<BackupPolicy> plans;
        // An empty list counts as a failed read, since a modify needs a plan at the index.
        const bool read =
            m_session.userDb != nullptr && m_session.userDb->LoadPolicies(m_session.userName, plans) && !plans.empty();
        if (!read) {
            platform::ShowMessageBox("获得备份列表错误,请稍后再试！", "错误", platform::MessageBoxHost::kIconError);
            // Queued so accept runs once exec's event loop is going; an accept made here, before
            // QDialog::exec shows the dialog, would not end it.
            QMetaObject::invokeMethod(
                this, [this] { OnPlanEditorDone(); }, Qt::QueuedConnection);
            return;
        }
        // The index is checked against this fresh read, not against the list the opener showed.
        if (m_planIndex < 0 || static_cast<std::size_t>(m_planIndex) >= plans.size()) {
            // No plan at the index (the list changed meanwhile): close as
            // after a failed read.
            platform::ShowMessageBox("错误错误底2！", "错误", platform::MessageBoxHost::kIconError);
            QMetaObject::invokeMethod(
                this, [this] { OnPlanEditorDone(); }, Qt::QueuedConnection);
            return;
        }
        const int type = plans[static_cast<std::size_t>(m_planIndex)].PolicyType;
        if (type >= PLAN_DOCUMENT && type <= PLAN_VIDEO) {
            // PolicyType 1 to 4 maps onto kind 0 to 3: PLAN_MUSIC (3) gives kind 2, which is
            // kMusic.
            const int kind = type - 1;
            for (int other = 0; other < 4; ++other) {
                if (other == kind) continue;
                ui::CLabelEx* label = m_kindLabels[static_cast<std::size_t>(other)];
                // Disabling the other kinds keeps a modified plan from being switched to another
                // kind.
                label->setEnabled(false);
                // The label draws the same image either way: dim it.
                auto* dim = new QGraphicsOpacityEffect(label);
                dim->setOpacity(0.4);
                label->setGraphicsEffect(dim);
            }
            PressKind(kind);
        } else {
            // An unknown type opens the document editor with every kind button left enabled.
            PressKind(kDocument);
        }
    }
    // Any mode other than new, PLAN_MODE_NONE included, gets the edit title.
    setWindowTitle(QString::fromUtf8(m_mode == PLAN_MODE_NEW ? "新增备份策略" : "编辑备份策略"));
}

void CDlgBackupSetDocument::PressKind(int kind) {
    // OnKind runs first; then the lit frame becomes the normal image so the button looks pressed
    // though it was never clicked.
    OnKind(kind);
    ui::CLabelEx* label = m_kindLabels[static_cast<std::size_t>(kind)];
    label->SetNormalImage(m_kindImages[static_cast<std::size_t>(kind)].get(), kKindLit);
    label->update();
}

CDlgRunPlan* CDlgBackupSetDocument::MakeEditor(int kind) {
    CDlgRunPlan* editor = nullptr;
    // OnKind lets only 0 to 3 through, so the default case is reached only for kVideo.
    switch (kind) {
    case kDocument: editor = new CDlgRunDocument(m_session, this); break;
    case kPhoto: editor = new CDlgRunPhoto(m_session, this); break;
    case kMusic: editor = new CDlgRunMusic(m_session, this); break;
    default: editor = new CDlgRunVideo(m_session, this); break;
    }
    editor->SetMode(m_mode, m_planIndex);
    editor->SetReloadWindow(m_reloadWindow);
    if (m_chooseFolder) editor->SetFolderChooser(m_chooseFolder);
    // The editor is done from inside its own handler: end the dialog after it.
    editor->SetDoneHandler([this] {
        QMetaObject::invokeMethod(
            this, [this] { OnPlanEditorDone(); }, Qt::QueuedConnection);
    });
    // Position and every setting are given before InitPlanControls runs, so they are in place when
    // it does.
    editor->setGeometry(m_placeholder->geometry());
    editor->InitPlanControls();
    return editor;
}

void CDlgBackupSetDocument::OnKind(int kind) {
    if (kind < 0 || kind > 3) return;
    // Only the document label can still carry a lit normal image from PressKind: in modify mode
    // the pressed kind's siblings are disabled, so switching away happens only from the document
    // kind pressed in new mode or for an unknown type.
    if (kind != kDocument) m_kindLabels[kDocument]->SetNormalImage(m_kindImages[kDocument].get(), kKindFrame);
    // A reference into m_editors, so the editor MakeEditor returns is stored in its slot.
    auto& editor = m_editors[static_cast<std::size_t>(kind)];
    if (editor == nullptr) {
        editor = MakeEditor(kind);
    } else if (kind == kMusic || kind == kVideo) {
        editor->SetMode(m_mode, m_planIndex);
    }
    for (int other = 0; other < 4; ++other) {
        ui::CLabelEx* label = m_kindLabels[static_cast<std::size_t>(other)];
        if (other == kind) {
            // The chosen label keeps its look when the mouse leaves; every other label has its
            // clicked and over flags cleared and is repainted.
            label->SetDropOverOnLeave(false);
            continue;
        }
        label->SetDropOverOnLeave(true);
        label->SetClicked(false);
        label->SetOver(false);
        label->update();
    }
    // After this at most one editor is visible; kinds never shown still have no editor.
    for (int other = 0; other < 4; ++other) {
        CDlgRunPlan* e = m_editors[static_cast<std::size_t>(other)];
        if (e != nullptr) e->setVisible(other == kind);
    }
}

CDlgRunPlan* CDlgBackupSetDocument::ShownEditor() const {
    // Returns the first visible editor in kind order; OnKind leaves at most one shown.
    for (CDlgRunPlan* editor : m_editors)
        if (editor != nullptr && !editor->isHidden()) return editor;
    return nullptr;
}

void CDlgBackupSetDocument::OnPlanEditorDone() {
    // Within this file it is reached only through queued calls, after the handler that asked for
    // it has returned.
    m_mode = 0;
    m_planIndex = 0;
    accept();
}

void CDlgBackupSetDocument::paintEvent(QPaintEvent*) {
    // Modify mode paints the modify background; once OnPlanEditorDone resets the mode, any later
    // repaint uses the plain one.
    const QImage& image = m_mode == PLAN_MODE_EDIT ? m_backgroundModify : m_background;
    if (image.isNull()) return;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), image);
}

void CDlgBackupSetDocument::mousePressEvent(QMouseEvent* event) {
    QDialog::mousePressEvent(event);
    // Dragged by any free spot.
    if (event->button() == Qt::LeftButton && windowHandle() != nullptr) windowHandle()->startSystemMove();
}

void CDlgBackupSetDocument::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape reach the home from its editors: they neither save
    // nor close.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepting the event and returning keeps QDialog's own handling, where Escape rejects and
        // Enter presses the default button, from running.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
