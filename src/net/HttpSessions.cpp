#include "net/HttpSessions.h"

#include <atomic>

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/URI.h>

#include "net/TlsSettings.h"

namespace {

// The network library keeps the raw reads and writes of a session to its
// streams; transfers use them directly to move large blocks without the
// streams' small buffers, and to control how a chunked body ends.
class PlainSession : public Poco::Net::HTTPClientSession {
public:
    using HTTPClientSession::HTTPClientSession;
    int rawRead(char* buffer, int length) { return read(buffer, length); }
    int rawWrite(const char* data, int length) { return write(data, length); }
};

class SecureSession : public Poco::Net::HTTPSClientSession {
public:
    using HTTPSClientSession::HTTPSClientSession;
    int rawRead(char* buffer, int length) { return read(buffer, length); }
    int rawWrite(const char* data, int length) { return write(data, length); }
};

constexpr Poco::UInt16 kHttpsPort = 443;

// The port in use: kHttpsPort unless a test set another. A single word.
std::atomic<Poco::UInt16> g_httpsPort{kHttpsPort};

}  // namespace

void setHttpsPort(std::uint16_t port) { g_httpsPort = port == 0 ? kHttpsPort : port; }

std::uint16_t httpsPort() { return g_httpsPort; }

std::unique_ptr<Poco::Net::HTTPClientSession> openHttpSession(const Poco::URI& uri, bool https) {
    if (https) {
        return std::make_unique<SecureSession>(uri.getHost(), g_httpsPort.load(), TlsSettings::clientContext());
    }
    return std::make_unique<PlainSession>(uri.getHost(), uri.getPort());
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
