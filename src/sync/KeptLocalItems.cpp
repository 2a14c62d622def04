#include "sync/KeptLocalItems.h"

#include "net/TransferInfo.h"
#include "platform/Trace.h"
#include "sync/EngineNotice.h"
#include "sync/SyncArg.h"
#include "sync/TransferStatus.h"

KeptLocalItems& KeptLocalItems::instance() {
    static KeptLocalItems items;
    return items;
}

void KeptLocalItems::tell(SyncArg& context, const std::string& localPath) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (told_.size() >= kLimit) told_.clear();
        if (!told_.insert(localPath).second) return;
    }
    platform::Trace("Local item not sent, kept as it is: " + localPath + "\n");
    TransferStatus status;
    status.type = TRANSFER_NOTICE;
    status.noticeCode = kNoticeItemKeptLocal;
    status.total = 1;
    status.path = localPath;
    context.notifyTransfer(status);
}

void KeptLocalItems::forget() {
    std::lock_guard<std::mutex> guard(lock_);
    told_.clear();
}
