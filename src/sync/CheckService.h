#pragma once

#include <memory>
#include <string>

#include "sync/CCorvBaseService.h"
#include "sync/CGroupHandler.h"
#include "sync/CMyFilesHandler.h"
#include "sync/COtherSharesHandler.h"
#include "sync/SyncHandlerClient.h"

class CFileActionProxy;
class CMessageTipProxy;
class CShareActionProxy;
class CSyncClientImpl;
class SyncArg;

// The service that finds remote changes. It owns the three remote-space
// handlers and the file, share and message proxies they use; it runs the
// personal and shared checks at start and then on one-second ticks (the
// next check after 61 ticks, then one every 60; a personal check that left
// its local walk for a busy folder watcher runs again at the first tick the
// watcher is idle), passes the engine's local-change signals to the
// personal handler, reports changes of the connection state to the main
// window and answers the connection tests.
// The group handler is built and destroyed with the others and never run.
//
// Time: the ticks pass through the base's sleeper (setSleeper), and
// forceCheck runs a forced personal check on the caller's thread, so tests
// run checks without waiting real minutes.
class CheckService : public CCorvBaseService {
public:
    static constexpr int kTickMs = 1000;
    static constexpr int kTicksPerCheck = 60;

    // The proxies are made on the context's endpoints with `token`; the
    // handlers reach the client core through `client`.
    CheckService(SyncArg& syncArg, const std::string& token, const SyncHandlerClient& client);
    ~CheckService() override;

    // The service as the client core's factory makes it: the core's context,
    // current token and calls.
    static std::unique_ptr<CCorvBaseService> make(CSyncClientImpl& core);

    void run() override;
    // Also stops the requests of the check's proxies that are under way.
    void stop() override;
    void onLocalChange() override;
    void setWatcherIdle(bool idle) override;
    // Runs even after stop() (the proxies take calls again).
    void forceCheck() override;
    CMessageTipProxy* messageTipProxy() override;
    bool isServerReachable() override;
    void setToken(const std::string& token) override;
    bool testConnection() override;
    void onNetworkState(bool ok) override;

    CMyFilesHandler& myFilesHandler() { return myFiles_; }
    COtherSharesHandler& otherSharesHandler() { return otherShares_; }
    CGroupHandler& groupHandler() { return group_; }

    // The process-wide last connection state the window was told (true at start).
    static bool lastNetworkState();

private:
    std::unique_ptr<CFileActionProxy> testProxy();

    CMyFilesHandler myFiles_;
    COtherSharesHandler otherShares_;
    CGroupHandler group_;
    SyncArg* syncArg_;
    // Declared after the handlers: destroyed before them.
    std::unique_ptr<CFileActionProxy> fileProxy_;
    std::unique_ptr<CShareActionProxy> shareProxy_;
    std::unique_ptr<CMessageTipProxy> messageProxy_;
};
