#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <Poco/Net/Context.h>
#include <Poco/Net/ServerSocket.h>

#include "support/testserver/HttpConnection.h"

namespace tavlo::test {

// Accepts connections on 127.0.0.1 (plain or TLS) and serves each on its
// own thread with the given function. stop() closes the listening socket,
// shuts down every open connection and joins all threads, so nothing of the
// server outlives it.
class HttpListener {
public:
    using Serve = std::function<void(HttpConnection&)>;

    explicit HttpListener(Serve serve);
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // TLS with this certificate and key (PEM); before start().
    bool useTls(const std::string& certFile, const std::string& keyFile, std::string& error);
    bool start(const std::string& host, std::uint16_t port, std::string& error);
    void stop();
    bool running() const { return running_; }
    std::uint16_t port() const { return port_; }
    bool secure() const { return !tls_.isNull(); }

private:
    struct Slot {
        std::thread thread;
        std::mutex mutex;
        int fd = -1;  // -1 once the connection thread closed it
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void serveSlot(Slot* slot, std::unique_ptr<Poco::Net::StreamSocket> socket, std::uint64_t serial);
    void reapFinished();

    Serve serve_;
    Poco::Net::Context::Ptr tls_;
    std::unique_ptr<Poco::Net::ServerSocket> listening_;
    std::thread acceptThread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::uint16_t port_ = 0;
    std::uint64_t accepted_ = 0;  // connections accepted (by the accept thread)
    std::mutex slotsMutex_;
    std::list<std::unique_ptr<Slot>> slots_;
};

}  // namespace tavlo::test
