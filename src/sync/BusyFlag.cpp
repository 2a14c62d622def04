/*
 * Lock polls under the mutex until the flag clears or its limit passes, then sets it and returns a
 * new generation as the token; unlock clears only the current hold and wakes waiters.
 */
#include "sync/BusyFlag.h"

#include <chrono>
#include <string>

#include "platform/Trace.h"

BusyFlag::BusyFlag(Clock clock, Sleeper sleeper) : clock_(std::move(clock)), sleeper_(std::move(sleeper)) {}

void BusyFlag::setTime(Clock clock, Sleeper sleeper) {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = std::move(clock);
    sleeper_ = std::move(sleeper);
}

BusyFlag::Token BusyFlag::lock(std::int64_t limitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::int64_t start = now();
    while (held_.load(std::memory_order_relaxed)) {
        // Example: start 0 and limit 6000000 (100 minutes); the first poll at or past 6000000
        // takes the flag over.
        if (now() - start >= limitMs) {
            // The holder has kept the flag longer than the caller is willing
            // to wait: take it anyway, as the engine always has.
            takeovers_.fetch_add(1, std::memory_order_relaxed);
            platform::Trace("busy flag taken over after " + std::to_string(limitMs) + " ms\r\n");
            break;
        }
        pause(lock);
    }
    held_.store(true, std::memory_order_release);
    // Every take, a takeover too, bumps the generation, so an earlier holder's token no longer
    // matches.
    return ++generation_;
}

bool BusyFlag::unlock(Token token) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (token != generation_ || !held_.load(std::memory_order_relaxed)) return false;
        held_.store(false, std::memory_order_release);
    }
    // Notified after the mutex is released, so woken waiters need not block on a mutex still held.
    released_.notify_all();
    return true;
}

std::int64_t BusyFlag::now() const {
    if (clock_) return clock_();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void BusyFlag::pause(std::unique_lock<std::mutex>& lock) {
    if (sleeper_) {
        // Copied so the sleep runs without the mutex, letting unlock go ahead meanwhile.
        const Sleeper sleeper = sleeper_;
        lock.unlock();
        sleeper(kPollMs);
        lock.lock();
        return;
    }
    released_.wait_for(lock, std::chrono::milliseconds(kPollMs));
}
