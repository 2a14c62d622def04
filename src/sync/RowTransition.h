#pragma once

#include <string>
#include <string_view>

#include "store/FileState.h"

class FileInfoMap;

// The one place where a state row changes its SyncState. Every change goes
// through enter(), which sets the state and traces one line
//   row <path>: <old state> -> <new state> (<why>)
// so a file's road through its states is one search of the trace
// (TAVLO_TRACE=1) for its path. The named transitions below also save the
// row through FileInfoMap::saveFileInfo (which takes the local file's size
// and time) and return whether it was saved; a site that saves its row
// another way (an insert, an update that keeps the stored times) calls
// enter() and saves it itself.
namespace RowTransition {

// Sets the state (in memory only) and traces the change.
void enter(FileState& row, SyncState to, std::string_view why);

// enter(), then the save; whether the row was saved.
bool change(FileInfoMap& map, FileState& row, SyncState to, std::string_view why);

// The service sends the file.
inline bool uploading(FileInfoMap& map, FileState& row, std::string_view why) {
    return change(map, row, SyncState::Uploading, why);
}
// The upload failed, or the server refused the item for good. Saved with
// the size and time the row holds (those of the content the server has):
// what the server refused is no content of its own, and a move of the file
// later still finds the edit and sends it.
bool uploadRefused(FileInfoMap& map, FileState& row, std::string_view why);
// A new or changed local file waits for its upload.
inline bool localNew(FileInfoMap& map, FileState& row, std::string_view why) {
    return change(map, row, SyncState::LocalNew, why);
}
// A server operation on the item runs.
inline bool operationRunning(FileInfoMap& map, FileState& row, std::string_view why) {
    return change(map, row, SyncState::OperationRunning, why);
}
// The local and server copies agree at `version` (both versions set).
bool inSyncAt(FileInfoMap& map, FileState& row, const std::string& version, std::string_view why);
// The row of a folder made here that waits for its making on the server
// (pending, not yet saved): at `serverPath`, of space `from`, with the
// local folder's modification time.
FileState newLocalFolder(const std::string& serverPath, int from, std::int64_t mtime);

}  // namespace RowTransition
