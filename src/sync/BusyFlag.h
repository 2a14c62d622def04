#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// The engine's long-held busy lock. A taker waits while another holds it,
// testing every 50 ms; once the limit its caller passes has gone by, it
// takes the flag anyway, so the flag bounds a wait and never stops the
// engine (every engine caller passes 100 minutes).
//
// Taking and setting are one step under the flag's mutex, so two waiters
// can never both take a free flag. Each take returns a token; a release
// with an old token (its hold was taken over after the limit) leaves the
// new holder's flag alone. Use BusyGuard to hold it for a scope.
//
// Time comes from an injectable clock and sleeper, so tests of the limit do
// not wait for real time.
class BusyFlag {
public:
    using Token = std::uint64_t;
    // Milliseconds of a monotonic clock.
    using Clock = std::function<std::int64_t()>;
    // Sleeps the given number of milliseconds.
    using Sleeper = std::function<void(int)>;

    static constexpr int kPollMs = 50;

    // Real time: a waiter is woken at the latest every 50 ms, and at once
    // when the flag is released.
    BusyFlag() = default;
    BusyFlag(Clock clock, Sleeper sleeper);
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;

    // Replaces the clock and sleeper (null for real time). Only while no
    // thread uses the flag.
    void setTime(Clock clock, Sleeper sleeper);

    // Waits while the flag is held, at most limitMs, then sets it.
    Token lock(std::int64_t limitMs);

    // Clears the flag when the token is that of the current hold; false
    // (nothing changed) for the token of a hold that was taken over.
    bool unlock(Token token);

    // Whether the flag is held now (a plain read, no waiting).
    bool isBusy() const { return held_.load(std::memory_order_acquire); }

    // Number of holds that were taken over after the limit.
    std::uint64_t takeoverCount() const { return takeovers_.load(std::memory_order_relaxed); }

private:
    std::int64_t now() const;
    void pause(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::atomic<bool> held_{false};
    Token generation_ = 0;
    std::atomic<std::uint64_t> takeovers_{0};
    Clock clock_;
    Sleeper sleeper_;
};
