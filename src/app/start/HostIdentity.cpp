/*
 * Gathers what the login reports about this computer: the host name, the first usable hardware
 * address read from the interface folders, and a minute-precision local timestamp. Each function
 * stands alone, and the first two return an empty string when their source cannot be read.
 */
#include "app/start/HostIdentity.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

std::string GetHostNameText() {
    // The buffer starts zeroed and one byte is held back, so the text still ends in a terminator
    // when the name is truncated.
    char name[128] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) return std::string();
    return name;
}

namespace {

// Parses "aa:bb:cc:dd:ee:ff" into six bytes; false for any other form.
bool ParseHardwareAddress(const std::string& text, unsigned (&bytes)[6]) {
    char tail = 0;
    // The trailing %c makes any text after the sixth part raise the count to 7, so only an exact
    // match returns 6.
    return std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
                       &bytes[5], &tail) == 6;
}

}  // namespace

std::string GetFirstAdapterMac(const std::string& sysNet) {
    std::error_code error;
    std::set<std::string> names;
    // The error_code overload leaves the set empty for an unreadable folder instead of throwing;
    // the set sorts the names, so "eth0" is tried before "wlan0".
    for (const auto& entry : std::filesystem::directory_iterator(sysNet, error))
        names.insert(entry.path().filename().string());
    for (const std::string& name : names) {
        if (name == "lo") continue;
        std::ifstream in(sysNet + "/" + name + "/address");
        std::string text;
        if (!std::getline(in, text)) continue;
        unsigned bytes[6];
        if (!ParseHardwareAddress(text, bytes)) continue;
        // Only the name "lo" is skipped as loopback; an address of six zero bytes is passed over
        // as well.
        if ((bytes[0] | bytes[1] | bytes[2] | bytes[3] | bytes[4] | bytes[5]) == 0) continue;
        char out[32];
        std::snprintf(out, sizeof(out), "%02X-%02X-%02X-%02X-%02X-%02X\n", bytes[0], bytes[1], bytes[2], bytes[3],
                      bytes[4], bytes[5]);
        return out;
    }
    return std::string();
}

std::string MakeLogonDate(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    // Twelve digits, e.g. 202401021530 for 15:30 local time.
    std::strftime(text, sizeof(text), "%Y%m%d%H%M", &local);
    return text;
}
