#include "net/HttpSessions.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/NumberFormatter.h>
#include <Poco/URI.h>

#include "net/TlsSettings.h"

// What a stop acts on for one session. `stop` is the stop of the exchange
// running on the session, set and read by the session's own thread only.
// `handle` is a duplicate descriptor of the session's current connection,
// owned by the registration: the stop shuts it down (which ends the
// connection for every descriptor of it) and the owner replaces or closes
// it, both under the stop's lock, so the stop never acts on a descriptor
// that was closed and perhaps given to another connection.
struct SessionStop::Link {
    SessionStop* stop = nullptr;
    int handle = -1;  // guarded by stop->lock_

    // A new connection of the session, before its connect starts: from now
    // on a stop shuts it down. Throws when the exchange is stopped.
    void watch(int fd) {
        if (!stop) return;
        std::lock_guard<std::mutex> guard(stop->lock_);
        if (stop->stopped_) throw Poco::Net::ConnectionAbortedException("the exchange was stopped");
        closeHandle();
        handle = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (handle < 0) throw Poco::Net::NetException("cannot watch the connection");
    }

    // Throws when the exchange is stopped: a stop that came between two
    // phases ends the exchange before the next one starts.
    void check() {
        if (!stop) return;
        std::lock_guard<std::mutex> guard(stop->lock_);
        if (stop->stopped_) throw Poco::Net::ConnectionAbortedException("the exchange was stopped");
    }

    // Under the stop's lock.
    void closeHandle() {
        if (handle >= 0) ::close(handle);
        handle = -1;
    }
};

namespace {

using LinkPtr = std::shared_ptr<SessionStop::Link>;

// A TCP socket whose connect the stop of the running exchange can end: the
// socket is handed to the stop before the connect starts, the connect runs
// non-blocking, and the wait for it ends when the stop shuts the socket down
// (the kernel then drops the half-made connection and wakes the poll).
class StoppableSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    explicit StoppableSocketImpl(LinkPtr link) : link_(std::move(link)) {}

    void connect(const Poco::Net::SocketAddress& address) override { connectStoppably(address, -1); }
    void connect(const Poco::Net::SocketAddress& address, const Poco::Timespan& timeout) override {
        connectStoppably(address, static_cast<int>(timeout.totalMilliseconds()));
    }

private:
    void connectStoppably(const Poco::Net::SocketAddress& address, int timeoutMs) {
        if (sockfd() == POCO_INVALID_SOCKET) init(address.af());
        link_->watch(sockfd());
        setBlocking(false);
        try {
            if (::connect(sockfd(), address.addr(), address.length()) != 0) {
                const int err = errno;
                // Interrupted, a non-blocking connect goes on as if in progress.
                if (err != EINPROGRESS && err != EINTR) error(err, address.toString());
                // A stop before the connect began shut down a socket that
                // was not connecting yet, which woke nothing.
                link_->check();
                waitUntilConnected(address, timeoutMs);
                link_->check();
                const int failed = socketError();
                if (failed != 0) error(failed, address.toString());
            }
        } catch (...) {
            setBlocking(true);
            throw;
        }
        setBlocking(true);
    }

    void waitUntilConnected(const Poco::Net::SocketAddress& address, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int wait = -1;
            if (timeoutMs >= 0) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            }
            pollfd probe{};
            probe.fd = sockfd();
            probe.events = POLLOUT;
            const int rc = ::poll(&probe, 1, wait);
            if (rc > 0) return;
            if (rc == 0) throw Poco::TimeoutException("connect timed out", address.toString());
            if (errno != EINTR) error(errno, address.toString());
        }
    }

    LinkPtr link_;
};

// Blocks a session's own reconnect: the tunnel through a proxy is one
// connection, made by the session that asked for it.
class TunnelSession : public Poco::Net::HTTPClientSession {
public:
    using HTTPClientSession::HTTPClientSession;

protected:
    void connect(const Poco::Net::SocketAddress&) override {
        throw Poco::Net::NetException("the connection to the proxy was lost");
    }
};

// The network library keeps the raw reads and writes of a session to its
// streams; transfers use them directly to move large blocks without the
// streams' small buffers, and to control how a chunked body ends. Every
// connection of these sessions is made by a StoppableSocketImpl.
class PlainSession : public Poco::Net::HTTPClientSession {
public:
    PlainSession(const std::string& host, Poco::UInt16 port)
        : HTTPClientSession(host, port), link_(std::make_shared<SessionStop::Link>()) {
        attachSocket(Poco::Net::StreamSocket(new StoppableSocketImpl(link_)));
    }
    int rawRead(char* buffer, int length) { return read(buffer, length); }
    int rawWrite(const char* data, int length) { return write(data, length); }
    int bufferedBytes() const { return buffered(); }
    SessionStop::Link& link() { return *link_; }

private:
    LinkPtr link_;
};

class SecureSession : public Poco::Net::HTTPSClientSession {
public:
    SecureSession(const std::string& host, Poco::UInt16 port, Poco::Net::Context::Ptr context)
        : HTTPSClientSession(host, port, context), context_(context), link_(std::make_shared<SessionStop::Link>()) {
        // The TLS socket runs its handshake on a connection made by a
        // StoppableSocketImpl. The plain socket is handed over the way the
        // library attaches a connected one: the TLS socket shares it.
        Poco::Net::StreamSocket plain(new StoppableSocketImpl(link_));
        attachSocket(Poco::Net::StreamSocket(
            new Poco::Net::SecureStreamSocketImpl(static_cast<Poco::Net::StreamSocketImpl*>(plain.impl()), context_)));
    }
    int rawRead(char* buffer, int length) { return read(buffer, length); }
    int rawWrite(const char* data, int length) { return write(data, length); }
    int bufferedBytes() const { return buffered(); }
    SessionStop::Link& link() { return *link_; }

protected:
    // Direct, the library connects the session's socket (see above).
    // Through a proxy, the tunnel is made here on a stoppable connection
    // instead of on the library's own, which no stop could reach.
    void connect(const Poco::Net::SocketAddress& address) override {
        if (getProxyHost().empty() || bypassProxy()) {
            HTTPSClientSession::connect(address);
            return;
        }
        const Poco::Timespan timeout = getTimeout();
        Poco::Net::StreamSocket plain(new StoppableSocketImpl(link_));
        plain.connect(address, timeout);
        plain.setReceiveTimeout(timeout);
        plain.setSendTimeout(timeout);
        plain.setNoDelay(true);

        TunnelSession tunnel(plain);
        tunnel.setKeepAlive(true);
        tunnel.setTimeout(timeout);
        std::string target = getHost() + ":";
        Poco::NumberFormatter::append(target, getPort());
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_CONNECT, target, Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("Proxy-Connection", "keep-alive");
        request.set("Host", getHost());
        proxyAuthenticateImpl(request, getProxyConfig());
        tunnel.sendRequest(request);
        Poco::Net::HTTPResponse response;
        tunnel.receiveResponse(response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            throw Poco::Net::HTTPException("Cannot establish proxy connection", response.getReason());
        }
        link_->check();
        // The handshake, with the certificate and host name checks of the
        // context, as on a direct connection.
        attachSocket(Poco::Net::SecureStreamSocket::attach(tunnel.detachSocket(), getHost(), context_));
    }

private:
    Poco::Net::Context::Ptr context_;
    LinkPtr link_;
};

SessionStop::Link* linkOf(Poco::Net::HTTPClientSession& session) {
    if (auto* secure = dynamic_cast<SecureSession*>(&session)) return &secure->link();
    if (auto* plain = dynamic_cast<PlainSession*>(&session)) return &plain->link();
    return nullptr;
}

constexpr Poco::UInt16 kHttpsPort = 443;

// The port in use: kHttpsPort unless a test set another. A single word.
std::atomic<Poco::UInt16> g_httpsPort{kHttpsPort};

// The network library closes a kept connection itself once it has been
// unused this long; kept sessions are closed by the idle limit long before.
const Poco::Timespan kLibraryKeepAlive(3600, 0);

std::unique_ptr<Poco::Net::HTTPClientSession> openSession(const std::string& host, Poco::UInt16 port, bool https) {
    if (https) return std::make_unique<SecureSession>(host, g_httpsPort.load(), TlsSettings::clientContext());
    return std::make_unique<PlainSession>(host, port);
}

int bufferedBytes(const Poco::Net::HTTPClientSession& session) {
    if (const auto* secure = dynamic_cast<const SecureSession*>(&session)) return secure->bufferedBytes();
    if (const auto* plain = dynamic_cast<const PlainSession*>(&session)) return plain->bufferedBytes();
    return 0;
}

// A kept session can serve another exchange while its connection is open
// and quiet: nothing left unread, nothing arrived since (a peer that closed
// has sent its end, a peer that talks out of turn is not to be trusted).
bool stillUsable(Poco::Net::HTTPClientSession& session) {
    if (!session.connected() || bufferedBytes(session) > 0) return false;
    try {
        pollfd probe{};
        probe.fd = static_cast<int>(session.socket().impl()->sockfd());
        probe.events = POLLIN | POLLRDHUP;
        if (probe.fd < 0) return false;
        return ::poll(&probe, 1, 0) == 0;
    } catch (...) {
        return false;
    }
}

void closeQuietly(std::unique_ptr<Poco::Net::HTTPClientSession>& session) {
    if (!session) return;
    try {
        session->reset();
    } catch (...) {}
    session.reset();
}

// Bumped by DropKeptSessions: a session made before the bump is not kept.
std::atomic<std::uint64_t> g_generation{0};

struct KeptSession {
    SessionRoute route;
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    std::chrono::steady_clock::time_point idleSince;
};

// One thread's kept sessions. Only its own thread takes and returns them;
// DropKeptSessions closes them from any thread, under the same lock.
class ThreadSessions {
public:
    ThreadSessions();
    ~ThreadSessions();
    ThreadSessions(const ThreadSessions&) = delete;
    ThreadSessions& operator=(const ThreadSessions&) = delete;

    std::unique_ptr<Poco::Net::HTTPClientSession> take(const SessionRoute& route, bool reuse);
    void put(const SessionRoute& route, std::unique_ptr<Poco::Net::HTTPClientSession> session);
    void closeAll();

private:
    mutable std::mutex lock_;
    std::vector<KeptSession> kept_;
};

// Every thread's kept sessions; the set is never destroyed, so threads that
// end after the program's statics are gone still find it.
struct Registry {
    std::mutex lock;
    std::set<ThreadSessions*> threads;
};

Registry& registry() {
    static Registry* made = new Registry;
    return *made;
}

ThreadSessions::ThreadSessions() {
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    all.threads.insert(this);
}

ThreadSessions::~ThreadSessions() {
    {
        Registry& all = registry();
        std::lock_guard<std::mutex> guard(all.lock);
        all.threads.erase(this);
    }
    closeAll();
}

std::unique_ptr<Poco::Net::HTTPClientSession> ThreadSessions::take(const SessionRoute& route, bool reuse) {
    std::vector<KeptSession> closing;
    std::unique_ptr<Poco::Net::HTTPClientSession> found;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = kept_.begin(); it != kept_.end();) {
            const bool other = !it->route.sameServer(route);
            const bool match = it->route == route;
            if (!other && !match) {
                ++it;  // the same server on the other route stays
                continue;
            }
            if (match && reuse && !found && now - it->idleSince < kKeptSessionIdleLimit) {
                found = std::move(it->session);
            } else {
                closing.push_back(std::move(*it));
            }
            it = kept_.erase(it);
        }
    }
    for (auto& entry : closing) closeQuietly(entry.session);
    if (found && !stillUsable(*found)) closeQuietly(found);
    return found;
}

void ThreadSessions::put(const SessionRoute& route, std::unique_ptr<Poco::Net::HTTPClientSession> session) {
    std::unique_ptr<Poco::Net::HTTPClientSession> replaced;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& entry : kept_) {
            if (entry.route == route) {
                replaced = std::move(entry.session);
                entry.session = std::move(session);
                entry.idleSince = std::chrono::steady_clock::now();
                break;
            }
        }
        if (session) kept_.push_back({route, std::move(session), std::chrono::steady_clock::now()});
    }
    closeQuietly(replaced);
}

void ThreadSessions::closeAll() {
    std::vector<KeptSession> closing;
    {
        std::lock_guard<std::mutex> guard(lock_);
        closing.swap(kept_);
    }
    for (auto& entry : closing) closeQuietly(entry.session);
}

ThreadSessions& threadSessions() {
    thread_local ThreadSessions mine;
    return mine;
}

}  // namespace

void setHttpsPort(std::uint16_t port) { g_httpsPort = port == 0 ? kHttpsPort : port; }

std::uint16_t httpsPort() { return g_httpsPort; }

std::unique_ptr<Poco::Net::HTTPClientSession> openHttpSession(const Poco::URI& uri, bool https) {
    return openSession(uri.getHost(), uri.getPort(), https);
}

int sessionReadRaw(Poco::Net::HTTPClientSession& session, char* buffer, int length) {
    if (auto* secure = dynamic_cast<SecureSession*>(&session)) {
        return secure->rawRead(buffer, length);
    }
    if (auto* plain = dynamic_cast<PlainSession*>(&session)) return plain->rawRead(buffer, length);
    throw Poco::IllegalStateException("session not opened by openHttpSession");
}

void sessionWriteAll(Poco::Net::HTTPClientSession& session, const char* data, std::size_t length) {
    auto* secure = dynamic_cast<SecureSession*>(&session);
    auto* plain = secure ? nullptr : dynamic_cast<PlainSession*>(&session);
    if (!secure && !plain) throw Poco::IllegalStateException("session not opened by openHttpSession");
    while (length > 0) {
        const int piece = static_cast<int>(length > (1u << 30) ? (1u << 30) : length);
        const int sent = secure ? secure->rawWrite(data, piece) : plain->rawWrite(data, piece);
        if (sent <= 0) throw Poco::Net::NetException("connection closed while sending");
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
}

// ---- kept sessions ------------------------------------------------------------

void applySessionTimeout(Poco::Net::HTTPClientSession& session, std::uint64_t microseconds) {
    const Poco::Timespan timeout = microseconds > 0
                                       ? Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(microseconds))
                                       : Poco::Timespan(kDefaultTimeoutSeconds, 0);
    session.setTimeout(timeout);
    // A kept connection has its socket's time-outs from the exchange before.
    if (session.connected()) {
        session.socket().setReceiveTimeout(timeout);
        session.socket().setSendTimeout(timeout);
    }
}

bool replyLeavesConnectionOpen(const Poco::Net::HTTPResponse& response) {
    return response.getKeepAlive() && (response.hasContentLength() || response.getChunkedTransferEncoding());
}

SessionRoute SessionRoute::to(const Poco::URI& uri, bool https) {
    SessionRoute route;
    route.https = https;
    route.host = uri.getHost();
    route.port = https ? g_httpsPort.load() : uri.getPort();
    return route;
}

bool SessionRoute::sameServer(const SessionRoute& other) const {
    return https == other.https && host == other.host && port == other.port;
}

bool SessionRoute::operator==(const SessionRoute& other) const {
    return sameServer(other) && proxyHost == other.proxyHost && proxyPort == other.proxyPort &&
           proxyUser == other.proxyUser && proxyPassword == other.proxyPassword;
}

SessionLease::SessionLease(const SessionRoute& route, bool reuse) : route_(route), generation_(g_generation.load()) {
    session_ = threadSessions().take(route, reuse);
    reused_ = session_ != nullptr;
    if (session_) return;
    session_ = openSession(route.host, route.port, route.https);
    if (!route.proxyHost.empty()) {
        session_->setProxy(route.proxyHost, route.proxyPort);
        if (!route.proxyUser.empty()) session_->setProxyCredentials(route.proxyUser, route.proxyPassword);
    }
    session_->setKeepAlive(true);
    session_->setKeepAliveTimeout(kLibraryKeepAlive);
}

SessionLease::~SessionLease() { closeQuietly(session_); }

void SessionLease::keep() {
    if (!session_ || generation_ != g_generation.load() || !session_->connected()) return;
    threadSessions().put(route_, std::move(session_));
}

void DropKeptSessions() {
    ++g_generation;
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    for (ThreadSessions* thread : all.threads) thread->closeAll();
}

// ---- stopping running exchanges -------------------------------------------------

void SessionStop::stop() {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;
    // Only the connection is shut down: the thread that runs the exchange
    // sees its connect, read or write fail and closes the session itself.
    for (Link* link : running_) {
        if (link->handle >= 0) ::shutdown(link->handle, SHUT_RDWR);
    }
}

void SessionStop::resume() {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = false;
}

SessionStop::Running::Running(SessionStop& stop, Poco::Net::HTTPClientSession& session)
    : stop_(stop), link_(linkOf(session)) {
    std::lock_guard<std::mutex> guard(stop_.lock_);
    if (stop_.stopped_) return;
    if (link_) {
        // A kept session's connection is open already.
        const int fd = session.connected() ? static_cast<int>(session.socket().impl()->sockfd()) : -1;
        if (fd >= 0) link_->handle = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        link_->stop = &stop_;
        stop_.running_.push_back(link_);
    }
    entered_ = true;
}

SessionStop::Running::~Running() {
    if (!entered_ || !link_) return;
    std::lock_guard<std::mutex> guard(stop_.lock_);
    auto& running = stop_.running_;
    const auto at = std::find(running.begin(), running.end(), link_);
    if (at != running.end()) running.erase(at);
    link_->closeHandle();
    link_->stop = nullptr;
}
