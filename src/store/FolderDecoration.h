#pragma once

// Folder decorations: the "Desktop.ini" file that gives a folder its own
// icon in a Windows file manager. A Linux file manager reads nothing from
// it, so the program writes none into the sync folder or a linked folder
// (the sync folder is reached through its file-manager bookmark). Earlier
// versions wrote one into each; such a file is recognised here, so that the
// engine keeps it out of the sync and a link's own file goes with the link,
// while a "Desktop.ini" of the user's own is never touched.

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

// Writes a decoration file of that form, replacing any file at that path as
// one atomic step (the form earlier versions left in the folders). False
// when it could not be written.
bool WriteDesktopIni(const std::string& file, const std::string& iconIndex, const std::string& tip);

// Whether `file` is a decoration this program wrote: the form above with the
// given icon index, or with either of the two indexes when none is given.
// A "Desktop.ini" of the user's own is not ours.
bool IsOwnDecoration(const std::string& file, const char* iconIndex = nullptr);
