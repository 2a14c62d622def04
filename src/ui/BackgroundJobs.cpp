#include "BackgroundJobs.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <atomic>

#include "MainThreadCall.h"
#include "platform/Trace.h"

namespace ui {

namespace {

// Lives on the window thread: each event it gets hands the answers over.
// Its own events (a thread change while it is made) are let pass until it
// is ready.
class AnswerPoster : public QObject {
public:
    explicit AnswerPoster(std::function<void()> deliver) : m_deliver(std::move(deliver)) {}
    void SetReady() { m_ready = true; }
    bool event(QEvent* e) override {
        if (m_ready.load()) m_deliver();
        return QObject::event(e);
    }

private:
    std::function<void()> m_deliver;
    std::atomic<bool> m_ready{false};
};

}  // namespace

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
    std::call_once(m_posterMade, [this] {
        auto* poster = new AnswerPoster([this] { DeliverAnswers(); });
        poster->moveToThread(QCoreApplication::instance()->thread());
        poster->SetReady();
        std::lock_guard<std::mutex> g(m_lock);
        m_poster = poster;
    });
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
    QCoreApplication* app = QCoreApplication::instance();
    // The answer is handed over through the queue under m_lock (so the
    // hand-over is visible to the thread checkers too); the event only
    // wakes the window thread, which takes the queue.
    QEvent* wake = app ? new QEvent(QEvent::User) : nullptr;
    QObject* poster = nullptr;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A job of the lane that was held may run now.
        if (!job.lane.empty()) m_activeLanes.erase(job.lane);
        m_wake.notify_all();
        if (app) {
            m_answers.push_back(Answer{std::move(job.owner), std::move(job.done), job.lane});
            poster = m_poster;
            // Posted under the lock: two workers never post at once, so the
            // hand-over stays ordered for the thread checker too (Qt's own
            // locks are invisible to it). The window thread takes this lock
            // only after Qt has let go of its event queue.
            QCoreApplication::postEvent(poster, wake);
        }
    }
    if (!app) Settle(job.lane);
}

void BackgroundJobs::DeliverAnswers() {
    std::deque<Answer> answers;
    {
        std::lock_guard<std::mutex> g(m_lock);
        answers.swap(m_answers);
    }
    for (Answer& answer : answers) {
        // `done` and what it holds belong to the window thread from now on.
        if (answer.done && !answer.owner.expired()) answer.done();
        Settle(answer.lane);
    }
    if (!answers.empty()) WakeWaiters();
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
    // What is delivered meanwhile may delete the window (a close, an exit):
    // it is touched afterwards only while it still stands.
    const QPointer<QWidget> held = window;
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
    if (wasEnabled && held) held->setEnabled(true);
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
