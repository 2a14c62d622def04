/*
 * Gives the services shared state and do-nothing defaults: stop and the loop brackets change the
 * running and in-loop flags under stateMutex_ and notify stateChanged_, which wakes pause and
 * waitUntilStopped. The deny test reads an injected list or the engine client's list and checks
 * each entry. The digest text has its own mutex, apart from that state.
 */
#include "sync/CCorvBaseService.h"

#include <chrono>

#include "net/TransferInfo.h"
#include "sync/CSyncClient.h"
#include "sync/SpaceType.h"
#include "sync/SyncArg.h"
#include "sync/SyncDenyList.h"
#include "sync/Task.h"

CCorvBaseService::CCorvBaseService() = default;

CCorvBaseService::~CCorvBaseService() = default;

void CCorvBaseService::stop() {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Cleared under the state mutex so a pause between its predicate test and its wait cannot
        // miss the notify below.
        running_.store(false, std::memory_order_release);
    }
    stateChanged_.notify_all();
}

void CCorvBaseService::onLocalChange() {}

void CCorvBaseService::setWatcherIdle(bool) {}

void CCorvBaseService::forceCheck() {}

CMessageTipProxy* CCorvBaseService::messageTipProxy() { return nullptr; }

bool CCorvBaseService::isServerReachable() { return false; }

void CCorvBaseService::setToken(const std::string&) {}

bool CCorvBaseService::testConnection() { return false; }

void CCorvBaseService::onProgress(TransferInfo*) {}

void CCorvBaseService::onNetworkState(bool) {}

void CCorvBaseService::onData(const char*, int, bool) {}

void CCorvBaseService::waitUntilStopped() {
    std::unique_lock<std::mutex> lock(stateMutex_);
    // Woken by loopLeft; stop's notify wakes it too, but the predicate waits on while inLoop_ is
    // still true.
    stateChanged_.wait(lock, [this] { return !inLoop_; });
}

bool CCorvBaseService::isDenied(const std::string& serverPath) const {
    DenySource source;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Copied here and called outside the lock, so a slow list source never holds up stop or
        // pause.
        source = denySource_;
    }
    std::vector<std::string> entries;
    // With neither an injected source nor a client, entries stay empty and no path is denied.
    if (source) {
        entries = source();
    } else if (CSyncClient* client = SyncArg::instance().client()) {
        client->getDenyList(entries);  // the engine's list, copied
    }
    for (const std::string& entry : entries) {
        if (SyncDenyList::isUnderDenyEntry(entry, serverPath)) return true;
    }
    return false;
}

bool CCorvBaseService::isTaskDenied(const Task& task) const {
    if (task.source().spaceType == SPACE_BACKUP) return false;
    return isDenied(task.source().serverPath);
}

void CCorvBaseService::notice(const std::string& path, int code) {
    TransferInfo info;
    info.type = TRANSFER_NOTICE;
    info.speed = 0;
    info.code = code;
    info.position = 0;
    info.total = 1;
    info.name = path;
    // The virtual call hands the notice to the derived service's handler; the base's drops it.
    onProgress(&info);
}

void CCorvBaseService::setSleeper(Sleeper sleeper) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    sleeper_ = std::move(sleeper);
}

void CCorvBaseService::setDenySource(DenySource source) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    denySource_ = std::move(source);
}

std::string CCorvBaseService::digest() const {
    std::lock_guard<std::mutex> lock(digestMutex_);
    return digest_;
}

void CCorvBaseService::setDigest(const std::string& digest) {
    std::lock_guard<std::mutex> lock(digestMutex_);
    digest_ = digest;
}

void CCorvBaseService::pause(int ms) {
    Sleeper sleeper;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        sleeper = sleeper_;
    }
    if (sleeper) {
        // An injected sleeper runs without the lock and is not cut short by stop.
        sleeper(ms);
        return;
    }
    // A stop wakes the pause at once, so the loop notices it without
    // sleeping out the long pause.
    std::unique_lock<std::mutex> lock(stateMutex_);
    stateChanged_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !isRunning(); });
}

void CCorvBaseService::loopEntered() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    inLoop_ = true;
}

void CCorvBaseService::loopLeft() {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        inLoop_ = false;
    }
    stateChanged_.notify_all();
}
