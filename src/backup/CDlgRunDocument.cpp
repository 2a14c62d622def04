/*
 * Builds the plan editor from the document traits and names the widget.
 */
#include "CDlgRunDocument.h"

CDlgRunDocument::CDlgRunDocument(BackupSession session, QWidget* parent)
    : CDlgRunPlan(PlanEditorTraits::Document(), std::move(session), parent) {
    setObjectName("CDlgRunDocument");
}
