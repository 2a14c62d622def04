#pragma once

#include <string>
#include <vector>

#include "net/MessageInfo.h"
#include "sync/TransferStatus.h"

// The engine's way back into the shell: the main window implements it and
// registers it with the engine before sync starts. Engine threads call
// OnTransferStatus, OnConnectionState, OnNewMessages and, from the link
// operations, WatchFolders, with no engine lock held and possibly from
// several threads at once; an implementation must therefore never wait for
// its own window thread from these calls (post, do not send). Once
// CSyncClient::setCallback has replaced or cleared it, it is called no more.
class UitTransportInfo {
public:
    virtual ~UitTransportInfo() = default;

    // A progress record or a notice of a service (SyncArg::notifyTransfer).
    // Several services may call it at the same time.
    virtual void OnTransferStatus(const TransferStatus& status) = 0;
    // The server became reachable (true) or unreachable (false).
    virtual void OnConnectionState(bool connected) = 0;
    // Start or stop watching: an empty path means the sync root and every
    // linked folder (start) or every watch (stop).
    virtual void WatchFolders(bool start, const std::string& path) = 0;
    // A transfer finished: local path, server path and the kind of transfer.
    virtual void OnTransferFinished(const std::string& localPath, const std::string& serverPath,
                                    unsigned char kind) = 0;
    // New inbox messages.
    virtual void OnNewMessages(const std::vector<MessageInfo>& messages) = 0;
    // Reserved: nothing calls them.
    virtual void Reserved5() {}
    virtual void Reserved6() {}
    // Sync was stopped (true) or runs again (false).
    virtual void SetSyncStopped(bool stopped) = 0;
};
