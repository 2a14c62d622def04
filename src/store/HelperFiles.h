#pragma once

// File and folder helpers. Local paths use "/", with no limit on their
// length. Results are bools, 0 or -1, never exceptions.
//
// Symbolic links: the status helpers (sizes, times, FileExists, IsDirectory)
// follow them, as they would follow a folder junction; the helpers that
// delete or move act on the link itself and never on what it points to.

#include <cstdint>
#include <functional>
#include <string>

// Size from the file's status; 0 when the status cannot be read.
std::int64_t GetFileSize64(const std::string& path);

// Modification time (seconds since 1970 UTC); -1 when it cannot be read.
std::int64_t GetFileMTime(const std::string& path);

// Both from one status call; false and both outs -1 when it cannot be read.
bool GetFileSizeAndMTime(const std::string& path, std::int64_t& mtime, std::int64_t& size);

// Whether a file or folder exists at the path (a dangling link: false).
bool FileExists(const std::string& path);

// Whether the path is a folder (or a link to one).
bool IsDirectory(const std::string& path);

// Whether the path can be opened for reading now. False for a path of two
// characters or fewer, and for anything but a regular file: a folder, and a
// pipe or device (which a read would block on or never finish).
bool CanOpenFile(const std::string& path);

// Copies one file, replacing the target when it exists.
bool CopyOneFile(const std::string& source, const std::string& target);

// Copies a file or a whole folder tree. When the target is an existing
// folder the source goes inside it under its own name; otherwise the target
// becomes the copy (its missing parents are made). Existing files are
// replaced; links inside the tree are copied as links, never followed. A
// target inside the source tree is refused.
bool CopyTree(const std::string& source, const std::string& target);

// Renames a file or folder. True when the source does not exist (nothing to
// move); false when the target already exists (no replacing). A file moves
// across file systems by copy and delete (keeping its modification time); a
// folder does not.
bool MovePath(const std::string& source, const std::string& target);

// Deletes one file or link (never a folder). True when it is gone afterwards,
// also when it was never there.
bool DeleteFileForce(const std::string& path);

// Deletes a file, a link or a whole folder tree, never using a trash folder.
// True when nothing stands at the path afterwards (also when nothing stood
// there). Links inside the tree, and a link at the path itself, are removed
// as links: what they point to is never entered. Folders of the tree that
// lack write or search permission for the user get it to let the deletion
// through. The file-system root and paths ending in "." or ".." are refused.
bool DeletePathTree(const std::string& path);

// Makes one folder. True on success and when a folder (or a link to one)
// already stands there; false when anything else stands there.
bool CreateOneDirectory(const std::string& path);

// Makes the folder and its missing parents, prefix by prefix. The result is
// that of the last prefix; false when there was none to make ("/" or "").
bool CreateDirectoryTree(const std::string& path);

// Makes the folder and its missing parents (used for download targets).
// False for an empty path and when the folder does not exist afterwards.
bool CreateNestedFolders(const std::string& path);

// The user's Documents folder (XDG_DOCUMENTS_DIR of the XDG user-dirs file,
// else ~/Documents). `out` is left as it was when no home folder is known.
void GetMyDocumentsPath(std::string& out);

// Tells the file manager that a path changed: the path itself, then every
// ancestor (cut at the last "/" again and again) that exists. Linux file
// managers watch folders themselves, so by default nothing is sent; the
// application can install a sink (for example a file-manager extension's
// channel) with SetShellUpdateSink. Passing an empty function removes it.
void NotifyShellUpdateDir(const std::string& path);
void SetShellUpdateSink(std::function<void(const std::string&)> sink);

// Nothing for an empty server path; else NotifyShellUpdateDir on the local
// path of the server path when it exists.
void RefreshShellPath(const std::string& root, const std::string& serverPath);
