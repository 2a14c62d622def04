#pragma once

#include <string>

namespace platform {

// The program's writable data folder: $TAVLO_HOME when set and not empty,
// else $XDG_DATA_HOME/tavlo, else ~/.local/share/tavlo. No trailing "/".
// The folder is not created here.
std::string DataFolder();

// The folder that holds the running executable (for read-only resources).
std::string ExecutableFolder();

// Creates a folder and its parents with the given mode; true when it exists
// afterwards.
bool EnsureFolder(const std::string& path, unsigned mode = 0700);

}  // namespace platform
