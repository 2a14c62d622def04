#pragma once

#include <string>

// The host part of a server address: an empty text for an empty address;
// otherwise the text after the first "//" (or the whole text without one),
// "\" read as "/", cut at the first "/" after the first character, without
// user information ("user:pw@") and without the port. An IPv6 literal keeps
// its brackets. "http://10.0.0.1:8080/uspace" and "10.0.0.1:8080" both give
// "10.0.0.1".
std::string GetUrlHost(const std::string& url);

// Turns a server address into its HTTPS form, in place, when the HTTPS
// switch is on:
// - an empty text, one without ":" or one whose first character is ":" is
//   left as it is;
// - a scheme ("http://...") is replaced by "https"; an address without a
//   scheme ("host:8080/x") gets "https://" in front;
// - a port followed by a path ("host:8080/uspace") is removed, since HTTPS
//   uses its own port; a port that ends the address ("host:8080") stays.
// Only the host part is looked at for the port, so a ":" in the path stays.
void HttpsRewrite(std::string& url);
