#include "store/UrlHelpers.h"

#include <algorithm>

namespace {

// Position of the ":" that starts the port in an authority ("user@host:port",
// "[v6]:port"), or npos when it has none. A ":" at position 0 is no port.
std::size_t PortColon(const std::string& authority) {
    std::size_t from = 0;
    if (std::size_t at = authority.rfind('@'); at != std::string::npos) from = at + 1;
    if (from < authority.size() && authority[from] == '[') {
        std::size_t close = authority.find(']', from);
        if (close == std::string::npos) return std::string::npos;
        from = close + 1;
    }
    std::size_t colon = authority.find(':', from);
    return colon == 0 ? std::string::npos : colon;
}

}  // namespace

std::string GetUrlHost(const std::string& url) {
    if (url.empty()) return std::string();
    std::string host = url;
    if (std::size_t slashes = host.find("//"); slashes != std::string::npos) host.erase(0, slashes + 2);
    std::replace(host.begin(), host.end(), '\\', '/');
    if (std::size_t slash = host.find('/', 1); slash != std::string::npos) host.erase(slash);
    if (std::size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
    if (std::size_t colon = PortColon(host); colon != std::string::npos) host.erase(colon);
    return host;
}

void HttpsRewrite(std::string& url) {
    std::size_t colon = url.find(':');
    if (url.empty() || colon == std::string::npos || colon == 0) return;

    // "scheme://rest" keeps rest; "host:port/path" (or "//host:port/path")
    // is all authority and path.
    std::string rest = url.compare(colon, 3, "://") == 0 ? url.substr(colon + 3) : url;
    if (rest.compare(0, 2, "//") == 0) rest.erase(0, 2);

    std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    if (authorityEnd < rest.size() && rest[authorityEnd] == '/') {
        std::size_t port = PortColon(rest.substr(0, authorityEnd));
        if (port != std::string::npos) rest.erase(port, authorityEnd - port);
    }
    url = "https://" + rest;
}
