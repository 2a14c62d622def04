#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Copies or moves files and folders into a folder, the way the desktop's
// "send to" does, without ever replacing or losing a file:
// - an item whose name is taken in the target folder gets a free name
//   ("a.txt" -> "a (1).txt", "a (2).txt", ...; a folder "f" -> "f (1)");
// - a move within one file system is a rename; across file systems it is a
//   copy, flushed to disk, and the source is deleted only after the whole
//   copy succeeded;
// - a folder is never copied or moved into itself or below itself;
// - a failed copy removes what it made of that item and keeps the source;
// - symbolic links are copied as links, never followed; other special files
//   (pipes, devices, sockets) are refused;
// - every item's outcome is reported.
class FileOperation {
public:
    enum class Kind { Copy, Move };

    struct ItemResult {
        std::string source;
        std::string target;  // where the item is now (empty when it failed before a target was chosen)
        bool ok = false;
        std::string error;  // why it failed
    };

    struct Report {
        std::vector<ItemResult> items;
        bool AllSucceeded() const;
        std::vector<ItemResult> Failures() const;
    };

    // Runs the operation for every source, in order. A target folder that
    // does not exist (or is not a folder) fails every item.
    static Report Run(Kind kind, const std::vector<std::string>& sources, const std::string& targetFolder);

    // The first name, `name` itself or "stem (n)ext" with n from 1, that
    // nothing in `folder` bears (a dangling link counts as taken).
    static std::string FreeName(const std::string& folder, const std::string& name, bool isFolder);

    // Whether two existing paths are on one file system (same st_dev).
    static bool SameFileSystem(const std::string& a, const std::string& b);
};

// Copies the bytes and permission bits of the regular file `from` into a
// new file `to`, never replacing one (`nameTaken`, when given, is set when
// the name was taken). `cancel`, when given, is looked at between blocks: a
// set flag ends the copy. `copied`, when given, grows by the bytes of each
// block written (for a progress display). Nothing is flushed. On failure
// `error` says why and what was made at `to` is left for the caller to
// remove.
bool CopyFileBytes(const std::string& from, const std::string& to, std::string& error,
                   const std::atomic<bool>* cancel = nullptr, bool* nameTaken = nullptr,
                   std::atomic<std::uint64_t>* copied = nullptr);

}  // namespace platform
