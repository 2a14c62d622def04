#include "sync/ServiceRunner.h"

#include <exception>

#include "platform/Trace.h"
#include "sync/CCorvBaseService.h"

namespace {
thread_local bool t_inService = false;
}  // namespace

ServiceRunner::ServiceRunner(CCorvBaseService& service) : service_(service) {}

bool ServiceRunner::onServiceThread() { return t_inService; }

void ServiceRunner::run() {
    t_inService = true;
    try {
        service_.run();
    } catch (const std::exception& e) {
        platform::Trace(std::string("service ended with an exception: ") + e.what() + "\n");
    } catch (...) {
        platform::Trace("service ended with an unknown exception\n");
    }
    t_inService = false;
    markDone();
}

void ServiceRunner::markDone() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        done_ = true;
    }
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
