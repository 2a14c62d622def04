#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "sync/FolderChangeRecord.h"

namespace platform {
class DirectoryChangeHandler;
}

// Moves folder-change notices from the watcher's threads to one thread of
// the program's own, which calls the change collector: the watcher's thread
// never waits for the collector, and the collector always runs on the same
// thread. Records are dispatched one at a time in the order they arrived.
class CDirectoryMonitorMessageThread {
public:
    // The process-wide dispatcher, made on first use.
    static CDirectoryMonitorMessageThread& Instance();

    CDirectoryMonitorMessageThread();
    ~CDirectoryMonitorMessageThread();
    CDirectoryMonitorMessageThread(const CDirectoryMonitorMessageThread&) = delete;
    CDirectoryMonitorMessageThread& operator=(const CDirectoryMonitorMessageThread&) = delete;

    // Starts the dispatcher thread; does nothing when it runs already.
    void start();
    // Clears the running flag and waits for the thread to end. Records still
    // queued stay unprocessed, except watch-stopped notices, which are handed
    // back to the threads waiting for them.
    void stop();
    bool isRunning() const { return m_running.load(); }

    // Appends a record at the back of the queue.
    void Append(const FolderChangeRecord& record);
    // Appends a watch-stopped record and waits until the dispatcher has
    // delivered it. Returns false, without waiting for a delivery, when the
    // dispatcher cannot deliver it (not running, stopped meanwhile, or asked
    // from the dispatcher thread itself): the caller then delivers it itself.
    bool AppendAndWait(FolderChangeRecord record);
    // Removes every queued record of the delayed handler and waits until a
    // record of it that is being dispatched is done; called when the handler
    // goes away.
    void Forget(const DelayedDirectoryChangeHandler* handler);

    // Records waiting or being dispatched.
    std::size_t queuedCount() const;
    // The dispatcher thread's id (default id when it does not run).
    std::thread::id threadId() const;

    // Calls the real handler's watch-stopped operation; any exception is
    // traced and swallowed, since the thread that stopped the watch waits
    // for this call.
    static void DeliverWatchStopped(platform::DirectoryChangeHandler* realHandler, const std::string& folder);

private:
    void Run();
    bool TakeFront(FolderChangeRecord& record);
    void PopFront();
    static void Dispatch(const FolderChangeRecord& record);
    void ReturnWaitingStops();

    std::mutex m_control;  // serialises start and stop
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<std::thread::id> m_threadId{};

    mutable std::mutex m_mutex;  // guards everything below
    std::condition_variable m_cv;
    std::deque<FolderChangeRecord> m_queue;
    bool m_accepting = false;  // whether a waiting append will be delivered
    bool m_inFlight = false;   // the front record is being dispatched
};
