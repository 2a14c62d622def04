#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Net/StreamSocket.h>

#include "support/testserver/HttpRequestHead.h"

namespace tavlo::test {

// One accepted connection: reads request heads and bodies exactly as sent
// and writes replies. It parses HTTP itself instead of using POCO's
// HTTPServer because that caps a header value at 8 KiB, trims and decodes
// values (RFC 2047 words), while the client sends jsonParams texts of any
// length and the tests must see them byte for byte. Blocking I/O; one
// thread per connection.
class HttpConnection {
public:
    enum class HeadResult { Ok, Closed, Malformed };
    enum class BodyResult {
        Complete,   // the body ended as announced (terminating chunk read)
        Closed,     // the peer closed or failed before the end
        Malformed,  // bad chunk framing
        Cut,        // the reader's byte limit was reached (fault injection)
        Refused     // the sink refused the bytes (a failed write)
    };
    struct BodyStats {
        std::uint64_t bytes = 0;
        double seconds = 0;  // first to last body byte
    };
    // Receives body bytes; false stops reading (BodyResult::Refused).
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    // `serial` numbers the connections of one server (1, 2, ...).
    HttpConnection(Poco::Net::StreamSocket socket, bool secure, std::uint64_t serial = 0);

    // The next request head; Closed when the peer closed before sending one.
    HeadResult readHead(HttpRequestHead& head, std::string& error);
    // Reads the body announced by `head` (chunked, Content-Length or none)
    // into `sink`, stopping after `limit` bytes.
    BodyResult readBody(const HttpRequestHead& head, const Sink& sink, BodyStats& stats,
                        std::uint64_t limit = UINT64_MAX);
    // Reads and drops the body.
    BodyResult drainBody(const HttpRequestHead& head, BodyStats& stats);

    // Writes a status line and header fields (a blank line ends them).
    bool writeHead(int status, const std::vector<std::pair<std::string, std::string>>& headers);
    bool writeBytes(const char* data, std::size_t size);
    bool writeText(const std::string& text) { return writeBytes(text.data(), text.size()); }
    // Sends `length` bytes of the open file `fd` from `offset`; returns the
    // bytes sent (less than length when the peer went away).
    std::uint64_t writeFile(int fd, std::uint64_t offset, std::uint64_t length);

    // Closes the connection now (both directions), without a reply.
    void close();
    bool closed() const { return closed_; }
    int fd() const { return fd_; }
    std::uint64_t serial() const { return serial_; }

private:
    bool fill();
    bool readLine(std::string& line, std::size_t maxLength, std::string& error);
    BodyResult readChunked(const Sink& sink, BodyStats& stats, std::uint64_t limit);
    BodyResult readCounted(std::uint64_t length, const Sink& sink, BodyStats& stats, std::uint64_t limit);
    BodyResult readExactly(std::uint64_t length, const Sink& sink, BodyStats& stats, std::uint64_t limit);
    void noteBodyBytes(BodyStats& stats, std::size_t count);

    Poco::Net::StreamSocket socket_;
    bool secure_;
    std::uint64_t serial_;
    int fd_;
    bool closed_ = false;
    bool eof_ = false;  // the peer closed or the socket failed
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::chrono::steady_clock::time_point firstBodyByte_;
};

}  // namespace tavlo::test
