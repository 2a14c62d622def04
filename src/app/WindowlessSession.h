#pragma once

#include <QEventLoop>
#include <atomic>
#include <memory>
#include <string>

#include "LoginSession.h"
#include "MainStage.h"
#include "sync/UitTransportInfo.h"

class CSyncClient;
class FolderWatchHost;
namespace platform {
class ShellChannelServer;
}

// The run after login while no main window is built into the program:
// the engine syncs the logged-in account's folder with its watches and the
// send-to channel open, and each engine notice becomes a trace line. It
// ends on RequestExit in the exit order: forwarding off, watches off,
// sync stopped, then the server session logged out.
class WindowlessSession : public MainStage, public UitTransportInfo {
public:
    WindowlessSession(CSyncClient& engine, LoginSession& session);
    ~WindowlessSession() override;

    void Run() override;
    void RequestExit() override;

    void OnTransferStatus(const TransferStatus& status) override;
    void OnConnectionState(bool connected) override;
    void WatchFolders(bool start, const std::string& path) override;
    void OnTransferFinished(const std::string& localPath, const std::string& serverPath,
                            unsigned char kind) override;
    void OnNewMessages(const std::vector<MessageInfo>& messages) override;
    void SetSyncStopped(bool stopped) override;

private:
    CSyncClient& m_engine;
    LoginSession& m_session;
    std::unique_ptr<FolderWatchHost> m_watch;
    std::unique_ptr<platform::ShellChannelServer> m_channel;
    std::atomic<bool> m_exitRequested{false};
    QEventLoop* m_loop = nullptr;
};
