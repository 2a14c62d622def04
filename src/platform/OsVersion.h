#pragma once

#include <string>

namespace platform {

// The running system as uname reports it: its name ("Linux") and the first
// two numbers of its release ("6.1.0-18-amd64" gives 6 and 1).
struct OsVersion {
    bool known = false;  // false when uname failed
    std::string name;
    int major = 0;
    int minor = 0;
};

OsVersion GetOsVersion();

// "Linux 6.1": the system's name and version, the text the user agent
// carries to name the system.
std::string OsVersionText();

}  // namespace platform
