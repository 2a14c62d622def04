#pragma once

// Shared pieces of the client-core tests: a sync root that lives for the
// whole test program (the state database stays open on the first root a
// process uses), a window stand-in that records the engine's calls, and a
// core wired to a running loopback server.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "store/CLocalDb.h"
#include "store/StoreNames.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"
#include "sync/CSyncClientImpl.h"
#include "sync/UitTransportInfo.h"

namespace synctest {

// One folder per test program: "<tmp>/root" is the sync root.
inline tavlo::test::TempDir& programFolder() {
    static tavlo::test::TempDir folder;
    return folder;
}

// The sync root with its hidden data folder and state database made.
inline std::string programRoot() {
    static const std::string root = [] {
        const std::string path = programFolder().file("root");
        std::filesystem::create_directories(path + "/" + kHiddenDataFolder);
        GetSyncRootDb(path).EnsureSchema();
        return path;
    }();
    return root;
}

// Records what the engine asks of the window; never waits for anything.
class RecordingWindow : public UitTransportInfo {
public:
    void OnTransferStatus(const TransferStatus&) override {}
    void OnConnectionState(bool) override {}
    void WatchFolders(bool start, const std::string& path) override {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(std::string(start ? "watch " : "unwatch ") + path);
    }
    void OnTransferFinished(const std::string&, const std::string&, unsigned char) override {}
    void OnNewMessages(const std::vector<MessageInfo>&) override {}
    void SetSyncStopped(bool stopped) override {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(stopped ? "stopped" : "running");
    }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }

private:
    std::mutex lock;
    std::vector<std::string> calls;
};

// Points the core at the server's endpoints.
inline void connect(CSyncClientImpl& core, const tavlo::test::TestServer& server) {
    core.setServers(server.endpointUrl("/user.action"), server.endpointUrl("/file.action"),
                    server.endpointUrl("/shared.action"), server.endpointUrl("/shareGroup.action"));
    core.setMessageEndpoint(server.endpointUrl("/message.action"));
}

}  // namespace synctest
