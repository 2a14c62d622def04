#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Net/HTTPClientSession.h>

namespace Poco {
class URI;
namespace Net {
class HTTPResponse;
}
}  // namespace Poco

// Sessions of the HTTP client. A session is kept open after an exchange
// that ended cleanly and used again by the next request of the same thread
// to the same server and route (see SessionLease); sessions are never
// shared between threads.

// A session to the URI's host: TLS to the HTTPS port (443) with the TLS
// settings' context when `https`, else plain to the URI's port.
std::unique_ptr<Poco::Net::HTTPClientSession> openHttpSession(const Poco::URI& uri, bool https);

// The port HTTPS sessions connect to, whatever port the URI names: 443. Tests
// point it at their own loopback server (any free port, no root needed) and
// set it back with 0.
void setHttpsPort(std::uint16_t port);
std::uint16_t httpsPort();

// Reads body bytes of the current response straight from the session: what
// the session has buffered first, then one receive into `buffer`. 0 at the
// end of the connection. Throws the network library's exceptions.
int sessionReadRaw(Poco::Net::HTTPClientSession& session, char* buffer, int length);

// Writes all bytes to the session's connection; throws on failure.
void sessionWriteAll(Poco::Net::HTTPClientSession& session, const char* data, std::size_t length);

// The time-out of every socket operation when none is set: the network
// library's default.
constexpr long kDefaultTimeoutSeconds = 60;

// Sets the time-out (microseconds; 0: the default) of the session's next
// exchange, on a connection kept from an earlier one too.
void applySessionTimeout(Poco::Net::HTTPClientSession& session, std::uint64_t microseconds);

// True when a reply whose body was read to its end leaves the connection
// open for another exchange: the server keeps it alive and the body has a
// length or is chunked.
bool replyLeavesConnectionOpen(const Poco::Net::HTTPResponse& response);

// Where a session goes: the server (scheme, host, port) and the HTTP proxy
// in between (empty host: none).
struct SessionRoute {
    bool https = false;
    std::string host;
    std::uint16_t port = 0;
    std::string proxyHost;
    std::uint16_t proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;

    // The route of a request to `uri`: the HTTPS port when `https`.
    static SessionRoute to(const Poco::URI& uri, bool https);
    bool sameServer(const SessionRoute& other) const;
    bool operator==(const SessionRoute& other) const;
};

// How long a kept session may stay unused before it is closed instead of
// used again: below the keep-alive time-outs servers commonly use (Apache's
// default is 5 s), so that a kept connection is rarely one the server has
// just closed.
constexpr std::chrono::milliseconds kKeptSessionIdleLimit{4000};

// One session for one exchange. Taken from this thread's kept sessions when
// one to the same route is still fit for use (`reuse`, not idle too long,
// not closed by the peer, not made before the last DropKeptSessions), else
// opened new. A thread keeps at most one session per server and route, and
// sessions to one server only: taking a session to another server (host,
// port or scheme) closes those kept for the old one. The session goes back
// to the thread's kept sessions only through keep(); otherwise it is closed
// when the lease ends.
class SessionLease {
public:
    SessionLease(const SessionRoute& route, bool reuse);
    ~SessionLease();
    SessionLease(const SessionLease&) = delete;
    SessionLease& operator=(const SessionLease&) = delete;

    Poco::Net::HTTPClientSession& session() { return *session_; }
    // True when the session served an earlier exchange.
    bool reused() const { return reused_; }
    // Keeps the session for this thread's next request. Only after an
    // exchange whose reply was read to its announced end and which the
    // server left open.
    void keep();

private:
    SessionRoute route_;
    std::unique_ptr<Poco::Net::HTTPClientSession> session_;
    std::uint64_t generation_ = 0;
    bool reused_ = false;
};

// Closes the kept sessions of every thread; sessions in use are closed when
// their exchange ends. After a log-out and a change of the HTTPS setting or
// of the TLS context.
void DropKeptSessions();

// The stop of one client's exchanges, shared by the clients of one proxy:
// stop() marks it stopped and shuts down the connection of every exchange
// registered as running, so a thread blocked on a server that stopped
// answering returns at once, in any phase: connecting, the TLS handshake,
// the proxy's tunnel, sending, waiting for the reply or reading the body.
// Any thread may call stop(); it holds until resume().
//
// The sessions of openHttpSession and SessionLease connect through a socket
// that hands each new connection to the stop before its connect starts (a
// non-blocking connect the stop's shutdown wakes), then run the TLS
// handshake on that connection, and check the stop between the phases. The
// stop never touches the session's own socket, which only the owning thread
// closes or replaces: it shuts down a duplicate descriptor of the same
// connection that the registration owns, closed only under the stop's lock.
class SessionStop {
public:
    void stop();
    void resume();
    bool stopped() const { return stopped_.load(); }

    // One session's link to the stop of the exchange running on it (defined
    // with the sessions).
    struct Link;

    // Registers a running exchange on `session`; false (nothing registered)
    // when already stopped. The session stays registered until the Running
    // object ends, which must happen before the session is closed.
    class Running {
    public:
        Running(SessionStop& stop, Poco::Net::HTTPClientSession& session);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        bool entered() const { return entered_; }

    private:
        SessionStop& stop_;
        Link* link_ = nullptr;
        bool entered_ = false;
    };

private:
    std::mutex lock_;  // guards running_, the links' descriptors and the setting of stopped_
    std::atomic<bool> stopped_{false};
    std::vector<Link*> running_;
};
