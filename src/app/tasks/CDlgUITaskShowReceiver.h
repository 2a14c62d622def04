#pragma once

#include <memory>

#include "net/TransferProgressSink.h"
#include "platform/WindowMessage.h"
#include "sync/TaskNoticeSink.h"

// What the engine's threads hand their records to while the transfer-task
// window lives: each record is posted to the window (WM_TRANSFER_PROGRESS,
// WM_TASK_NOTICE) as a message that owns it, so a transfer thread goes on at
// once and never waits for the window's thread. A record posted after the
// window went is freed by the registry without reaching anything.
class CDlgUITaskShowReceiver : public TransferProgressSink, public TaskNoticeSink {
public:
    explicit CDlgUITaskShowReceiver(platform::WindowId window) : m_window(window) {}

    void postTransferProgress(std::unique_ptr<TransferProgress> record) override;
    void postTaskNotice(std::unique_ptr<TaskInfoRecord> record) override;

    // Makes a receiver the process's receiver of both kinds of record.
    static void Install(const std::shared_ptr<CDlgUITaskShowReceiver>& receiver);
    // Removes the receiver where it is still the installed one (a newer
    // window's receiver stays).
    static void Remove(const std::shared_ptr<CDlgUITaskShowReceiver>& receiver);

private:
    platform::WindowId m_window;
};
