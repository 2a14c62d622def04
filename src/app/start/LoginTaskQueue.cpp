/*
 * Runs login jobs on one worker thread: Push appends to a mutex-guarded deque, and the worker
 * takes the head, runs it with the lock released and pops it afterwards, while m_runningFor names
 * the dialog whose job is running. Forget and Stop rely on that field and on the m_ended flag to
 * wait for a running job. On the window thread they pump window events meanwhile, so a job waiting
 * on that thread can still finish.
 */
#include "app/start/LoginTaskQueue.h"

#include <QCoreApplication>
#include <QEventLoop>

#include "app/start/CDlgLogin.h"
#include "ui/MainThreadCall.h"

LoginTaskQueue& LoginTaskQueue::Instance() {
    static LoginTaskQueue queue;
    return queue;
}

LoginTaskQueue::LoginTaskQueue() : m_sleep([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }) {}

LoginTaskQueue::~LoginTaskQueue() { Stop(); }

void LoginTaskQueue::SetSleeper(Sleeper sleeper) {
    std::lock_guard<std::mutex> g(m_lock);
    m_sleep = std::move(sleeper);
}

void LoginTaskQueue::Start() {
    if (m_running.load()) return;
    // A worker that has ended but was never joined is joined here before a new thread replaces it.
    if (m_thread.joinable()) m_thread.join();
    m_running.store(true);
    m_ended.store(false);
    m_thread = std::thread([this] { ThreadProc(); });
}

void LoginTaskQueue::Stop() {
    m_running.store(false);
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Queued jobs are dropped at once; a job already running finishes, because the worker only
        // checks m_running between jobs.
        m_queue.clear();
    }
    if (!m_thread.joinable()) return;
    if (IsMainThread()) {
        // A job may be waiting for this thread (a message box, a dialog):
        // keep serving it until the worker has ended.
        while (!m_ended.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    m_thread.join();
}

void LoginTaskQueue::Push(const LoginJob& job) {
    std::lock_guard<std::mutex> g(m_lock);
    m_queue.push_back(job);
}

void LoginTaskQueue::Forget(const CDlgLogin* target) {
    const bool onWindowThread = IsMainThread();
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            std::erase_if(m_queue, [target](const LoginJob& job) { return job.target == target; });
            // The lock is released before waiting, so the worker can finish the job and clear
            // m_runningFor.
            if (m_runningFor != target) return;
        }
        if (onWindowThread) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::size_t LoginTaskQueue::Pending() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_queue.size();
}

void LoginTaskQueue::RunJob(const LoginJob& job) {
    if (!job.target) return;  // a job without its dialog is dropped
    switch (job.command) {
    case LoginJob::kAutoLogin: job.target->AutoLoginJob(); break;
    case LoginJob::kTypedLogin: job.target->TypedLoginJob(); break;
    default: break;
    }
}

void LoginTaskQueue::ThreadProc() {
    while (m_running.load()) {
        LoginJob job;
        Sleeper sleep;
        bool have = false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (!m_queue.empty()) {
                // The job stays at the head while it runs, and m_runningFor is set under the same
                // lock, so Forget sees it.
                job = m_queue.front();
                m_runningFor = job.target;
                have = true;
            } else {
                // The sleeper is copied under the lock and called outside it, so Push and
                // SetSleeper never wait out the idle pause.
                sleep = m_sleep;
            }
        }
        if (!have) {
            sleep(kIdlePause);
            continue;
        }
        RunJob(job);
        std::lock_guard<std::mutex> g(m_lock);
        // The head is the job just run unless Forget or Stop removed it.
        if (!m_queue.empty() && m_queue.front().target == job.target && m_queue.front().command == job.command)
            m_queue.pop_front();
        m_runningFor = nullptr;
    }
    // Set only once the loop has ended; this is what ends Stop's event pumping on the window
    // thread.
    m_ended.store(true);
}
