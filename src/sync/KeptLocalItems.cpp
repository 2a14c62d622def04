/*
 * Remembers each local path already reported as kept local in one process-wide set under a mutex,
 * so each path is traced and notified once until forget, or the size limit, empties the set.
 */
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
        // A path already in the set fails the insert and returns early; the trace and notice run
        // only after the lock is released.
        if (!told_.insert(localPath).second) return;
    }
    platform::Trace("Local item not sent, kept as it is: " + localPath + "\n");
    const TransferStatus status = TransferStatus::notice(kNoticeItemKeptLocal, localPath);
    context.notifyTransfer(status);
}

void KeptLocalItems::forget() {
    std::lock_guard<std::mutex> guard(lock_);
    told_.clear();
}
