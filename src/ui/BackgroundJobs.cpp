#include "BackgroundJobs.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QWidget>
#include <algorithm>

#include "MainThreadCall.h"
#include "platform/Trace.h"

namespace ui {

BackgroundJobs& BackgroundJobs::Instance() {
    static BackgroundJobs jobs;
    return jobs;
}

BackgroundJobs::~BackgroundJobs() { Stop(); }

void BackgroundJobs::Run(Token owner, std::function<void()> work, std::function<void()> done, std::string lane) {
    if (!QCoreApplication::instance()) {
        if (work) work();
        if (done && !owner.expired()) done();
        return;
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_queue.push_back(Job{std::move(owner), std::move(work), std::move(done), lane});
    ++m_count;
    if (!lane.empty()) ++m_laneCount[lane];
    // A worker is added while the idle ones are fewer than the waiting jobs:
    // a job never waits behind one that a stalled server holds.
    if (m_idle < m_queue.size() && m_workers.size() < kMaxWorkers) m_workers.emplace_back([this] { WorkerLoop(); });
    m_wake.notify_all();
}

bool BackgroundJobs::TakeRunnable(Job& job) {
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (!it->lane.empty() && m_activeLanes.count(it->lane)) continue;
        job = std::move(*it);
        m_queue.erase(it);
        if (!job.lane.empty()) m_activeLanes.insert(job.lane);
        return true;
    }
    return false;
}

void BackgroundJobs::WorkerLoop() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        Job job;
        if (TakeRunnable(job)) {
            lock.unlock();
            try {
                if (job.work) job.work();
            } catch (...) {
                platform::Trace("a background job ended with an exception\n");
            }
            Finish(job);
            lock.lock();
            continue;
        }
        if (m_stopping && m_queue.empty()) return;
        ++m_idle;
        m_wake.wait(lock);
        --m_idle;
    }
}

void BackgroundJobs::Finish(Job& job) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A job of the lane that was held may run now.
        if (!job.lane.empty()) m_activeLanes.erase(job.lane);
        m_wake.notify_all();
    }
    // The result goes to the window thread as a record: `done` and what it
    // holds belong to that thread from now on. The job counts as busy until
    // its answer has been handed over there.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        Settle(job.lane);
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [this, owner = std::move(job.owner), done = std::move(job.done), lane = job.lane] {
            if (done && !owner.expired()) done();
            Settle(lane);
            WakeWaiters();
        },
        Qt::QueuedConnection);
}

void BackgroundJobs::Settle(const std::string& lane) {
    std::lock_guard<std::mutex> g(m_lock);
    --m_count;
    if (!lane.empty() && --m_laneCount[lane] == 0) m_laneCount.erase(lane);
    m_wake.notify_all();
}

bool BackgroundJobs::OnWindowThread() { return QCoreApplication::instance() && IsMainThread(); }

bool BackgroundJobs::Busy(const std::string& lane) const {
    std::lock_guard<std::mutex> g(m_lock);
    if (lane.empty()) return m_count > 0;
    return m_laneCount.count(lane) > 0;
}

void BackgroundJobs::WakeWaiters() {
    for (QEventLoop* loop : m_waiters) loop->quit();
}

void BackgroundJobs::WaitWithInputHeld(const std::function<bool()>& until, QWidget* window) {
    if (until()) return;
    const bool wasEnabled = window && window->isEnabled();
    if (wasEnabled) window->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    while (!until()) {
        // Each finished job posts a record that ends this loop (after its
        // `done` has run), so the condition is looked at again.
        QEventLoop loop;
        m_waiters.push_back(&loop);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), &loop));
    }
    QApplication::restoreOverrideCursor();
    if (wasEnabled) window->setEnabled(true);
}

void BackgroundJobs::WaitIdle(const std::string& lane) {
    if (!IsMainThread()) {
        // Off the window thread nothing is delivered: the caller only waits.
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [&] { return lane.empty() ? m_count == 0 : m_laneCount.count(lane) == 0; });
        return;
    }
    WaitWithInputHeld([this, &lane] { return !Busy(lane); }, nullptr);
}

void BackgroundJobs::Stop() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stopping = true;
        workers.swap(m_workers);
        m_wake.notify_all();
    }
    for (std::thread& worker : workers) {
        if (worker.get_id() == std::this_thread::get_id()) worker.detach();
        else worker.join();
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_stopping = false;
}

}  // namespace ui
