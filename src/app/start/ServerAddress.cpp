/*
 * Parses and checks server addresses: SplitWebIp turns a stored URL into host and port for
 * editing, CheckServerAddress trims and validates what the user typed and builds the address text,
 * and ServerAddressMessage gives the text shown for each problem.
 */
#include "app/start/ServerAddress.h"

#include <cctype>

std::string TrimText(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    // Text made only of white space gives an empty string.
    return text.substr(begin, end - begin);
}

namespace {

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    // Only the text is lowered, so the prefix must be given in lower case.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

bool HostIsValid(const std::string& host) {
    if (host.empty()) return false;
    // "[]" alone does not count as bracketed, since the size must exceed 2.
    const bool bracketed = host.front() == '[' && host.back() == ']' && host.size() > 2;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(host[i]);
        if (std::isspace(c) || std::iscntrl(c)) return false;
        switch (c) {
        case '/':
        case '@':
        case '?':
        case '#':
        case '\\': return false;
        case ':':
            if (!bracketed) return false;
            break;
        case '[':
        case ']':
            // Brackets pass only as the first and last character, so "[::1]" is valid while "a[b]"
            // is not.
            if (!bracketed || (i != 0 && i + 1 != host.size())) return false;
            break;
        default: break;
        }
    }
    return true;
}

}  // namespace

ServerAddress SplitWebIp(const std::string& webIp) {
    std::string text = TrimText(webIp);
    for (const char* scheme : {"https://", "http://"}) {
        if (StartsWithNoCase(text, scheme)) {
            text.erase(0, std::string(scheme).size());
            break;
        }
    }
    const std::size_t slash = text.find('/');
    if (slash != std::string::npos) text.erase(slash);
    ServerAddress out;
    const std::size_t colon = text.rfind(':');
    const std::size_t bracket = text.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket) &&
        AllDigits(text.substr(colon + 1))) {
        out.host = text.substr(0, colon);
        out.port = text.substr(colon + 1);
    } else if (colon != std::string::npos && colon + 1 == text.size()) {
        out.host = text.substr(0, colon);  // "host:" keeps no port
    } else {
        // Text after the colon that is not all digits, as in "host:abc", stays part of the host.
        out.host = text;
    }
    return out;
}

ServerAddressProblem CheckServerAddress(const std::string& hostText, const std::string& portText,
                                        std::string& address) {
    const std::string host = TrimText(hostText);
    const std::string port = TrimText(portText);
    if (host.empty()) return ServerAddressProblem::EmptyHost;
    if (!HostIsValid(host)) return ServerAddressProblem::BadHost;
    if (!port.empty()) {
        // Allowing at most five digits before stol keeps the conversion from overflowing.
        if (!AllDigits(port) || port.size() > 5) return ServerAddressProblem::BadPort;
        const long value = std::stol(port);
        if (value < 1 || value > 65535) return ServerAddressProblem::BadPort;
    }
    // The port goes through stol, so "00080" becomes "80"; address is written only on success.
    address = port.empty() ? host : host + ":" + std::to_string(std::stol(port));
    return ServerAddressProblem::None;
}

std::string ServerAddressMessage(ServerAddressProblem problem) {
    switch (problem) {
    case ServerAddressProblem::EmptyHost: return "请输入服务器地址！";
    case ServerAddressProblem::BadHost:
        return "服务器地址无效：请输入主机名或IP地址，不含空格、\"/\"、\"@\"、\"?\"、\"#\"。";
    case ServerAddressProblem::BadPort: return "端口无效：请输入1到65535之间的数字，或留空。";
    // Any other value, None included, gives empty text.
    default: return std::string();
    }
}
