#include "CDlgRunPhoto.h"

CDlgRunPhoto::CDlgRunPhoto(BackupSession session, QWidget* parent)
    : CDlgRunPlan(PlanEditorSpec::Photo(), std::move(session), parent) {
    setObjectName("CDlgRunPhoto");
}
