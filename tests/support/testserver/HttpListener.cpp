#include "support/testserver/HttpListener.h"

#include <sys/socket.h>

#include <csignal>

#include <Poco/Exception.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

namespace tavlo::test {

namespace {

// Idle connections are closed after this long without a byte.
const Poco::Timespan kIdleTimeout(120, 0);
const Poco::Timespan kAcceptPoll(0, 100 * 1000);

}  // namespace

HttpListener::HttpListener(Serve serve) : serve_(std::move(serve)) {}

HttpListener::~HttpListener() { stop(); }

bool HttpListener::useTls(const std::string& certFile, const std::string& keyFile, std::string& error) {
    try {
        Poco::Net::initializeSSL();
        tls_ = new Poco::Net::Context(Poco::Net::Context::SERVER_USE, keyFile, certFile, "",
                                      Poco::Net::Context::VERIFY_NONE, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        return true;
    } catch (const Poco::Exception& e) {
        error = e.displayText();
        return false;
    }
}

bool HttpListener::start(const std::string& host, std::uint16_t port, std::string& error) {
    if (running_) return true;
    // A peer that closes while we write must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Poco::Net::SocketAddress address(host, port);
        if (tls_.isNull()) listening_ = std::make_unique<Poco::Net::ServerSocket>();
        else listening_ = std::make_unique<Poco::Net::SecureServerSocket>(tls_);
        // SO_REUSEADDR but never SO_REUSEPORT: a second server on the same
        // port (another test process on 443) must fail here instead of
        // silently sharing the connections.
        listening_->bind(address, true, false);
        listening_->listen(64);
        port_ = listening_->address().port();
    } catch (const Poco::Exception& e) {
        error = e.displayText();
        listening_.reset();
        return false;
    }
    stopping_ = false;
    running_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void HttpListener::acceptLoop() {
    while (!stopping_) {
        try {
            if (!listening_->poll(kAcceptPoll, Poco::Net::Socket::SELECT_READ)) continue;
            // The serving thread is the socket's one owner: no copy stays
            // here, so the socket and its TLS state are closed and freed on
            // the thread that used them, never by this one.
            auto socket = std::make_unique<Poco::Net::StreamSocket>(listening_->acceptConnection());
            socket->setReceiveTimeout(kIdleTimeout);
            socket->setNoDelay(true);
            reapFinished();
            std::lock_guard<std::mutex> lock(slotsMutex_);
            if (stopping_) break;
            auto slot = std::make_unique<Slot>();
            slot->fd = static_cast<int>(socket->impl()->sockfd());
            Slot* raw = slot.get();
            slots_.push_back(std::move(slot));
            const std::uint64_t serial = ++accepted_;
            raw->thread = std::thread(
                [this, raw, owned = std::move(socket), serial]() mutable { serveSlot(raw, std::move(owned), serial); });
        } catch (const Poco::Exception&) {
            // A failed accept (peer gone at once) is not the server's end.
        } catch (const std::exception&) {}
    }
}

void HttpListener::serveSlot(Slot* slot, std::unique_ptr<Poco::Net::StreamSocket> socket, std::uint64_t serial) {
    {
        HttpConnection connection(*socket, !tls_.isNull(), serial);
        try {
            serve_(connection);
        } catch (const std::exception&) {
            // The connection is given up; the server goes on.
        }
        std::lock_guard<std::mutex> lock(slot->mutex);
        slot->fd = -1;
        try {
            socket->close();
        } catch (const Poco::Exception&) {}
    }
    socket.reset();
    slot->done = true;
}

void HttpListener::reapFinished() {
    std::list<std::unique_ptr<Slot>> finished;
    {
        std::lock_guard<std::mutex> lock(slotsMutex_);
        for (auto it = slots_.begin(); it != slots_.end();) {
            if ((*it)->done) {
                finished.push_back(std::move(*it));
                it = slots_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& slot : finished)
        if (slot->thread.joinable()) slot->thread.join();
}

void HttpListener::stop() {
    if (!running_) return;
    stopping_ = true;
    if (acceptThread_.joinable()) acceptThread_.join();
    std::list<std::unique_ptr<Slot>> all;
    {
        std::lock_guard<std::mutex> lock(slotsMutex_);
        all.swap(slots_);
    }
    for (auto& slot : all) {
        std::lock_guard<std::mutex> lock(slot->mutex);
        if (slot->fd >= 0) ::shutdown(slot->fd, SHUT_RDWR);
    }
    for (auto& slot : all)
        if (slot->thread.joinable()) slot->thread.join();
    // The listening socket and its TLS state go once no serving thread runs.
    try {
        listening_->close();
    } catch (const Poco::Exception&) {}
    listening_.reset();
    running_ = false;
}

}  // namespace tavlo::test
