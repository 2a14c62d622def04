#pragma once

#include <cstdint>
#include <string>

#include "platform/DirectoryChangeHandler.h"

class CDirectoryMonitorMessageThread;

// The handler the watcher calls. It wraps the real handler (the change
// collector) and, instead of calling it, turns each notice into a record for
// the folder-change dispatcher, whose thread then calls the real handler.
// The watcher's threads thus never wait for the collector.
class DelayedDirectoryChangeHandler : public platform::DirectoryChangeHandler {
public:
    // The first form queues to the process-wide dispatcher.
    explicit DelayedDirectoryChangeHandler(platform::DirectoryChangeHandler* realHandler, std::uint32_t extra = 0);
    DelayedDirectoryChangeHandler(platform::DirectoryChangeHandler* realHandler,
                                  CDirectoryMonitorMessageThread& dispatcher, std::uint32_t extra = 0);
    // Drops this handler's queued records, so the dispatcher never calls
    // through a handler that is gone.
    ~DelayedDirectoryChangeHandler() override;
    DelayedDirectoryChangeHandler(const DelayedDirectoryChangeHandler&) = delete;
    DelayedDirectoryChangeHandler& operator=(const DelayedDirectoryChangeHandler&) = delete;

    platform::DirectoryChangeHandler* realHandler() const { return m_realHandler; }

    void OnFileAdded(const std::string& path) override;
    void OnFileRemoved(const std::string& path) override;
    void OnFolderRemoved(const std::string& path, const platform::ItemIdentity& folder) override;
    void OnFileModified(const std::string& path) override;
    void OnFileMoved(const std::string& oldPath, const std::string& newPath) override;
    void OnFileNameChanged(const std::string& oldPath, const std::string& newPath) override;
    void OnReadDirectoryChangesError(std::uint32_t code, const std::string& folder) override;
    void OnWatchStarted(std::uint32_t code, const std::string& folder) override;
    // Queues the notice and waits until the dispatcher has delivered it;
    // when the dispatcher cannot (it does not run, or stops meanwhile), the
    // notice is delivered here on the calling thread instead.
    void OnWatchStopped(const std::string& folder) override;
    bool WantsWatchStopped() const override;

private:
    void Append(int kind, const std::string& path, const std::string& newPath = std::string(), std::uint32_t code = 0);

    platform::DirectoryChangeHandler* const m_realHandler;
    CDirectoryMonitorMessageThread& m_dispatcher;
    const std::uint32_t m_extra;
};
