#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/WindowEndpoint.h"
#include "platform/WindowMessage.h"

namespace platform {

// The in-process window registry: windows register under a class name and a
// title, other code finds them by either, and messages reach them on the
// window's own thread.
//
// Send runs the handler on the window's thread and waits for its result. On
// the window's own thread it is a direct call. From another thread it is
// allowed only for threads that were given leave to wait (threads the window
// thread never waits for, such as a login worker); any other thread is
// refused at once, so an engine thread can never block on the window thread
// while that thread waits for it. Post queues the message from any thread;
// the message owns its record, and the receiver gets it or it is freed.
class WindowRegistry {
public:
    enum class SendResult {
        Delivered,  // the handler ran; its result was returned
        NoWindow,   // no such window, or it went away before handling
        Refused,    // the calling thread may not wait for the window's thread
    };

    // The process-wide registry.
    static WindowRegistry& Instance();

    WindowRegistry() = default;
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    // Registers a window owned by the calling thread; the endpoint must stay
    // valid until Unregister. Returns the new window's id (never 0).
    WindowId Register(std::string className, std::string title, WindowEndpoint* endpoint);

    // Removes a window; messages still queued for it are dropped (their
    // records freed) and threads waiting in Send for it return NoWindow.
    void Unregister(WindowId id);

    void SetTitle(WindowId id, std::string title);
    std::string Title(WindowId id) const;
    std::string ClassName(WindowId id) const;
    bool IsWindow(WindowId id) const;

    // The first registered window (in registration order) with this class
    // name and title; an empty argument matches any. Both empty: 0.
    WindowId FindWindow(std::string_view className, std::string_view title = {}) const;

    // Every window with that title (for "post to every window titled ...").
    std::vector<WindowId> FindAllByTitle(std::string_view title) const;

    SendResult Send(WindowId id, WindowMessage message, std::intptr_t* result = nullptr);

    // Queues the message; false (and the record freed) when there is no such
    // window.
    bool Post(WindowId id, WindowMessage message);

    // A message number for a name, the same for every caller in the process
    // (0xC000 and up, above the program's own numbers).
    unsigned RegisterMessage(std::string_view name);

    // Gives a thread leave to wait in Send for windows of other threads.
    void AllowSendFrom(std::thread::id thread);
    void DisallowSendFrom(std::thread::id thread);

    // Leave to send for the calling thread while the permit lives.
    class SendPermit {
    public:
        explicit SendPermit(WindowRegistry& registry = WindowRegistry::Instance());
        ~SendPermit();
        SendPermit(const SendPermit&) = delete;
        SendPermit& operator=(const SendPermit&) = delete;

    private:
        WindowRegistry& registry_;
    };

private:
    struct PendingSend {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        bool cancelled = false;
        std::intptr_t result = 0;
    };

    struct Record {
        std::string className;
        std::string title;
        WindowEndpoint* endpoint = nullptr;
        std::thread::id owner;
        std::vector<std::weak_ptr<PendingSend>> pending;
    };

    WindowEndpoint* EndpointForOwnerThread(WindowId id) const;

    mutable std::mutex lock_;
    std::map<WindowId, Record> windows_;
    std::set<std::thread::id> allowedSenders_;
    std::map<std::string, unsigned, std::less<>> namedMessages_;
    WindowId nextId_ = 1;
};

}  // namespace platform
