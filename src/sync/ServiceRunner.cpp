/*
 * Drives one service's run loop on a pool thread. Each run's exception is caught, and unless the
 * service has stopped meanwhile, it is traced and reported; the runner then waits in the service's
 * own pause and runs again with a doubled pause. When the loop ends the runner marks itself done.
 * A thread-local flag marks the running thread while the loop lasts, and a mutex with a condition
 * variable lets other threads block in waitDone until done_ is set.
 */
#include "sync/ServiceRunner.h"

#include <algorithm>
#include <exception>

#include "platform/Trace.h"
#include "sync/CCorvBaseService.h"

namespace {
thread_local bool t_inService = false;
}  // namespace

ServiceRunner::ServiceRunner(CCorvBaseService& service, std::string name, FailureReport report)
    : service_(service), name_(std::move(name)), report_(std::move(report)) {}

bool ServiceRunner::onServiceThread() { return t_inService; }

bool ServiceRunner::runOnce(std::string& error) {
    try {
        service_.run();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "an exception of unknown kind";
    }
    // The loop was left without its own last step.
    service_.loopLeft();
    return false;
}

void ServiceRunner::run() {
    t_inService = true;
    int pauseMs = kFirstRestartPauseMs;
    for (;;) {
        std::string error;
        if (runOnce(error)) break;  // the service was stopped
        if (!service_.isRunning()) {
            platform::Trace("The " + name_ + " service ended on an error while it stopped: " + error);
            break;
        }
        platform::Trace("The " + name_ + " service stopped on an error: " + error + "; it starts again in " +
                        std::to_string(pauseMs) + " ms");
        if (report_) report_(error, pauseMs);
        service_.pause(pauseMs);
        if (!service_.isRunning()) break;
        platform::Trace("The " + name_ + " service starts again");
        // Worked number: pauses go 1000, 2000, 4000 and on to 32000 ms, then 64000 is capped to
        // 60000. A success breaks the loop, so the pause restarts only when run is entered anew.
        pauseMs = std::min(pauseMs * 2, kLongestRestartPauseMs);
    }
    t_inService = false;
    markDone();
}

void ServiceRunner::markDone() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        done_ = true;
    }
    // Notified after the lock is released. waitDone rechecks done_ under the lock, so a notify
    // that comes before anyone waits is not lost.
    doneChanged_.notify_all();
}

void ServiceRunner::waitDone() {
    std::unique_lock<std::mutex> guard(lock_);
    doneChanged_.wait(guard, [this] { return done_; });
}

bool ServiceRunner::isDone() const {
    std::lock_guard<std::mutex> guard(lock_);
    return done_;
}
