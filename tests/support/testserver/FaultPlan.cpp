/*
 * Queues faults that a test asks for and hands them out one use at a time to matching requests,
 * and holds request threads in stalls until a timeout, a release or shutdown. One mutex guards the
 * queue and the stall state. take() walks the deque in insertion order, so the earliest matching
 * fault wins. stall() counts the held threads so that waitUntilStalled() can wake once enough are
 * parked. releaseStalls() frees only the stalls already waiting, while shutdown() frees every
 * stall until restart().
 */
#include "support/testserver/FaultPlan.h"

namespace tavlo::test {

void FaultPlan::add(Fault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A fault with zero or negative uses is dropped here, so it can never match.
    if (fault.remaining > 0) faults_.push_back(std::move(fault));
}

// An empty method filter matches any method; OmitErrorCode applies only to downloads, and Cut only
// to uploads and downloads.
bool FaultPlan::applies(const Fault& fault, const std::string& method, RequestKind kind) {
    if (!fault.method.empty() && fault.method != method) return false;
    switch (fault.kind) {
    case Kind::OmitErrorCode: return kind == RequestKind::Download;
    case Kind::Cut: return kind != RequestKind::Call;
    default: return true;
    }
}

FaultPlan::Fault FaultPlan::take(const std::string& method, RequestKind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!applies(*it, method, kind)) continue;
        // The returned copy stands for a single use. The queued fault loses one use and is erased
        // at zero: with remaining 2, the first take leaves 1 and the second erases it. The return
        // right after erase keeps the invalidated iterator from being used.
        Fault taken = *it;
        taken.remaining = 1;
        if (--it->remaining <= 0) faults_.erase(it);
        return taken;
    }
    // A default Fault has kind None, meaning no fault for this request.
    return Fault();
}

void FaultPlan::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

void FaultPlan::stall(const Fault& fault) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The generation is captured before waiting, so only a releaseStalls() that comes after this
    // stall began wakes it; a stall starting after a release waits again.
    const std::uint64_t generation = releaseGeneration_;
    auto released = [&] { return shutdown_ || releaseGeneration_ != generation; };
    ++stalled_;
    // Wakes waitUntilStalled() so that it can recheck the count.
    stallBegun_.notify_all();
    if (fault.untilReleased) released_.wait(lock, released);
    else released_.wait_for(lock, fault.duration, released);
    // The count drops however the wait ended: timeout, release or shutdown.
    --stalled_;
}

bool FaultPlan::waitUntilStalled(std::chrono::milliseconds timeout, int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked first, so this returns true at once if enough stalls are already
    // held.
    return stallBegun_.wait_for(lock, timeout, [this, count] { return stalled_ >= count; });
}

void FaultPlan::releaseStalls() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++releaseGeneration_;
    }
    released_.notify_all();
}

void FaultPlan::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutdown_ = true;
    }
    released_.notify_all();
}

void FaultPlan::restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Later stalls wait again; stalls freed by shutdown() stay freed.
    shutdown_ = false;
}

std::string FaultPlan::describe(const Fault& fault) {
    switch (fault.kind) {
    case Kind::None: return {};
    case Kind::Fail: return "fail with " + std::to_string(fault.errorCode);
    case Kind::OmitErrorCode: return "omit errorCode header";
    case Kind::Cut:
        return (fault.untilReleased ? "held after " : "cut after ") + std::to_string(fault.bytes) + " bytes";
    case Kind::Stall:
        return fault.untilReleased ? "stall until released" : "stall " + std::to_string(fault.duration.count()) + " ms";
    case Kind::Drop: return "drop";
    case Kind::Raw: return "raw reply (status " + std::to_string(fault.raw.status) + ")";
    }
    return {};
}

}  // namespace tavlo::test
