/*
 * Converts one TransferInfo into a window progress record, deriving percent, the done flag and the
 * state from position, total and type.
 */
#include "net/TransferProgress.h"

#include "net/TransferInfo.h"

TransferProgress TransferProgress::fromInfo(const TransferInfo& info) {
    TransferProgress p;
    const bool done = info.position == info.total;
    p.setLocalPath(info.name);
    p.setServerPath(info.serverPath);
    // A zero total counts as complete only at position zero. Otherwise percent is position over
    // total, so 512 of 2048 gives 0.25.
    p.setPercent(info.total == 0
                     ? (done ? 1.0f : 0.0f)
                     : static_cast<float>(static_cast<double>(info.position) / static_cast<double>(info.total)));
    p.setTransferType(info.type);
    p.setSpeed(info.speed);
    p.setCode(info.code);
    p.setPosition(info.position);
    p.setTotal(info.total);
    p.setDisplayPath(info.name);
    p.setDone(done ? 1 : 0);
    if (info.type == TRANSFER_DOWNLOAD) {
        p.setState(done ? PROGRESS_DOWNLOAD_DONE : PROGRESS_DOWNLOADING);
    } else if (info.type == TRANSFER_UPLOAD) {
        p.setState(done ? PROGRESS_UPLOAD_DONE : PROGRESS_UPLOADING);
    }
    return p;
}
