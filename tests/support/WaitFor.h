#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tavlo::test {

// Generous: the suite runs beside many other test programs.
inline constexpr auto kWaitLimit = std::chrono::seconds(120);

// Polls a condition until it holds or the limit passes.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::steady_clock::duration limit = kWaitLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace tavlo::test
