#pragma once

// Folder decorations: the "Desktop.ini" file that gives the sync root and
// each linked folder its own icon in a Windows file manager. The file keeps
// its Windows form (four CR LF lines) since it travels with the folder. The
// hidden attribute of the file and the system attribute of the folder have
// no meaning on Linux and are not imitated.

#include <string>

inline constexpr char kDecorationFileName[] = "Desktop.ini";
// Icon index of the sync root: the program's first icon.
inline constexpr char kRootIconIndex[] = "0";
// Icon index of a linked folder: the icon resource with identifier 207.
inline constexpr char kLinkIconIndex[] = "-207";

// The four lines of a decoration file, each ending in CR LF:
// "[.ShellClassInfo]", "IconFile=" + the program's executable,
// "IconIndex=" + index, "InfoTip=" + tip.
std::string DesktopIniText(const std::string& iconIndex, const std::string& tip);

// Writes the decoration file, replacing any file at that path as one atomic
// step. False when it could not be written.
bool WriteDesktopIni(const std::string& file, const std::string& iconIndex, const std::string& tip);

// Whether `file` is a decoration this program wrote: the form above with the
// given icon index, or with either of the two indexes when none is given.
// A "Desktop.ini" of the user's own is not ours. On Windows the file is
// hidden, which keeps it out of the sync; here the engine asks this instead.
bool IsOwnDecoration(const std::string& file, const char* iconIndex = nullptr);

// Writes folder + "/Desktop.ini" when the tip path exists; nothing otherwise.
void SetFolderIcon(const std::string& folder, const std::string& tip, const std::string& iconIndex);
