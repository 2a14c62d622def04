/*
 * Writes one operation-log row per call, with the record's time turned into text first.
 */
#include "store/CLogTable.h"

#include "store/DbText.h"

CLogTable::~CLogTable() = default;

bool CLogTable::AddLog(const OpLogRecord& record) {
    // Placeholder numbers follow the bind list, not the column list: action is ?5 and type ?6.
    return RunChange("insert into log(user,action,type,path,newpath,data,otime) values(?1,?5,?6,?2,?3,?4,?7);",
                     {SqlValue(record.user), SqlValue(record.path), SqlValue(record.newpath), SqlValue(record.data),
                      SqlValue(record.action), SqlValue(record.type), SqlValue(FormatTimeText(record.time))});
}
