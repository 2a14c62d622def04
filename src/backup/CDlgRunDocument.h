#pragma once

#include "backup/CDlgRunPlan.h"

// The plan editor for documents.
class CDlgRunDocument : public CDlgRunPlan {
public:
    explicit CDlgRunDocument(BackupSession session, QWidget* parent = nullptr);
};
