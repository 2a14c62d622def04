#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class UitTransportInfo;

// Holds the window's callback for the engine threads that call it. A call
// runs outside the slot's lock (so calls from several threads may run at
// once, and a callback may call back into the engine); the slot counts the
// calls in progress, and clearing or replacing the callback waits until
// every call in progress on another thread has returned. After `set`
// returns, the callback it replaced is no longer called and may be deleted.
//
// A call in progress on the thread that clears is not waited for (it is
// the caller's own frame). The callback must never wait for the thread
// that clears the slot; and that thread holds no engine lock while it
// clears, so a callback that calls into the engine cannot deadlock with it.
class ListenerSlot {
public:
    ListenerSlot() = default;
    ListenerSlot(const ListenerSlot&) = delete;
    ListenerSlot& operator=(const ListenerSlot&) = delete;

    // Registers the callback (null: none). When another one was registered,
    // waits for its calls in progress on other threads.
    void set(UitTransportInfo* listener);
    // Replaces the callback (then waits as set does) only when `expected`
    // is the one registered; true when it was.
    bool replaceIf(UitTransportInfo* expected, UitTransportInfo* replacement);
    // The registered callback, for comparisons only: call it with `call`.
    UitTransportInfo* current() const;

    // Runs `fn(listener)` with the registered callback; false when none is
    // registered. The callback stays registered or waited for until `fn`
    // returns.
    template <typename Fn>
    bool call(Fn&& fn) {
        UitTransportInfo* listener = enter();
        if (listener == nullptr) return false;
        Leave leave{*this};
        std::forward<Fn>(fn)(*listener);
        return true;
    }

private:
    struct Leave {
        ListenerSlot& slot;
        ~Leave() { slot.leave(); }
    };

    // The callback with this thread counted as calling it, or null.
    UitTransportInfo* enter();
    void leave();
    // With the lock held: replaces the callback and waits until no other
    // thread is in a call of a callback that is no longer registered.
    void replace(std::unique_lock<std::mutex>& lock, UitTransportInfo* listener);

    mutable std::mutex lock_;
    std::condition_variable left_;
    UitTransportInfo* listener_ = nullptr;
    struct Caller {
        std::thread::id thread;
        UitTransportInfo* listener;
    };
    std::vector<Caller> callers_;  // one entry per call in progress
};
