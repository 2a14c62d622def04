#include "CDlgRunMusic.h"

CDlgRunMusic::CDlgRunMusic(BackupSession session, QWidget* parent)
    : CDlgRunPlan(PlanEditorSpec::Music(), std::move(session), parent) {
    setObjectName("CDlgRunMusic");
}
