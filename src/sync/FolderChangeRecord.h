#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ItemIdentity.h"

class DelayedDirectoryChangeHandler;

// One folder-change notice on its way from the watcher's threads to the
// dispatcher thread. Plain data, copied by value into the dispatcher's queue.
struct FolderChangeRecord {
    // Kinds of notice, one per operation of the watcher's handler.
    static constexpr int kEmpty = -1;         // a record that carries nothing
    static constexpr int kFileAdded = 1;      // path
    static constexpr int kFileRemoved = 2;    // path
    static constexpr int kFileModified = 3;   // path
    static constexpr int kNameChanged = 4;    // path = old path, newPath = new path
    static constexpr int kReadError = 5;      // code, path = watched folder
    static constexpr int kWatchStarted = 6;   // code, path = watched folder
    static constexpr int kWatchStopped = 7;   // path = watched folder
    static constexpr int kFileMoved = 8;      // path = old path, newPath = new path
    static constexpr int kFolderRemoved = 9;  // path, identity

    // Released once a watch-stopped notice is done with: either the
    // dispatcher delivered it, or the dispatcher stopped before it could and
    // hands it back to the waiting thread. The thread that stopped the watch
    // waits on it, so that no stop notice is ever left hanging.
    class StopSignal {
    public:
        void Release(bool delivered) {
            {
                std::lock_guard lock(m_mutex);
                if (m_done) return;
                m_done = true;
                m_delivered = delivered;
            }
            m_cv.notify_all();
        }
        // Waits until released; true when the dispatcher delivered the notice.
        bool Wait() {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_done; });
            return m_delivered;
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_cv;
        bool m_done = false;
        bool m_delivered = false;
    };

    // The delayed handler that made the record; the real handler it wraps
    // (the change collector) is the target of the dispatch.
    DelayedDirectoryChangeHandler* handler = nullptr;
    int kind = kEmpty;
    std::string path;
    std::string newPath;              // only for kNameChanged and kFileMoved
    std::uint32_t code = 0;           // only for kReadError and kWatchStarted
    std::uint32_t extra = 0;          // copied from the delayed handler; not read by the dispatcher
    platform::ItemIdentity identity;  // only for kFolderRemoved
    // Only for kWatchStopped when someone waits for the delivery.
    std::shared_ptr<StopSignal> stopSignal;
};
