#include "sync/RowTransition.h"

#include "platform/Trace.h"
#include "sync/FileInfoMap.h"

namespace RowTransition {

void enter(FileState& row, SyncState to, std::string_view why) {
    const int from = row.state;
    row.setSyncState(to);
    if (!platform::TraceEnabled()) return;
    std::string line = "row ";
    line += row.path;
    line += ": ";
    line += syncStateName(from);
    line += " -> ";
    line += syncStateName(toInt(to));
    line += " (";
    line += why;
    line += ")";
    platform::Trace(line);
}

bool change(FileInfoMap& map, FileState& row, SyncState to, std::string_view why) {
    enter(row, to, why);
    return map.saveFileInfo(&row);
}

bool uploadRefused(FileInfoMap& map, FileState& row, std::string_view why) {
    enter(row, SyncState::UploadFailed, why);
    return map.updateFileInfo(row);
}

bool inSyncAt(FileInfoMap& map, FileState& row, const std::string& version, std::string_view why) {
    row.locVer = version;
    row.svrVer = version;
    return change(map, row, SyncState::InSync, why);
}

FileState newLocalFolder(const std::string& serverPath, int from, std::int64_t mtime) {
    FileState row;
    row.path = serverPath;
    row.serverPath = serverPath;
    row.isDir = 1;
    enter(row, SyncState::Pending, "new local folder");
    row.from = from;
    row.mtime = mtime;
    return row;
}

}  // namespace RowTransition
