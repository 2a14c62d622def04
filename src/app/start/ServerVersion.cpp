/*
 * Compares dotted version texts by turning each into a list of numbers and comparing the two
 * lists.
 */
#include "app/start/ServerVersion.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <vector>

namespace {

// The numeric parts of a dotted version; empty when it starts with no digit.
std::vector<unsigned long> VersionParts(const std::string& text) {
    std::vector<unsigned long> parts;
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        unsigned long value = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            // Once a part reaches 100000000, its further digits are skipped, so a long run cannot
            // overflow.
            if (value < 100000000UL) value = value * 10 + static_cast<unsigned long>(text[i] - '0');
            ++i;
        }
        parts.push_back(value);
        // A '.' is consumed only when a digit follows, so "1.2." and "1.2a" both give [1, 2].
        if (i + 1 < text.size() && text[i] == '.' && std::isdigit(static_cast<unsigned char>(text[i + 1]))) ++i;
        else break;
    }
    return parts;
}

}  // namespace

bool IsServerVersionBelow(const std::string& server, const std::string& client) {
    std::vector<unsigned long> s = VersionParts(server);
    std::vector<unsigned long> c = VersionParts(client);
    if (s.empty() || c.empty()) return false;
    const std::size_t n = std::max(s.size(), c.size());
    s.resize(n, 0);
    c.resize(n, 0);
    // The shorter list is padded with zeros and the lists compare lexicographically: "1.3" against
    // "1.10" is [1, 3] < [1, 10], which is true.
    return s < c;
}
