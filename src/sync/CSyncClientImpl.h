#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/FileNode.h"
#include "net/HistoryVersion.h"
#include "net/ShareGroupInfo.h"
#include "net/UserInfo.h"
#include "store/LinkInfo.h"
#include "sync/FileInfoMap.h"
#include "sync/LinkManager.h"
#include "sync/ListenerSlot.h"
#include "sync/LocalChangeOperations.h"
#include "sync/PauseHook.h"
#include "sync/PathInfo.h"
#include "sync/SyncDenyList.h"
#include "sync/TaskQueue.h"

namespace Poco {
class ThreadPool;
}

class CCorvBaseService;
class CNetProxy;
class CSyncClient;
class CUserActionProxy;
class SessionStop;
class ServiceRunner;
class SyncArg;
class UitTransportInfo;

// The sync engine's core: the long-lived objects behind the CSyncClient
// facade (the service thread pool, the login and endpoint texts, the four
// task queues, the state map, the deny list, the server-action proxies, the
// services and the window's callback), the login, the account caps, the
// start and stop of synchronisation, and the linked and shared folders.
//
// Threads: texts are copied under textLock_; proxies are shared pointers
// swapped under proxyLock_, so a caller keeps a proxy alive for its call
// even when a login replaces it; single words are atomics. startSync and
// stopSync are serialised by their own lock. No lock of the core is held
// while the window's callback (UitTransportInfo) is called.
//
// Services: the five service kinds are made by factories, in the order
// check, operation, upload, download, backup; a slot without a factory has
// no service. stopSync waits until every service's run has returned before
// it deletes the service.
class CSyncClientImpl {
public:
    enum ServiceSlot : int {
        kCheckService = 0,
        kOperationService,
        kUploadService,
        kDownloadService,
        kBackupService,
        kServiceCount
    };
    // The services' names in the order the engine starts them, for traces
    // and notices.
    static constexpr const char* kServiceNames[kServiceCount] = {"check", "operation", "upload", "download", "backup"};
    using ServiceFactory = std::function<std::unique_ptr<CCorvBaseService>(CSyncClientImpl&)>;
    using Sleeper = PauseHook::Sleeper;

    // The pause after each service start.
    static constexpr std::chrono::milliseconds kServiceStartPause{200};
    // The client version the login compares the server's version with.
    static constexpr char kClientVersion[] = "1.3";
    // The folder of the shares of others inside the sync root.
    static constexpr char kOthersShareFolder[] = "/others share/";

    // The core on a sync root, using the process-wide sync context.
    explicit CSyncClientImpl(const std::string& root);
    CSyncClientImpl(const std::string& root, SyncArg& context);
    ~CSyncClientImpl();
    CSyncClientImpl(const CSyncClientImpl&) = delete;
    CSyncClientImpl& operator=(const CSyncClientImpl&) = delete;

    // ---- server, login and account -------------------------------------
    bool getSystemVersion(const std::string& endpoint, std::string& main, std::string& build);
    void setHttps(bool on);
    void setServers(const std::string& user, const std::string& file, const std::string& share,
                    const std::string& group);
    void setMessageEndpoint(const std::string& url);
    void setLoginExtras(const std::string& hostName, const std::string& macText);
    // 0, -1 without setServers, or the server's or client's code.
    int login(const std::string& user, const std::string& password, const std::string& domain);
    // Ends the login's requests under way (the version check, and every
    // call of the user, file, share and group proxies) at once, and makes
    // later ones fail at once (ERR_NETWORK), until resumeLogin. For a login
    // window that closes while the server is asked: a server that holds
    // the request does not hold the program.
    void cancelLogin();
    void resumeLogin();
    // A new token with the stored credentials, handed to every proxy (file,
    // share, group, user) and to every running service.
    void relogin();
    bool getNewToken(std::string& token);
    void getToken(std::string& token) const;
    std::string clientId() const;
    bool getAccountInfo(UserInfo& account);
    int logout();

    // ---- sync root and lifecycle -----------------------------------------
    void setSyncRoot(const std::string& root);
    std::string rootPath() const;
    // The window's callback, given to the services at the next startSync
    // (and at once to running ones when it replaces the one they have).
    // Null clears it; either way the callback replaced is no longer called
    // once this returns: calls in progress on other threads are waited for.
    // Call it with no engine lock held.
    void setCallback(UitTransportInfo* listener);
    void setUiReady(bool ready);
    bool uiReady() const { return uiReady_.load(); }
    void startSync();
    void stopSync();
    bool isStarted() const { return started_.load(); }

    // ---- speed, proxy, services ------------------------------------------
    void setSpeedLimits(int downloadKb, int uploadKb);
    void getSpeedLimits(int& downloadKb, int& uploadKb);
    int uploadCap() const { return uploadCap_.load(); }
    int downloadCap() const { return downloadCap_.load(); }
    void setProxy(const std::string& host, int port, int type, const std::string& user, const std::string& password);
    void setProxySettings(const std::string& host, int port, int type, const std::string& user,
                          const std::string& password);
    bool isServerReachable();
    bool testConnection();
    void setWatcherIdle(bool idle);
    // The folder watcher's answer to whether local changes it noticed wait
    // to be forwarded (empty: none wait). A check leaves the paths such a
    // change names to the change itself.
    void setLocalChangesWaiting(std::function<bool()> query);
    bool localChangesWaiting() const;

    // ---- deny list ----------------------------------------------------------
    void getDenyList(std::vector<std::string>& out);
    void setDenyList(const std::vector<std::string>& list);
    bool addDenyPath(const std::string& serverPath);

    // ---- server calls for the windows ---------------------------------------
    // Queues a download with notice of serverPath into targetFile. What
    // stands at targetFile now is what the finished download may replace.
    int queueDownload(const std::string& localPath, const std::string& serverPath, const std::string& targetFile,
                      std::int64_t size);
    int listDir(const std::string& path, const std::string& userId, FileNodeList& out);
    int getHistoryVersions(const std::string& path, HistoryVersionList& out);
    int restoreVersion(const std::string& path, const std::string& version);
    int removeBackupFile(const std::string& path, const std::string& version, const std::string& userId);
    std::string getFileDigest(const std::string& serverPath);
    int getGroupList(ShareGroupInfoList& out);
    int listGroupDir(const std::string& path, const std::string& groupId, FileNodeList& out);

    // ---- linked and shared folders ------------------------------------------
    // The link operations are carried out by LinkManager.
    // A new link (empty server path) or the adoption of a server link.
    bool addLink(const std::string& localFolder, bool restart, const std::string& serverPath, const std::string& linkId,
                 const std::string& name);
    bool removeLink(const std::string& localFolder, const std::string& serverPath, bool restart, bool quit);
    bool unlinkFolder(const std::string& localFolder, const std::string& serverPath, bool deleteOnServer, bool restart);
    bool removeLinkOfDeletedFolder(const std::string& localFolder, const std::string& serverPath, bool restart);
    bool unlinkByServerPath(const std::string& serverPath, bool restart);
    void adoptServerLink(const FileNode& entry);
    bool followLinkRename(const LinkInfo& link, const FileNodeList& listing);
    bool loadLinks(LinkMap& out);
    // Brings the links in line with the personal-space root listing, which
    // it leaves in `listing`. A failed listing changes nothing.
    void reconcileLinks(FileNodeList& listing);
    int listRootFolders(std::vector<std::string>& out);
    int checkRootFolderName(const std::string& name, std::string& freeName);
    void getWebPathInfo(const std::string& localPath, bool& isFolder, std::string& ownerPath, std::string& shareId,
                        std::string& ownerId);
    bool listOthersShareFolders(std::vector<std::string>& out);
    int listRemoteTree(const std::string& path, FileNodeList& out, bool all);
    // What refreshOthersShares reports of a folder: its local path, and 2
    // when it is a known link (1 otherwise).
    struct FolderMark {
        std::string localPath;
        int mark = 1;
    };
    // With `shares`: the folders of the shares of others (each stored as a
    // share row); without: the personal-space root after a reconciliation,
    // "/mybackup" left out. True when the listing call succeeded.
    bool refreshOthersShares(std::vector<std::string>& folders, std::map<std::string, FolderMark>& marks, bool shares);
    // Brings the link table in line with a map of server folder to local
    // folder: links missing from it are removed (quit), links with another
    // folder re-pointed, new ones added. Denied paths are skipped.
    void applyLinks(const std::map<std::string, std::string>& wanted);
    // Re-creates the links of such a map (junction and link row). Denied
    // paths are skipped.
    void relinkFolders(const std::map<std::string, std::string>& wanted);
    // The local folder of the link made last (the upload walk's base).
    std::string lastLinkFolder() const;

    // A notice of the engine about itself (EngineNotice code) to the
    // window's listener, if one is set; never waits for the window.
    void postNotice(int code, const std::string& path);

    // ---- parts for the services and tests -----------------------------------
    SyncArg& context() { return context_; }
    FileInfoMap& fileInfoMap() { return fileInfoMap_; }
    SyncDenyList& denyList() { return denyList_; }
    // The local change operations the facade forwards the change collector's
    // calls to; they run on the posting thread.
    LocalChangeOperations& localChanges() { return localChanges_; }
    TaskQueue& operationQueue() { return operationQueue_; }
    TaskQueue& uploadQueue() { return uploadQueue_; }
    TaskQueue& downloadQueue() { return downloadQueue_; }
    TaskQueue& failedQueue() { return failedQueue_; }
    std::shared_ptr<CUserActionProxy> userProxy() const;
    // Runs `act` on the user, file, share and group proxies there are,
    // under proxyLock_.
    void forEachProxy(const std::function<void(CNetProxy&)>& act);
    std::shared_ptr<CNetProxy> fileProxy() const;
    std::shared_ptr<CNetProxy> shareProxy() const;
    std::shared_ptr<CNetProxy> groupProxy() const;
    std::string userName() const;
    std::string fileEndpoint() const;
    std::string shareEndpoint() const;
    std::string groupEndpoint() const;
    std::string messageEndpoint() const;

    // Installs the maker of one service kind (null: none). Takes effect at
    // the next startSync. The core starts with the real check, operation,
    // upload, download and backup services (CheckService::make, the queue
    // services on the context and the backup service on the file endpoint,
    // each with the current token; none of them before a login gave a
    // token).
    void setServiceFactory(ServiceSlot slot, ServiceFactory factory);
    // The running service of a slot, or null; valid until stopSync.
    CCorvBaseService* service(ServiceSlot slot) const;
    // Replaces the real pauses (the service start pause, the unwatch pause).
    void setSleeper(Sleeper sleeper);
    // A socket time-out for the login calls (0: the network library's own).
    // Takes effect at the next setServers.
    void setLoginTimeout(std::chrono::milliseconds timeout);
    // The facade the sync context hands to the services (CSyncClient::instance).
    void setFacade(CSyncClient* facade) { facade_.store(facade); }

    // Tells the check service that the local tree changed: its next check
    // walks the tree (also for items a local delete left in place).
    void noteLocalChange();

private:
    struct RunningService;

    std::string readText(const std::string& text) const;
    void writeText(std::string& text, const std::string& value);
    void applyCaps();
    // Makes "<root>/.Fenwix" and creates or upgrades the state database.
    void ensureStateDatabase(const std::string& root);
    void pause(std::chrono::milliseconds duration);
    void startDebugLogWhenAsked();
    void stopServices();
    void forEachService(const std::function<void(CCorvBaseService&)>& action);
    // Calls the check service's operation under the service lock.
    template <typename Result, typename Op>
    Result withCheckService(Result otherwise, Op op);
    // The same without serviceLock_ held while `op` runs (for calls that
    // wait on the server): a stop meanwhile waits for nothing of it.
    template <typename Result, typename Op>
    Result withCheckServiceUnlocked(Result otherwise, Op op);

    SyncArg& context_;
    std::unique_ptr<Poco::ThreadPool> threadPool_;

    mutable std::mutex textLock_;
    std::string userName_, password_, loginDomain_;
    std::string rootPath_;
    std::string userEndpoint_, fileEndpoint_, shareEndpoint_, groupEndpoint_, messageEndpoint_;
    std::string hostName_, macAddress_, clientId_;
    std::string lastLinkFolder_;

    TaskQueue operationQueue_, uploadQueue_, downloadQueue_, failedQueue_;
    FileInfoMap fileInfoMap_;
    SyncDenyList denyList_;
    LocalChangeOperations localChanges_;
    LinkManager links_;

    mutable std::mutex proxyLock_;
    std::shared_ptr<CUserActionProxy> userProxy_;
    std::shared_ptr<CNetProxy> fileProxy_, shareProxy_, groupProxy_;
    // The stop of the version check, which makes a client per call.
    std::shared_ptr<SessionStop> loginStop_;
    std::atomic<std::uint64_t> loginTimeoutMicroseconds_{0};

    mutable std::mutex serviceLock_;
    std::array<ServiceFactory, kServiceCount> factories_;
    // Shared so that a call that asks the server through the check service
    // holds the service alive without holding serviceLock_ meanwhile.
    std::array<std::shared_ptr<RunningService>, kServiceCount> services_;
    std::mutex lifecycleLock_;  // serialises startSync and stopSync

    PauseHook pauseHook_;

    mutable std::mutex waitingLock_;  // guards changesWaiting_, held while it is asked
    std::function<bool()> changesWaiting_;

    ListenerSlot listener_;
    std::atomic<CSyncClient*> facade_{nullptr};
    std::atomic<bool> started_{false};
    std::atomic<bool> uiReady_{false};
    std::atomic<int> uploadCap_{0};
    std::atomic<int> downloadCap_{0};
};
