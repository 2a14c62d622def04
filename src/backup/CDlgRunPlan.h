#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/BackupSession.h"
#include "backup/PlanEditorTraits.h"
#include "platform/WindowMessage.h"
#include "store/BackupPolicy.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;

// A plan editor: the form in which one backup plan of one kind (documents,
// photos, music, video) is added or modified, shown inside the backup home.
// The four editors differ only in their traits (kind, control ids, type
// boxes); every control's objectName is its control id.
//
// Enter and Escape neither save nor close an editor. OK stays disabled while
// the folder field does not name an existing folder.
class CDlgRunPlan : public QWidget {
public:
    // Lets the user pick a folder; returns it, or "" when cancelled.
    using FolderChooser =
        std::function<std::string(QWidget* owner, const std::string& initial, const std::string& prompt)>;

    CDlgRunPlan(const PlanEditorTraits& traits, BackupSession session, QWidget* parent = nullptr);
    ~CDlgRunPlan() override;

    const PlanEditorTraits& Traits() const { return m_traits; }
    int Kind() const { return m_traits.kind; }

    // Set by the home before InitPlanControls (and again when it shows the
    // editor).
    void SetMode(int mode, int planIndex);
    int Mode() const { return m_mode; }
    int PlanIndex() const { return m_planIndex; }
    // Called by the home when it is done with the editor (saved, cancelled,
    // or the plans cannot be read).
    void SetDoneHandler(std::function<void()> done) { m_done = std::move(done); }
    // The window that is asked to reload its plan page when the editor is done.
    void SetReloadWindow(platform::WindowId id) { m_reloadWindow = id; }
    void SetFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

    // Fills the controls: weekday list, time format, and by mode either
    // today's defaults or the plan at the plan index; then the account's
    // version limit as the kept-version count.
    void InitPlanControls();

    // The filter of the checked boxes, in table order, then the "其它" text.
    std::string BuildFilter() const;
    // OK: validates, appends the new or changed plan to the pending plans and
    // saves them; the editor is done when every write succeeded.
    void OnSavePlan();
    void OnBrowseFolder();
    void OnFolderChanged();
    void OnWeekly();
    void OnDaily();
    void OnCancelPlan();
    // Writes the pending plans by their edit state; 1 when every write
    // succeeded, else 0 (with its message). Empties the pending plans.
    int SavePendingPlans();
    // Tells the home that the editor is done and asks the reload window to
    // show and reload its plans.
    void NotifyPlanEditorDone();

    const std::vector<BackupPolicy>& PendingPlans() const { return m_pending; }
    // 0 weekly, 1 daily.
    int PeriodFlag() const { return m_periodFlag; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    bool LoadPlans();
    // Each tells the user and closes the editor when it fails: the plans
    // cannot be read, or no plan stands at the edited index.
    bool LoadPlansOrClose();
    bool EditedPlanOrClose();
    void ShowPlan(const BackupPolicy& plan);
    void MapFilterToBoxes(const std::string& filter);
    void SelectToday();
    bool FolderExists(const std::string& folder) const;
    bool NameTakenByOther(const BackupPolicy& plan) const;

    const PlanEditorTraits& m_traits;
    BackupSession m_session;
    std::vector<BackupPolicy> m_pending;
    int m_periodFlag = 1;
    int m_mode = 0;
    int m_planIndex = 0;
    std::function<void()> m_done;
    platform::WindowId m_reloadWindow = 0;
    FolderChooser m_chooseFolder;

    QLineEdit* m_name = nullptr;
    QLineEdit* m_folder = nullptr;
    QPushButton* m_browse = nullptr;
    std::vector<QCheckBox*> m_boxes;
    QCheckBox* m_other = nullptr;
    QLineEdit* m_otherEdit = nullptr;
    QRadioButton* m_weekly = nullptr;
    QRadioButton* m_daily = nullptr;
    QComboBox* m_weekdays = nullptr;
    QDateTimeEdit* m_time = nullptr;
    QLineEdit* m_reserve = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    // The token of the version limit's answer (read off the window thread).
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
