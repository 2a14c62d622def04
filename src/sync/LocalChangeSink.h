#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What receives the local changes the change collector forwards: one
// operation per change kind, plus the watcher's idle signal. CSyncClient is
// the program's receiver. All operations run on the posting thread, one
// change at a time. Folder arguments of the two batch operations end with
// "/".
class LocalChangeSink {
public:
    virtual ~LocalChangeSink() = default;

    virtual void onLocalFolderCreated(const std::string& path) = 0;
    virtual void onLocalFileCreated(const std::string& path) = 0;
    virtual void onLocalFileModified(const std::string& path) = 0;
    virtual void onLocalRenamed(const std::string& oldPath, const std::string& newPath) = 0;
    // `time`: seconds since 1970 when the deletion was seen.
    virtual void onLocalDeleted(const std::string& path, std::int64_t time) = 0;
    virtual void onLocalMoved(const std::string& oldPath, const std::string& newPath) = 0;
    virtual void onLocalBatchDeleted(const std::vector<std::string>& paths, const std::string& folder) = 0;
    virtual void onLocalBatchMoved(const std::vector<std::string>& oldPaths, const std::string& fromFolder,
                                   const std::string& toFolder) = 0;
    // Changes below the folder were lost (the watcher's event queue
    // overflowed, or a folder could not be watched): the receiver should
    // compare the whole tree again. The base does nothing.
    virtual void onLocalChangesLost(const std::string& folder) { (void)folder; }
    // Forwarding went on (at the start, or after a pause): changes made while
    // it was off were never seen, so the receiver should compare the whole
    // tree at its next check. The base does nothing.
    virtual void onForwardingStarted() {}
    // True: no local change waits to be forwarded (the check service may
    // walk the local tree); false: changes are being forwarded.
    virtual void setWatcherIdle(bool idle) = 0;
};
