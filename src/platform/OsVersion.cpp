/*
 * Reads the system's name and release through uname and renders them as "name major.minor" text.
 */
#include "OsVersion.h"

#include <sys/utsname.h>

#include <cstdio>

namespace platform {

OsVersion GetOsVersion() {
    OsVersion v;
    utsname u{};
    if (uname(&u) != 0) return v;
    v.known = true;
    v.name = u.sysname;
    // A release without a second number, such as "6", keeps its major number and gets minor 0.
    if (std::sscanf(u.release, "%d.%d", &v.major, &v.minor) < 2) v.minor = 0;
    return v;
}

std::string OsVersionText() {
    OsVersion v = GetOsVersion();
    if (!v.known) return "Unknown 0.0";
    return v.name + " " + std::to_string(v.major) + "." + std::to_string(v.minor);
}

}  // namespace platform
