#pragma once

#include <string>

// Whether the server's version text is below the client's. Both are read as
// dotted numbers compared part by part ("1.10" is above "1.3"; "1.3" equals
// "1.3.0"); a part stops at its first character that is not a digit. A
// version text without any leading digit is not below anything.
bool IsServerVersionBelow(const std::string& server, const std::string& client);
