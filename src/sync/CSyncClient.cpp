/*
 * Exposes the sync engine to the windows and other engine parts by forwarding nearly every call
 * unchanged to the CSyncClientImpl it owns, which the constructor makes with the same root. The
 * facade keeps only two pieces of state of its own. One is the time of the first startSync, which
 * the core reads back when it builds the backup service. The other is a copy of the last account
 * read from the server, guarded by accountLock. Local change events go to the core's change
 * collector, and a few calls adapt their arguments on the way through.
 */
#include "sync/CSyncClient.h"

#include "sync/CSyncClientImpl.h"

// A function-local static, so the first caller's root decides the core's root. C++ runs the
// construction once even when several threads call at the same moment, and the object lives until
// static destruction at process exit.
CSyncClient& CSyncClient::instance(const std::string& root) {
    static CSyncClient client(root);
    return client;
}

// The core is given a pointer back to this facade so that startSync can hand it to the sync
// context. The core is destroyed with the facade through the unique_ptr.
CSyncClient::CSyncClient(const std::string& root) : impl(std::make_unique<CSyncClientImpl>(root)) {
    impl->setFacade(this);
}

// Defined here, where CSyncClientImpl is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
CSyncClient::~CSyncClient() = default;

const char* CSyncClient::clientVersion() { return CSyncClientImpl::kClientVersion; }

bool CSyncClient::getSystemVersion(const std::string& endpoint, std::string& main, std::string& build) {
    return impl->getSystemVersion(endpoint, main, build);
}
void CSyncClient::setHttps(bool on) { impl->setHttps(on); }
void CSyncClient::setServers(const std::string& user, const std::string& file, const std::string& share,
                             const std::string& group) {
    impl->setServers(user, file, share, group);
}
void CSyncClient::setMessageEndpoint(const std::string& url) { impl->setMessageEndpoint(url); }
void CSyncClient::setLoginExtras(const std::string& hostName, const std::string& macText) {
    impl->setLoginExtras(hostName, macText);
}
int CSyncClient::login(const std::string& user, const std::string& password, const std::string& domain) {
    return impl->login(user, password, domain);
}
void CSyncClient::cancelLogin() { impl->cancelLogin(); }
void CSyncClient::resumeLogin() { impl->resumeLogin(); }
void CSyncClient::relogin() { impl->relogin(); }
bool CSyncClient::getNewToken(std::string& token) { return impl->getNewToken(token); }
void CSyncClient::getToken(std::string& token) { impl->getToken(token); }
void CSyncClient::getClientId(std::string& id) { id = impl->clientId(); }
// Only a successful read replaces the shared copy; a failed one leaves the last known account as
// it was. The server call runs without accountLock, so readers of knownAccountInfo are not held up
// by the network.
bool CSyncClient::getAccountInfo(UserInfo& account) {
    if (!impl->getAccountInfo(account)) return false;
    std::lock_guard<std::mutex> guard(accountLock);
    knownAccount = account;
    return true;
}
// The copy is made under the lock, so a refresh on another thread cannot change the account while
// it is being copied.
bool CSyncClient::knownAccountInfo(UserInfo& account) const {
    std::lock_guard<std::mutex> guard(accountLock);
    if (!knownAccount) return false;
    account = *knownAccount;
    return true;
}
// The shared account is forgotten before the server is asked, so it is gone even when the logout
// call returns an error.
int CSyncClient::logout() {
    {
        std::lock_guard<std::mutex> guard(accountLock);
        knownAccount.reset();
    }
    return impl->logout();
}

void CSyncClient::setSyncRoot(const std::string& root) { impl->setSyncRoot(root); }
void CSyncClient::setCallback(UitTransportInfo* listener) { impl->setCallback(listener); }
void CSyncClient::setUiReady(bool ready) { impl->setUiReady(ready); }
// Only the first call sets the time, so a stop followed by a restart keeps it. MakeBackupService
// in the core reads it back through getStartTime. The field is written and read without a lock.
void CSyncClient::startSync(int) {
    if (firstStartTime == 0) firstStartTime = std::time(nullptr);
    impl->startSync();
}
void CSyncClient::stopSync() { impl->stopSync(); }
bool CSyncClient::isStarted() const { return impl->isStarted(); }

void CSyncClient::setSpeedLimits(int downloadKb, int uploadKb) { impl->setSpeedLimits(downloadKb, uploadKb); }
void CSyncClient::getSpeedLimits(int& downloadKb, int& uploadKb) { impl->getSpeedLimits(downloadKb, uploadKb); }
void CSyncClient::setProxy(const std::string& host, int port, int type, const std::string& user,
                           const std::string& password) {
    impl->setProxy(host, port, type, user, password);
}
void CSyncClient::setProxySettings(const std::string& host, int port, int type, const std::string& user,
                                   const std::string& password) {
    impl->setProxySettings(host, port, type, user, password);
}
bool CSyncClient::isServerReachable() { return impl->isServerReachable(); }
bool CSyncClient::testConnection() { return impl->testConnection(); }
void CSyncClient::setWatcherIdle(bool idle) { impl->setWatcherIdle(idle); }

// Each local change event goes straight to the core's change collector. The core built that
// collector with its noteLocalChange callback, which nudges a running check service.
void CSyncClient::onLocalFolderCreated(const std::string& path) { impl->localChanges().onLocalFolderCreated(path); }
void CSyncClient::onLocalFileCreated(const std::string& path) { impl->localChanges().onLocalFileCreated(path); }
void CSyncClient::onLocalFileModified(const std::string& path) { impl->localChanges().onLocalFileModified(path); }
void CSyncClient::onLocalRenamed(const std::string& oldPath, const std::string& newPath) {
    impl->localChanges().onLocalRenamed(oldPath, newPath);
}
void CSyncClient::onLocalDeleted(const std::string& path, std::int64_t time) {
    impl->localChanges().onLocalDeleted(path, time);
}
void CSyncClient::onLocalMoved(const std::string& oldPath, const std::string& newPath) {
    impl->localChanges().onLocalMoved(oldPath, newPath);
}
void CSyncClient::onLocalBatchDeleted(const std::vector<std::string>& paths, const std::string& folder) {
    impl->localChanges().onLocalBatchDeleted(paths, folder);
}
void CSyncClient::onLocalBatchMoved(const std::vector<std::string>& oldPaths, const std::string& fromFolder,
                                    const std::string& toFolder) {
    impl->localChanges().onLocalBatchMoved(oldPaths, fromFolder, toFolder);
}

void CSyncClient::onLocalChangesLost(const std::string& folder) { impl->localChanges().onLocalChangesLost(folder); }
void CSyncClient::onForwardingStarted() { impl->localChanges().onForwardingStarted(); }

void CSyncClient::getDenyList(std::vector<std::string>& out) { impl->getDenyList(out); }
void CSyncClient::setDenyList(const std::vector<std::string>& list) { impl->setDenyList(list); }
bool CSyncClient::addDenyPath(const std::string& serverPath) { return impl->addDenyPath(serverPath); }

// The last two arguments are accepted but never passed on; the core queues the download with the
// first four only.
int CSyncClient::queueDownload(const std::string& localPath, const std::string& serverPath,
                               const std::string& targetFile, std::int64_t size, const std::string&,
                               const std::string&) {
    return impl->queueDownload(localPath, serverPath, targetFile, size);
}
int CSyncClient::listDir(const std::string& path, const std::string& userId, FileNodeList& out) {
    return impl->listDir(path, userId, out);
}
int CSyncClient::listRemoteTree(const std::string& path, FileNodeList& out, bool all) {
    return impl->listRemoteTree(path, out, all);
}
int CSyncClient::listRootFolders(std::vector<std::string>& out) { return impl->listRootFolders(out); }
int CSyncClient::checkRootFolderName(const std::string& name, std::string& freeName) {
    return impl->checkRootFolderName(name, freeName);
}
bool CSyncClient::listOthersShareFolders(std::vector<std::string>& out) { return impl->listOthersShareFolders(out); }
int CSyncClient::getHistoryVersions(const std::string& path, HistoryVersionList& out) {
    return impl->getHistoryVersions(path, out);
}
int CSyncClient::restoreVersion(const std::string& path, const std::string& version) {
    return impl->restoreVersion(path, version);
}
int CSyncClient::removeBackupFile(const std::string& path, const std::string& version, const std::string& userId) {
    return impl->removeBackupFile(path, version, userId);
}
std::string CSyncClient::getFileDigest(const std::string& serverPath) { return impl->getFileDigest(serverPath); }
int CSyncClient::getGroupList(ShareGroupInfoList& out) { return impl->getGroupList(out); }
int CSyncClient::listGroupDir(const std::string& path, const std::string& groupId, FileNodeList& out) {
    return impl->listGroupDir(path, groupId, out);
}

void CSyncClient::getWebPathInfo(const std::string& localPath, bool& isFolder, std::string& ownerPath,
                                 std::string& shareId, std::string& ownerId) {
    impl->getWebPathInfo(localPath, isFolder, ownerPath, shareId, ownerId);
}
// An empty folder is refused here without reaching the core. The third argument is dropped, and
// the core receives two empty strings in its place.
bool CSyncClient::addLink(const std::string& localFolder, bool restart, const std::string&, const std::string& name) {
    if (localFolder.empty()) return false;
    return impl->addLink(localFolder, restart, std::string(), std::string(), name);
}
bool CSyncClient::unlinkFolder(const std::string& localFolder, const std::string& serverPath, bool deleteOnServer,
                               bool restart) {
    return impl->unlinkFolder(localFolder, serverPath, deleteOnServer, restart);
}
bool CSyncClient::unlinkByServerPath(const std::string& serverPath, bool restart) {
    return impl->unlinkByServerPath(serverPath, restart);
}
bool CSyncClient::removeLinkOfDeletedFolder(const std::string& localFolder, const std::string& serverPath,
                                            bool restart) {
    return impl->removeLinkOfDeletedFolder(localFolder, serverPath, restart);
}
bool CSyncClient::loadLinks(LinkMap& out) { return impl->loadLinks(out); }
void CSyncClient::adoptServerLink(const FileNode& entry) { impl->adoptServerLink(entry); }
bool CSyncClient::followLinkRename(const LinkInfo& link, const FileNodeList& listing) {
    return impl->followLinkRename(link, listing);
}
// The core reports its marks in its own FolderMark shape, and each one is copied into the caller's
// map as a pair of local path and mark. The map is not cleared, so paths already in marks that
// were not found this time stay as they were. Example: found holding "/a" with localPath "L" and
// mark 2 writes marks["/a"] = {"L", 2}.
bool CSyncClient::refreshOthersShares(std::vector<std::string>& folders,
                                      std::map<std::string, std::pair<std::string, int>>& marks, bool shares) {
    std::map<std::string, CSyncClientImpl::FolderMark> found;
    const bool listed = impl->refreshOthersShares(folders, found, shares);
    for (const auto& [path, mark] : found) marks[path] = {mark.localPath, mark.mark};
    return listed;
}
void CSyncClient::applyLinks(const std::map<std::string, std::string>& wanted) { impl->applyLinks(wanted); }
void CSyncClient::relinkFolders(const std::map<std::string, std::string>& wanted) { impl->relinkFolders(wanted); }
