// The engine's busy flag: mutual exclusion between threads, the time limit
// after which a waiter takes the flag anyway (with an injected clock, so
// nothing waits 100 minutes), and the scope guard.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sync/BusyFlag.h"
#include "sync/BusyGuard.h"
#include "sync/SyncArg.h"

namespace {

// A clock that moves only when the flag sleeps; `onSleep` lets a test act
// at a given poll (for example, release the flag).
struct FakeTime {
    std::int64_t nowMs = 1'000'000;
    int sleeps = 0;
    std::function<void(int)> onSleep;

    void install(BusyFlag& flag) {
        flag.setTime([this] { return nowMs; },
                     [this](int ms) {
                         ++sleeps;
                         nowMs += ms;
                         if (onSleep) onSleep(sleeps);
                     });
    }
};

TEST(BusyFlagTest, WaiterTakesTheFlagAnywayAfterTheLimit) {
    BusyFlag flag;
    FakeTime time;
    time.install(flag);
    const BusyFlag::Token holder = flag.lock(SyncArg::kBusyLimitMs);
    ASSERT_TRUE(flag.isBusy());

    const BusyFlag::Token taker = flag.lock(SyncArg::kBusyLimitMs);
    EXPECT_EQ(time.sleeps, SyncArg::kBusyLimitMs / BusyFlag::kPollMs);  // one poll every 50 ms
    EXPECT_EQ(flag.takeoverCount(), 1u);
    EXPECT_TRUE(flag.isBusy());

    // The first holder's late release must not free the taker's hold.
    EXPECT_FALSE(flag.unlock(holder));
    EXPECT_TRUE(flag.isBusy());
    EXPECT_TRUE(flag.unlock(taker));
    EXPECT_FALSE(flag.isBusy());
    EXPECT_FALSE(flag.unlock(taker));  // twice is harmless
}

TEST(BusyFlagTest, WaiterTakesTheFlagWhenReleasedBeforeTheLimit) {
    BusyFlag flag;
    FakeTime time;
    time.install(flag);
    const BusyFlag::Token holder = flag.lock(1000);
    time.onSleep = [&](int sleeps) {
        if (sleeps == 3) flag.unlock(holder);
    };
    const BusyFlag::Token taker = flag.lock(1000);
    EXPECT_EQ(time.sleeps, 3);
    EXPECT_EQ(flag.takeoverCount(), 0u);
    EXPECT_TRUE(flag.isBusy());
    EXPECT_TRUE(flag.unlock(taker));
}

TEST(BusyFlagTest, FreeFlagIsTakenWithoutWaiting) {
    BusyFlag flag;
    FakeTime time;
    time.install(flag);
    { BusyGuard guard(flag, 0); }
    { BusyGuard guard(flag, SyncArg::kBusyLimitMs); }
    EXPECT_EQ(time.sleeps, 0);
    EXPECT_FALSE(flag.isBusy());
}

TEST(BusyFlagTest, GuardReleasesOnEveryWayOut) {
    SyncArg context;
    auto work = [&](bool fail) {
        BusyGuard guard(context.busyFlag(), SyncArg::kBusyLimitMs);
        EXPECT_TRUE(context.isBusy());
        if (fail) throw std::runtime_error("step failed");
    };
    work(false);
    EXPECT_FALSE(context.isBusy());
    EXPECT_THROW(work(true), std::runtime_error);
    EXPECT_FALSE(context.isBusy());

    const BusyFlag::Token token = context.lockBusy(SyncArg::kBusyLimitMs);
    EXPECT_TRUE(context.isBusy());
    EXPECT_TRUE(context.unlockBusy(token));
    EXPECT_FALSE(context.isBusy());
}

// Several threads take the flag in turn with real time: never two holders
// at once (the counter is a plain int guarded by the flag alone).
TEST(BusyFlagTest, OnlyOneHolderAtATime) {
    BusyFlag flag;
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    int guarded = 0;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                BusyGuard guard(flag, SyncArg::kBusyLimitMs);
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                ++guarded;
                if (i % 50 == 0) std::this_thread::yield();
                inside.fetch_sub(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(guarded, kThreads * kRounds);
    EXPECT_EQ(flag.takeoverCount(), 0u);
    EXPECT_FALSE(flag.isBusy());
}

}  // namespace
