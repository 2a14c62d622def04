#include "sync/CheckService.h"

#include <atomic>

#include "net/CFileActionProxy.h"
#include "net/CMessageTipProxy.h"
#include "net/CShareActionProxy.h"
#include "sync/CSyncClientImpl.h"
#include "sync/SyncArg.h"
#include "sync/UitTransportInfo.h"

namespace {

std::atomic<bool>& LastNetworkState() {
    static std::atomic<bool> state{true};
    return state;
}

}  // namespace

CheckService::CheckService(SyncArg& syncArg, const std::string& token, const SyncHandlerClient& client)
    : myFiles_(&syncArg),
      otherShares_(&syncArg),
      group_(&syncArg),
      syncArg_(&syncArg),
      fileProxy_(std::make_unique<CFileActionProxy>(syncArg.fileEndpoint(), token)),
      shareProxy_(std::make_unique<CShareActionProxy>(syncArg.shareEndpoint(), token)),
      messageProxy_(std::make_unique<CMessageTipProxy>(syncArg.messageEndpoint(), token)) {
    myFiles_.setMessageProxy(messageProxy_.get());
    myFiles_.setFileProxy(fileProxy_.get());
    myFiles_.setShareProxy(shareProxy_.get());
    myFiles_.setClient(client);
    otherShares_.setFileProxy(fileProxy_.get());
    otherShares_.setShareProxy(shareProxy_.get());
    otherShares_.setClient(client);
    // The group handler gets no proxies: group spaces are not synchronised.
}

CheckService::~CheckService() = default;

std::unique_ptr<CCorvBaseService> CheckService::make(CSyncClientImpl& core) {
    std::string token;
    core.getToken(token);
    return std::make_unique<CheckService>(core.context(), token, SyncHandlerClient::forCore(core));
}

namespace {

// Runs one step of a handler's check. A step that an error cuts short
// leaves the handler ready for the next check; the error goes on to the
// service's runner, which reports it and starts the service again.
template <typename Step>
void Guarded(CSyncHandler& handler, Step step) {
    try {
        step();
    } catch (...) {
        handler.abandonCheck();
        throw;
    }
}

}  // namespace

void CheckService::run() {
    loopEntered();
    fileProxy_->setCallback(this);
    Guarded(myFiles_, [this] { myFiles_.start(); });
    Guarded(otherShares_, [this] { otherShares_.start(); });
    int counter = 0;
    // A local walk that a check left for a busy watcher runs at the first
    // tick the watcher is idle, not only when the server changes. That quick
    // check runs once per left walk; should it meet a busy watcher again (or
    // fail), the periodic checks list and walk while the walk is still due
    // and the watcher idle.
    bool quickWalkTried = false;
    while (isRunning()) {
        pause(kTickMs);
        if (!isRunning()) break;
        if (counter == kTicksPerCheck) {
            const bool walkDue = myFiles_.walkDeferredAndWatcherIdle();
            Guarded(myFiles_, [this, walkDue] { myFiles_.check(walkDue); });
            Guarded(otherShares_, [this] { otherShares_.check(); });
            counter = 0;
        } else if (!quickWalkTried && myFiles_.walkDeferredAndWatcherIdle()) {
            quickWalkTried = true;
            Guarded(myFiles_, [this] { myFiles_.check(true); });
        }
        if (!myFiles_.walkDeferred()) quickWalkTried = false;
        ++counter;
    }
    loopLeft();
}

void CheckService::stop() {
    CCorvBaseService::stop();
    fileProxy_->cancel();
    shareProxy_->cancel();
    messageProxy_->cancel();
}

void CheckService::onLocalChange() { myFiles_.noteLocalChange(); }

void CheckService::setWatcherIdle(bool idle) { myFiles_.setWatcherIdle(idle); }

void CheckService::forceCheck() {
    // A forced check is asked for on its own: it runs even when the loop
    // was stopped before.
    fileProxy_->resume();
    shareProxy_->resume();
    messageProxy_->resume();
    myFiles_.noteLocalChange();
    myFiles_.setWatcherIdle(true);
    myFiles_.check(true);
}

CMessageTipProxy* CheckService::messageTipProxy() { return messageProxy_.get(); }

// The connection tests come from window threads while a check may be using
// the check's file proxy (one HTTP client, which belongs to one thread): each
// test sends the same heartbeat through a proxy of its own with the same
// endpoint, token and callback, so the window still hears of the state.
std::unique_ptr<CFileActionProxy> CheckService::testProxy() {
    auto proxy = std::make_unique<CFileActionProxy>(fileProxy_->endpointUrl(), fileProxy_->token());
    proxy->setCallback(fileProxy_->callback());
    return proxy;
}

bool CheckService::isServerReachable() { return testProxy()->checkConnection(); }

bool CheckService::testConnection() { return testProxy()->testConnection(); }

void CheckService::setToken(const std::string& token) {
    fileProxy_->setToken(token);
    shareProxy_->setToken(token);
    messageProxy_->setToken(token);
}

void CheckService::onNetworkState(bool ok) {
    if (LastNetworkState().exchange(ok) == ok) return;
    syncArg_->callListener([ok](UitTransportInfo& listener) { listener.OnConnectionState(ok); });
}

bool CheckService::lastNetworkState() { return LastNetworkState().load(); }
