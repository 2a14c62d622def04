#include "sync/FolderWatchHost.h"

#include <exception>

#include "platform/Trace.h"
#include "store/LinkInfo.h"
#include "sync/CDirectoryMonitorMessageThread.h"
#include "sync/CSyncClient.h"
#include "sync/CSyncClientImpl.h"
#include "sync/EngineNotice.h"

FolderWatchHost::FolderWatchHost(CSyncClient& client)
    : FolderWatchHost(client, CDirectoryMonitorMessageThread::Instance()) {}

FolderWatchHost::FolderWatchHost(CSyncClient& client, CDirectoryMonitorMessageThread& dispatcher)
    : client_(client), dispatcher_(dispatcher), delayed_(&collector_, dispatcher) {
    dispatcher.start();
    client_.core().setLocalChangesWaiting(
        [this] { return collector_.forwarding() && (collector_.holdsChanges() || dispatcher_.queuedCount() > 0); });
}

FolderWatchHost::~FolderWatchHost() {
    client_.core().setLocalChangesWaiting({});
    stopForwarding();
    {
        std::lock_guard<std::mutex> guard(pauseLock_);
        closing_.store(true);
    }
    pauseWake_.notify_all();
    {
        std::lock_guard<std::mutex> guard(watchLock_);
        watcher_.UnwatchAllDirectories();
    }
    std::thread ending;
    {
        std::lock_guard<std::mutex> guard(postLock_);
        ending = std::move(postThread_);
    }
    if (ending.joinable()) ending.join();
}

void FolderWatchHost::watchFolders(bool start, const std::string& path) {
    if (!start) {
        std::lock_guard<std::mutex> guard(watchLock_);
        if (path.empty()) {
            watcher_.UnwatchAllDirectories();
        } else {
            watcher_.UnwatchDirectory(path);
        }
        return;
    }
    if (!path.empty()) {
        startWatch(path);
        return;
    }
    // The folders are read before the watch lock is taken: no engine call
    // runs under it.
    const std::string root = client_.core().rootPath();
    LinkMap links;
    client_.loadLinks(links);
    if (!root.empty()) startWatch(root);
    for (const auto& [url, link] : links) {
        if (!link.locPath.empty()) startWatch(link.locPath);
    }
}

void FolderWatchHost::startWatch(const std::string& folder) {
    std::lock_guard<std::mutex> guard(watchLock_);
    if (watcher_.IsWatchingDirectory(folder)) return;
    const std::uint32_t code = watcher_.WatchDirectory(folder, kNotifyFilter, &delayed_, true);
    if (code == platform::DirectoryChangeWatcher::kOk) {
        lastError_.clear();
        return;
    }
    lastError_ = watcher_.LastErrorMessage();
    if (lastError_.empty()) lastError_ = "cannot watch " + folder + " (code " + std::to_string(code) + ")";
    platform::Trace("Folder watch failed: " + lastError_ + "\n");
}

bool FolderWatchHost::isWatching(const std::string& folder) const {
    std::lock_guard<std::mutex> guard(watchLock_);
    return watcher_.IsWatchingDirectory(folder);
}

std::string FolderWatchHost::lastWatchError() const {
    std::lock_guard<std::mutex> guard(watchLock_);
    return lastError_;
}

void FolderWatchHost::startForwarding() {
    std::lock_guard<std::mutex> guard(postLock_);
    const bool wasOn = collector_.forwarding();
    collector_.setForwarding(true);
    // What changed while forwarding was off (since the start's first walk,
    // or during a pause) was never seen: the next check compares the whole
    // tree. Noted once forwarding is on, so nothing falls between the two.
    if (!wasOn) client_.onForwardingStarted();
    if (posting_ || closing_.load()) return;         // the running thread goes on
    if (postThread_.joinable()) postThread_.join();  // it has left its loop
    posting_ = true;
    postThread_ = std::thread(&FolderWatchHost::postLoop, this);
}

void FolderWatchHost::stopForwarding() { collector_.setForwarding(false); }

bool FolderWatchHost::forwarding() const { return collector_.forwarding(); }

void FolderWatchHost::setSleeper(Sleeper sleeper) { pauseHook_.set(std::move(sleeper)); }

void FolderWatchHost::setBeforePass(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(postLock_);
    beforePass_ = std::move(hook);
}

void FolderWatchHost::setBeforeEnd(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(postLock_);
    beforeEnd_ = std::move(hook);
}

void FolderWatchHost::pause(std::chrono::milliseconds duration) {
    if (pauseHook_.run(duration)) return;
    std::unique_lock<std::mutex> guard(pauseLock_);
    pauseWake_.wait_for(guard, duration, [this] { return closing_.load(); });
}

// The idle second of the posting thread. The engine hears that the watcher
// is idle only while no notice is on its way (in the dispatcher or the
// collector), and hears at once, not at the end of the second, when one
// comes meanwhile: its local walk must not meet a change that is about to
// be forwarded (a renamed folder would be sent as new and its old name
// deleted).
void FolderWatchHost::idlePause() {
    auto changesWaiting = [this] { return collector_.queuedCount() > 0 || dispatcher_.queuedCount() > 0; };
    bool idle = !changesWaiting();
    client_.setWatcherIdle(idle);
    if (pauseHook_.run(kIdlePause)) return;
    const auto end = std::chrono::steady_clock::now() + kIdlePause;
    std::unique_lock<std::mutex> guard(pauseLock_);
    while (!closing_.load() && std::chrono::steady_clock::now() < end) {
        pauseWake_.wait_for(guard, kArrivalPoll, [this] { return closing_.load(); });
        if (idle && changesWaiting()) {
            idle = false;
            guard.unlock();
            client_.setWatcherIdle(false);
            guard.lock();
        }
    }
}

// The posting thread: while forwarding is on, runs one collector pass
// whenever changes wait, and otherwise tells the engine the watcher is idle
// and pauses. The decision to leave the loop is taken under postLock_, so a
// startForwarding that comes while the thread is ending either sees it
// running on or starts a new one: forwarding never ends up on without a
// thread. Only startForwarding and stopForwarding write the forwarding
// flag; the ending thread leaves it as it is. A round that fails ends
// neither the thread nor forwarding.
void FolderWatchHost::postLoop() {
    for (;;) {
        std::function<void()> beforePass;
        std::function<void()> beforeEnd;
        {
            std::lock_guard<std::mutex> guard(postLock_);
            beforePass = beforePass_;
            beforeEnd = beforeEnd_;
        }
        if (beforeEnd && (!collector_.forwarding() || closing_.load())) beforeEnd();
        {
            std::lock_guard<std::mutex> guard(postLock_);
            if (!collector_.forwarding() || closing_.load()) {
                posting_ = false;
                return;
            }
        }
        try {
            postOnce(beforePass);
        } catch (const std::exception& e) {
            passFailed(e.what());
        } catch (...) {
            passFailed("an exception of unknown kind");
        }
    }
}

void FolderWatchHost::postOnce(const std::function<void()>& beforePass) {
    if (const std::string lost = collector_.takeLostChanges(); !lost.empty()) {
        client_.onLocalChangesLost(lost);
    }
    if (collector_.queuedCount() < 1) {
        idlePause();
        return;
    }
    if (beforePass) beforePass();
    const int kept = collector_.PostNotifications(client_);
    // Only files still being written are left: wait for them at the idle
    // pace instead of spinning.
    if (kept > 0 && kept >= collector_.queuedCount()) pause(kIdlePause);
}

void FolderWatchHost::passFailed(const std::string& error) {
    platform::Trace("Forward changes: a pass failed (" + error +
                    "); the next check compares the whole tree, forwarding goes on after a pause");
    try {
        client_.core().postNotice(kNoticeForwardingFailed, std::string());
        const std::string root = client_.core().rootPath();
        if (!root.empty()) client_.onLocalChangesLost(root);
    } catch (...) {
        platform::Trace("Forward changes: the failed pass could not be reported");
    }
    pause(kIdlePause);
}
