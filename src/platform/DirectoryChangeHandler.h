#pragma once

#include <cstdint>
#include <string>

#include "platform/ItemIdentity.h"

namespace platform {

// Receiver of the changes a DirectoryChangeWatcher sees. Every operation
// except OnWatchStopped runs on the watcher's monitor thread (OnWatchStarted
// runs on the thread that asked for the watch, before any change of that
// tree is delivered). Operations must return quickly (queue the change) and
// must not call back into the watcher. The base operations do nothing.
class DirectoryChangeHandler {
public:
    virtual ~DirectoryChangeHandler() = default;

    // A file or folder appeared (made, or moved in). Full local path.
    virtual void OnFileAdded(const std::string& path) { (void)path; }
    // A file went away (deleted, or moved out of its folder); a folder too
    // where the handler does not take OnFolderRemoved.
    virtual void OnFileRemoved(const std::string& path) { (void)path; }
    // A folder went away. `folder` is the folder that was watched there,
    // where it may live on (moved out of the watched folders, or into a
    // folder not yet watched); unknown when it was deleted or the watcher did
    // not know it. The base reports it as a removal of the path.
    virtual void OnFolderRemoved(const std::string& path, const ItemIdentity& folder) {
        (void)folder;
        OnFileRemoved(path);
    }
    // A file's content was written.
    virtual void OnFileModified(const std::string& path) { (void)path; }
    // A file or folder moved from one folder of the tree to another: the same
    // item, as the system paired the two halves of the move. The base reports
    // it as a removal of the old path and an addition of the new one.
    virtual void OnFileMoved(const std::string& oldPath, const std::string& newPath) {
        OnFileRemoved(oldPath);
        OnFileAdded(newPath);
    }
    // A file or folder was renamed within its folder.
    virtual void OnFileNameChanged(const std::string& oldPath, const std::string& newPath) {
        (void)oldPath;
        (void)newPath;
    }
    // Changes of the watched tree were lost (code 1022, the event queue
    // overflowed) or a folder of the tree could not be watched (code 1816,
    // the system's watch limit); the receiver should walk the tree again.
    virtual void OnReadDirectoryChangesError(std::uint32_t code, const std::string& folder) {
        (void)code;
        (void)folder;
    }
    // A watch request for the folder ended with the code (0 = watching).
    virtual void OnWatchStarted(std::uint32_t code, const std::string& folder) {
        (void)code;
        (void)folder;
    }
    // The folder is no longer watched. Runs on the thread that stopped the
    // watch, after the last change of that tree was delivered; it may block
    // (for example until another thread has handled the notice).
    virtual void OnWatchStopped(const std::string& folder) { (void)folder; }
    // Whether OnWatchStopped is wanted at all.
    virtual bool WantsWatchStopped() const { return true; }
};

}  // namespace platform
