/*
 * Keeps the map of registered windows and the table of named message numbers, both under one
 * mutex. Send and Post look the target up under that lock; Send then calls the handler directly on
 * the owner thread, while Post hands a job to the endpoint, and the job looks the window up again
 * when it runs.
 */
#include "WindowRegistry.h"

#include <algorithm>
#include <utility>

#include "platform/Trace.h"

namespace platform {

void TraceWrongRecord(unsigned msg, const std::type_info& wanted, const std::type_info* held) {
    Trace("window message " + std::to_string(msg) + ": record of type " + (held ? held->name() : "(none)") +
          " read as " + wanted.name());
}

WindowRegistry& WindowRegistry::Instance() {
    static WindowRegistry registry;
    return registry;
}

WindowId WindowRegistry::Register(std::string className, std::string title, WindowEndpoint* endpoint) {
    std::lock_guard<std::mutex> guard(lock_);
    // Ids start at 1 and only grow, so 0 never names a window and the map's key order is
    // registration order, which FindWindow relies on.
    WindowId id = nextId_++;
    Record& r = windows_[id];
    r.className = std::move(className);
    r.title = std::move(title);
    r.endpoint = endpoint;
    // The registering thread becomes the owner: Send accepts calls only from it, and queued posts
    // are delivered only there.
    r.owner = std::this_thread::get_id();
    return id;
}

void WindowRegistry::Unregister(WindowId id) {
    std::lock_guard<std::mutex> guard(lock_);
    windows_.erase(id);
}

void WindowRegistry::SetTitle(WindowId id, std::string title) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = windows_.find(id);
    if (it != windows_.end()) it->second.title = std::move(title);
}

std::string WindowRegistry::Title(WindowId id) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = windows_.find(id);
    return it == windows_.end() ? std::string() : it->second.title;
}

std::string WindowRegistry::ClassName(WindowId id) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = windows_.find(id);
    return it == windows_.end() ? std::string() : it->second.className;
}

bool WindowRegistry::IsWindow(WindowId id) const {
    std::lock_guard<std::mutex> guard(lock_);
    return windows_.count(id) != 0;
}

WindowId WindowRegistry::FindWindow(std::string_view className, std::string_view title) const {
    if (className.empty() && title.empty()) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [id, r] : windows_) {
        if (!className.empty() && r.className != className) continue;
        if (!title.empty() && r.title != title) continue;
        return id;
    }
    return 0;
}

std::vector<WindowId> WindowRegistry::FindAllByTitle(std::string_view title) const {
    std::vector<WindowId> ids;
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [id, r] : windows_)
        if (r.title == title) ids.push_back(id);
    return ids;
}

WindowEndpoint* WindowRegistry::EndpointForOwnerThread(WindowId id) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = windows_.find(id);
    // Null when the window is gone or the caller is not its owner thread; a queued post then drops
    // its message, and the message's record is freed with the job.
    if (it == windows_.end() || it->second.owner != std::this_thread::get_id()) return nullptr;
    return it->second.endpoint;
}

WindowRegistry::SendResult WindowRegistry::Send(WindowId id, WindowMessage message, std::intptr_t* result) {
    WindowEndpoint* endpoint = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = windows_.find(id);
        if (it == windows_.end()) return SendResult::NoWindow;
        if (it->second.owner != std::this_thread::get_id()) return SendResult::Refused;
        endpoint = it->second.endpoint;
    }
    // The handler runs without the registry's lock: it may register, find or
    // message windows itself.
    const std::intptr_t value = endpoint->DeliverMessage(message);
    if (result) *result = value;
    return SendResult::Delivered;
}

bool WindowRegistry::Post(WindowId id, WindowMessage message) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = windows_.find(id);
    if (it == windows_.end()) return false;
    // The endpoint is called with the lock held, which is why RunOnOwnerThread must neither block
    // nor re-enter the registry. The job captures the id rather than the endpoint, so a window
    // unregistered before the job runs is never reached.
    it->second.endpoint->RunOnOwnerThread([this, id, message = std::move(message)] {
        if (WindowEndpoint* endpoint = EndpointForOwnerThread(id)) endpoint->DeliverMessage(message);
    });
    return true;
}

unsigned WindowRegistry::RegisterMessage(std::string_view name) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = namedMessages_.find(name);
    if (it != namedMessages_.end()) return it->second;
    // Numbers follow the count of names so far: the first new name gets 0xC000, the second 0xC001,
    // and a name seen before gets its earlier number back.
    unsigned number = 0xC000u + static_cast<unsigned>(namedMessages_.size());
    namedMessages_.emplace(std::string(name), number);
    return number;
}

}  // namespace platform
