/*
 * Turns login result codes into readable text, and compares version texts as decimal numbers.
 */
#include "HarnessText.h"

#include <cstdlib>

#include "net/ResultCodes.h"

std::string LoginResultMeaning(int result) {
    switch (result) {
    case ERR_OK: return "success";
    case SERVER_WRONG_USER:
    case SERVER_WRONG_PASSWORD: return "user name or password wrong";
    case ERR_NETWORK: return "network failure (the server cannot be reached, or the request failed)";
    case ERR_BAD_REPLY: return "the server's reply is not understood";
    case -1: return "no server endpoints set";
    // Positive codes not named above are treated as the server's own refusals, and negative ones
    // as client failures.
    default: return result > 0 ? "the server refused the login (its error code)" : "client failure";
    }
}

bool VersionBelow(const std::string& server, const std::string& client) {
    // strtod reads only the leading number, so "3.2.1" reads as 3.2; text that is not a number
    // reads as 0.
    return std::strtod(server.c_str(), nullptr) < std::strtod(client.c_str(), nullptr);
}
