#pragma once

#include <string>

// The program's writable data folder (platform::DataFolder(): $TAVLO_HOME,
// else the XDG data folder), "/" and the relative path. The folder takes
// the place of "the folder of the program's file" for data files such as
// config/site.ini and config/user.db3.
std::string GetProgramPath(const std::string& relative);

// GetProgramPath("config/site.ini").
std::string GetSiteIniPath();

// The system's version as one of the version codes (-1 to 12) callers use to
// tell older systems from current ones. Returns 1 with the code, or 0 with
// code -1 when the version cannot be read. Every Linux system the program
// runs on is a current desktop system and reports 12, the newest code.
int GetOsVersionCode(int& code);
