#pragma once

#include <string>

// Opening things with the desktop's own programs (xdg-open, through
// QDesktopServices). Both run on the window thread (a call from another
// thread waits for it) and return false when nothing could open the target.

// Shows a local folder in the file manager.
bool OpenFolderInFileManager(const std::string& folder);

// Opens a web address, already escaped, in the browser. Only http and https
// addresses are opened.
bool OpenWebPage(const std::string& url);
