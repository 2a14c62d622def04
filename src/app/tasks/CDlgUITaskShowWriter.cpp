/*
 * Runs one background thread that wakes once per period and passes each queued record copy to the
 * store callback in queue order. Queue may be called from any thread. Stop wakes the thread, and
 * records queued before it still get stored before the join.
 */
#include "app/tasks/CDlgUITaskShowWriter.h"

#include <utility>

CDlgUITaskShowWriter::CDlgUITaskShowWriter(std::function<void(TaskInfoRecord&)> store, std::chrono::milliseconds period)
    : m_store(std::move(store)), m_period(period) {}

CDlgUITaskShowWriter::~CDlgUITaskShowWriter() { Stop(); }

void CDlgUITaskShowWriter::Start() {
    // Starting again while the thread runs does nothing.
    if (m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = false;
    }
    m_thread = std::thread([this] { Run(); });
}

void CDlgUITaskShowWriter::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void CDlgUITaskShowWriter::Queue(const TaskInfoRecord& record) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pending.push_back(record);
}

std::size_t CDlgUITaskShowWriter::Pending() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pending.size();
}

void CDlgUITaskShowWriter::Run() {
    for (;;) {
        StoreQueued();
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_stop) break;
        // Wakes either when the period ends or when Stop signals.
        m_wake.wait_for(guard, m_period, [this] { return m_stop; });
        if (m_stop) {
            guard.unlock();
            StoreQueued();  // what came in before the stop
            break;
        }
    }
}

void CDlgUITaskShowWriter::StoreQueued() {
    for (;;) {
        TaskInfoRecord record;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_pending.empty()) return;
            // Each record is taken under the lock and then stored without it, so Queue never waits
            // on a slow store.
            record = std::move(m_pending.front());
            m_pending.pop_front();
        }
        m_store(record);
    }
}
