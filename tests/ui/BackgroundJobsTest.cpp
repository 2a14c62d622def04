// The windows' one helper for work off the window thread: answers come back
// on the window thread, a gone window gets none, a stalled job holds no
// other, a lane keeps its order, and a waiting window thread still delivers.
#include "ui/BackgroundJobs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "support/ProcessUntil.h"

namespace {

using namespace std::chrono_literals;
using tavlo::test::ProcessUntil;
using ui::BackgroundJobs;

// A gate a job waits at until the test opens it.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    void Open() { open.set_value(); }
    bool Wait() const { return opened.wait_for(60s) == std::future_status::ready; }
};

TEST(BackgroundJobsTest, AnswersComeBackOnTheWindowThreadAndAGoneWindowGetsNone) {
    BackgroundJobs& jobs = BackgroundJobs::Instance();
    auto window = std::make_shared<bool>(true);
    std::atomic<bool> workOnWindowThread{true};
    bool doneOnWindowThread = false;
    int answer = 0;
    jobs.Run<int>(
        window,
        [&] {
            workOnWindowThread = QThread::currentThread() == qApp->thread();
            return 42;
        },
        [&](int& value) {
            doneOnWindowThread = QThread::currentThread() == qApp->thread();
            answer = value;
        });
    ASSERT_TRUE(ProcessUntil([&] { return answer != 0; }));
    EXPECT_FALSE(workOnWindowThread.load());
    EXPECT_TRUE(doneOnWindowThread);
    EXPECT_EQ(answer, 42);

    // The window goes while its request runs: the late answer is dropped.
    Gate gate;
    std::atomic<bool> ran{false};
    bool delivered = false;
    auto closing = std::make_shared<bool>(true);
    jobs.Run(
        closing,
        [&] {
            gate.Wait();
            ran = true;
        },
        [&] { delivered = true; });
    closing.reset();
    gate.Open();
    jobs.WaitIdle();
    QApplication::processEvents();
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(delivered);
}

TEST(BackgroundJobsTest, AStalledJobHoldsNoOtherAndALaneKeepsItsOrder) {
    BackgroundJobs& jobs = BackgroundJobs::Instance();
    auto window = std::make_shared<bool>(true);
    Gate stalled;
    bool stalledDone = false;
    jobs.Run(
        window, [&] { stalled.Wait(); }, [&] { stalledDone = true; });

    // Another request is answered while the first one is held.
    bool otherDone = false;
    jobs.Run(
        window, [] {}, [&] { otherDone = true; });
    EXPECT_TRUE(ProcessUntil([&] { return otherDone; }));
    EXPECT_FALSE(stalledDone);

    // Jobs of one lane run one at a time, in the order they were queued,
    // even when the first one is held.
    Gate first;
    std::mutex lock;
    std::vector<int> order;
    auto record = [&](int step) {
        std::lock_guard<std::mutex> g(lock);
        order.push_back(step);
    };
    jobs.Run(
        window,
        [&] {
            first.Wait();
            record(1);
        },
        {}, "lane");
    jobs.Run(
        window, [&] { record(2); }, {}, "lane");
    jobs.Run(
        window, [&] { record(3); }, {}, "lane");
    EXPECT_TRUE(jobs.Busy("lane"));
    EXPECT_FALSE(jobs.Busy("another lane"));
    first.Open();
    jobs.WaitIdle("lane");
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    stalled.Open();
    EXPECT_TRUE(ProcessUntil([&] { return stalledDone; }));
}

TEST(BackgroundJobsTest, RunAndWaitHoldsTheWindowButDeliversOtherAnswers) {
    BackgroundJobs& jobs = BackgroundJobs::Instance();
    auto window = std::make_shared<bool>(true);
    QWidget widget;
    widget.show();
    // The waited-for job ends only once another job's answer has reached
    // the window thread: a window thread that only waited would never see
    // it.
    std::atomic<bool> otherAnswered{false};
    jobs.Run(
        window, [] {}, [&] { otherAnswered = true; });
    // Answers are handed over only by the window thread's loop, which first
    // runs inside RunAndWait: the window is disabled there.
    bool disabledMeanwhile = false;
    jobs.Run(
        window, [] {}, [&] { disabledMeanwhile = !widget.isEnabled(); });
    const bool result = jobs.RunAndWait<bool>(
        [&] {
            const auto end = std::chrono::steady_clock::now() + 60s;
            while (!otherAnswered.load() && std::chrono::steady_clock::now() < end) QThread::msleep(5);
            return otherAnswered.load();
        },
        &widget);
    EXPECT_TRUE(result);
    EXPECT_TRUE(widget.isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(disabledMeanwhile);
}

// A window deleted by an answer delivered during the wait (a close, an
// exit) is not touched afterwards: the wait ends with the job's result.
TEST(BackgroundJobsTest, RunAndWaitOutlivesItsWindowDeletedMeanwhile) {
    BackgroundJobs& jobs = BackgroundJobs::Instance();
    auto window = std::make_shared<bool>(true);
    auto* widget = new QWidget;
    widget->show();
    std::atomic<bool> deleted{false};
    jobs.Run(
        window, [] {},
        [&] {
            delete widget;
            deleted = true;
        });
    const bool result = jobs.RunAndWait<bool>(
        [&] {
            const auto end = std::chrono::steady_clock::now() + 60s;
            while (!deleted.load() && std::chrono::steady_clock::now() < end) QThread::msleep(5);
            return deleted.load();
        },
        widget);
    EXPECT_TRUE(result);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
