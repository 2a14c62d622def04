#pragma once

#include "store/CFenwixDbBase.h"
#include "store/OpLogRecord.h"

// Statement of the log table of user.db3 (the operation log).
class CLogTable : public CFenwixDbBase {
public:
    CLogTable() = default;
    ~CLogTable() override;

    // Inserts one row; its time is stored as local-time text ("1981-1-1"
    // when the time is not set). True when inserted.
    bool AddLog(const OpLogRecord& record);
};
