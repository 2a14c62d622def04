/*
 * Holds the state every proxy builds on, along with the fallback answer of every operation. The
 * token and endpoint URL are read and written only under lock_, and readers get copies; the
 * callback is an atomic pointer; the stop is created once and handed to every client that
 * newClient builds, so cancel and resume act on all of them together. Unserved operations return
 * ERR_NOT_SENT, 0, false or an empty string and leave their output arguments untouched.
 */
#include "net/CNetProxy.h"

#include "net/HttpClient.h"
#include "net/HttpSessions.h"
#include "net/ResultCodes.h"

// stop_ is created here once and never replaced, so every client that shares it sees the same
// cancel and resume for the proxy's whole life.
CNetProxy::CNetProxy(const std::string& endpointUrl, const std::string& token)
    : token_(token), endpointUrl_(endpointUrl), stop_(std::make_shared<SessionStop>()) {}

CNetProxy::~CNetProxy() = default;

// Returns a copy taken under the lock, so a setToken on another thread yields either the old or
// the new token in full, never a torn one.
std::string CNetProxy::token() const {
    std::lock_guard<std::mutex> guard(lock_);
    return token_;
}

std::string CNetProxy::endpointUrl() const {
    std::lock_guard<std::mutex> guard(lock_);
    return endpointUrl_;
}

// The new URL takes effect at the next newClient() call; a client that already exists keeps the
// URL it was built with.
void CNetProxy::setEndpointUrl(const std::string& url) {
    std::lock_guard<std::mutex> guard(lock_);
    endpointUrl_ = url;
}

// The URL is read through endpointUrl(), which releases lock_ before the other overload locks it
// again in token(); std::mutex is not recursive, so calling newClient while holding lock_ would
// deadlock.
std::unique_ptr<HttpClient> CNetProxy::newClient() const { return newClient(endpointUrl()); }

// The token is copied when the client is made, so a later setToken does not reach this client;
// only the next call's client gets it.
std::unique_ptr<HttpClient> CNetProxy::newClient(const std::string& url) const {
    auto client = std::make_unique<HttpClient>(url);
    client->token = token();
    client->shareStop(stop_);
    return client;
}

// The answers of the operations a class does not serve.

int CNetProxy::getLdap(std::map<std::string, std::string>&) { return ERR_NOT_SENT; }

int CNetProxy::userAuthentication(const std::string&, const std::string&, const std::string&, const std::string&) {
    return ERR_NOT_SENT;
}

// An empty token is also what a rejected login gives, so a caller cannot tell an unserved call
// from a failed one.
std::string CNetProxy::reauthenticate(const std::string&, const std::string&, const std::string&) { return {}; }

int CNetProxy::logout() { return ERR_NOT_SENT; }

int CNetProxy::modifyUsrVersionMaxNum(int) { return ERR_NOT_SENT; }

int CNetProxy::getAccountProperty(UserInfo*) { return ERR_NOT_SENT; }

// This is the one default that does real work: embedded clients pick up the new token on their
// next client() call, and per-call clients on their next newClient.
void CNetProxy::setToken(const std::string& token) {
    std::lock_guard<std::mutex> guard(lock_);
    token_ = token;
}

int CNetProxy::getPublishFileList(FileNodeList&) { return ERR_NOT_SENT; }

int CNetProxy::publishFile(const std::string&, const std::string&, const std::string&, int, std::string&) {
    return ERR_NOT_SENT;
}

int CNetProxy::getHistoryVersion(const std::string&, HistoryVersionList&) { return ERR_NOT_SENT; }

int CNetProxy::reductionVersion(const std::string&, std::string&) { return ERR_NOT_SENT; }

// ERR_NOT_SENT is widened to the 64-bit return, so the caller still sees -1.
std::int64_t CNetProxy::heartbeat() { return ERR_NOT_SENT; }

int CNetProxy::listAllDirRoot(FileNodeList&) { return ERR_NOT_SENT; }

int CNetProxy::listDir(const std::string&, const std::string&, FileNodeList&) { return ERR_NOT_SENT; }

int CNetProxy::listAllDir(const std::string&, FileNodeList&, const std::string&) { return ERR_NOT_SENT; }

int CNetProxy::downloadFile(const std::string&, const std::string&, std::string&, std::uint64_t, bool,
                            const std::string&, const platform::FileStamp*) {
    return ERR_NOT_SENT;
}

int CNetProxy::uploadFile(const std::string&, const std::string&, std::string&, std::uint64_t, const std::string&,
                          bool) {
    return ERR_NOT_SENT;
}

int CNetProxy::makeDir(const std::string&, const std::string&) { return ERR_NOT_SENT; }

int CNetProxy::addLink(const std::string&, const std::string&, const std::string&, std::string&) {
    return ERR_NOT_SENT;
}

int CNetProxy::quitLink(const std::string&) { return ERR_NOT_SENT; }

int CNetProxy::updateLink(const std::string&, const std::string&, const std::string&, const std::string&,
                          const std::string&) {
    return ERR_NOT_SENT;
}

int CNetProxy::unLink(const std::string&, const std::string&, const std::string&) { return ERR_NOT_SENT; }

int CNetProxy::remove(const std::string&, const std::string&, const std::string&) { return ERR_NOT_SENT; }

int CNetProxy::getPublishInfo(const std::string&, const std::string&, FileNode&) { return ERR_NOT_SENT; }

int CNetProxy::patchFile(const std::string&, const std::string&, std::string&, const std::string&) {
    return ERR_NOT_SENT;
}

int CNetProxy::copyFile(const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&) {
    return ERR_NOT_SENT;
}

int CNetProxy::moveFile(const std::string&, const std::string&, const std::string&, const std::string&) {
    return ERR_NOT_SENT;
}

int CNetProxy::delBatch(const std::vector<std::string>&, const std::vector<std::string>&, const std::string&) {
    return ERR_NOT_SENT;
}

int CNetProxy::movBatch(const std::vector<std::string>&, const std::vector<std::string>&, const std::string&,
                        const std::string&, const std::string&) {
    return ERR_NOT_SENT;
}

int CNetProxy::getFileProperties(const std::string&, const std::string&, FileNode*) { return ERR_NOT_SENT; }

int CNetProxy::getOtherSharedList(std::vector<ShareInfo>&) { return ERR_NOT_SENT; }

int CNetProxy::getMySharedList(std::vector<ShareInfo>&) { return ERR_NOT_SENT; }

// Stored atomically without lock_, so the pointer is swapped whole; the object is not owned, so it
// must outlive every call that read it.
void CNetProxy::setCallback(CallBackHttpclientInfo* callback) { callback_.store(callback); }

// stop_ is never null, so no check is needed; because the flag lives in the shared SessionStop, it
// reaches clients already running as well as later ones.
void CNetProxy::cancel() { stop_->stop(); }

// Clears the flag for every client sharing the stop, including those built before the cancel.
void CNetProxy::resume() { stop_->resume(); }

// The message defaults return 0 and leave their outputs as the caller passed them, so the result
// code alone does not show the call was unserved.
int CNetProxy::inbox(MessageInfoList&) { return 0; }

int CNetProxy::getMessageInfoInbox(const std::string&, MessageInfo&) { return 0; }

int CNetProxy::inboxTotal(int&) { return 0; }

int CNetProxy::inboxPage(MessageInfoList&, int) { return 0; }

// Both connection checks report "not connected" when the class serves no heartbeat.
bool CNetProxy::checkConnection() { return false; }

bool CNetProxy::testConnection() { return false; }

// Does nothing; only a class that serves service calls sets the process-wide proxy.
void CNetProxy::setProxy(const std::string&, int, int, const std::string&, const std::string&) {}

int CNetProxy::listDirOnlyDir(const std::string&, FileNodeList&) { return ERR_NOT_SENT; }

// The group defaults return 0 rather than ERR_NOT_SENT, with every output untouched.
int CNetProxy::findshareGroupByUser(ShareGroupInfoList&) { return 0; }

int CNetProxy::listGroupDir(const std::string&, const std::string&, FileNodeList&) { return 0; }

int CNetProxy::makeGroupDir(const std::string&, const std::string&, FileNode&) { return 0; }

int CNetProxy::moveGroupFile(const std::string&, const std::string&, const std::string&) { return 0; }

int CNetProxy::uploadFile4w(const std::string&, const char*, std::uint64_t, int, const std::string&, int, int) {
    return 0;
}

int CNetProxy::removeGroupFile(const std::string&, const std::string&, const std::string&, const std::string&) {
    return 0;
}

// count is not written, so the caller's value stays as it was.
int CNetProxy::openFile4w(const std::string&, const std::string&, const std::string&, const std::string&, std::uint64_t,
                          int, char*, int&) {
    return 0;
}

int CNetProxy::downloadGroupFile(GroupTransferRecord&) { return 0; }

int CNetProxy::uploadGroupFile(GroupTransferRecord&) { return 0; }

int CNetProxy::copy2PrivateSpace(const std::string&, const std::string&, const std::string&, const std::string&,
                                 const std::string&) {
    return 0;
}

// An empty digest is the answer when the class serves no digest.
std::string CNetProxy::getFileDigest(const std::string&, const std::string&) { return {}; }

// Returns 0 without touching the record; the same holds for uploadFileByUrl.
int CNetProxy::downloadFileByUrl(UrlTransferRecord&) { return 0; }

int CNetProxy::uploadFileByUrl(UrlTransferRecord&) { return 0; }

// Like every other file operation a class does not serve: -1, nothing sent.
int CNetProxy::removeToRecycleBin(const std::string&, const std::string&, const std::string&) { return ERR_NOT_SENT; }

// ERR_NOT_SENT, like the other unserved file operations.
int CNetProxy::restoreVersion(const std::string&, const std::string&) { return ERR_NOT_SENT; }
