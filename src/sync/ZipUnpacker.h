#pragma once

#include <functional>
#include <string>

#include "sync/ZipUnpackResult.h"

// Unpacks a zip archive into the folder that holds it, with minizip.
//
// Placement: an entry "a/b.txt" of /in/x.zip lands at /in/a/b.txt. When the
// first entry's top folder has the name of the archive's own folder (the
// entries of /in/Photos/Photos.zip are "Photos/" and "Photos/a.jpg"), the
// entries lose that top folder and land directly in it (/in/Photos/a.jpg),
// not in /in/Photos/Photos; in that mode every entry must lie below that top
// folder.
//
// Safety: nothing is ever written outside the archive's folder. Entries with
// an absolute name, a "." or ".." segment or a backslash, entries that are
// links or devices, and entries whose way passes through a link or a file
// already on disk are refused and reported in the result; the other entries
// are still unpacked. Files and folders that already exist are never
// replaced. A file is written under a temporary name in its folder and
// renamed into place only when all of its data arrived and passed the CRC
// check, so a damaged archive never leaves a half-written file under its
// final name; the unpack stops at the first damaged entry.
class ZipUnpacker {
public:
    // `stopRequested`, when set, is asked between entries.
    explicit ZipUnpacker(std::function<bool()> stopRequested = {});

    ZipUnpackResult unpack(const std::string& archivePath) const;

    // Whether an entry name may be joined below a folder: not empty, not
    // absolute, no backslash, no "." or ".." segment.
    static bool IsSafeEntryName(const std::string& name);

private:
    std::function<bool()> stopRequested_;
};
