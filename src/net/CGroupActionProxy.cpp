/*
 * Forwards each group-space operation to the one HttpClient built at construction, first copying
 * the proxy's current token into it; the two whole-file transfers also hand it the proxy's current
 * callback. The client shares the proxy's stop, so CNetProxy::cancel halts a group transfer that
 * is already running. A whole-file upload first asks the server how many bytes it already holds,
 * then continues from there.
 */
#include "net/CGroupActionProxy.h"

#include "net/HttpClient.h"

// The client is built with the URL given here, and setEndpointUrl never rebuilds it, so this proxy
// keeps that endpoint for its whole life.
CGroupActionProxy::CGroupActionProxy(const std::string& endpointUrl, const std::string& token)
    : CNetProxy(endpointUrl, token), http_(std::make_unique<HttpClient>(endpointUrl)) {
    // Sharing the stop before any call is what lets CNetProxy::cancel, which only touches the
    // shared stop, reach this client.
    http_->shareStop(sharedStop());
    http_->token = token;
}

CGroupActionProxy::~CGroupActionProxy() = default;

HttpClient& CGroupActionProxy::client() {
    // A token set after a re-login reaches the group calls too (copied on
    // the owner's thread before each call).
    http_->token = token();
    return *http_;
}

// The callback is set before client() refreshes the token, so a transfer starts with both current;
// whatever callback() holds, null included, replaces the client's.
HttpClient& CGroupActionProxy::clientWithCallback() {
    http_->setCallback(callback());
    return client();
}

int CGroupActionProxy::findshareGroupByUser(ShareGroupInfoList& groups) {
    return client().findshareGroupByUser(groups);
}

int CGroupActionProxy::listGroupDir(const std::string& path, const std::string& groupId, FileNodeList& files) {
    return client().groupListDir(path, groupId, files);
}

int CGroupActionProxy::makeGroupDir(const std::string& path, const std::string& groupId, FileNode& node) {
    return client().groupMakeDir(path, groupId, node);
}

int CGroupActionProxy::moveGroupFile(const std::string& srcPath, const std::string& destPath,
                                     const std::string& groupId) {
    return client().groupMoveFile(srcPath, destPath, groupId);
}

int CGroupActionProxy::uploadFile4w(const std::string& serverPath, const char* data, std::uint64_t offset, int length,
                                    const std::string& groupId, int fileLength, int endOfFile) {
    return client().uploadFile4w(serverPath, data, offset, length, groupId, fileLength, endOfFile);
}

int CGroupActionProxy::removeGroupFile(const std::string& path, const std::string& version, const std::string& ownerId,
                                       const std::string& groupId) {
    return client().groupRemove(path, version, ownerId, groupId);
}

int CGroupActionProxy::openFile4w(const std::string& path, const std::string& version, const std::string& ownerId,
                                  const std::string& groupId, std::uint64_t offset, int readSize, char* buffer,
                                  int& count) {
    // The argument order differs between the two layers: the proxy takes ownerId and groupId
    // before offset, while the client takes offset right after version and the buffer before
    // readSize.
    return client().openFile4w(path, version, offset, ownerId, groupId, buffer, readSize, count);
}

int CGroupActionProxy::downloadGroupFile(GroupTransferRecord& record) {
    // The record's own offset is the start point here; unlike the upload, no server query decides
    // where to resume.
    return clientWithCallback().downloadFile(record.window, record.progressRecord, record.localPath, record.serverPath,
                                             record.version, record.total, record.offset, record.groupId,
                                             record.ownerId);
}

int CGroupActionProxy::uploadGroupFile(GroupTransferRecord& record) {
    HttpClient& http = clientWithCallback();
    std::int64_t serverHeld = 0;
    // The server is asked how many bytes of this path and total size it already holds; any
    // non-zero result is returned before a single byte is sent.
    const int result = http.groupPreprocess(record.serverPath, record.total, HttpClient::kUploadOperationState,
                                            record.groupId, serverHeld);
    if (result != 0) return result;
    // fileInfo is optional: when the record carries none, the client writes the node into this
    // local, which is dropped on return.
    FileNode unused;
    FileNode& fileInfo = record.fileInfo ? *record.fileInfo : unused;
    // A positive held count is the resume point and anything else restarts at 0: 4096 held means
    // the upload continues at byte 4096, while -1 or 0 means it starts at byte 0.
    const std::uint64_t offset = serverHeld > 0 ? static_cast<std::uint64_t>(serverHeld) : 0;
    return http.uploadFile4w(record.window, record.progressRecord, fileInfo, record.localPath, record.serverPath,
                             record.version, record.total, offset, record.groupId);
}

int CGroupActionProxy::copy2PrivateSpace(const std::string& path, const std::string& ownerId,
                                         const std::string& version, const std::string& destPath,
                                         const std::string& groupId) {
    return client().copy2PrivateSpace(path, ownerId, version, destPath, groupId);
}
