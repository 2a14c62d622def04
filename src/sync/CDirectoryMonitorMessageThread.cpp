/*
 * Runs one dispatcher thread that drains a queue of folder-change records and passes each to the
 * real handler behind its delayed handler, one at a time in arrival order. Producers call Append,
 * or AppendAndWait for a watch-stopped record, which blocks on the record's stop signal. Run
 * releases that signal with true after dispatch; stop and Forget release it with false. m_mutex
 * guards the queue, m_accepting and m_inFlight. m_cv cuts the idle sleep short on stop and wakes
 * Forget once the front record is popped. The record being dispatched stays at the front until it
 * is done, so queuedCount counts it and Forget leaves it in place.
 */
#include "sync/CDirectoryMonitorMessageThread.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

#include "platform/DirectoryChangeHandler.h"
#include "platform/Trace.h"
#include "sync/DelayedDirectoryChangeHandler.h"

namespace {

// How long the thread sleeps when the queue is empty.
constexpr auto kIdleSleep = std::chrono::milliseconds(200);

}  // namespace

CDirectoryMonitorMessageThread& CDirectoryMonitorMessageThread::Instance() {
    // A function-local static is made once, on the first call; its destructor runs at program exit
    // and calls stop.
    static CDirectoryMonitorMessageThread instance;
    return instance;
}

CDirectoryMonitorMessageThread::CDirectoryMonitorMessageThread() = default;

CDirectoryMonitorMessageThread::~CDirectoryMonitorMessageThread() { stop(); }

void CDirectoryMonitorMessageThread::start() {
    std::lock_guard control(m_control);
    // After a stop called from the dispatcher's own callback, the thread is never joined and stays
    // joinable, so a later start does nothing.
    if (m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_accepting = true;
    }
    m_running.store(true);
    m_thread = std::thread([this] { Run(); });
}

void CDirectoryMonitorMessageThread::stop() {
    std::lock_guard control(m_control);
    {
        std::lock_guard lock(m_mutex);
        m_accepting = false;
        // The flag is cleared under m_mutex because TakeFront checks it and goes to sleep under
        // the same lock, so the notify below cannot fall between those two steps.
        m_running.store(false);
    }
    m_cv.notify_all();
    if (m_thread.joinable()) {
        // A handler that stops the dispatcher from its own callback cannot
        // wait for itself; the thread ends after that callback.
        if (m_thread.get_id() == std::this_thread::get_id()) return;
        m_thread.join();
    }
    // This runs only after the join, or when no thread ran, so no record is in flight any more.
    ReturnWaitingStops();
}

void CDirectoryMonitorMessageThread::Append(const FolderChangeRecord& record) {
    std::lock_guard lock(m_mutex);
    // There is no m_accepting check here: a record appended while the dispatcher is stopped waits
    // in the queue for the next start.
    m_queue.push_back(record);
}

bool CDirectoryMonitorMessageThread::AppendAndWait(FolderChangeRecord record) {
    // On the dispatcher thread the wait could never end, because only that thread releases the
    // signal.
    if (std::this_thread::get_id() == m_threadId.load()) return false;
    auto signal = std::make_shared<FolderChangeRecord::StopSignal>();
    record.stopSignal = signal;
    {
        std::lock_guard lock(m_mutex);
        // If stop clears the flag after this push, ReturnWaitingStops still hands the record back
        // with false.
        if (!m_accepting) return false;
        m_queue.push_back(std::move(record));
    }
    return signal->Wait();
}

void CDirectoryMonitorMessageThread::Forget(const DelayedDirectoryChangeHandler* handler) {
    std::vector<std::shared_ptr<FolderChangeRecord::StopSignal>> handedBack;
    {
        std::unique_lock lock(m_mutex);
        const auto first = m_inFlight ? std::next(m_queue.begin()) : m_queue.begin();
        const auto gone =
            std::stable_partition(first, m_queue.end(), [handler](const auto& r) { return r.handler != handler; });
        for (auto it = gone; it != m_queue.end(); ++it)
            if (it->stopSignal) handedBack.push_back(it->stopSignal);
        m_queue.erase(gone, m_queue.end());
        // When a handler is forgotten from its own callback, the wait would never end; otherwise
        // the wait ends when PopFront clears m_inFlight or the front record belongs to another
        // handler.
        if (std::this_thread::get_id() != m_threadId.load()) {
            m_cv.wait(lock,
                      [this, handler] { return !m_inFlight || m_queue.empty() || m_queue.front().handler != handler; });
        }
    }
    // The signals are released after the lock is dropped; each waiter then delivers its notice
    // itself.
    for (auto& s : handedBack) s->Release(false);
}

std::size_t CDirectoryMonitorMessageThread::queuedCount() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

std::thread::id CDirectoryMonitorMessageThread::threadId() const { return m_threadId.load(); }

void CDirectoryMonitorMessageThread::DeliverWatchStopped(platform::DirectoryChangeHandler* realHandler,
                                                         const std::string& folder) {
    if (realHandler == nullptr) return;
    try {
        realHandler->OnWatchStopped(folder);
    } catch (const std::exception& e) {
        platform::Trace(std::string("watch stopped notice failed: ") + e.what() + "\r\n");
    } catch (...) {
        platform::Trace("watch stopped notice failed\r\n");
    }
}

void CDirectoryMonitorMessageThread::Run() {
    // The id is published for the checks in AppendAndWait and Forget, and reset to the default id
    // when the loop ends.
    m_threadId.store(std::this_thread::get_id());
    while (m_running.load()) {
        FolderChangeRecord record;
        if (!TakeFront(record)) continue;
        Dispatch(record);
        // The signal is released before the pop, while the record still counts as in flight.
        if (record.stopSignal) record.stopSignal->Release(true);
        PopFront();
    }
    m_threadId.store(std::thread::id());
}

// Copies the front record; with an empty queue sleeps one idle period (cut
// short only by stop) and answers false.
bool CDirectoryMonitorMessageThread::TakeFront(FolderChangeRecord& record) {
    std::unique_lock lock(m_mutex);
    if (m_queue.empty()) {
        // Append never notifies m_cv, so a record added to an empty queue is picked up after at
        // most one 200 ms idle period.
        m_cv.wait_for(lock, kIdleSleep, [this] { return !m_running.load(); });
        return false;
    }
    // The record is copied, not moved, so it stays at the front for Forget and queuedCount.
    record = m_queue.front();
    m_inFlight = true;
    return true;
}

void CDirectoryMonitorMessageThread::PopFront() {
    {
        std::lock_guard lock(m_mutex);
        m_queue.pop_front();
        m_inFlight = false;
    }
    m_cv.notify_all();
}

void CDirectoryMonitorMessageThread::Dispatch(const FolderChangeRecord& record) {
    // A record with no handler, or no real handler, is skipped, but Run still releases its signal
    // and pops it.
    if (record.handler == nullptr) return;
    platform::DirectoryChangeHandler* real = record.handler->realHandler();
    if (real == nullptr) return;
    if (record.kind == FolderChangeRecord::kWatchStopped) {
        DeliverWatchStopped(real, record.path);
        return;
    }
    // An exception must not end the dispatcher thread (it would end the
    // program); the notice is traced and dropped.
    try {
        switch (record.kind) {
        case FolderChangeRecord::kFileAdded: real->OnFileAdded(record.path); break;
        case FolderChangeRecord::kFileRemoved: real->OnFileRemoved(record.path); break;
        case FolderChangeRecord::kFolderRemoved: real->OnFolderRemoved(record.path, record.identity); break;
        case FolderChangeRecord::kFileModified: real->OnFileModified(record.path); break;
        case FolderChangeRecord::kNameChanged: real->OnFileNameChanged(record.path, record.newPath); break;
        case FolderChangeRecord::kFileMoved: real->OnFileMoved(record.path, record.newPath); break;
        case FolderChangeRecord::kReadError: real->OnReadDirectoryChangesError(record.code, record.path); break;
        case FolderChangeRecord::kWatchStarted: real->OnWatchStarted(record.code, record.path); break;
        default: break;
        }
    } catch (...) {
        platform::Trace("folder change notice failed: " + record.path + "\r\n");
    }
}

// After the thread ended: watch-stopped records it did not reach go back to
// the threads waiting for them, which deliver them themselves.
void CDirectoryMonitorMessageThread::ReturnWaitingStops() {
    std::vector<std::shared_ptr<FolderChangeRecord::StopSignal>> handedBack;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& r : m_queue)
            if (r.stopSignal) handedBack.push_back(r.stopSignal);
        // Records without a stop signal stay queued for the next start.
        std::erase_if(m_queue, [](const auto& r) { return r.stopSignal != nullptr; });
    }
    for (auto& s : handedBack) s->Release(false);
}
