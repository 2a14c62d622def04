#pragma once

#include <string>

namespace platform {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config. No trailing "/".
std::string ConfigFolder();

// The XDG autostart entry that starts the program when the user logs in:
// "$XDG_CONFIG_HOME/autostart/tavlo.desktop".
namespace AutostartEntry {
std::string Path();
// Writes the entry (atomically) to start `programPath`.
bool Write(const std::string& programPath, std::string* error = nullptr);
// Removes the entry; true when none is left.
bool Remove();
bool Exists();
// The Exec value for one program path, quoted and escaped as desktop
// entries require ("/opt/my app/tavlo" -> "\"/opt/my app/tavlo\"").
std::string ExecValue(const std::string& programPath);
}  // namespace AutostartEntry

// The file manager's bookmark of the sync folder, in the GTK bookmarks file
// "$XDG_CONFIG_HOME/gtk-3.0/bookmarks": one line "file:///path Tavlo" with
// the path percent-encoded. Other lines are kept as they are; the file is
// replaced atomically.
namespace FileManagerBookmark {
constexpr const char* kLabel = "Tavlo";
std::string Path();
// Adds the bookmark, or replaces a previous one of this program (a line
// with the label "Tavlo") in its place.
bool Set(const std::string& folder, std::string* error = nullptr);
// Removes every line of this program; true when none is left.
bool Remove(std::string* error = nullptr);
// The folder the bookmark points to, empty when there is none.
std::string Current();
// "file://" and the path, every byte other than letters, digits, "-", ".",
// "_", "~" and "/" as "%XX".
std::string FileUri(const std::string& folder);
// The inverse of FileUri; empty when the text is not a file URI.
std::string PathOfFileUri(const std::string& uri);
}  // namespace FileManagerBookmark

}  // namespace platform
