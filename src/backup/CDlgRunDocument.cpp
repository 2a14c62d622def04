#include "CDlgRunDocument.h"

CDlgRunDocument::CDlgRunDocument(BackupSession session, QWidget* parent)
    : CDlgRunPlan(PlanEditorSpec::Document(), std::move(session), parent) {
    setObjectName("CDlgRunDocument");
}
