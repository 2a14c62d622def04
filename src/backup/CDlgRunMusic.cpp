/*
 * Builds the plan editor from the music traits and names the widget.
 */
#include "CDlgRunMusic.h"

CDlgRunMusic::CDlgRunMusic(BackupSession session, QWidget* parent)
    : CDlgRunPlan(PlanEditorTraits::Music(), std::move(session), parent) {
    setObjectName("CDlgRunMusic");
}
