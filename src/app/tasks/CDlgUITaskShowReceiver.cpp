/*
 * Receives progress records and task notices from the engine's sinks and posts each one to a
 * window as a message that owns the record. Install registers a receiver for both record kinds,
 * and Remove unregisters it.
 */
#include "app/tasks/CDlgUITaskShowReceiver.h"

#include "net/TransferProgress.h"
#include "platform/WindowRegistry.h"
#include "store/TaskInfoRecord.h"

void CDlgUITaskShowReceiver::postTransferProgress(std::unique_ptr<TransferProgress> record) {
    // A null record is dropped; otherwise ownership of the record moves into the posted message.
    if (!record) return;
    platform::WindowRegistry::Instance().Post(
        m_window, platform::WindowMessage::WithRecord(WM_TRANSFER_PROGRESS, 0, std::move(record)));
}

void CDlgUITaskShowReceiver::postTaskNotice(std::unique_ptr<TaskInfoRecord> record) {
    if (!record) return;
    platform::WindowRegistry::Instance().Post(
        m_window, platform::WindowMessage::WithRecord(WM_TASK_NOTICE, 0, std::move(record)));
}

void CDlgUITaskShowReceiver::Install(const std::shared_ptr<CDlgUITaskShowReceiver>& receiver) {
    TransferProgressSink::install(receiver);
    TaskNoticeSink::install(receiver);
}

void CDlgUITaskShowReceiver::Remove(const std::shared_ptr<CDlgUITaskShowReceiver>& receiver) {
    if (!receiver) return;
    // Compared with the current sink first, so a receiver installed later is left in place.
    if (TransferProgressSink::current().get() == static_cast<TransferProgressSink*>(receiver.get()))
        TransferProgressSink::install(nullptr);
    if (TaskNoticeSink::current().get() == static_cast<TaskNoticeSink*>(receiver.get()))
        TaskNoticeSink::install(nullptr);
}
