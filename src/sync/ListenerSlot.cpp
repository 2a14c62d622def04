/*
 * Calls in progress are kept as records of thread and callback under one mutex. `enter` adds a
 * record, and `leave` removes one and wakes waiters. `replace` swaps the callback, then sleeps
 * until each remaining record is from its own thread or names the new callback.
 */
#include "sync/ListenerSlot.h"

#include <algorithm>

void ListenerSlot::set(UitTransportInfo* listener) {
    std::unique_lock<std::mutex> lock(lock_);
    replace(lock, listener);
}

bool ListenerSlot::replaceIf(UitTransportInfo* expected, UitTransportInfo* replacement) {
    std::unique_lock<std::mutex> lock(lock_);
    if (listener_ != expected) return false;
    replace(lock, replacement);
    return true;
}

UitTransportInfo* ListenerSlot::current() const {
    std::lock_guard<std::mutex> lock(lock_);
    return listener_;
}

UitTransportInfo* ListenerSlot::enter() {
    std::lock_guard<std::mutex> lock(lock_);
    // No record is made when no callback is registered, which matches `call`: it then makes no
    // Leave, so no `leave` follows.
    if (listener_ != nullptr) callers_.push_back({std::this_thread::get_id(), listener_});
    return listener_;
}

void ListenerSlot::leave() {
    std::lock_guard<std::mutex> lock(lock_);
    const std::thread::id self = std::this_thread::get_id();
    // The latest entry of this thread: calls nest on one thread.
    auto it = std::find_if(callers_.rbegin(), callers_.rend(), [&](const Caller& c) { return c.thread == self; });
    if (it != callers_.rend()) callers_.erase(std::next(it).base());
    left_.notify_all();
}

void ListenerSlot::replace(std::unique_lock<std::mutex>& lock, UitTransportInfo* listener) {
    if (listener_ == listener) return;
    listener_ = listener;
    const std::thread::id self = std::this_thread::get_id();
    // The wait releases the lock so that calls can leave, and the predicate reads listener_ anew
    // on each wake.
    left_.wait(lock, [&] {
        return std::all_of(callers_.begin(), callers_.end(),
                           [&](const Caller& c) { return c.thread == self || c.listener == listener_; });
    });
}
