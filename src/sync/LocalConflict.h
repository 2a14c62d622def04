#pragma once

#include <cstdint>
#include <string>

struct FileState;

// Keeping a local change that a download would overwrite. A remote change
// never replaces a local file whose content the state row does not know as
// synced: before the download, the local file gets a second name beside it
// ("name (conflict YYYY-MM-DD HHMMSS DEVICE).ext", local time, see
// platform::ConflictName), and once the new
// file is in place the second name is dropped again when both hold the same
// bytes (no real conflict).

// Whether the local file holds content the row does not record as synced:
// false when there is no local file; true when there is no row or its
// digest is empty; otherwise whether the file's whole-file digest differs
// from the row's.
bool HasUnsyncedChange(const FileState* row, const std::string& localPath);

// Gives the local file a second name beside it (a hard link, or a copy
// where links are not possible) and returns that name; empty on failure.
std::string KeepConflictCopy(const std::string& localPath, std::int64_t now);

// Removes the conflict copy when its bytes equal those of `localPath`.
// True when it was removed.
bool DropConflictCopyIfSame(const std::string& conflictPath, const std::string& localPath);

// Number of characters (UTF-8 code points) of a text.
std::size_t CharacterCount(const std::string& text);
