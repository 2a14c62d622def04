/*
 * Builds the plan editor from the photo traits and names the widget.
 */
#include "CDlgRunPhoto.h"

CDlgRunPhoto::CDlgRunPhoto(BackupSession session, QWidget* parent)
    : CDlgRunPlan(PlanEditorTraits::Photo(), std::move(session), parent) {
    setObjectName("CDlgRunPhoto");
}
