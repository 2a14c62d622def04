#pragma once

#include "backup/CDlgRunPlan.h"

// The plan editor for video.
class CDlgRunVideo : public CDlgRunPlan {
public:
    explicit CDlgRunVideo(BackupSession session, QWidget* parent = nullptr);
};
