#pragma once

#include <string>
#include <vector>

// What unpacking one zip archive did.
struct ZipUnpackResult {
    enum class Status {
        kDone,         // every entry was written or already stood at its place
        kIncomplete,   // the archive was read to its end, but some entries were refused
        kNotOpened,    // the file is missing or is not a zip archive
        kNoFolder,     // the archive path names no folder to unpack into
        kDamaged,      // an entry's data could not be read or failed its CRC check
        kWriteFailed,  // a file could not be written into the folder (disk full, no permission)
        kStopped,      // the unpack was asked to stop before the last entry
    };

    Status status = Status::kNotOpened;
    // The folder the archive lies in: nothing is written outside it.
    std::string targetFolder;
    // Files and folders made.
    int written = 0;
    // Entries whose place was already taken (never replaced).
    int skipped = 0;
    // Entries not unpacked, each as "name: reason".
    std::vector<std::string> refused;
    // Why the unpack failed; empty on success.
    std::string message;

    bool ok() const { return status == Status::kDone; }
};
