#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class CDlgLogin;

// One login job for the login worker.
struct LoginJob {
    static constexpr int kAutoLogin = 2;   // log in with the saved profile
    static constexpr int kTypedLogin = 3;  // log in with the typed account
    int command = 0;
    CDlgLogin* target = nullptr;
};

// The login worker: runs the login dialog's jobs one after the other on a
// thread of its own, so the dialog stays responsive while the server is
// asked. The worker shows its message boxes and dialogs through the window
// thread. Start-up starts it before the login dialog runs and stops it when
// the dialog has returned.
class LoginTaskQueue {
public:
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    static constexpr std::chrono::milliseconds kIdlePause{100};

    static LoginTaskQueue& Instance();

    LoginTaskQueue();
    ~LoginTaskQueue();
    LoginTaskQueue(const LoginTaskQueue&) = delete;
    LoginTaskQueue& operator=(const LoginTaskQueue&) = delete;

    // Replaces the idle pause (tests).
    void SetSleeper(Sleeper sleeper);

    // Starts the worker unless it runs already.
    void Start();
    // Clears the running flag, drops the jobs not yet run and waits until
    // the worker has ended. On the window thread the window events go on
    // being handled meanwhile, so a job that is asking the window thread
    // for something still gets its answer.
    void Stop();
    bool IsRunning() const { return m_running.load(); }

    // Appends a job (any thread).
    void Push(const LoginJob& job);
    // Drops the queued jobs of the dialog and waits until none of its jobs
    // runs any more (on the window thread, serving the window events
    // meanwhile). A dialog calls it before it goes away.
    void Forget(const CDlgLogin* target);
    std::size_t Pending() const;

private:
    void ThreadProc();
    static void RunJob(const LoginJob& job);

    mutable std::mutex m_lock;  // guards the queue and the sleeper
    std::deque<LoginJob> m_queue;
    const CDlgLogin* m_runningFor = nullptr;  // the target of the job being run
    Sleeper m_sleep;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_ended{true};
    std::thread m_thread;
};
