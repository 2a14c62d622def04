#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <Poco/Net/HTTPClientSession.h>

namespace Poco {
class URI;
}

// Sessions of the HTTP client: one per call, never pooled.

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
