#pragma once

#include <cstdint>
#include <string>

#include "net/TransferInfo.h"

// What a service tells the main window about a transfer or a notice, through
// UitTransportInfo::OnTransferStatus. The callee copies what it keeps; the
// sender owns the record.
struct TransferStatus {
    // 1 upload progress, 2 download progress, 4 notice from a service.
    int type = 0;
    // Bytes per second.
    int speed = 0;
    // Tasks in the upload and download queues when the record was made.
    int uploadQueueLength = 0;
    int downloadQueueLength = 0;
    // The notice code (0 for the idle notice); for progress the transfer's code.
    int noticeCode = 0;
    std::uint64_t position = 0;
    std::uint64_t total = 0;
    // The item the record is about; empty for the idle notice.
    std::string path;
    // False only in an idle notice made while the last personal check found
    // rows that are not in sync.
    bool allSynced = true;

    // A notice about one item (`code` is one of the notice codes).
    static TransferStatus notice(int code, const std::string& path) {
        TransferStatus status;
        status.type = TRANSFER_NOTICE;
        status.noticeCode = code;
        status.total = 1;
        status.path = path;
        return status;
    }

    // Back to the values of a new record.
    void reset() { *this = TransferStatus{}; }
};
