#pragma once

#include <string>

// The server address as the user edits it: a host and an optional port.
struct ServerAddress {
    std::string host;
    std::string port;  // empty: the scheme's default port
};

// Splits site.ini's web_ip ("http://host:port/" or without scheme, port or
// trailing "/") into host and port: the scheme and everything from the
// first "/" after it are dropped; the port is what follows the last ":"
// when that is a run of digits (a bracketed IPv6 host keeps its colons).
ServerAddress SplitWebIp(const std::string& webIp);

// What is wrong with an address the user typed.
enum class ServerAddressProblem {
    None,
    EmptyHost,
    BadHost,  // white space, "/", "@", "?", "#", "\", or ":" outside brackets
    BadPort,  // not a number from 1 to 65535
};

// Checks host (trimmed of white space at both ends first) and port (also
// trimmed; empty is allowed). On success `address` is the host, followed by
// ":" and the port when there is one.
ServerAddressProblem CheckServerAddress(const std::string& host, const std::string& port, std::string& address);

// The message shown for a problem (empty for None).
std::string ServerAddressMessage(ServerAddressProblem problem);

// White space trimmed at both ends.
std::string TrimText(const std::string& text);
