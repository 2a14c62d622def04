#pragma once

#include <cstdint>
#include <functional>

#include "platform/WindowMessage.h"

namespace platform {

// What the window registry needs of a window: a handler that runs on the
// window's own thread, and a way to queue work onto that thread.
class WindowEndpoint {
public:
    virtual ~WindowEndpoint() = default;

    // Handles one message; called on the window's own thread only.
    virtual std::intptr_t DeliverMessage(const WindowMessage& message) = 0;

    // Queues a job to run later on the window's own thread. Called from any
    // thread, possibly with the registry's lock held: it must not block and
    // must not call back into the registry.
    virtual void RunOnOwnerThread(std::function<void()> job) = 0;
};

}  // namespace platform
