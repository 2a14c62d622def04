#pragma once

#include <string>

// Writes the operation-log row of a change of the sync folder into user.db3
// (action 2, type 0, path = the folder before, newpath = the folder after,
// the logged-in account's user name, the current time). The sync-folder
// chooser and the settings window call it when the user changes the folder.
// True when the row was written.
bool LogSyncFolderChange(const std::string& before, const std::string& after, const std::string& userName);
