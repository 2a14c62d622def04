#pragma once

#include <cstdint>
#include <limits>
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
    int userId = 0;              // read as unsigned 32-bit, kept in an int
    std::int64_t usedSpace = 0;  // bytes
    // The quota in MiB, as the server sends it ("hardLimit"); in bytes it is
    // hardLimit x 1,048,576 (hardLimitBytes). 0 or less: none reported.
    std::int64_t hardLimit = 0;
    int downloadTrafficLimit = 0;  // bytes per second; negative means no cap
    int uploadTrafficLimit = 0;    // bytes per second; negative means no cap
    int versionMaxNum = 0;         // versions the server keeps per file
    std::string realName;
    // Largest upload in MiB. 0 until a reply sets it.
    std::int64_t fenwixUploadFilesize = 0;

    // The quota in bytes (0 when none is reported; the largest 64-bit value
    // when the product would not fit).
    std::int64_t hardLimitBytes() const {
        constexpr std::int64_t kMiB = 1048576;
        if (hardLimit <= 0) return 0;
        if (hardLimit > std::numeric_limits<std::int64_t>::max() / kMiB)
            return std::numeric_limits<std::int64_t>::max();
        return hardLimit * kMiB;
    }
};
