/*
 * Builds the video plan editor from the video traits and names it CDlgRunVideo.
 */
#include "CDlgRunVideo.h"

CDlgRunVideo::CDlgRunVideo(BackupSession session, QWidget* parent)
    : CDlgRunPlan(PlanEditorTraits::Video(), std::move(session), parent) {
    setObjectName("CDlgRunVideo");
}
