#pragma once

#include <string>

// The client identifier the server keeps per computer: the MD5 digest of
// the adapter-address text (as 32 lower-case hexadecimal characters), of
// which the 16 characters from position 8 are the identifier. The host name
// plays no part in it.
std::string MakeClientId(const std::string& macText);

// The hardware address of the first network interface that is not a
// loopback interface and has a non-zero address, as the login window writes
// it: "%02X-%02X-%02X-%02X-%02X-%02X\n" (line end included). Empty when
// there is no such interface.
std::string FirstAdapterMacText();

// The text of six address bytes in that form.
std::string FormatMacText(const unsigned char bytes[6]);
