#pragma once

#include <cstdint>
#include <string>

class TransferProgress;

// Transfer types (TransferInfo::type, TransferProgress::transferType).
inline constexpr int TRANSFER_UPLOAD = 1;
inline constexpr int TRANSFER_DOWNLOAD = 2;
inline constexpr int TRANSFER_NOTICE = 4;  // a notice from a service
inline constexpr int TRANSFER_GROUP_DOWNLOAD = 11;
inline constexpr int TRANSFER_GROUP_UPLOAD = 12;

// The progress record of one transfer, made by the transfer on its stack and
// passed by pointer to CallBackHttpclientInfo::onProgress.
struct TransferInfo {
    int type = 0;                                // one of the TRANSFER_ values
    int speed = 0;                               // bytes per second, computed at each report
    int code = 0;                                // notice code; 0 for transfers
    std::uint64_t position = 0;                  // bytes done, counted from the start of the file
    std::uint64_t total = 0;                     // size the transfer must reach
    std::string name;                            // local path of the file sent or written
    const void* window = nullptr;                // group transfers: the caller's window (only carried)
    TransferProgress* progressRecord = nullptr;  // group transfers: the caller's record
    std::string serverPath;                      // server path (empty for group and by-URL downloads)
};
