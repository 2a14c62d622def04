/*
 * Forwards every watcher notice as a FolderChangeRecord to a dispatcher instead of calling the
 * real handler directly. Each record carries this wrapper as its handler plus the constructor's
 * extra value, so the dispatcher can route it back, and the destructor's Forget call drops records
 * still queued for it. Only the watch-stopped notice blocks, waiting for delivery or delivering it
 * itself.
 */
#include "sync/DelayedDirectoryChangeHandler.h"

#include "sync/CDirectoryMonitorMessageThread.h"
#include "sync/FolderChangeRecord.h"

DelayedDirectoryChangeHandler::DelayedDirectoryChangeHandler(platform::DirectoryChangeHandler* realHandler,
                                                             std::uint32_t extra)
    : DelayedDirectoryChangeHandler(realHandler, CDirectoryMonitorMessageThread::Instance(), extra) {}

DelayedDirectoryChangeHandler::DelayedDirectoryChangeHandler(platform::DirectoryChangeHandler* realHandler,
                                                             CDirectoryMonitorMessageThread& dispatcher,
                                                             std::uint32_t extra)
    : m_realHandler(realHandler), m_dispatcher(dispatcher), m_extra(extra) {}

DelayedDirectoryChangeHandler::~DelayedDirectoryChangeHandler() { m_dispatcher.Forget(this); }

void DelayedDirectoryChangeHandler::OnFileAdded(const std::string& path) {
    Append(FolderChangeRecord::kFileAdded, path);
}

void DelayedDirectoryChangeHandler::OnFileRemoved(const std::string& path) {
    Append(FolderChangeRecord::kFileRemoved, path);
}

void DelayedDirectoryChangeHandler::OnFolderRemoved(const std::string& path, const platform::ItemIdentity& folder) {
    // Built by hand rather than through Append because it carries the folder's identity, which
    // Append has no parameter for.
    FolderChangeRecord record;
    record.handler = this;
    record.kind = FolderChangeRecord::kFolderRemoved;
    record.path = path;
    record.identity = folder;
    record.extra = m_extra;
    m_dispatcher.Append(record);
}

void DelayedDirectoryChangeHandler::OnFileModified(const std::string& path) {
    Append(FolderChangeRecord::kFileModified, path);
}

void DelayedDirectoryChangeHandler::OnFileMoved(const std::string& oldPath, const std::string& newPath) {
    Append(FolderChangeRecord::kFileMoved, oldPath, newPath);
}

void DelayedDirectoryChangeHandler::OnFileNameChanged(const std::string& oldPath, const std::string& newPath) {
    Append(FolderChangeRecord::kNameChanged, oldPath, newPath);
}

void DelayedDirectoryChangeHandler::OnReadDirectoryChangesError(std::uint32_t code, const std::string& folder) {
    // The folder goes in path and the error code in code, while newPath stays empty.
    Append(FolderChangeRecord::kReadError, folder, std::string(), code);
}

void DelayedDirectoryChangeHandler::OnWatchStarted(std::uint32_t code, const std::string& folder) {
    Append(FolderChangeRecord::kWatchStarted, folder, std::string(), code);
}

void DelayedDirectoryChangeHandler::OnWatchStopped(const std::string& folder) {
    // Nothing is queued or awaited when there is no real handler or the real handler declines the
    // notice.
    if (!WantsWatchStopped()) return;
    FolderChangeRecord record;
    record.handler = this;
    record.kind = FolderChangeRecord::kWatchStopped;
    record.path = folder;
    record.extra = m_extra;
    // The record can be moved in because the fallback below needs only the folder text, which is
    // held separately.
    if (!m_dispatcher.AppendAndWait(std::move(record)))
        CDirectoryMonitorMessageThread::DeliverWatchStopped(m_realHandler, folder);
}

bool DelayedDirectoryChangeHandler::WantsWatchStopped() const {
    return m_realHandler != nullptr && m_realHandler->WantsWatchStopped();
}

// Shared by every notice that carries at most two paths and a code; fields a notice does not use
// keep their defaults, an empty newPath and code 0.
void DelayedDirectoryChangeHandler::Append(int kind, const std::string& path, const std::string& newPath,
                                           std::uint32_t code) {
    FolderChangeRecord record;
    record.handler = this;
    record.kind = kind;
    record.path = path;
    record.newPath = newPath;
    record.code = code;
    record.extra = m_extra;
    m_dispatcher.Append(record);
}
