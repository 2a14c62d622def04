#include "sync/DenyFile.h"

#include <fstream>
#include <limits>

namespace {

bool IsControl(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

}  // namespace

bool IsStorableDenyLine(const std::string& line, std::size_t maxBytes) {
    if (line.empty() || line.size() > maxBytes) return false;
    for (const char c : line) {
        if (IsControl(c)) return false;
    }
    return true;
}

std::string FormatDenyFile(const std::vector<std::string>& entries, std::size_t maxBytes) {
    std::string text;
    for (const std::string& entry : entries) {
        if (IsStorableDenyLine(entry, maxBytes)) text += entry + "\r\n";
    }
    return text;
}

bool ReadDenyFile(const std::string& path, std::size_t maxBytes, std::vector<std::string>& entries) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    // Room for the longest storable line, its CR and the terminating zero.
    std::string buffer(maxBytes + 2, '\0');
    const std::streamsize room = static_cast<std::streamsize>(buffer.size());
    while (true) {
        in.getline(buffer.data(), room);
        const std::streamsize extracted = in.gcount();
        if (in.bad() || (in.fail() && extracted == 0 && in.eof())) break;
        if (in.fail()) {
            // Longer than any storable line: skip the rest of it.
            in.clear();
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            continue;
        }
        // gcount counts the line end it took out; the last line may lack one.
        std::size_t length = static_cast<std::size_t>(extracted);
        if (!in.eof() && length > 0) --length;
        std::string line(buffer.data(), length);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (IsStorableDenyLine(line, maxBytes)) entries.push_back(line);
        if (in.eof()) break;
    }
    return true;
}
