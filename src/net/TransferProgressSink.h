#pragma once

#include <memory>

class TransferProgress;

// Where transfer threads post their progress records: the transfer-task
// window implements it. A transfer thread never
// waits for a window: it hands over a record that the receiver owns from then
// on and goes on at once. The base does nothing with the records (no window).
class TransferProgressSink {
public:
    virtual ~TransferProgressSink() = default;

    // A report for the transfer-task window (WM_TRANSFER_PROGRESS).
    virtual void postTransferProgress(std::unique_ptr<TransferProgress> record);

    // The process-wide receiver, the stand-in for finding the window by its
    // class "CDlgTaskShowWindow". Null removes it. Safe from any thread: a
    // post that runs while the sink is replaced uses the old or the new one,
    // and the old one stays alive until that post returns.
    static void install(std::shared_ptr<TransferProgressSink> sink);
    static std::shared_ptr<TransferProgressSink> current();
};
