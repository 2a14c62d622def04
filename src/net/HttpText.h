#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/TextCodec.h"

// Small text helpers of the request builders and transfers. Text is UTF-8 in
// std::string throughout, so converting "wide" text to UTF-8 or back is the
// identity.

// Escapes a value for any quoted position of a request text (between double
// quotes or apostrophes) and makes it safe in a header line: backslash and
// double quote get a backslash, an apostrophe becomes backslash-apostrophe
// (the server's lenient reader expects that form), control characters (1-31
// and 127) become \b \f \n \r \t or \u00XX. Bytes of 128 and above stay as
// they are. Applied in place.
void escapeJsonValue(std::string& text);
// The same, as a copy.
std::string escapedJsonValue(const std::string& text);

// Shorthands of the request builders: an escaped value, and `count` tabs
// (the indentation of the request texts).
namespace request_text {
inline std::string v(const std::string& text) { return escapedJsonValue(text); }
inline std::string tabs(int count) { return std::string(static_cast<std::size_t>(count), '\t'); }
}  // namespace request_text

// Header-line safety for values sent outside the JSON text (the token in the
// header "user"): control characters other than tab are dropped.
std::string headerSafe(const std::string& text);

// UTF-8 to "wide" text and back, and "wide" to the ANSI code page
// (Utf8ToWide, WideToAnsi, ...) come from platform/TextCodec.h.

// Decimal texts.
std::string UInt64ToWString(std::uint64_t value);
std::string Int32ToWString(std::int32_t value);

// The proxy's host, user and password as sent to the network library: ASCII
// and any other UTF-8 text pass unchanged, since the proxy gets the bytes the
// user typed.
std::string NarrowLowBytes(const std::string& text);

// The path list of the batch remove and move: "[" then {path:"p",version:"v"}
// per index, joined by ",", then "]"; every value escaped. Empty when the
// lists are empty or differ in length.
std::string buildPathList(const std::vector<std::string>& paths, const std::vector<std::string>& versions);

// The scheme fix applied to an endpoint URL before each request: leaves an
// empty URL and one that already holds "https:" (https true) or "http:"
// (false) alone; otherwise replaces the scheme before "://" with "https" or
// "http". A URL without "://" gets the scheme put in front ("host:8080/x"
// becomes "http://host:8080/x") instead of losing its host.
std::string fixUrlScheme(const std::string& url, bool https);
