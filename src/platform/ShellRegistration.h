#pragma once

#include <string>

namespace platform {

// The registry entries that make the sync folder visible in the file
// manager and start the program at log-in, kept in the RegistryFile with
// their effect on the desktop:
// - the namespace key (present while the user is logged in) together with
//   its "Target" value puts the file manager bookmark "Tavlo" on the sync
//   folder; removing the key removes the bookmark;
// - the "Run" value "Tavlo" writes the XDG autostart entry for the program,
//   and the empty text removes it.

// The namespace folder's class id, shared with the desktop side.
constexpr const char* kNamespaceFolderClsid = "{8C3B6E1A-52D4-4F7B-9A60-3E9D21C74B58}";

std::string NamespaceKey();        // "Software\Microsoft\...\MyComputer\NameSpace\{clsid}"
std::string NamespaceTargetKey();  // "Software\Classes\CLSID\{clsid}\Instance\InitPropertyBag"
constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunValue = "Tavlo";
constexpr const char* kTargetValue = "Target";

// Creates the namespace key; the bookmark appears when a target is set.
bool RegisterNamespaceFolder();
// Deletes the namespace key and removes the bookmark. False when the key
// did not exist or cannot be deleted (the bookmark is removed anyway).
bool UnregisterNamespaceFolder();
// Writes the "Target" value (the sync folder); while the namespace key
// exists the bookmark follows it.
bool SetNamespaceTarget(const std::string& syncFolder);
// Writes the "Run" value: the program path when `on`, else the empty text,
// and writes or removes the autostart entry accordingly.
bool SetAutoStart(const std::string& programPath, bool on);

}  // namespace platform
