#pragma once

#include "backup/CDlgRunPlan.h"

// The plan editor for music.
class CDlgRunMusic : public CDlgRunPlan {
public:
    explicit CDlgRunMusic(BackupSession session, QWidget* parent = nullptr);
};
