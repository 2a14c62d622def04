/*
 * Forwards each file, folder, link, version and transfer request to a single HttpClient bound to
 * the endpoint. Before each call, the client is given a fresh copy of the proxy's token.
 * Heartbeat, transfers and patches also go through clientWithCallback, so the progress callback is
 * attached first. Some methods turn a "folder exists" or "already removed" answer into 0. Uploads
 * first ask the server, through preprocess, how much of the file it already holds, and start from
 * that offset.
 */
#include "net/CFileActionProxy.h"

#include <filesystem>
#include <system_error>

#include "net/HttpClient.h"
#include "net/ProxySettings.h"
#include "net/ResultCodes.h"
#include "store/DebugLog.h"

namespace {

// The user id of calls about the user's own space as a whole (the tree
// root, the linked folders).
const std::string kOwnSpace = "-1";

// Size of a local file; 0 when it cannot be read.
std::uint64_t fileSize(const std::string& path) {
    // The error_code overload does not throw, so a missing or unreadable file simply gives 0.
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

CFileActionProxy::CFileActionProxy(const std::string& endpointUrl, const std::string& token)
    : CNetProxy(endpointUrl, token), http_(std::make_unique<HttpClient>(endpointUrl)) {
    // Hands the client the base proxy's stop state, so both see the same stop request.
    http_->shareStop(sharedStop());
    http_->token = token;
}

CFileActionProxy::~CFileActionProxy() = default;

HttpClient& CFileActionProxy::client() {
    // setToken may run on another thread (a re-login) while this
    // thread is inside a call, so it only stores the token under the lock;
    // the client takes a copy here, on the owner's thread, before each call.
    http_->token = token();
    return *http_;
}

HttpClient& CFileActionProxy::clientWithCallback() {
    // The callback is attached again before each call, so a callback replaced on the proxy takes
    // effect on the next transfer.
    http_->setCallback(callback());
    return client();
}

int CFileActionProxy::modifyUsrVersionMaxNum(int versionMaxNum) {
    return client().modifyUsrVersionMaxNum(versionMaxNum);
}

int CFileActionProxy::getPublishFileList(FileNodeList& files) { return client().getPublishFileList(files); }

int CFileActionProxy::publishFile(const std::string& path, const std::string& version, const std::string& remark,
                                  int type, std::string& result) {
    return client().publishFile(path, version, remark, type, result);
}

int CFileActionProxy::getHistoryVersion(const std::string& path, HistoryVersionList& versions) {
    return client().getHistoryVersion(path, versions);
}

int CFileActionProxy::reductionVersion(const std::string& path, std::string& versionNumber) {
    return client().reductionVersion(path, versionNumber);
}

std::int64_t CFileActionProxy::heartbeat() { return clientWithCallback().heartbeat(); }

// The root listing always uses "/" and the own-space user id.
int CFileActionProxy::listAllDirRoot(FileNodeList& files) { return client().listAllDir("/", kOwnSpace, files); }

int CFileActionProxy::listDir(const std::string& path, const std::string& userId, FileNodeList& files) {
    return client().listDir(path, userId, files);
}

int CFileActionProxy::listAllDir(const std::string& path, FileNodeList& files, const std::string& ownerId) {
    return client().listAllDir(path, ownerId, files);
}

int CFileActionProxy::downloadFile(const std::string& localPath, const std::string& serverPath, std::string& version,
                                   std::uint64_t size, bool resume, const std::string& ownerId,
                                   const platform::FileStamp* expectedTarget) {
    // A download resumes only from the partial file the client itself wrote,
    // never from whatever file stands at the local path: a stale whole file
    // must not be taken for the first part of the new one. An offset beyond
    // the expected size starts again; a partial file that already holds the
    // whole size is put in place by the client without a request.
    std::uint64_t offset = resume ? HttpClient::resumeOffset(localPath) : 0;
    // For example, a partial file of 5000 bytes for a 4000-byte file starts again from 0.
    if (offset > size) offset = 0;
    return clientWithCallback().downloadFile(localPath, serverPath, version, size, offset, ownerId, expectedTarget);
}

int CFileActionProxy::uploadFile(const std::string& localPath, const std::string& serverPath, std::string& version,
                                 std::uint64_t size, const std::string& ownerId, bool resume) {
    // Turns the fixed resume flag into a rule that ignores how much the server holds.
    return uploadFile(localPath, serverPath, version, size, ownerId, [resume](std::uint64_t) { return resume; });
}

int CFileActionProxy::uploadFile(const std::string& localPath, const std::string& serverPath, std::string& version,
                                 std::uint64_t size, const std::string& ownerId,
                                 const std::function<bool(std::uint64_t held)>& resumeOver,
                                 const std::function<bool()>& goesOn) {
    HttpClient& http = clientWithCallback();
    std::int64_t serverHeld = 0;
    // preprocess must come first: it reports in serverHeld how many bytes the server already has
    // for this upload.
    const int result =
        http.preprocess(serverPath, version, size, HttpClient::kUploadOperationState, ownerId, serverHeld);
    if (result != 0) return result;
    // goesOn is asked after preprocess and before any data is sent; a false answer ends the upload
    // with ERR_SERVER_CHANGED.
    if (goesOn && !goesOn()) return ERR_SERVER_CHANGED;
    // A negative held count is treated as 0, so the unsigned offset never wraps.
    const std::uint64_t held = serverHeld > 0 ? static_cast<std::uint64_t>(serverHeld) : 0;
    // For example, with 1048576 bytes held and resumeOver true, the upload starts at byte 1048576;
    // if resumeOver is false, it restarts at 0.
    const std::uint64_t offset = resumeOver(held) ? held : 0;
    return http.uploadFile(localPath, serverPath, version, offset, size, ownerId);
}

int CFileActionProxy::makeDir(const std::string& path, const std::string& userId) {
    const int result = client().makeDir(path, userId);
    // A folder that already exists counts as created, so callers can make the same folder twice.
    return result == SERVER_FOLDER_EXISTS ? 0 : result;
}

int CFileActionProxy::addLink(const std::string& path, const std::string& localPath, const std::string& clientId,
                              std::string& linkId) {
    return client().addLink(path, localPath, clientId, kOwnSpace, linkId);
}

int CFileActionProxy::quitLink(const std::string& linkId) { return client().clientQuitLink(linkId); }

int CFileActionProxy::updateLink(const std::string& oldPath, const std::string& oldLocalPath,
                                 const std::string& newPath, const std::string& newLocalPath,
                                 const std::string& clientId) {
    return client().modifyLinkPath(oldPath, oldLocalPath, newPath, newLocalPath, clientId, kOwnSpace);
}

int CFileActionProxy::unLink(const std::string& path, const std::string& localPath, const std::string& clientId) {
    return client().delLinkPath(path, localPath, clientId, kOwnSpace);
}

int CFileActionProxy::remove(const std::string& path, const std::string& version, const std::string& ownerId) {
    const int result = client().removeToRecycleBin(path, version, ownerId);
    // A file the server has already removed counts as removed.
    return result == SERVER_ALREADY_REMOVED ? 0 : result;
}

int CFileActionProxy::getPublishInfo(const std::string& path, const std::string& version, FileNode& node) {
    return client().getPublishInfo(path, version, node);
}

int CFileActionProxy::patchFile(const std::string& serverPath, const std::string& deltaPath, std::string& version,
                                const std::string& ownerId) {
    // The delta's size is read locally; an unreadable delta is sent with size 0.
    return clientWithCallback().patchFile(serverPath, deltaPath, version, fileSize(deltaPath), ownerId);
}

int CFileActionProxy::copyFile(const std::string& srcPath, const std::string& destPath, const std::string& version,
                               const std::string& srcOwnerId, const std::string& destOwnerId) {
    // The client takes the version before the destination, so the arguments are reordered here.
    return client().copy(srcPath, version, destPath, srcOwnerId, destOwnerId);
}

int CFileActionProxy::moveFile(const std::string& srcPath, const std::string& destPath, const std::string& version,
                               const std::string& ownerId) {
    return client().moveFile(srcPath, version, destPath, ownerId);
}

int CFileActionProxy::delBatch(const std::vector<std::string>& paths, const std::vector<std::string>& versions,
                               const std::string& userId) {
    const int result = client().remove(paths, versions, userId);
    // The paths are logged whatever the result was.
    DebugLogPathList(paths);
    return result;
}

int CFileActionProxy::movBatch(const std::vector<std::string>& paths, const std::vector<std::string>& versions,
                               const std::string& destFolder, const std::string& userId,
                               const std::string& destUserId) {
    const int result = client().move(paths, versions, userId, destUserId, destFolder);
    DebugLogPathList(paths);
    return result;
}

int CFileActionProxy::getFileProperties(const std::string& path, const std::string& ownerId, FileNode* node) {
    return client().getFileProperties(path, ownerId, node);
}

// Uses the client directly, with no token refresh, because cancelling sends no request.
void CFileActionProxy::cancel() { http_->cancel(); }

// The client reports a working connection as 0.
bool CFileActionProxy::checkConnection() { return client().checkConnection() == 0; }

bool CFileActionProxy::testConnection() { return client().testConnection(); }

void CFileActionProxy::setProxy(const std::string& host, int port, int type, const std::string& user,
                                const std::string& password) {
    // Stores the settings in the shared ProxySettings instance, not in this proxy's client alone.
    ProxySettings::instance().set(host, port, type, user, password);
}

int CFileActionProxy::listDirOnlyDir(const std::string& path, FileNodeList& files) {
    return client().listDirOnlyDir(path, files);
}

std::string CFileActionProxy::getFileDigest(const std::string& path, const std::string& userId) {
    return client().getFileDigest(path, userId);
}

int CFileActionProxy::downloadFileByUrl(UrlTransferRecord& record) {
    // A download by URL always starts from byte 0.
    record.offset = 0;
    return clientWithCallback().downloadFileByUrl(record);
}

int CFileActionProxy::uploadFileByUrl(UrlTransferRecord& record) {
    // No callback is attached here. The preprocess is sent with an empty version and owner.
    HttpClient& http = client();
    std::int64_t serverHeld = 0;
    const int result =
        http.preprocess(record.serverPath, "", record.length, HttpClient::kUploadOperationState, "", serverHeld);
    if (result != 0) return result;
    // A URL upload always resumes from whatever the server already holds.
    record.offset = serverHeld > 0 ? static_cast<std::uint64_t>(serverHeld) : 0;
    return http.uploadFileByUrl(record);
}

int CFileActionProxy::removeToRecycleBin(const std::string& path, const std::string& version,
                                         const std::string& userId) {
    return client().removeToRecycleBin(path, version, userId);
}

int CFileActionProxy::restoreVersion(const std::string& path, const std::string& versionNumber) {
    // The copy is needed because reductionVersion takes a mutable string, and it keeps the
    // caller's number unchanged.
    std::string number = versionNumber;
    return client().reductionVersion(path, number);
}
