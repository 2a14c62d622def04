/*
 * Builds web front-end addresses by plain string concatenation, with every value passed through
 * UrlEncode. UrlEncode writes one escaped or literal byte per input byte. For example "a b&c"
 * becomes "a%20b&c" with no extra set, and "a%20b%26c" through EscapeValue.
 */
#include "app/mainwindow/WebFrontEnd.h"

namespace WebFrontEnd {

std::string UrlEncode(std::string_view bytes, std::string_view extra) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // The byte is taken as unsigned, so bytes from 128 on compare as large values and are
        // escaped.
        const bool escape = b <= 32 || b >= 127 || kAlwaysEscaped.find(ch) != std::string_view::npos ||
                            extra.find(ch) != std::string_view::npos;
        if (escape) {
            out += '%';
            // The high nibble first: a space (0x20) becomes "%20".
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string EscapeValue(std::string_view value) { return UrlEncode(value, kValueEscaped); }

std::string LoginUrl(const std::string& webIp, const std::string& user, const std::string& token,
                     const std::string& page) {
    // The target page goes in the url parameter, escaped like the others, so its own "?" and "&"
    // cannot split the outer query.
    return webIp + "login.html?username=" + EscapeValue(user) + "&token=" + EscapeValue(token) +
           "&url=" + EscapeValue(page);
}

std::string TrimServerPath(const std::string& serverPath) {
    std::string path = serverPath;
    // "/docs/" becomes "/docs"; a lone "/" stays, so the root keeps a path.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string FileUrl(const std::string& webIp, const std::string& user, const std::string& token, const PathInfo& info) {
    const std::string path = TrimServerPath(info.serverPath);
    // An item with no server path gets no address at all, so a caller checks for an empty string.
    if (path.empty()) return {};
    std::string url = LoginUrl(webIp, user, token, webIp + "file/file.html");
    url += "&path=" + EscapeValue(path) + "&shareId=" + EscapeValue(info.shareId);
    if (!info.ownerId.empty()) url += "&othershare=1&otherUserId=" + EscapeValue(info.ownerId);
    url += std::string("&type=") + (info.isFolder ? "2" : "1");
    return url;
}

}  // namespace WebFrontEnd
