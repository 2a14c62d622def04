/*
 * Implements the sync engine's core. It holds the login's network proxies, the endpoint and
 * credential texts, the state database, the deny list, the link manager and the work queues, and
 * it starts and stops the background services. login authenticates through the user proxy, then
 * builds the file, share and group proxies with the returned token. startSync copies the settings
 * into the shared sync context, makes each service from its factory and runs each one on a thread
 * pool; stopSync stops and joins them. Texts are guarded by textLock_, proxies by proxyLock_,
 * service slots by serviceLock_, and start and stop by lifecycleLock_.
 */
#include "sync/CSyncClientImpl.h"

#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include <Poco/Exception.h>
#include <Poco/ThreadPool.h>

#include "net/CFileActionProxy.h"
#include "net/CGroupActionProxy.h"
#include "net/CShareActionProxy.h"
#include "net/CSpeedLimitation.h"
#include "net/CUserActionProxy.h"
#include "net/HttpClient.h"
#include "net/HttpSessions.h"
#include "net/ProxySettings.h"
#include "net/ResultCodes.h"
#include "net/TransferInfo.h"
#include "platform/LocalFileReplace.h"
#include "platform/Trace.h"
#include "store/CLocalDb.h"
#include "store/DebugLog.h"
#include "store/DebugLogWriter.h"
#include "store/HelperPaths.h"
#include "store/ProgramPaths.h"
#include "store/SiteConfig.h"
#include "store/StoreNames.h"
#include "sync/CBackupService.h"
#include "sync/CCorvBaseService.h"
#include "sync/CNewlyBackup.h"
#include "sync/CSyncClient.h"
#include "sync/CheckService.h"
#include "sync/ClientId.h"
#include "sync/DownloadService.h"
#include "sync/EngineNotice.h"
#include "sync/KeptLocalItems.h"
#include "sync/RefusedUploads.h"
#include "sync/NetSSLApp.h"
#include "sync/OpLogWriter.h"
#include "sync/OperationService.h"
#include "sync/PathClassifier.h"
#include "sync/ServiceRunner.h"
#include "sync/SignatureFolderCleaner.h"
#include "sync/SyncArg.h"
#include "sync/Task.h"
#include "sync/TimedUserActionProxy.h"
#include "sync/TransferStatus.h"
#include "sync/UitTransportInfo.h"
#include "sync/UploadService.h"

namespace {

// The real services talk to the server with the login's token: before a
// login there is none, and every call would only be refused, so no service
// is made then.
bool HasToken(const CSyncClientImpl& core) {
    std::string token;
    core.getToken(token);
    return !token.empty();
}

std::unique_ptr<CCorvBaseService> MakeCheckService(CSyncClientImpl& core) {
    return HasToken(core) ? CheckService::make(core) : nullptr;
}

// A queue service made on the core's context with the core's current token.
template <typename Service>
std::unique_ptr<CCorvBaseService> MakeQueueService(CSyncClientImpl& core) {
    std::string token;
    core.getToken(token);
    if (token.empty()) return nullptr;
    return std::make_unique<Service>(&core.context(), token);
}

// The download service with the backup tracker's unzip step for the
// archives it is asked to unpack.
std::unique_ptr<CCorvBaseService> MakeDownloadService(CSyncClientImpl& core) {
    std::unique_ptr<CCorvBaseService> made = MakeQueueService<DownloadService>(core);
    // The static_cast holds because made is either null or the DownloadService that
    // MakeQueueService just built; with null, no hook is set. Every unpack request goes to the
    // backup tracker singleton.
    if (auto* download = static_cast<DownloadService*>(made.get())) {
        download->setUnpackHook([](const std::string& localPath) { CNewlyBackup::instance().startUnzip(localPath); });
    }
    return made;
}

// The backup service on the file endpoint with the current token. Its first
// passes clean the sync root's orphaned signature files against the state
// rows, keeping every signature written since the engine first started.
std::unique_ptr<CCorvBaseService> MakeBackupService(CSyncClientImpl& core) {
    std::string token;
    core.getToken(token);
    if (token.empty()) return nullptr;
    const std::string root = core.rootPath();
    auto service = std::make_unique<CBackupService>(root, core.userName(), core.fileEndpoint(), token);
    CSyncClient* facade = core.context().client();
    // The facade's first start time is used when a facade is set and has started. Otherwise the
    // current time is used, so only signatures written from now on are kept.
    const std::int64_t firstStart =
        facade != nullptr && facade->getStartTime() != 0 ? facade->getStartTime() : std::time(nullptr);
    FileInfoMap* map = &core.fileInfoMap();
    // The lambda captures the root, the time and a raw pointer to this core's file info map. It is
    // only valid while the core lives; the destructor stops the services before the map is
    // released.
    service->setCleanup([root, firstStart, map] { return SignatureFolderCleaner(root, firstStart).run(*map); });
    return service;
}

// The service pool: at least 3 threads, at most 16, 60 seconds idle time.
constexpr int kPoolMinThreads = 3;
constexpr int kPoolMaxThreads = 16;
constexpr int kPoolIdleSeconds = 60;

// Lowers the letters A to Z only.
std::string lowerAscii(std::string text) {
    // Every other byte passes through unchanged, so "TRUE" and "True" both become "true" for the
    // site setting check.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// KB/s of a traffic limit in bytes per second; a negative limit is no cap.
int capOf(int bytesPerSecond) {
    // Integer division truncates toward zero: 2,048,000 B/s gives 2000 KB/s, 1000 B/s gives 0, and
    // -1 gives 0. Any negative quotient is clamped to 0, which applyCaps treats as no cap.
    const int kb = bytesPerSecond / 1024;
    return kb < 0 ? 0 : kb;
}

}  // namespace

// One started service and the runner that reports the end of its run.
struct CSyncClientImpl::RunningService {
    // The service is declared before its runner, so the runner is destroyed first when the entry
    // goes. stopServices waits for the runner's run to end before the entry is dropped.
    std::unique_ptr<CCorvBaseService> service;
    std::unique_ptr<ServiceRunner> runner;
};

CSyncClientImpl::CSyncClientImpl(const std::string& root) : CSyncClientImpl(root, SyncArg::instance()) {}

// The change collector and the link manager get lambdas that call back into this core for the
// proxy, the root, start and stop, and notices. Those lambdas capture this, so they are only valid
// while the core lives.
CSyncClientImpl::CSyncClientImpl(const std::string& root, SyncArg& context)
    : context_(context),
      threadPool_(std::make_unique<Poco::ThreadPool>(kPoolMinThreads, kPoolMaxThreads, kPoolIdleSeconds)),
      rootPath_(root),
      fileInfoMap_(root),
      denyList_(root),
      localChanges_(context, fileInfoMap_, denyList_, operationQueue_,
                    {[this] { noteLocalChange(); }, [this] { return fileProxy(); }, [this] { return rootPath(); },
                     [this](int code, const std::string& path) { postNotice(code, path); }}),
      links_(context, fileInfoMap_,
             {[this] { stopSync(); }, [this] { startSync(); }, [this] { return fileProxy(); },
              [this] { return rootPath(); }, [this] { return clientId(); },
              [this](const std::string& folder) { writeText(lastLinkFolder_, folder); },
              [this](const std::string& folder) {
                  return listener_.call([&](UitTransportInfo& listener) { listener.WatchFolders(false, folder); });
              },
              [this](std::chrono::milliseconds duration) { pause(duration); }}),
      loginStop_(std::make_shared<SessionStop>()) {
    // A denied linked folder is unlinked without restarting sync: the deny
    // list may run on a service thread, which stopSync would join.
    denyList_.setUnlinker([this](const std::string& serverPath) { return unlinkByServerPath(serverPath, false); });
    // The real services, in their start order. Tests replace them with
    // setServiceFactory.
    factories_[kCheckService] = &MakeCheckService;
    factories_[kOperationService] = &MakeQueueService<OperationService>;
    factories_[kUploadService] = &MakeQueueService<UploadService>;
    factories_[kDownloadService] = &MakeDownloadService;
    factories_[kBackupService] = &MakeBackupService;
    NetSSLApp::ensureStarted();
}

// The unlinker is cleared first, so the deny list can no longer call back into this core while it
// is torn down. The services are stopped before the proxies and the pool they use are released.
CSyncClientImpl::~CSyncClientImpl() {
    denyList_.setUnlinker(nullptr);
    stopServices();
    {
        std::lock_guard<std::mutex> guard(proxyLock_);
        userProxy_.reset();
        fileProxy_.reset();
        shareProxy_.reset();
    }
    threadPool_.reset();
    std::lock_guard<std::mutex> guard(proxyLock_);
    groupProxy_.reset();
}

// ---- texts -------------------------------------------------------------------

std::string CSyncClientImpl::readText(const std::string& text) const {
    // Returns a copy made under textLock_, so a writer on another thread never changes the string
    // while it is being copied. Every text getter below goes through this.
    std::lock_guard<std::mutex> guard(textLock_);
    return text;
}

void CSyncClientImpl::writeText(std::string& text, const std::string& value) {
    std::lock_guard<std::mutex> guard(textLock_);
    text = value;
}

std::string CSyncClientImpl::rootPath() const { return readText(rootPath_); }
std::string CSyncClientImpl::userName() const { return readText(userName_); }
std::string CSyncClientImpl::clientId() const { return readText(clientId_); }
std::string CSyncClientImpl::fileEndpoint() const { return readText(fileEndpoint_); }
std::string CSyncClientImpl::shareEndpoint() const { return readText(shareEndpoint_); }
std::string CSyncClientImpl::groupEndpoint() const { return readText(groupEndpoint_); }
std::string CSyncClientImpl::messageEndpoint() const { return readText(messageEndpoint_); }
std::string CSyncClientImpl::lastLinkFolder() const { return readText(lastLinkFolder_); }

// Returns a shared copy, so the caller can keep using the proxy after a later login or setServers
// replaces the member.
std::shared_ptr<CUserActionProxy> CSyncClientImpl::userProxy() const {
    std::lock_guard<std::mutex> guard(proxyLock_);
    return userProxy_;
}

std::shared_ptr<CNetProxy> CSyncClientImpl::fileProxy() const {
    std::lock_guard<std::mutex> guard(proxyLock_);
    return fileProxy_;
}

std::shared_ptr<CNetProxy> CSyncClientImpl::shareProxy() const {
    std::lock_guard<std::mutex> guard(proxyLock_);
    return shareProxy_;
}

std::shared_ptr<CNetProxy> CSyncClientImpl::groupProxy() const {
    std::lock_guard<std::mutex> guard(proxyLock_);
    return groupProxy_;
}

// ---- server, login and account -------------------------------------------

bool CSyncClientImpl::getSystemVersion(const std::string& endpoint, std::string& main, std::string& build) {
    // This one-off client shares the login stop flag, so cancelLogin also ends this version query.
    // A result of 0 means success.
    HttpClient client(endpoint);
    client.shareStop(loginStop_);
    return client.getSystemVersion(main, build) == 0;
}

void CSyncClientImpl::setHttps(bool on) {
    HttpClient::setHttps(on);
    // Both the HTTP layer's switch and the sync context's flag are set, so services started later
    // see the same choice.
    context_.setHttpsOn(on);
}

void CSyncClientImpl::setServers(const std::string& user, const std::string& file, const std::string& share,
                                 const std::string& group) {
    {
        std::lock_guard<std::mutex> guard(textLock_);
        userEndpoint_ = user;
        fileEndpoint_ = file;
        shareEndpoint_ = share;
        groupEndpoint_ = group;
    }
    // With a login timeout set, a new timed proxy is always made and replaces any existing one.
    // Without a timeout, an existing proxy only gets the new user endpoint, and a plain proxy is
    // made only when there is none yet. The other three endpoints are only stored here; they reach
    // proxies at the next login.
    const std::uint64_t timeout = loginTimeoutMicroseconds_.load();
    std::lock_guard<std::mutex> guard(proxyLock_);
    if (userProxy_ && timeout == 0) {
        userProxy_->setEndpointUrl(user);
    } else if (timeout != 0) {
        userProxy_ = std::make_shared<TimedUserActionProxy>(user, timeout);
    } else {
        userProxy_ = std::make_shared<CUserActionProxy>(user);
    }
}

void CSyncClientImpl::setMessageEndpoint(const std::string& url) { writeText(messageEndpoint_, url); }

void CSyncClientImpl::setLoginExtras(const std::string& hostName, const std::string& macText) {
    std::lock_guard<std::mutex> guard(textLock_);
    hostName_ = hostName;
    macAddress_ = macText;
    // The host name is also handed to the platform layer under the conflict device name.
    platform::SetConflictDeviceName(hostName);
}

// The credentials are stored before the server is asked, so getNewToken can reauthenticate with
// them later. They stay stored even when this login fails.
int CSyncClientImpl::login(const std::string& user, const std::string& password, const std::string& domain) {
    std::string mac;
    {
        std::lock_guard<std::mutex> guard(textLock_);
        userName_ = user;
        password_ = password;
        loginDomain_ = domain;
        mac = macAddress_;
    }
    const std::shared_ptr<CUserActionProxy> users = userProxy();
    // Without a prior setServers there is no user proxy, and the login returns -1 before anything
    // is sent.
    if (!users) return -1;
    // The login window hands over the adapter text; without it the core
    // reads the same text itself, so the id never depends on the caller.
    if (mac.empty()) mac = FirstAdapterMacText();
    // The client id is derived from the adapter text and stored before authentication; the same id
    // is sent with the request.
    const std::string id = MakeClientId(mac);
    writeText(clientId_, id);

    // A login cancelled before this point is never sent.
    if (loginStop_->stopped()) return ERR_NETWORK;
    const int result = users->userAuthentication(user, password, domain, id);
    if (result != 0) return result;
    // Cancelled while the server answered: the session is not taken up.
    if (loginStop_->stopped()) return ERR_NETWORK;

    // All three proxies are built from the new token outside the lock and then published together
    // under proxyLock_. Code that holds that lock, such as forEachProxy, therefore never sees only
    // some of them replaced.
    const std::string token = users->token();
    auto files = std::make_shared<CFileActionProxy>(fileEndpoint(), token);
    auto shares = std::make_shared<CShareActionProxy>(shareEndpoint(), token);
    auto groups = std::make_shared<CGroupActionProxy>(groupEndpoint(), token);
    {
        std::lock_guard<std::mutex> guard(proxyLock_);
        fileProxy_ = std::move(files);
        shareProxy_ = std::move(shares);
        groupProxy_ = std::move(groups);
    }
    OpLogWriter::logSession(user, true);
    return 0;
}

void CSyncClientImpl::cancelLogin() {
    // The flag is set first, so a login whose request is still running sees it afterwards and does
    // not take up the session. Then each existing proxy's requests are cancelled.
    loginStop_->stop();
    forEachProxy([](CNetProxy& proxy) { proxy.cancel(); });
}

void CSyncClientImpl::resumeLogin() {
    loginStop_->resume();
    forEachProxy([](CNetProxy& proxy) { proxy.resume(); });
}

// The action runs with proxyLock_ held, so it must not call this core's proxy getters. userProxy_
// is cast to the base type so that all four proxies fit one list; null ones are skipped.
void CSyncClientImpl::forEachProxy(const std::function<void(CNetProxy&)>& act) {
    std::lock_guard<std::mutex> guard(proxyLock_);
    for (CNetProxy* proxy :
         {static_cast<CNetProxy*>(userProxy_.get()), fileProxy_.get(), shareProxy_.get(), groupProxy_.get()}) {
        if (proxy) act(*proxy);
    }
}

// A failed reauthentication changes nothing. Otherwise the new token goes to each existing proxy
// and then to every running service.
void CSyncClientImpl::relogin() {
    std::string token;
    if (!getNewToken(token)) return;
    if (auto files = fileProxy()) files->setToken(token);
    if (auto shares = shareProxy()) shares->setToken(token);
    if (auto groups = groupProxy()) groups->setToken(token);
    if (auto users = userProxy()) users->setToken(token);
    forEachService([&token](CCorvBaseService& service) { service.setToken(token); });
}

// The credentials are copied out under textLock_, so the network call runs without holding that
// lock. An empty token from the server counts as failure.
bool CSyncClientImpl::getNewToken(std::string& token) {
    const std::shared_ptr<CUserActionProxy> users = userProxy();
    if (!users) return false;
    std::string user, password, domain;
    {
        std::lock_guard<std::mutex> guard(textLock_);
        user = userName_;
        password = password_;
        domain = loginDomain_;
    }
    token = users->reauthenticate(user, password, domain);
    return !token.empty();
}

// Before setServers there is no user proxy, so the token is empty; the real service factories take
// that to mean not logged in.
void CSyncClientImpl::getToken(std::string& token) const {
    const std::shared_ptr<CUserActionProxy> users = userProxy();
    token = users ? users->token() : std::string();
}

bool CSyncClientImpl::getAccountInfo(UserInfo& account) {
    const std::shared_ptr<CUserActionProxy> users = userProxy();
    if (!users) return false;
    const int result = users->getAccountProperty(&account);
    // The caps are recomputed from the account fields whatever the call returned, and then applied
    // to the current speed limits.
    uploadCap_ = capOf(account.uploadTrafficLimit);
    downloadCap_ = capOf(account.downloadTrafficLimit);
    applyCaps();
    return result == 0;
}

int CSyncClientImpl::logout() {
    const std::shared_ptr<CUserActionProxy> users = userProxy();
    if (!users) return -1;
    const int result = users->logout();
    // Only a successful logout is written to the operation log.
    if (result == 0) OpLogWriter::logSession(userName(), false);
    return result;
}

// ---- sync root and lifecycle ------------------------------------------------

void CSyncClientImpl::setSyncRoot(const std::string& root) {
    writeText(rootPath_, root);
    ensureStateDatabase(root);
    fileInfoMap_.setRoot(root);
    denyList_.setRoot(root);
    context_.setFileInfoMap(&fileInfoMap_);
    context_.setRootPath(root);
    // The queues outlive the services: work queued before the first start
    // (the files of a new link) waits there.
    context_.setQueues(&operationQueue_, &uploadQueue_, &downloadQueue_, &failedQueue_);
    // Once the new root, map and queues are in place, the links are reconciled against an empty
    // listing.
    FileNodeList listing;
    reconcileLinks(listing);
}

// The state database lives in the hidden data folder of the root; the
// folder is made first (the database layer only opens files in it), then
// the tables are created or upgraded. Both steps are idempotent.
void CSyncClientImpl::ensureStateDatabase(const std::string& root) {
    // An empty root makes nothing. The error_code form of create_directories does not throw and
    // succeeds when the folder already exists. A folder that cannot be made stops here, before the
    // database is touched.
    if (root.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(root + "/" + kHiddenDataFolder, error);
    if (error) {
        platform::Trace("the data folder of the sync root cannot be made: " + error.message() + "\n");
        return;
    }
    if (!GetSyncRootDb(root).EnsureSchema()) platform::Trace("the state database could not be prepared\n");
}

void CSyncClientImpl::setCallback(UitTransportInfo* listener) {
    // Replaced here and, when the context holds the one replaced, there
    // too; each waits for the calls in progress, so the window may go
    // once a null callback is set.
    UitTransportInfo* previous = listener_.current();
    listener_.set(listener);
    // The context is only told when there was a previous callback and it differs, so setting the
    // same pointer again leaves the context alone.
    if (previous != nullptr && previous != listener) context_.replaceListener(previous, listener);
}

void CSyncClientImpl::setUiReady(bool ready) { uiReady_.store(ready); }

void CSyncClientImpl::startSync() {
    // Start and stop belong to the window's and the caller's threads; from a
    // service's own thread a stop would wait for that thread forever.
    if (ServiceRunner::onServiceThread()) {
        platform::Trace("startSync refused on a service thread\n");
        return;
    }
    // lifecycleLock_ makes starts and stops run one at a time, and a second start while already
    // started returns at once.
    std::lock_guard<std::mutex> lifecycle(lifecycleLock_);
    if (started_.load()) return;
    // The flag is set before any service is made, so it stays set even when no factory produces a
    // service; stopSync clears it.
    started_.store(true);

    // The context is refreshed on every start with the stopping flag, root, map, queues,
    // endpoints, listener, facade and user name, so services read the current values.
    context_.setStopping(false);
    KeptLocalItems::instance().forget();
    RefusedUploads::instance().forget();
    context_.setRootPath(rootPath());
    context_.setFileInfoMap(&fileInfoMap_);
    context_.setQueues(&operationQueue_, &uploadQueue_, &downloadQueue_, &failedQueue_);
    context_.setFileEndpoint(fileEndpoint());
    context_.setShareEndpoint(shareEndpoint());
    context_.setMessageEndpoint(messageEndpoint());
    platform::Trace("Sync start: the sync context is set for " + rootPath());
    if (UitTransportInfo* listener = listener_.current()) context_.setListener(listener);
    context_.setClient(facade_.load());
    context_.setUserName(userName());

    stopServices();  // none should be left; never two sets at once

    std::array<std::unique_ptr<RunningService>, kServiceCount> made;
    std::array<ServiceFactory, kServiceCount> factories;
    {
        std::lock_guard<std::mutex> guard(serviceLock_);
        // The factories are copied under serviceLock_ and called without it, because each factory
        // calls back into the core for the token, root or context.
        factories = factories_;
    }
    for (int slot = 0; slot < kServiceCount; ++slot) {
        if (!factories[slot]) continue;
        std::unique_ptr<CCorvBaseService> service = factories[slot](*this);
        if (!service) continue;
        made[slot] = std::make_unique<RunningService>();
        // A run that ends with an error is traced by the runner, told to the
        // window here and started again after the runner's pause.
        made[slot]->runner = std::make_unique<ServiceRunner>(
            *service, kServiceNames[slot],
            [this, slot](const std::string&, int) { postNotice(kNoticeServiceRestarting, kServiceNames[slot]); });
        made[slot]->service = std::move(service);
    }
    {
        std::lock_guard<std::mutex> guard(serviceLock_);
        // New services are published only after all of them are made, so forEachService and the
        // check helpers see either no services or the whole new set.
        for (int slot = 0; slot < kServiceCount; ++slot) services_[slot] = std::move(made[slot]);
    }

    platform::Trace("Sync start: starting the services");
    // Each runner is looked up under the lock but started without it. If Poco's pool has no thread
    // to give, it throws; the runner is then marked done so stopServices does not wait on a run
    // that never began. Between starts the core pauses through pause(), which a sleeper set by
    // setSleeper can replace.
    for (int slot = 0; slot < kServiceCount; ++slot) {
        ServiceRunner* runner = nullptr;
        {
            std::lock_guard<std::mutex> guard(serviceLock_);
            if (services_[slot]) runner = services_[slot]->runner.get();
        }
        if (!runner) continue;
        const std::string name = std::string("Sync start: the ") + kServiceNames[slot] + " service";
        try {
            threadPool_->start(*runner);
            platform::Trace(name + " runs");
        } catch (const Poco::Exception& e) {
            platform::Trace(name + " has no thread: " + e.displayText());
            runner->markDone();
        }
        pause(kServiceStartPause);
    }
    platform::Trace("Sync start: every service started");

    // Only after every service has been started is the window asked to watch folders again.
    listener_.call([](UitTransportInfo& listener) { listener.WatchFolders(true, std::string()); });
    CNewlyBackup::instance().setUser(userName());
    startDebugLogWhenAsked();
}

// The debug log starts only when the site setting system/outputDebugInfo reads "true" in any ASCII
// letter case.
void CSyncClientImpl::startDebugLogWhenAsked() {
    const std::string value = ReadSiteString(GetSiteIniPath(), "system", "outputDebugInfo");
    if (lowerAscii(value) != "true") return;
    SetDebugLogSwitch(true);
    DebugLogWriter::Instance().Start();
}

// Runs in reverse order of startSync. The window is first asked to stop watching, then the
// stopping flag is set for the service runs, and the debug log is stopped when it is on. After
// that the services are stopped and joined, and the window is told that sync stopped. started_ is
// cleared last, still under lifecycleLock_.
void CSyncClientImpl::stopSync() {
    if (ServiceRunner::onServiceThread()) {
        platform::Trace("stopSync refused on a service thread\n");
        return;
    }
    std::lock_guard<std::mutex> lifecycle(lifecycleLock_);
    if (!started_.load()) return;
    listener_.call([](UitTransportInfo& listener) { listener.WatchFolders(false, std::string()); });
    context_.setStopping(true);
    if (DebugLogSwitch()) DebugLogWriter::Instance().Stop();
    stopServices();
    listener_.call([](UitTransportInfo& listener) { listener.SetSyncStopped(true); });
    started_.store(false);
}

void CSyncClientImpl::stopServices() {
    // The slots are swapped out and emptied under serviceLock_, so the check helpers find no
    // service from here on, while stopping and waiting run without the lock.
    std::array<std::shared_ptr<RunningService>, kServiceCount> running;
    {
        std::lock_guard<std::mutex> guard(serviceLock_);
        running.swap(services_);
    }
    bool any = false;
    for (auto& entry : running) {
        if (!entry) continue;
        any = true;
        // Every service is told to stop before any is waited for, so they wind down side by side
        // instead of one after another.
        entry->service->stop();
    }
    if (!any) return;
    // Each service is deleted only after its run has returned.
    for (auto& entry : running) {
        if (entry) entry->runner->waitDone();
    }
    // Once every run has returned, the pool's threads are stopped and joined. The entries in
    // running are freed when the array goes out of scope.
    threadPool_->stopAll();
    threadPool_->joinAll();
}

void CSyncClientImpl::postNotice(int code, const std::string& path) {
    const TransferStatus status = TransferStatus::notice(code, path);
    context_.notifyTransfer(status);
}

// The action runs with serviceLock_ held, so it must not call anything in this core that takes
// that lock.
void CSyncClientImpl::forEachService(const std::function<void(CCorvBaseService&)>& action) {
    std::lock_guard<std::mutex> guard(serviceLock_);
    for (auto& entry : services_) {
        if (entry) action(*entry->service);
    }
}

template <typename Result, typename Op>
Result CSyncClientImpl::withCheckServiceUnlocked(Result otherwise, Op op) {
    // Copying the slot's shared pointer keeps the check service alive for the call without
    // serviceLock_. A slow network test therefore does not block starts, stops or the other
    // helpers.
    std::shared_ptr<RunningService> check;
    {
        std::lock_guard<std::mutex> guard(serviceLock_);
        check = services_[kCheckService];
    }
    if (!check) return otherwise;
    return op(*check->service);
}

template <typename Result, typename Op>
Result CSyncClientImpl::withCheckService(Result otherwise, Op op) {
    // Holds serviceLock_ for the whole operation; it is used for short calls only.
    std::lock_guard<std::mutex> guard(serviceLock_);
    if (!services_[kCheckService]) return otherwise;
    return op(*services_[kCheckService]->service);
}

void CSyncClientImpl::setServiceFactory(ServiceSlot slot, ServiceFactory factory) {
    // Out-of-range slots are ignored. A factory takes effect at the next startSync.
    if (slot < 0 || slot >= kServiceCount) return;
    std::lock_guard<std::mutex> guard(serviceLock_);
    factories_[slot] = std::move(factory);
}

// The raw pointer is only valid until the next stop, which frees the service.
CCorvBaseService* CSyncClientImpl::service(ServiceSlot slot) const {
    if (slot < 0 || slot >= kServiceCount) return nullptr;
    std::lock_guard<std::mutex> guard(serviceLock_);
    return services_[slot] ? services_[slot]->service.get() : nullptr;
}

void CSyncClientImpl::setSleeper(Sleeper sleeper) { pauseHook_.set(std::move(sleeper)); }

void CSyncClientImpl::pause(std::chrono::milliseconds duration) {
    // When a sleeper set through setSleeper handles the duration, the real sleep is skipped;
    // otherwise the thread sleeps.
    if (!pauseHook_.run(duration)) std::this_thread::sleep_for(duration);
}

void CSyncClientImpl::setLoginTimeout(std::chrono::milliseconds timeout) {
    // Stored in microseconds, so 5000 ms becomes 5,000,000. Only setServers reads it, so it shapes
    // the user proxy made at the next setServers call.
    loginTimeoutMicroseconds_.store(static_cast<std::uint64_t>(timeout.count()) * 1000);
}

// ---- speed, proxy, services ---------------------------------------------------

void CSyncClientImpl::applyCaps() {
    // The current limits are read in bytes per second and compared in KB, while the setters take
    // KB. Example: a cap of 500 KB and an upload limit of 1,024,000 B/s (1000 KB) sets the limit
    // to 500; a limit of 409,600 B/s (400 KB) stays as it is.
    const int up = uploadCap_.load();
    const int down = downloadCap_.load();
    if (up == 0 && down == 0) return;
    CSpeedLimitation& limits = CSpeedLimitation::instance();
    // A limit of 0 (no limit) stays 0: the cap only lowers a set limit.
    if (up > 0) {
        const int current = limits.getUploadLimit() / 1024;
        if (current > up) limits.setUploadLimit(up);
    }
    if (down > 0) {
        const int current = limits.getDownloadLimit() / 1024;
        if (current > down) limits.setDownloadLimit(down);
    }
}

// The window's values are set first and then lowered to the account caps, so a value above a cap
// does not stay in force.
void CSyncClientImpl::setSpeedLimits(int downloadKb, int uploadKb) {
    CSpeedLimitation& limits = CSpeedLimitation::instance();
    limits.setDownloadLimit(downloadKb);
    limits.setUploadLimit(uploadKb);
    applyCaps();
}

void CSyncClientImpl::getSpeedLimits(int& downloadKb, int& uploadKb) {
    // The caps are applied before reading, so the values reported are the capped ones, converted
    // to KB.
    applyCaps();
    const CSpeedLimitation& limits = CSpeedLimitation::instance();
    downloadKb = limits.getDownloadLimit() / 1024;
    uploadKb = limits.getUploadLimit() / 1024;
}

void CSyncClientImpl::setProxy(const std::string& host, int port, int type, const std::string& user,
                               const std::string& password) {
    // Only the file proxy takes the proxy setting, and only once a login has made it;
    // setProxySettings stores the process-wide settings instead.
    if (auto files = fileProxy()) files->setProxy(host, port, type, user, password);
}

void CSyncClientImpl::setProxySettings(const std::string& host, int port, int type, const std::string& user,
                                       const std::string& password) {
    ProxySettings::instance().set(host, port, type, user, password);
}

bool CSyncClientImpl::isServerReachable() {
    // Both reachability calls go through the unlocked helper and return false while no check
    // service runs.
    return withCheckServiceUnlocked(false, [](CCorvBaseService& check) { return check.isServerReachable(); });
}

bool CSyncClientImpl::testConnection() {
    return withCheckServiceUnlocked(false, [](CCorvBaseService& check) { return check.testConnection(); });
}

void CSyncClientImpl::setWatcherIdle(bool idle) {
    // The returned 0 only fits the helper's result type and is ignored.
    withCheckService(0, [idle](CCorvBaseService& check) {
        check.setWatcherIdle(idle);
        return 0;
    });
}

// The query is kept under waitingLock_. An unset query counts as no changes waiting.
void CSyncClientImpl::setLocalChangesWaiting(std::function<bool()> query) {
    std::lock_guard<std::mutex> guard(waitingLock_);
    changesWaiting_ = std::move(query);
}

bool CSyncClientImpl::localChangesWaiting() const {
    std::lock_guard<std::mutex> guard(waitingLock_);
    // The query runs with waitingLock_ held, so it must not call setLocalChangesWaiting.
    return changesWaiting_ && changesWaiting_();
}

// ---- local changes ------------------------------------------------------------------

void CSyncClientImpl::noteLocalChange() {
    // Nudges the check service when one runs; while sync is stopped, nothing happens.
    withCheckService(0, [](CCorvBaseService& check) {
        check.onLocalChange();
        return 0;
    });
}

// ---- deny list --------------------------------------------------------------------

void CSyncClientImpl::getDenyList(std::vector<std::string>& out) {
    // out is cleared first, so it holds only the deny list afterwards.
    out.clear();
    denyList_.getList(out);
}

void CSyncClientImpl::setDenyList(const std::vector<std::string>& list) {
    // After the list is replaced, the check service is nudged as if something had changed locally.
    denyList_.replace(list);
    withCheckService(0, [](CCorvBaseService& check) {
        check.onLocalChange();
        return 0;
    });
}

bool CSyncClientImpl::addDenyPath(const std::string& serverPath) { return denyList_.add(serverPath); }

// ---- server calls for the windows ---------------------------------------------------

int CSyncClientImpl::queueDownload(const std::string& localPath, const std::string& serverPath,
                                   const std::string& targetFile, std::int64_t size) {
    PathInfo source;
    // A server path that could lead outside the sync root is not queued.
    if (!PathClassifier(context_).classifyServerPath(serverPath, source)) return -1;
    // Classification fills in the server side of the source; the local path is then set to the
    // caller's.
    source.localPath = localPath;
    auto task = std::make_unique<Task>(TASK_DOWNLOAD_NOTIFY, source, PathInfo::none());
    task->setTargetPath(targetFile);
    // The caller decided on the target as it stands now; a file saved there
    // while the task waits is the user's and must not count as expected.
    task->setExpectedTarget(platform::StampOf(targetFile));
    task->setVersion("0");
    task->setSize(size);
    // The task waits in the download queue, which outlives the services, until a download service
    // takes it.
    downloadQueue_.push(std::move(task));
    return 0;
}

int CSyncClientImpl::listDir(const std::string& path, const std::string& userId, FileNodeList& out) {
    auto files = fileProxy();
    // Before a login there is no file proxy, and the call returns ERR_NOT_SENT without reaching
    // the server.
    return files ? files->listDir(path, userId, out) : ERR_NOT_SENT;
}

int CSyncClientImpl::getHistoryVersions(const std::string& path, HistoryVersionList& out) {
    auto files = fileProxy();
    if (!files) return ERR_NOT_SENT;
    const std::string root = rootPath();
    // A path at or below the sync root is converted to its server path; any other path is sent as
    // given.
    const std::string serverPath = !root.empty() && IsSameOrBelow(path, root) ? LocalToServerPath(root, path) : path;
    return files->getHistoryVersion(serverPath, out);
}

int CSyncClientImpl::restoreVersion(const std::string& path, const std::string& version) {
    auto files = fileProxy();
    return files ? files->restoreVersion(path, version) : ERR_NOT_SENT;
}

int CSyncClientImpl::removeBackupFile(const std::string& path, const std::string& version, const std::string& userId) {
    auto files = fileProxy();
    return files ? files->removeToRecycleBin(path, version, userId) : ERR_NOT_SENT;
}

std::string CSyncClientImpl::getFileDigest(const std::string& serverPath) {
    auto files = fileProxy();
    // Without a file proxy, an empty digest is returned.
    return files ? files->getFileDigest(serverPath, "-1") : std::string();
}

int CSyncClientImpl::getGroupList(ShareGroupInfoList& out) {
    auto groups = groupProxy();
    // The group calls use the group proxy made at login and return ERR_NOT_SENT before it exists.
    return groups ? groups->findshareGroupByUser(out) : ERR_NOT_SENT;
}

int CSyncClientImpl::listGroupDir(const std::string& path, const std::string& groupId, FileNodeList& out) {
    auto groups = groupProxy();
    return groups ? groups->listGroupDir(path, groupId, out) : ERR_NOT_SENT;
}
