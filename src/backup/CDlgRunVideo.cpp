#include "CDlgRunVideo.h"

CDlgRunVideo::CDlgRunVideo(BackupSession session, QWidget* parent)
    : CDlgRunPlan(PlanEditorSpec::Video(), std::move(session), parent) {
    setObjectName("CDlgRunVideo");
}
