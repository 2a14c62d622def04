#pragma once

#include "backup/CDlgRunPlan.h"

// The plan editor for photos.
class CDlgRunPhoto : public CDlgRunPlan {
public:
    explicit CDlgRunPhoto(BackupSession session, QWidget* parent = nullptr);
};
