#pragma once

#include <QDialog>
#include <QImage>
#include <array>
#include <memory>
#include <string>

#include "backup/BackupSession.h"
#include "backup/CDlgRunPlan.h"
#include "platform/WindowMessage.h"
#include "ui/LoadFileToStream.h"

class QGroupBox;
namespace ui {
class CLabelEx;
}

// The backup home: the modal dialog, painted from images, in which a plan is
// added or modified. Four kind buttons (documents, photos, music, video)
// each show that kind's editor in the lower part; the editors are made on
// first use and live as long as the dialog. It ends when an editor is done
// or with its close button.
//
// The opener sets the reload window, the mode and (to modify) the plan
// index, then runs it with exec().
class CDlgBackupSetDocument : public QDialog {
public:
    // Kind order of the buttons and editors.
    enum Kind { kDocument = 0, kPhoto, kMusic, kVideo };

    explicit CDlgBackupSetDocument(BackupSession session, QWidget* parent = nullptr);
    ~CDlgBackupSetDocument() override;

    void SetReloadWindow(platform::WindowId id) { m_reloadWindow = id; }
    void SetMode(int mode) { m_mode = mode; }
    void SetPlanIndex(int index) { m_planIndex = index; }
    int Mode() const { return m_mode; }
    int PlanIndex() const { return m_planIndex; }
    // Given to every editor it makes.
    void SetFolderChooser(CDlgRunPlan::FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

    // Sets the dialog up for its mode: the document editor in new mode, the
    // plan's kind (others disabled) in modify mode. exec() runs it first;
    // tests call it on a dialog they show themselves.
    void OnInitDialog();
    // A kind button was clicked: show that kind's editor, hide the others.
    void OnKind(int kind);
    // An editor is done: mode and index go back to 0 and the dialog ends.
    void OnPlanEditorDone();

    // The editor of a kind, null until first shown.
    CDlgRunPlan* Editor(int kind) const { return m_editors[static_cast<std::size_t>(kind)]; }
    // The editor shown now, or null.
    CDlgRunPlan* ShownEditor() const;
    ui::CLabelEx* KindLabel(int kind) const { return m_kindLabels[static_cast<std::size_t>(kind)]; }

    int exec() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<ui::ImageStream> LoadImage(const char* name) const;
    CDlgRunPlan* MakeEditor(int kind);
    void PressKind(int kind);

    BackupSession m_session;
    platform::WindowId m_reloadWindow = 0;
    int m_mode = 0;
    int m_planIndex = 0;
    bool m_initialised = false;
    CDlgRunPlan::FolderChooser m_chooseFolder;

    std::array<ui::CLabelEx*, 4> m_kindLabels{};
    ui::CLabelEx* m_minimize = nullptr;
    ui::CLabelEx* m_close = nullptr;
    QGroupBox* m_placeholder = nullptr;
    std::array<CDlgRunPlan*, 4> m_editors{};

    // Decoded once; painted as they are.
    QImage m_background;
    QImage m_backgroundModify;
    std::array<std::unique_ptr<ui::ImageStream>, 4> m_kindImages;
    std::unique_ptr<ui::ImageStream> m_minimizeImage;
    std::unique_ptr<ui::ImageStream> m_closeImage;
};
