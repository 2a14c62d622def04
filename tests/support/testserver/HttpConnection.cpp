/*
 * Reads HTTP/1.x requests from one blocking socket through a single fixed receive buffer, whose
 * unread bytes lie between begin_ and end_. fill() tops the buffer up, readLine() cuts CRLF lines
 * out of it, and readHead() builds the request line and fields from those lines. readBody() then
 * passes the body, counted or chunked, to the caller's sink through readExactly(). Head and body
 * must be read in that order, since both take bytes from the same buffer. Replies go out through
 * writeHead(), writeBytes() and writeFile().
 */
#include "support/testserver/HttpConnection.h"

#include <strings.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <Poco/Exception.h>

namespace tavlo::test {

namespace {

// Receive buffer size; on TLS connections writeFile also reads the file in blocks of this size.
constexpr std::size_t kBufferSize = 256 * 1024;
constexpr std::size_t kMaxLine = 16 * 1024 * 1024;  // jsonParams of any sensible size
// Limits for one head: the request line plus every field line with its CRLF, and the number of
// fields.
constexpr std::size_t kMaxHead = 32 * 1024 * 1024;
constexpr std::size_t kMaxHeaders = 200;

// Printable ASCII other than the separators. Space and control bytes fail the c > 32 test, and
// where char is signed so do bytes of 0x80 and above.
bool isTokenChar(char c) {
    static const std::string separators = "()<>@,;:\\\"/[]?={} \t";
    return c > 32 && c < 127 && separators.find(c) == std::string::npos;
}

// Strips only spaces and tabs, from both ends; a text made only of blanks becomes empty.
std::string trimBlanks(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A status not listed gets the generic phrase, so 206 goes out as "206 Status".
const char* reasonOf(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace

// The raw descriptor is kept for sendfile() and shutdown(), which take a plain descriptor.
HttpConnection::HttpConnection(Poco::Net::StreamSocket socket, bool secure, std::uint64_t serial)
    : socket_(std::move(socket)),
      secure_(secure),
      serial_(serial),
      fd_(static_cast<int>(socket_.impl()->sockfd())),
      buffer_(kBufferSize) {}

// Refills the buffer; false at the end of the stream or on any failure.
bool HttpConnection::fill() {
    if (closed_ || eof_) return false;
    // Nothing is unread, so reading restarts at the front and the whole buffer is free.
    if (begin_ == end_) begin_ = end_ = 0;
    // The buffer is full, so the unread tail moves to the front. If that tail already fills the
    // buffer, no room can be made and the refill fails.
    if (end_ == buffer_.size()) {
        if (begin_ == 0) return false;
        std::copy(buffer_.begin() + static_cast<long>(begin_), buffer_.begin() + static_cast<long>(end_),
                  buffer_.begin());
        end_ -= begin_;
        begin_ = 0;
    }
    try {
        // One receive at most, which may return a single byte, so callers loop. Zero means the
        // peer closed; eof_ then stays set, so every later fill() fails at once.
        int received = socket_.receiveBytes(buffer_.data() + end_, static_cast<int>(buffer_.size() - end_));
        if (received <= 0) {
            eof_ = true;
            return false;
        }
        end_ += static_cast<std::size_t>(received);
        return true;
    } catch (const Poco::Exception&) {
        eof_ = true;
        return false;
    } catch (const std::exception&) {
        eof_ = true;
        return false;
    }
}

// One line ending in CRLF, without it. A CR not followed by LF, or a bare
// LF, is an error: the client must not put line breaks into header values.
bool HttpConnection::readLine(std::string& line, std::size_t maxLength, std::string& error) {
    line.clear();
    for (;;) {
        // Bytes are consumed as they are scanned, so a line may span several refills.
        while (begin_ < end_) {
            char c = buffer_[begin_];
            if (c == '\n') {
                error = "bare LF in request head";
                return false;
            }
            if (c == '\r') {
                // The CR stays unconsumed, so the check for LF runs again once fill() brings the
                // next byte.
                if (begin_ + 1 >= end_) break;  // need the next byte
                if (buffer_[begin_ + 1] != '\n') {
                    error = "CR not followed by LF in request head";
                    return false;
                }
                begin_ += 2;
                return true;
            }
            line += c;
            ++begin_;
            // The check comes after the append, so maxLength bytes pass and one more fails.
            // readChunked passes 0 to demand an empty line.
            if (line.size() > maxLength) {
                error = "request head line too long";
                return false;
            }
        }
        // The stream ending, or the socket failing, inside a line is an error here. readChunked
        // tells the two apart through eof_.
        if (!fill()) {
            error = "connection closed inside the request head";
            return false;
        }
    }
}

HttpConnection::HeadResult HttpConnection::readHead(HttpRequestHead& head, std::string& error) {
    head = HttpRequestHead();
    // If the buffer is empty and the refill fails before any byte, the peer stopped between
    // requests: Closed, not Malformed.
    if (begin_ == end_ && !fill()) return HeadResult::Closed;
    std::string line;
    if (!readLine(line, kMaxLine, error)) return HeadResult::Malformed;
    std::size_t first = line.find(' ');
    std::size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    // The request line needs exactly two spaces. For example, "GET /x HTTP/1.1" splits into method
    // "GET", target "/x" and version "HTTP/1.1".
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) {
        error = "malformed request line";
        return HeadResult::Malformed;
    }
    head.method = line.substr(0, first);
    head.target = line.substr(first + 1, second - first - 1);
    head.version = line.substr(second + 1);
    if (head.version != "HTTP/1.1" && head.version != "HTTP/1.0") {
        error = "unsupported HTTP version '" + head.version + "'";
        return HeadResult::Malformed;
    }
    // The request line counts without its CRLF; each field line then adds two bytes for its own.
    std::size_t headSize = line.size();
    for (;;) {
        if (!readLine(line, kMaxLine, error)) return HeadResult::Malformed;
        // The blank line ends the head; any body bytes already received stay in the buffer for
        // readBody.
        if (line.empty()) return HeadResult::Ok;
        headSize += line.size() + 2;
        // The count is checked before the field is stored, so at most 200 fields are kept and a
        // 201st makes the head Malformed.
        if (headSize > kMaxHead || head.headers.size() >= kMaxHeaders) {
            error = "request head too large";
            return HeadResult::Malformed;
        }
        std::size_t colon = line.find(':');
        // The name must be a non-empty token, so "Host : x" fails on the space. The value keeps
        // any later colons: "Host: a:80" gives "a:80".
        if (colon == std::string::npos || colon == 0) {
            error = "header line without a field name";
            return HeadResult::Malformed;
        }
        std::string name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), isTokenChar)) {
            error = "bad header field name '" + name + "'";
            return HeadResult::Malformed;
        }
        head.headers.emplace_back(name, trimBlanks(line.substr(colon + 1)));
    }
}

void HttpConnection::noteBodyBytes(BodyStats& stats, std::size_t count) {
    auto now = std::chrono::steady_clock::now();
    // readBody zeroes stats first, so the clock starts at the first bytes of each body. seconds
    // runs from the first delivered run to this one, and a body taken in one read reports 0.
    if (stats.bytes == 0) firstBodyByte_ = now;
    stats.bytes += count;
    stats.seconds = std::chrono::duration<double>(now - firstBodyByte_).count();
}

HttpConnection::BodyResult HttpConnection::readBody(const HttpRequestHead& head, const Sink& sink, BodyStats& stats,
                                                    std::uint64_t limit) {
    stats = BodyStats();
    // curl asks before sending a large body; answer at once instead of
    // letting it wait a second.
    auto expect = head.find("Expect");
    // A failed interim reply ends the read as Closed before any body byte is taken.
    if (expect && strcasecmp(expect->c_str(), "100-continue") == 0 && !writeText("HTTP/1.1 100 Continue\r\n\r\n"))
        return BodyResult::Closed;
    // Chunked takes precedence over Content-Length. Any other Transfer-Encoding is refused, since
    // its framing can't be read.
    if (head.chunked()) return readChunked(sink, stats, limit);
    if (head.has("Transfer-Encoding")) return BodyResult::Malformed;
    if (head.has("Content-Length")) {
        auto length = head.contentLength();
        // A present but unparsable length, such as "-1" or "1e3", is Malformed rather than treated
        // as no body.
        if (!length) return BodyResult::Malformed;
        return readCounted(*length, sink, stats, limit);
    }
    return BodyResult::Complete;  // a POST without either field has no body
}

HttpConnection::BodyResult HttpConnection::drainBody(const HttpRequestHead& head, BodyStats& stats) {
    return readBody(
        head, [](const char*, std::size_t) { return true; }, stats);
}

HttpConnection::BodyResult HttpConnection::readCounted(std::uint64_t length, const Sink& sink, BodyStats& stats,
                                                       std::uint64_t limit) {
    // A Content-Length body is one run of exactly that many bytes.
    return readExactly(length, sink, stats, limit);
}

// `length` bytes of body data into the sink, honouring the byte limit.
HttpConnection::BodyResult HttpConnection::readExactly(std::uint64_t length, const Sink& sink, BodyStats& stats,
                                                       std::uint64_t limit) {
    // Each pass offers the sink whatever is buffered, up to the bytes still owed. Bytes are
    // consumed and counted only after the sink accepts them.
    while (length > 0) {
        if (begin_ == end_ && !fill()) return BodyResult::Closed;
        std::uint64_t count = std::min<std::uint64_t>(length, end_ - begin_);
        bool cut = false;
        // With limit 100 and 90 bytes already delivered, a 30-byte run passes only 10 and then
        // returns Cut. stats.bytes adds up across chunks, so the limit covers the whole body.
        if (stats.bytes + count > limit) {
            count = limit - stats.bytes;
            cut = true;
        }
        // count is zero only when the limit had already been reached; nothing is delivered and Cut
        // follows.
        if (count > 0) {
            if (!sink(buffer_.data() + begin_, static_cast<std::size_t>(count))) return BodyResult::Refused;
            begin_ += static_cast<std::size_t>(count);
            length -= count;
            noteBodyBytes(stats, static_cast<std::size_t>(count));
        }
        if (cut) return BodyResult::Cut;
    }
    return BodyResult::Complete;
}

HttpConnection::BodyResult HttpConnection::readChunked(const Sink& sink, BodyStats& stats, std::uint64_t limit) {
    std::string line;
    std::string error;
    for (;;) {
        // A failed size line is Closed if the stream ended, otherwise Malformed (bad line ending
        // or more than 1024 bytes).
        if (!readLine(line, 1024, error)) return eof_ ? BodyResult::Closed : BodyResult::Malformed;
        // Chunk extensions after ';' are dropped. At most 15 hex digits keeps the size below 2^60,
        // so stoull can't overflow; "1A" means 26 bytes.
        std::string sizeText = trimBlanks(line.substr(0, line.find(';')));
        if (sizeText.empty() || sizeText.size() > 15 ||
            sizeText.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return BodyResult::Malformed;
        std::uint64_t size = std::stoull(sizeText, nullptr, 16);
        if (size == 0) {
            // Trailer fields, then the blank line that ends the body.
            for (;;) {
                if (!readLine(line, 8192, error)) return eof_ ? BodyResult::Closed : BodyResult::Malformed;
                if (line.empty()) return BodyResult::Complete;
            }
        }
        BodyResult result = readExactly(size, sink, stats, limit);
        if (result != BodyResult::Complete) return result;
        // The data must be followed by a bare CRLF; maxLength 0 makes any byte before it an error.
        if (!readLine(line, 0, error)) return eof_ ? BodyResult::Closed : BodyResult::Malformed;
        if (!line.empty()) return BodyResult::Malformed;
    }
}

// Nothing is added to the caller's fields, so any framing, such as Content-Length, must be among
// them.
bool HttpConnection::writeHead(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    text += "\r\n";
    return writeText(text);
}

bool HttpConnection::writeBytes(const char* data, std::size_t size) {
    if (closed_) return false;
    try {
        while (size > 0) {
            // At most 1 MiB per call keeps the size within sendBytes' int. MSG_NOSIGNAL stops a
            // vanished peer from raising SIGPIPE. A send of zero or less, or an exception, returns
            // false even after a partial write.
            int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
            int sent = socket_.sendBytes(data, chunk, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    } catch (const Poco::Exception&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

std::uint64_t HttpConnection::writeFile(int fd, std::uint64_t offset, std::uint64_t length) {
    std::uint64_t done = 0;
    if (!secure_) {
        // Plain TCP: let the kernel move the bytes.
        off_t position = static_cast<off_t>(offset);
        while (done < length && !closed_) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, 1 << 24));
            // sendfile advances position itself, up to 16 MiB per call. EINTR retries; zero or any
            // other error ends the loop, and the count sent so far is returned.
            ssize_t sent = ::sendfile(fd_, fd, &position, want);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) break;
            done += static_cast<std::uint64_t>(sent);
        }
        return done;
    }
    // TLS has to pass the bytes through the socket's encryption, so blocks are read with pread at
    // offset + done, which leaves the file's own position untouched. Each block then goes out
    // through writeBytes.
    std::vector<char> block(kBufferSize);
    while (done < length && !closed_) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, block.size()));
        ssize_t got = ::pread(fd, block.data(), want, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // A block that fails part way adds nothing to done.
        if (!writeBytes(block.data(), static_cast<std::size_t>(got))) break;
        done += static_cast<std::uint64_t>(got);
    }
    return done;
}

void HttpConnection::close() {
    if (closed_) return;
    // A second call does nothing. shutdown ends both directions but leaves the descriptor with the
    // socket object, so fd_ stays valid.
    closed_ = true;
    ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace tavlo::test
