#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sync/UitTransportInfo.h"

class FolderWatchHost;

// The harness's stand-in for the main window: each engine call becomes one
// line on standard output. The engine's threads only queue the line; a
// printer thread of its own writes it, so a slow or blocked standard output
// never holds up a service. Lines beyond kMaxQueued are dropped and counted.
class HarnessListener : public UitTransportInfo {
public:
    HarnessListener();
    ~HarnessListener() override;
    HarnessListener(const HarnessListener&) = delete;
    HarnessListener& operator=(const HarnessListener&) = delete;

    // A line of the harness itself (its steps), in order with the events.
    void say(const std::string& line);
    // Writes every queued line, then ends the printer thread.
    void finish();
    // The folder watching that WatchFolders drives (none: only a line).
    void setWatchHost(FolderWatchHost* host) { watchHost_ = host; }

    void OnTransferStatus(const TransferStatus& status) override;
    void OnConnectionState(bool connected) override;
    void WatchFolders(bool start, const std::string& path) override;
    void OnTransferFinished(const std::string& localPath, const std::string& serverPath, unsigned char kind) override;
    void OnNewMessages(const std::vector<MessageInfo>& messages) override;
    void SetSyncStopped(bool stopped) override;

private:
    static constexpr std::size_t kMaxQueued = 10000;

    void print();
    // The progress record worth a line: the first of a transfer and its end.
    bool progressWorthALine(const TransferStatus& status);

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::string> lines_;
    std::size_t dropped_ = 0;
    bool finishing_ = false;
    // The last progress item per direction and the last idle notice, so
    // repeats do not flood the output.
    std::string lastProgress_[2];
    std::string lastIdle_;
    std::thread printer_;
    FolderWatchHost* watchHost_ = nullptr;
};
