#pragma once

// Test helpers that talk to the loopback test server the way the client
// does, with POCO's HTTP client (or a raw socket where a test needs bytes
// POCO would not send). Header-only; used by the server's own tests.

#include <chrono>
#include <istream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

namespace tavlo::test {

struct WireReply {
    bool ok = false;    // a reply was read (no exception)
    std::string error;  // the exception text otherwise
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;

    bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

struct WireRequest {
    std::string endpoint{};  // "/file.action"
    std::string headerMethod{};
    std::string token{};
    std::string jsonParams{};
    bool transfer = false;  // chunked body (uploads and downloads)
    std::string body{};     // upload body
    std::string userAgent = "fenwix/1.3 (Linux 6.1)";
    std::chrono::milliseconds timeout{10000};
};

inline WireReply WireCall(Poco::Net::HTTPClientSession& session, const std::string& basePath, const WireRequest& call) {
    WireReply reply;
    try {
        session.setTimeout(Poco::Timespan(call.timeout.count() * 1000));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, basePath + call.endpoint,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("method", call.headerMethod);
        request.set("user", call.token);
        request.set("user-agent", call.userAgent);
        request.set("jsonParams", call.jsonParams);
        if (call.transfer) request.setChunkedTransferEncoding(true);
        std::ostream& out = session.sendRequest(request);
        out.write(call.body.data(), static_cast<std::streamsize>(call.body.size()));
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        reply.status = response.getStatus();
        for (const auto& [name, value] : response) reply.headers[name] = value;
        std::ostringstream body;
        Poco::StreamCopier::copyStream(in, body);
        reply.body = body.str();
        reply.ok = true;
    } catch (const Poco::Exception& e) {
        reply.error = e.displayText();
    } catch (const std::exception& e) {
        reply.error = e.what();
    }
    return reply;
}

// One call on a fresh connection to 127.0.0.1:port, as the client makes it.
inline WireReply WireCall(std::uint16_t port, const std::string& basePath, const WireRequest& call) {
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    return WireCall(session, basePath, call);
}

// Sends raw bytes on a fresh connection and reads until the server closes
// (or `timeout` passes); the received bytes.
inline std::string RawExchange(std::uint16_t port, const std::string& bytes,
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                               bool closeAfterSending = false) {
    std::string received;
    try {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
        socket.setReceiveTimeout(Poco::Timespan(timeout.count() * 1000));
        socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
        if (closeAfterSending) socket.shutdownSend();
        char buffer[8192];
        for (;;) {
            int got = socket.receiveBytes(buffer, sizeof buffer);
            if (got <= 0) break;
            received.append(buffer, static_cast<std::size_t>(got));
        }
    } catch (const Poco::Exception&) {
        // Whatever arrived before the failure is the answer.
    }
    return received;
}

}  // namespace tavlo::test
