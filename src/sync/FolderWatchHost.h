#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/DirectoryChangeWatcher.h"
#include "sync/CFolderChangeHandler.h"
#include "sync/DelayedDirectoryChangeHandler.h"
#include "sync/PauseHook.h"

class CDirectoryMonitorMessageThread;
class CSyncClient;

// The local half of synchronisation: it watches the sync root and every
// linked folder, collects their changes (CFolderChangeHandler, reached
// through the folder-change dispatcher) and forwards them to the engine on
// a posting thread of its own. Whatever shows the program to the user (the
// main window, or the headless harness) owns one, routes
// UitTransportInfo::WatchFolders to watchFolders, switches forwarding on
// after CSyncClient::startSync and off before CSyncClient::stopSync.
//
// Threads: watchFolders runs on the caller's thread (engine threads
// included) under the watch lock, and calls no engine operation while it
// holds it. The posting thread runs the collector's passes; it is the only
// thread that calls the engine's local change operations.
class FolderWatchHost {
public:
    using Sleeper = PauseHook::Sleeper;

    // The pause of the posting thread while no change waits.
    static constexpr std::chrono::milliseconds kIdlePause{1000};
    // How often that pause looks for changes that arrived meanwhile.
    static constexpr std::chrono::milliseconds kArrivalPoll{50};
    // The change kinds watched: file and folder names, writes, creations.
    static constexpr std::uint32_t kNotifyFilter = 0x53;

    // Uses the process-wide dispatcher unless one is given.
    explicit FolderWatchHost(CSyncClient& client);
    FolderWatchHost(CSyncClient& client, CDirectoryMonitorMessageThread& dispatcher);
    // Ends forwarding, the watches and the posting thread.
    ~FolderWatchHost();
    FolderWatchHost(const FolderWatchHost&) = delete;
    FolderWatchHost& operator=(const FolderWatchHost&) = delete;

    // Start with an empty path: watch the sync root, then every linked
    // folder. Start with a path: watch it. Stop with a path: end its watch;
    // stop with an empty path: end every watch. A folder watched already is
    // left as it is.
    void watchFolders(bool start, const std::string& path);

    // Forwarding on, and the posting thread started unless it runs still.
    void startForwarding();
    // Forwarding off: changes are no longer recorded; the posting thread
    // ends within one idle pause.
    void stopForwarding();
    bool forwarding() const;

    // Whether the folder is watched now.
    bool isWatching(const std::string& folder) const;
    // The reason the last watch request failed ("" after a success).
    std::string lastWatchError() const;

    CFolderChangeHandler& collector() { return collector_; }
    // Replaces the real idle pause (tests).
    void setSleeper(Sleeper sleeper);
    // Runs before each forwarding pass, on the posting thread (tests: a
    // pass that fails). Null removes it.
    void setBeforePass(std::function<void()> hook);
    // Runs on the posting thread when it finds forwarding off, before it
    // decides to end (tests: a resume that meets the ending thread). Null
    // removes it.
    void setBeforeEnd(std::function<void()> hook);

private:
    void startWatch(const std::string& folder);
    void postLoop();
    // One round of the posting thread: lost changes, then a pass or the
    // idle pause.
    void postOnce(const std::function<void()>& beforePass);
    // A round that failed: traced and told; the next check compares the
    // whole tree (the pass may have taken changes it did not forward), and
    // the thread goes on after its idle pause.
    void passFailed(const std::string& error);
    void pause(std::chrono::milliseconds duration);
    void idlePause();

    CSyncClient& client_;
    CDirectoryMonitorMessageThread& dispatcher_;
    CFolderChangeHandler collector_;
    DelayedDirectoryChangeHandler delayed_;
    platform::DirectoryChangeWatcher watcher_;

    mutable std::mutex watchLock_;  // guards the watcher's roots and lastError_
    std::string lastError_;

    std::mutex postLock_;  // guards the posting thread's start and end, beforePass_ and beforeEnd_
    std::thread postThread_;
    std::function<void()> beforePass_;
    std::function<void()> beforeEnd_;
    bool posting_ = false;  // the posting thread is inside its loop
    std::atomic<bool> closing_{false};

    std::mutex pauseLock_;  // with pauseWake_, ends a pause early at closing
    std::condition_variable pauseWake_;

    PauseHook pauseHook_;
};
