#pragma once

#include <ctime>
#include <string>

// What the login tells the server about this computer.

// The host name (at most 127 bytes); empty when it cannot be read.
std::string GetHostNameText();

// The hardware address of the first network interface that is not a
// loopback (interfaces in name order, those without an address or with an
// all-zero one skipped) as "%02X-%02X-%02X-%02X-%02X-%02X\n"; the newline
// is part of the text. Empty when there is none. `sysNet` is the folder of
// the interfaces (/sys/class/net).
std::string GetFirstAdapterMac(const std::string& sysNet = "/sys/class/net");

// The local time as "%Y%m%d%H%M" (the logon date of the saved profile).
std::string MakeLogonDate(std::time_t when = std::time(nullptr));
