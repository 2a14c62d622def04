#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QEventLoop;
class QObject;
class QWidget;

namespace ui {

// The windows' one way to run work away from the window thread, so that no
// window waits on the network or on a long file job.
//
// A job's `work` runs on a worker; its result comes back as a record to the
// window thread, where `done` takes it, unless the window that asked has
// gone by then (its token expired): a late answer for a closed window is
// dropped. Jobs of one lane run one after another in the order they were
// queued (the start and stop of sync); jobs without a lane run side by
// side, so a request the server holds never holds another window's request.
// Workers are made on demand, up to kMaxWorkers, and live until Stop.
//
//   std::weak_ptr<bool> alive = m_alive;
//   ui::BackgroundJobs::Instance().Run<int>(alive, [engine] { return engine->ask(); },
//                                           [this](int& answer) { Show(answer); });
//
// Without a QApplication (engine-only programs) a job runs at once on the
// calling thread, `done` right after it.
class BackgroundJobs {
public:
    using Token = std::weak_ptr<const void>;
    static constexpr std::size_t kMaxWorkers = 8;

    static BackgroundJobs& Instance();

    BackgroundJobs() = default;
    ~BackgroundJobs();
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // Queues `work` (any thread); `done` runs afterwards on the window
    // thread while `owner` lives.
    void Run(Token owner, std::function<void()> work, std::function<void()> done = {}, std::string lane = {});

    // The same with a result that `work` makes and `done` takes.
    template <typename R>
    void Run(Token owner, std::function<R()> work, std::function<void(R&)> done, std::string lane = {}) {
        auto result = std::make_shared<R>();
        Run(
            std::move(owner), [result, work = std::move(work)] { *result = work(); },
            [result, done = std::move(done)] {
                if (done) done(*result);
            },
            std::move(lane));
    }

    // Runs `work` off the window thread and returns its result once it is
    // done, for a file job whose result the caller needs before it goes on
    // (a send-to). Meanwhile the window thread goes on drawing and
    // delivering results and posted messages, but user input is held back,
    // `window` (when given) is disabled and the cursor shows that the
    // program is busy. What is delivered meanwhile may close and delete any
    // window, `window` and the caller's own included: RunAndWait touches
    // `window` afterwards only when it still stands, and the caller must
    // check its own token before it touches itself again. `work` must not
    // read a window's members (it may outlive the window): give it copies.
    // Prefer Run with the work's answer in `done`, which a gone window never
    // gets.
    template <typename R>
    R RunAndWait(std::function<R()> work, QWidget* window = nullptr) {
        if (!OnWindowThread()) return work();
        R result{};
        auto token = std::make_shared<bool>(true);
        bool finished = false;
        Run(
            token, [&result, &work] { result = work(); }, [&finished] { finished = true; });
        WaitWithInputHeld([&finished] { return finished; }, window);
        return result;
    }

    // Whether a job of `lane` (of any lane or none when `lane` is empty) is
    // queued or running, or its answer has not been handed over yet.
    bool Busy(const std::string& lane = {}) const;
    // Waits until Busy(lane) is false. On the window thread the results of
    // finished jobs are delivered meanwhile (user input is held back); off
    // it, the window thread must not be waiting for the caller.
    void WaitIdle(const std::string& lane = {});

    // Lets the queued jobs run, then ends the workers and waits for them
    // (the results still posted are dropped once the event loop has ended).
    // A Run after Stop starts the workers again.
    void Stop();

private:
    struct Job {
        Token owner;
        std::function<void()> work;
        std::function<void()> done;
        std::string lane;
    };

    // One finished job's answer waiting for the window thread.
    struct Answer {
        Token owner;
        std::function<void()> done;
        std::string lane;
    };

    void WorkerLoop();
    // On the window thread: hands the waiting answers to their windows.
    void DeliverAnswers();
    // Takes the first job whose lane is free; false when there is none.
    bool TakeRunnable(Job& job);
    void Finish(Job& job);
    // Counts a job out once its answer has been handed over.
    void Settle(const std::string& lane);
    // Runs a nested loop on the window thread until `until` holds.
    void WaitWithInputHeld(const std::function<bool()>& until, QWidget* window);
    // On the window thread: ends the nested loops of the waiters.
    void WakeWaiters();
    static bool OnWindowThread();

    mutable std::mutex m_lock;  // guards everything below but m_waiters
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    std::set<std::string> m_activeLanes;
    std::map<std::string, int> m_laneCount;  // busy jobs per lane (see Busy)
    int m_count = 0;                         // busy jobs
    std::size_t m_idle = 0;                  // workers waiting for a job
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
    std::deque<Answer> m_answers;  // finished, not yet handed over
    QObject* m_poster = nullptr;   // wakes the window thread for them
    std::once_flag m_posterMade;

    std::vector<QEventLoop*> m_waiters;  // window thread only
};

}  // namespace ui
