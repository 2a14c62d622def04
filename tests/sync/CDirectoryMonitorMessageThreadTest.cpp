// The folder-change dispatcher: notices reach the real handler on the
// dispatcher's own thread, one at a time in arrival order; a watch-stopped
// notice is always delivered exactly once and its caller is always released,
// whether the dispatcher runs, fails in the handler, or stops meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/DirectoryChangeWatcher.h"
#include "support/TempDir.h"
#include "sync/CDirectoryMonitorMessageThread.h"
#include "sync/DelayedDirectoryChangeHandler.h"

namespace {

// Bounded wait for something another thread does; false when it never came.
bool WaitUntil(const std::function<bool()>& done) {
    // Polls every 5 ms for up to ten seconds. The condition is checked before each deadline test,
    // so a condition that turns true on the last poll still counts as success.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A real handler that writes down each call and the thread it ran on.
class RecordingHandler : public platform::DirectoryChangeHandler {
public:
    // Pairs each notice's text with the id of the thread that delivered it, so tests can check
    // which thread each notice ran on.
    struct Call {
        std::string text;
        std::thread::id thread;
    };

    void OnFileAdded(const std::string& p) override { Record("added " + p); }
    void OnFileRemoved(const std::string& p) override { Record("removed " + p); }
    void OnFolderRemoved(const std::string& p, const platform::ItemIdentity& folder) override {
        // Joins the identity fields as device:inode:birthNs, so ItemIdentity{7, 42, 123} in the
        // first test becomes "folder removed /w/d 7:42:123".
        Record("folder removed " + p + " " + std::to_string(folder.device) + ":" + std::to_string(folder.inode) + ":" +
               std::to_string(folder.birthNs));
    }
    void OnFileModified(const std::string& p) override { Record("modified " + p); }
    void OnFileNameChanged(const std::string& a, const std::string& b) override { Record("renamed " + a + " -> " + b); }
    void OnReadDirectoryChangesError(std::uint32_t code, const std::string& f) override {
        Record("error " + std::to_string(code) + " " + f);
    }
    void OnWatchStarted(std::uint32_t code, const std::string& f) override {
        Record("started " + std::to_string(code) + " " + f);
    }
    void OnWatchStopped(const std::string& f) override {
        Record("stopped " + f);
        // The call is recorded before the throw, so a stop whose handler fails still shows up in
        // calls() as delivered.
        if (throwOnStop) throw std::runtime_error("collector failed");
    }

    // Copies the calls under the lock, so callers can walk the result while the dispatcher thread
    // keeps appending.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex);
        return m_calls;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Call& c : calls()) out.push_back(c.text);
        return out;
    }
    bool has(const std::string& text) const {
        for (const Call& c : calls())
            if (c.text == text) return true;
        return false;
    }

    // Atomic because the test thread sets it while the dispatcher thread reads it in
    // OnWatchStopped.
    std::atomic<bool> throwOnStop{false};

protected:
    // Every override above funnels through here. It is virtual so BlockingHandler can act after
    // each notice has been written down.
    virtual void Record(const std::string& text) {
        std::lock_guard lock(mutex);
        m_calls.push_back({text, std::this_thread::get_id()});
    }
    // Mutable so the const readers calls(), texts() and has() can lock it.
    mutable std::mutex mutex;
    std::vector<Call> m_calls;
};

// Holds the dispatcher inside its first "added" call until released.
class BlockingHandler : public RecordingHandler {
public:
    void Release() {
        {
            // open is set under gateMutex before notify_all, so a waiter checking its predicate
            // cannot miss the wakeup.
            std::lock_guard lock(gateMutex);
            open = true;
        }
        gate.notify_all();
    }
    // Set on the dispatcher thread just before it blocks. Tests poll it to know the dispatcher is
    // busy inside the handler.
    std::atomic<bool> entered{false};

protected:
    void Record(const std::string& text) override {
        // The base record comes first, so the blocked "added" call is already visible in calls()
        // while the dispatcher waits.
        RecordingHandler::Record(text);
        // rfind with position 0 is a prefix test, so only texts starting with "added" wait at the
        // gate. open is never reset, so after Release later additions pass straight through.
        if (text.rfind("added", 0) != 0) return;
        entered = true;
        std::unique_lock lock(gateMutex);
        gate.wait(lock, [this] { return open; });
    }

private:
    std::mutex gateMutex;
    std::condition_variable gate;
    bool open = false;
};

TEST(CDirectoryMonitorMessageThreadTest, DispatchesEveryKindInArrivalOrderOnItsThread) {
    CDirectoryMonitorMessageThread dispatcher;
    RecordingHandler real;
    DelayedDirectoryChangeHandler delayed(&real, dispatcher);
    // Queued before the thread runs: nothing is called on this thread.
    delayed.OnWatchStarted(0, "/w");
    delayed.OnFileAdded("/w/a");
    delayed.OnFileModified("/w/a");
    delayed.OnFileNameChanged("/w/a", "/w/b");
    delayed.OnReadDirectoryChangesError(1022, "/w");
    delayed.OnFileRemoved("/w/b");
    delayed.OnFolderRemoved("/w/d", platform::ItemIdentity{7, 42, 123});
    EXPECT_TRUE(real.calls().empty());
    // Seven notices queued before start give seven records: nothing is delivered or dropped while
    // the thread is not running.
    EXPECT_EQ(dispatcher.queuedCount(), 7u);

    dispatcher.start();
    dispatcher.start();  // a second start changes nothing
    // Delivery is asynchronous, so the test polls until all seven arrive before comparing their
    // order.
    ASSERT_TRUE(WaitUntil([&] { return real.calls().size() == 7; }));
    const std::vector<std::string> expected = {"started 0 /w",
                                               "added /w/a",
                                               "modified /w/a",
                                               "renamed /w/a -> /w/b",
                                               "error 1022 /w",
                                               "removed /w/b",
                                               "folder removed /w/d 7:42:123"};
    EXPECT_EQ(real.texts(), expected);
    for (const auto& call : real.calls()) EXPECT_EQ(call.thread, dispatcher.threadId());
    EXPECT_NE(dispatcher.threadId(), std::this_thread::get_id());

    // A watch-stopped notice returns only after the dispatcher delivered it.
    delayed.OnWatchStopped("/w");
    // Read once, with no polling. The call is synchronous, so the eighth record must already be
    // there when OnWatchStopped returns.
    ASSERT_EQ(real.calls().size(), 8u);
    EXPECT_EQ(real.calls().back().text, "stopped /w");
    EXPECT_EQ(real.calls().back().thread, dispatcher.threadId());
    // Polled rather than read once: the test does not require the stop record to have left the
    // queue at the moment its caller returned.
    EXPECT_TRUE(WaitUntil([&] { return dispatcher.queuedCount() == 0; }));
}

TEST(CDirectoryMonitorMessageThreadTest, RecordsWithoutATargetAreRemovedWithoutACall) {
    CDirectoryMonitorMessageThread dispatcher;
    RecordingHandler real;
    DelayedDirectoryChangeHandler delayed(&real, dispatcher);
    // A delayed handler with a null target. Its records are queued but have nothing to be
    // delivered to.
    DelayedDirectoryChangeHandler noReal(nullptr, dispatcher);

    // Appended straight to the dispatcher, bypassing any delayed handler.
    FolderChangeRecord orphan;  // no delayed handler at all
    orphan.kind = FolderChangeRecord::kFileAdded;
    orphan.path = "/w/orphan";
    dispatcher.Append(orphan);
    noReal.OnFileAdded("/w/no-real");
    noReal.OnWatchStopped("/w");  // nothing to deliver to: returns at once
    delayed.OnFileAdded("/w/last");

    dispatcher.start();
    // The queue reaching zero shows the targetless records are taken off too, rather than left
    // stuck ahead of "/w/last".
    ASSERT_TRUE(WaitUntil([&] { return dispatcher.queuedCount() == 0; }));
    EXPECT_EQ(real.texts(), std::vector<std::string>{"added /w/last"});
}

TEST(CDirectoryMonitorMessageThreadTest, FailingWatchStoppedIsSwallowedAndReleasesTheCaller) {
    CDirectoryMonitorMessageThread dispatcher;
    RecordingHandler real;
    // Set before start, so every stop notice in this test throws on the dispatcher thread.
    real.throwOnStop = true;
    DelayedDirectoryChangeHandler delayed(&real, dispatcher);
    dispatcher.start();

    delayed.OnWatchStopped("/w");  // returns although the handler threw
    delayed.OnFileAdded("/w/after");
    // Two calls means the addition after the failing stop was still delivered, so the dispatcher
    // survived the exception.
    ASSERT_TRUE(WaitUntil([&] { return real.calls().size() == 2; }));
    EXPECT_EQ(real.texts(), (std::vector<std::string>{"stopped /w", "added /w/after"}));
    EXPECT_EQ(real.calls()[0].thread, dispatcher.threadId());
    EXPECT_TRUE(dispatcher.isRunning());

    // Delivered on the caller's thread (dispatcher not running): also swallowed.
    dispatcher.stop();
    // If this exception escaped, the test would end with a failure here, and the last recorded
    // text would not be checked.
    delayed.OnWatchStopped("/w2");
    EXPECT_EQ(real.calls().back().text, "stopped /w2");
}

TEST(CDirectoryMonitorMessageThreadTest, WatchStoppedNeverHangsWhenTheDispatcherDoesNotRun) {
    // Never started: the notice is delivered on the caller's thread.
    {
        CDirectoryMonitorMessageThread dispatcher;
        RecordingHandler real;
        DelayedDirectoryChangeHandler delayed(&real, dispatcher);
        // With no running thread, the notice is delivered synchronously on this thread and nothing
        // stays queued.
        delayed.OnWatchStopped("/w");
        ASSERT_EQ(real.calls().size(), 1u);
        EXPECT_EQ(real.calls()[0].thread, std::this_thread::get_id());
        EXPECT_EQ(dispatcher.queuedCount(), 0u);
    }
    // Stopped while a caller waits behind a busy record: the notice goes
    // back to the caller, which delivers it once, itself; the other record
    // stays unprocessed.
    {
        CDirectoryMonitorMessageThread dispatcher;
        BlockingHandler real;
        DelayedDirectoryChangeHandler delayed(&real, dispatcher);
        dispatcher.start();
        delayed.OnFileAdded("/w/busy");
        ASSERT_TRUE(WaitUntil([&] { return real.entered.load(); }));
        // Queued behind the busy record, while the dispatcher is held inside "added /w/busy".
        delayed.OnFileModified("/w/queued");

        std::thread::id waiterId;
        std::atomic<bool> waiterDone{false};
        std::thread waiter([&] {
            waiterId = std::this_thread::get_id();
            delayed.OnWatchStopped("/w");
            waiterDone = true;
        });
        // The count of 3 is the busy record still counted during its delivery, "/w/queued", and
        // the waiter's stop record.
        ASSERT_TRUE(WaitUntil([&] { return dispatcher.queuedCount() == 3; }));
        // stop runs on its own thread so the test thread can go on to Release even if stop waits
        // for the blocked call.
        std::thread stopper([&] { dispatcher.stop(); });
        // The dispatcher reports not running while its thread is still blocked inside the handler.
        ASSERT_TRUE(WaitUntil([&] { return !dispatcher.isRunning(); }));
        real.Release();
        stopper.join();
        waiter.join();
        EXPECT_TRUE(waiterDone.load());

        const auto calls = real.calls();
        // Exactly two calls: the stop went to the handler once, through the waiter, and
        // "/w/queued" was never delivered.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].text, "added /w/busy");
        EXPECT_EQ(calls[1].text, "stopped /w");
        EXPECT_EQ(calls[1].thread, waiterId);
        EXPECT_EQ(dispatcher.queuedCount(), 1u);  // "/w/queued" stays unprocessed
    }
}

TEST(CDirectoryMonitorMessageThreadTest, RealWatcherChangesReachTheHandlerOnTheDispatcherThread) {
    tavlo::test::TempDir dir;
    CDirectoryMonitorMessageThread dispatcher;
    dispatcher.start();
    RecordingHandler real;
    {
        // Declared before the watcher, so the watcher, which is given a pointer to it, is
        // destroyed first.
        DelayedDirectoryChangeHandler delayed(&real, dispatcher);
        platform::DirectoryChangeWatcher watcher;
        const std::uint32_t flags =
            platform::DirectoryChangeWatcher::kNotifyFileName | platform::DirectoryChangeWatcher::kNotifyDirName |
            platform::DirectoryChangeWatcher::kNotifyLastWrite | platform::DirectoryChangeWatcher::kNotifyCreation;
        ASSERT_EQ(watcher.WatchDirectory(dir.str(), flags, &delayed, true), 0u);
        ASSERT_TRUE(tavlo::test::WriteFile(dir.file("sub/new.txt"), "hello"));
        const std::string added = "added " + dir.file("sub/new.txt");
        // The watcher reports changes asynchronously, so the test polls for the addition.
        ASSERT_TRUE(WaitUntil([&] { return real.has(added); }));
        for (const auto& call : real.calls()) EXPECT_EQ(call.thread, dispatcher.threadId()) << call.text;

        ASSERT_TRUE(watcher.UnwatchDirectory(dir.str()));
        // The unwatch returned only after the stop notice was delivered.
        const auto calls = real.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().text, "stopped " + dir.str());
        EXPECT_EQ(calls.back().thread, dispatcher.threadId());
    }
    // Checked after the scope ends: the first recorded notice is the start notice, with code 0,
    // for the watched folder.
    EXPECT_EQ(real.texts().front(), "started 0 " + dir.str());
}

}  // namespace
