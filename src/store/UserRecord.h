#pragma once

#include <string>

// One row of the users table of user.db3: the account name and the
// enciphered bytes of its saved password. The password is a byte string, not
// text: it may hold zero bytes and is stored as a blob of its exact length.
struct UserRecord {
    std::string name;
    std::string password;
};
