#include "net/HttpText.h"

#include <cstdio>

namespace {

// The escape of one control character: the short JSON forms where JSON has
// them, else \u00XX.
void appendControlEscape(std::string& out, unsigned char c) {
    switch (c) {
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
    out += buffer;
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

void escapeJsonValue(std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0) break;  // the text ends at its first NUL, as a C string would
        if (ch == '\\' || ch == '"' || ch == '\'') {
            out += '\\';
            out += ch;
        } else if (isControl(c)) {
            appendControlEscape(out, c);
        } else {
            out += ch;
        }
    }
    text.swap(out);
}

std::string escapedJsonValue(const std::string& text) {
    std::string copy = text;
    escapeJsonValue(copy);
    return copy;
}

std::string headerSafe(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // A tab is allowed inside a header value (the request texts hold
        // runs of them); every other control character is not.
        if (ch == '\t' || !isControl(static_cast<unsigned char>(ch))) out += ch;
    }
    return out;
}

std::string UInt64ToWString(std::uint64_t value) { return std::to_string(value); }

std::string Int32ToWString(std::int32_t value) { return std::to_string(value); }

std::string NarrowLowBytes(const std::string& text) { return std::string(text.c_str()); }

std::string buildPathList(const std::vector<std::string>& paths, const std::vector<std::string>& versions) {
    if (paths.empty() || paths.size() != versions.size()) return {};
    std::string list = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) list += ",";
        list += "{path:\"" + escapedJsonValue(paths[i]) + "\",version:\"" + escapedJsonValue(versions[i]) + "\"}";
    }
    list += "]";
    return list;
}

std::string fixUrlScheme(const std::string& url, bool https) {
    if (url.empty()) return url;
    const std::string scheme = https ? "https" : "http";
    const auto sep = url.find("://");
    if (sep == std::string::npos) return scheme + "://" + url;
    if (url.compare(0, sep, scheme) == 0) return url;
    return scheme + url.substr(sep);
}
