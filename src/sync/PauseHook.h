#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

// A pause that tests may replace. Owners keep one, let tests set a
// replacement, and ask run() first whenever they pause: it runs the
// replacement (outside its lock) and says so, or says that the owner must
// pause the real way.
class PauseHook {
public:
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    void set(Sleeper sleeper) {
        std::lock_guard<std::mutex> guard(lock_);
        sleeper_ = std::move(sleeper);
    }

    // True when a replacement ran for this pause.
    bool run(std::chrono::milliseconds duration) const {
        Sleeper sleeper;
        {
            std::lock_guard<std::mutex> guard(lock_);
            sleeper = sleeper_;
        }
        if (!sleeper) return false;
        sleeper(duration);
        return true;
    }

private:
    mutable std::mutex lock_;
    Sleeper sleeper_;
};
