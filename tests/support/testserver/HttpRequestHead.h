#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavlo::test {

// The request line and header fields of one HTTP request, as received.
struct HttpRequestHead {
    std::string method;
    std::string target;
    std::string version;  // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;

    // A header value by name, without regard to case.
    std::optional<std::string> find(const std::string& name) const;
    bool has(const std::string& name) const { return find(name).has_value(); }
    bool chunked() const;
    // The Content-Length, when given and valid.
    std::optional<std::uint64_t> contentLength() const;
    // HTTP/1.1 without "Connection: close", or HTTP/1.0 with keep-alive.
    bool keepAlive() const;
};

}  // namespace tavlo::test
