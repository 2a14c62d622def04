#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "store/TaskInfoRecord.h"

// The task database writer of the transfer-task window: finished transfers
// are queued on the window's thread and stored in taskinfo.db3 by a thread
// of their own, so the window never waits for the file. The thread looks at
// the queue every 100 ms and stores what it finds. Stopping stores what is
// still queued before the thread ends, so a transfer that finished just
// before the window went is not lost.
class CDlgUITaskShowWriter {
public:
    // store: stores one record (runs on the writer thread).
    explicit CDlgUITaskShowWriter(std::function<void(TaskInfoRecord&)> store,
                                  std::chrono::milliseconds period = std::chrono::milliseconds(100));
    ~CDlgUITaskShowWriter();
    CDlgUITaskShowWriter(const CDlgUITaskShowWriter&) = delete;
    CDlgUITaskShowWriter& operator=(const CDlgUITaskShowWriter&) = delete;

    void Start();
    // Stores the queue and ends the thread; safe to call more than once.
    void Stop();
    void Queue(const TaskInfoRecord& record);
    // Records queued and not yet stored.
    std::size_t Pending() const;

private:
    void Run();
    void StoreQueued();

    std::function<void(TaskInfoRecord&)> m_store;
    std::chrono::milliseconds m_period;
    mutable std::mutex m_lock;  // guards m_pending and m_stop, never held while storing
    std::condition_variable m_wake;
    std::deque<TaskInfoRecord> m_pending;
    bool m_stop = false;
    std::thread m_thread;
};
