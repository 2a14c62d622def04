#pragma once

#include <cstdint>
#include <string>

// The account as the server describes it (reply of getAccountProperty).
struct UserInfo {
    std::string fullName;
    std::string userName;
    std::string password;
    std::string email;
    bool active = false;
    bool isAdmin = false;
    std::string rootPath;
    int userId = 0;                    // read as unsigned 32-bit, kept in an int
    std::int64_t usedSpace = 0;        // bytes
    std::int64_t hardLimit = 0;        // quota in bytes
    int downloadTrafficLimit = 0;      // bytes per second; negative means no cap
    int uploadTrafficLimit = 0;        // bytes per second; negative means no cap
    int versionMaxNum = 0;             // versions the server keeps per file
    std::string realName;
    // Largest upload in MiB. 0 until a reply sets it.
    std::int64_t fenwixUploadFilesize = 0;
};
