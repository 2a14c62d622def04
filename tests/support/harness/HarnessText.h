#pragma once

#include <string>

// The texts the harness prints for results of the login steps.

// What a login result code means (0, the server's codes, the client's own).
std::string LoginResultMeaning(int result);

// True when `server` read as a decimal number is below `client`, as the
// login window compares them (a text that is no number reads as 0).
bool VersionBelow(const std::string& server, const std::string& client);
