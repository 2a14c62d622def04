#pragma once

#include <cstdint>
#include <map>
#include <mutex>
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
// Send is for the window's own thread: there it runs the handler at once and
// returns its result. From any other thread it is refused at once, so no
// thread ever blocks on a window thread that may be waiting for it. Post
// queues the message from any thread; the message owns its record, and the
// receiver gets it or it is freed.
class WindowRegistry {
public:
    enum class SendResult {
        Delivered,  // the handler ran; its result was returned
        NoWindow,   // no such window
        Refused,    // called from a thread that is not the window's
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
    // records freed).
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

private:
    struct Record {
        std::string className;
        std::string title;
        WindowEndpoint* endpoint = nullptr;
        std::thread::id owner;
    };

    WindowEndpoint* EndpointForOwnerThread(WindowId id) const;

    mutable std::mutex lock_;
    std::map<WindowId, Record> windows_;
    std::map<std::string, unsigned, std::less<>> namedMessages_;
    WindowId nextId_ = 1;
};

}  // namespace platform
