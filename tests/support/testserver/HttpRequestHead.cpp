/*
 * Answers questions about a parsed request head by scanning its field list.
 */
#include "support/testserver/HttpRequestHead.h"

#include <strings.h>

#include <charconv>

namespace tavlo::test {

// Matches names without regard to case; with duplicate fields, the first value wins.
std::optional<std::string> HttpRequestHead::find(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return std::nullopt;
}

bool HttpRequestHead::chunked() const {
    auto value = find("Transfer-Encoding");
    return value && strcasecmp(value->c_str(), "chunked") == 0;
}

std::optional<std::uint64_t> HttpRequestHead::contentLength() const {
    auto value = find("Content-Length");
    if (!value) return std::nullopt;
    std::uint64_t length = 0;
    const char* end = value->data() + value->size();
    // from_chars accepts only digits, so "+5" or "5x" give no length. The value was already
    // trimmed of blanks when it was parsed.
    auto [ptr, ec] = std::from_chars(value->data(), end, length);
    if (value->empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return length;
}

bool HttpRequestHead::keepAlive() const {
    auto connection = find("Connection");
    // HTTP/1.1 stays open unless "close" is sent; HTTP/1.0 stays open only with "keep-alive".
    if (version == "HTTP/1.1") return !connection || strcasecmp(connection->c_str(), "close") != 0;
    return connection && strcasecmp(connection->c_str(), "keep-alive") == 0;
}

}  // namespace tavlo::test
