/*
 * Checks a window registry against real threads. Each ThreadWindow starts its own job-loop thread
 * and registers itself from that thread through Run. It then serves DeliverMessage and queued jobs
 * there, so a test can see which thread handled a message. The tests look windows up by class and
 * title, number named messages, post messages that carry owned records from other threads, and
 * call Send both on and off the owner thread. Block and Release hold the window thread busy, so a
 * post can stay queued while its window is unregistered. Tracked counts its own destructions to
 * show when a record is freed.
 */
#include "platform/WindowRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using platform::WindowEndpoint;
using platform::WindowId;
using platform::WindowMessage;
using platform::WindowRegistry;

namespace {

// A window thread of its own: a queue of jobs run in order, and a window
// registered from that thread that records which thread handled what.
class ThreadWindow : public WindowEndpoint {
public:
    // All members are built before the body runs, so the loop starts with a ready queue and id_ at
    // 0. The thread must exist before Run, because Run only queues the registration onto it and
    // waits. Registering from that thread is what ties the window to it in the Send tests.
    ThreadWindow(WindowRegistry& registry, std::string cls, std::string title) : registry_(registry) {
        thread_ = std::thread([this] { Loop(); });
        id_ = Run([&] { return registry_.Register(cls, title, this); });
    }
    // Unregistering runs as a job on the window thread, before the stop flag is set. Setting stop_
    // under lock_ keeps the loop's wait predicate from missing the change. Loop leaves only once
    // its queue is empty, so any jobs still queued run before join returns.
    ~ThreadWindow() override {
        Run([&] {
            registry_.Unregister(id_);
            return 0;
        });
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    WindowId id() const { return id_; }
    std::thread::id threadId() const { return thread_.get_id(); }

    // The handler notes its thread and message number so tests can check them. It holds on to a
    // record so that tests can see when the record is freed. It returns twice wParam, so wParam 5
    // gives 10.
    std::intptr_t DeliverMessage(const WindowMessage& m) override {
        handledOn = std::this_thread::get_id();
        lastMsg = m.msg;
        if (m.record) keptRecord = m.record;
        return static_cast<std::intptr_t>(m.wParam) * 2;
    }
    // The job is only queued, never run inline, even when the caller is the window thread itself.
    void RunOnOwnerThread(std::function<void()> job) override {
        {
            std::lock_guard<std::mutex> g(lock_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_all();
    }

    // Runs f on the window thread and waits for its result.
    template <class F>
    auto Run(F f) -> decltype(f()) {
        // The job captures task by reference, and fut.get() keeps this frame alive until the task
        // has run. Calling Run from the window thread itself would wait forever, because its job
        // sits behind the caller.
        std::packaged_task<decltype(f())()> task(f);
        auto fut = task.get_future();
        RunOnOwnerThread([&task] { task(); });
        return fut.get();
    }

    // Blocks the window thread until released (it then handles nothing).
    void Block() {
        // The job sets blocked_ and waits on the window thread until Release. The caller then
        // waits for blocked_ to be true, so on return the thread is surely inside the job, and
        // every later job or message queues behind it.
        RunOnOwnerThread([this] {
            std::unique_lock<std::mutex> g(blockLock_);
            blocked_ = true;
            blockCv_.notify_all();
            blockCv_.wait(g, [this] { return !blocked_; });
        });
        std::unique_lock<std::mutex> g(blockLock_);
        blockCv_.wait(g, [this] { return blocked_; });
    }
    // This wakes the blocking job, and the window thread goes on with its queue.
    void Release() {
        std::lock_guard<std::mutex> g(blockLock_);
        blocked_ = false;
        blockCv_.notify_all();
    }

    // These two fields are atomic because the window thread writes them and the test thread reads
    // them. keptRecord is only touched on the window thread, inside handlers and Run jobs.
    std::atomic<std::thread::id> handledOn{};
    std::atomic<unsigned> lastMsg{0};
    std::shared_ptr<void> keptRecord;

private:
    // The loop wakes on a new job or on stop, and returns only when stop is set and nothing is
    // queued. The job runs outside lock_, so it may queue further jobs without deadlock.
    void Loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> g(lock_);
                wake_.wait(g, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    WindowRegistry& registry_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    WindowId id_ = 0;
    std::mutex blockLock_;
    std::condition_variable blockCv_;
    bool blocked_ = false;
};

// A record that tells when it is freed.
struct Tracked {
    // The counter is held by reference, so it must outlive every Tracked that points at it.
    explicit Tracked(std::atomic<int>& c) : freed(c) {}
    ~Tracked() { ++freed; }
    std::atomic<int>& freed;
};

TEST(WindowRegistry, FindsWindowsByClassAndTitle) {
    WindowRegistry reg;
    ThreadWindow main(reg, "CDlgMainFrameWndUI", "Tavlo");
    ThreadWindow task(reg, "CDlgTaskShowWindow", "Tasks");
    EXPECT_EQ(reg.FindWindow("CDlgMainFrameWndUI"), main.id());
    // An empty class matches any class, and the title alone then decides. Two empty strings find
    // nothing.
    EXPECT_EQ(reg.FindWindow("", "Tasks"), task.id());
    EXPECT_EQ(reg.FindWindow("CDlgTaskShowWindow", "Tasks"), task.id());
    EXPECT_EQ(reg.FindWindow("CDlgTaskShowWindow", "Tavlo"), 0u);
    EXPECT_EQ(reg.FindWindow("", ""), 0u);
    // A lookup uses the title as it is now, while the class name stays as it was registered.
    reg.SetTitle(task.id(), "Renamed");
    EXPECT_EQ(reg.FindWindow("", "Renamed"), task.id());
    EXPECT_EQ(reg.ClassName(task.id()), "CDlgTaskShowWindow");
}

TEST(WindowRegistry, NamedMessagesKeepTheirNumber) {
    WindowRegistry reg;
    unsigned a = reg.RegisterMessage("TaskbarCreated");
    EXPECT_GE(a, 0xC000u);
    // Registering the same name again returns the same number, and a different name gets another.
    EXPECT_EQ(reg.RegisterMessage("TaskbarCreated"), a);
    EXPECT_NE(reg.RegisterMessage("Other"), a);
}

TEST(WindowRegistry, PostFromAnotherThreadRunsOnTheWindowThreadAndFreesTheRecord) {
    WindowRegistry reg;
    ThreadWindow win(reg, "W", "");
    std::atomic<int> freed{0};
    std::thread sender(
        [&] { EXPECT_TRUE(reg.Post(win.id(), WindowMessage::WithRecord(1424, 3, std::make_unique<Tracked>(freed)))); });
    sender.join();
    win.Run([] { return 0; });  // everything queued before has run
    EXPECT_EQ(win.lastMsg.load(), 1424u);
    EXPECT_EQ(win.handledOn.load(), win.threadId());
    EXPECT_EQ(freed.load(), 0);  // the receiver kept it
    // The record is dropped on the window thread, where keptRecord lives. Only then does the count
    // reach 1, so the handler's copy was the last owner.
    win.Run([&] {
        win.keptRecord.reset();
        return 0;
    });
    EXPECT_EQ(freed.load(), 1);
}

TEST(WindowMessage, ARecordIsReadOnlyAsTheTypeItWasSentAs) {
    struct Other {
        int x = 0;
    };
    // WithRecord stores the record together with its type, and Record<T> gives it back only for
    // that exact T.
    const WindowMessage m = WindowMessage::WithRecord(5, 0, std::make_unique<std::string>("payload"));
    ASSERT_NE(m.Record<std::string>(), nullptr);
    EXPECT_EQ(*m.Record<std::string>(), "payload");
    EXPECT_EQ(m.Record<Other>(), nullptr);
    EXPECT_EQ(m.Record<std::vector<std::string>>(), nullptr);

    WindowMessage bare;  // no record at all
    EXPECT_EQ(bare.Record<std::string>(), nullptr);
    WindowMessage untyped;  // a record set by hand, without its type
    untyped.record = std::make_shared<std::string>("x");
    EXPECT_EQ(untyped.Record<std::string>(), nullptr);
}

TEST(WindowRegistry, PostToAGoneWindowFreesTheRecord) {
    WindowRegistry reg;
    std::atomic<int> freed{0};
    // The id is not registered, so Post fails and frees the record before returning.
    EXPECT_FALSE(reg.Post(42, WindowMessage::WithRecord(1, 0, std::make_unique<Tracked>(freed))));
    EXPECT_EQ(freed.load(), 1);

    // Queued, then the window goes before its thread handles the message.
    auto win = std::make_unique<ThreadWindow>(reg, "W", "");
    // With the thread blocked, the post stays queued, and the window is unregistered before it is
    // handled. After release and destruction the count reaches 2, so the record of the undelivered
    // message was freed too.
    win->Block();
    EXPECT_TRUE(reg.Post(win->id(), WindowMessage::WithRecord(7, 0, std::make_unique<Tracked>(freed))));
    reg.Unregister(win->id());
    win->Release();
    win.reset();
    EXPECT_EQ(freed.load(), 2);
}

// Send is the window thread's own direct call. Any other thread is refused
// at once, even while the window thread is busy (it may be waiting for that
// very thread), and the handler never runs for it.
TEST(WindowRegistry, SendFromAnotherThreadIsRefusedAtOnce) {
    WindowRegistry reg;
    ThreadWindow win(reg, "W", "");
    win.Block();
    std::promise<WindowRegistry::SendResult> outcome;
    std::thread engine([&] { outcome.set_value(reg.Send(win.id(), WindowMessage{5, 1, 0, nullptr})); });
    auto fut = outcome.get_future();
    // The ten-second bound turns a Send that hangs into a test failure instead of a stuck run.
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "Send blocked";
    EXPECT_EQ(fut.get(), WindowRegistry::SendResult::Refused);
    engine.join();
    win.Release();
    // Nothing was queued for the window thread either.
    win.Run([] { return 0; });
    // A number still at 0 shows that the handler never ran for the refused Send.
    EXPECT_EQ(win.lastMsg.load(), 0u);
}

TEST(WindowRegistry, SendOnTheOwnerThreadIsADirectCall) {
    WindowRegistry reg;
    ThreadWindow win(reg, "W", "");
    std::intptr_t result = 0;
    // On the owner thread, Send calls the handler inline: wParam 5 comes back as 10 through
    // result.
    auto r = win.Run([&] { return reg.Send(win.id(), WindowMessage{9, 5, 0, nullptr}, &result); });
    EXPECT_EQ(r, WindowRegistry::SendResult::Delivered);
    EXPECT_EQ(result, 10);
    EXPECT_EQ(win.handledOn.load(), win.threadId());
    const WindowId gone = win.id();
    win.Run([&] {
        reg.Unregister(gone);
        return 0;
    });
    // Once unregistered, the id is reported as NoWindow even on its former owner thread.
    EXPECT_EQ(win.Run([&] { return reg.Send(gone, WindowMessage{}); }), WindowRegistry::SendResult::NoWindow);
}

}  // namespace
