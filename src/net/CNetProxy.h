#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/FileNode.h"
#include "net/HistoryVersion.h"
#include "net/MessageInfo.h"
#include "net/ShareGroupInfo.h"
#include "net/TransferRecords.h"
#include "net/UserInfo.h"
#include "platform/LocalFileReplace.h"
#include "store/ShareInfo.h"

class CallBackHttpclientInfo;
class HttpClient;
class SessionStop;

// A server-action proxy: one virtual operation per server method of every
// endpoint. Each subclass serves one endpoint and forwards its operations to
// an HttpClient; every operation a class does not serve keeps the answer
// given here (ERR_NOT_SENT = -1 for most, 0 or false for the inbox,
// connection-test, group and by-URL operations, empty text for the text
// operations), so a caller may hold any proxy through a CNetProxy pointer
// and get a harmless failure value.
// Results are the codes of net/ResultCodes.h.
//
// A proxy belongs to its owner's thread. The token, the endpoint URL and the
// callback may be replaced from other threads (a re-login, a new server
// address): they are kept under a lock and copied before each call.
// `cancel` is the one call meant for another thread while a transfer runs.
class CNetProxy {
public:
    virtual ~CNetProxy();
    CNetProxy(const CNetProxy&) = delete;
    CNetProxy& operator=(const CNetProxy&) = delete;

    // Domain name -> LDAP site.
    virtual int getLdap(std::map<std::string, std::string>& sites);
    // Logs in; on success the proxy's token is the new session token.
    virtual int userAuthentication(const std::string& userName, const std::string& password,
                                   const std::string& ldapSite, const std::string& clientId);
    // A new token (empty on failure); the proxy's own token and account stay.
    virtual std::string reauthenticate(const std::string& userName, const std::string& password,
                                       const std::string& ldapSite);
    virtual int logout();
    virtual int modifyUsrVersionMaxNum(int versionMaxNum);
    // ERR_NO_RECORD when info is null.
    virtual int getAccountProperty(UserInfo* info);
    // Stores the token for the following calls.
    virtual void setToken(const std::string& token);
    virtual int getPublishFileList(FileNodeList& files);
    virtual int publishFile(const std::string& path, const std::string& version, const std::string& remark, int type,
                            std::string& result);
    virtual int getHistoryVersion(const std::string& path, HistoryVersionList& versions);
    // VersionNumber in and out.
    virtual int reductionVersion(const std::string& path, std::string& versionNumber);
    virtual std::int64_t heartbeat();
    // The whole personal tree ("/" with user id "-1").
    virtual int listAllDirRoot(FileNodeList& files);
    virtual int listDir(const std::string& path, const std::string& userId, FileNodeList& files);
    virtual int listAllDir(const std::string& path, FileNodeList& files, const std::string& ownerId);
    // `expectedTarget` is what stood at the local path when the
    // download was decided (noted at the start of the transfer when null);
    // a file that differs from it when the download is put in place is the
    // user's and is kept under a conflict name.
    virtual int downloadFile(const std::string& localPath, const std::string& serverPath, std::string& version,
                             std::uint64_t size, bool resume, const std::string& ownerId,
                             const platform::FileStamp* expectedTarget = nullptr);
    virtual int uploadFile(const std::string& localPath, const std::string& serverPath, std::string& version,
                           std::uint64_t size, const std::string& ownerId, bool resume);
    virtual int makeDir(const std::string& path, const std::string& userId);
    virtual int addLink(const std::string& path, const std::string& localPath, const std::string& clientId,
                        std::string& linkId);
    virtual int quitLink(const std::string& linkId);
    virtual int updateLink(const std::string& oldPath, const std::string& oldLocalPath, const std::string& newPath,
                           const std::string& newLocalPath, const std::string& clientId);
    virtual int unLink(const std::string& path, const std::string& localPath, const std::string& clientId);
    virtual int remove(const std::string& path, const std::string& version, const std::string& ownerId);
    virtual int getPublishInfo(const std::string& path, const std::string& version, FileNode& node);
    // Version in and out.
    virtual int patchFile(const std::string& serverPath, const std::string& deltaPath, std::string& version,
                          const std::string& ownerId);
    virtual int copyFile(const std::string& srcPath, const std::string& destPath, const std::string& version,
                         const std::string& srcOwnerId, const std::string& destOwnerId);
    virtual int moveFile(const std::string& srcPath, const std::string& destPath, const std::string& version,
                         const std::string& ownerId);
    virtual int delBatch(const std::vector<std::string>& paths, const std::vector<std::string>& versions,
                         const std::string& userId);
    virtual int movBatch(const std::vector<std::string>& paths, const std::vector<std::string>& versions,
                         const std::string& destFolder, const std::string& userId, const std::string& destUserId);
    // ERR_NO_RECORD when node is null.
    virtual int getFileProperties(const std::string& path, const std::string& ownerId, FileNode* node);
    virtual int getOtherSharedList(std::vector<ShareInfo>& shares);
    virtual int getMySharedList(std::vector<ShareInfo>& shares);
    // Where transfers report; not owned.
    virtual void setCallback(CallBackHttpclientInfo* callback);
    // Stops the running call or transfer and every later one of this proxy
    // until resume (any thread): they fail at once with ERR_NETWORK.
    virtual void cancel();
    virtual int inbox(MessageInfoList& messages);
    virtual int getMessageInfoInbox(const std::string& messageId, MessageInfo& info);
    virtual int inboxTotal(int& total);
    virtual int inboxPage(MessageInfoList& messages, int page);
    // True only when the heartbeat check answers exactly 0.
    virtual bool checkConnection();
    // True when the heartbeat went through with "errorCode" 0.
    virtual bool testConnection();
    // The process-wide HTTP proxy of service calls.
    virtual void setProxy(const std::string& host, int port, int type, const std::string& user,
                          const std::string& password);
    virtual int listDirOnlyDir(const std::string& path, FileNodeList& files);
    virtual int findshareGroupByUser(ShareGroupInfoList& groups);
    virtual int listGroupDir(const std::string& path, const std::string& groupId, FileNodeList& files);
    virtual int makeGroupDir(const std::string& path, const std::string& groupId, FileNode& node);
    virtual int moveGroupFile(const std::string& srcPath, const std::string& destPath, const std::string& groupId);
    // One block from memory.
    virtual int uploadFile4w(const std::string& serverPath, const char* data, std::uint64_t offset, int length,
                             const std::string& groupId, int fileLength, int endOfFile);
    virtual int removeGroupFile(const std::string& path, const std::string& version, const std::string& ownerId,
                                const std::string& groupId);
    // Reads at most readSize bytes into buffer; count receives how many.
    virtual int openFile4w(const std::string& path, const std::string& version, const std::string& ownerId,
                           const std::string& groupId, std::uint64_t offset, int readSize, char* buffer, int& count);
    virtual int downloadGroupFile(GroupTransferRecord& record);
    virtual int uploadGroupFile(GroupTransferRecord& record);
    virtual int copy2PrivateSpace(const std::string& path, const std::string& ownerId, const std::string& version,
                                  const std::string& destPath, const std::string& groupId);
    virtual std::string getFileDigest(const std::string& path, const std::string& userId);
    virtual int downloadFileByUrl(UrlTransferRecord& record);
    virtual int uploadFileByUrl(UrlTransferRecord& record);
    // Without the "already removed" mapping of remove.
    virtual int removeToRecycleBin(const std::string& path, const std::string& version, const std::string& userId);
    virtual int restoreVersion(const std::string& path, const std::string& versionNumber);

    // Lets calls run again after cancel.
    void resume();

    // Copies of the shared fields.
    std::string token() const;
    std::string endpointUrl() const;
    CallBackHttpclientInfo* callback() const { return callback_.load(); }
    // Points the proxy at another endpoint. Calls that build a client per
    // call use it from the next call on; the file and group proxies keep the
    // client they were built with.
    void setEndpointUrl(const std::string& url);

protected:
    CNetProxy(const std::string& endpointUrl, const std::string& token);

    // A client for one call on the current endpoint, with the current token
    // and the proxy's stop.
    std::unique_ptr<HttpClient> newClient() const;
    std::unique_ptr<HttpClient> newClient(const std::string& url) const;
    // The stop every client of the proxy shares (see cancel).
    const std::shared_ptr<SessionStop>& sharedStop() const { return stop_; }

    mutable std::mutex lock_;  // guards token_, endpointUrl_ and the subclasses' own texts

private:
    std::string token_;
    std::string endpointUrl_;
    std::atomic<CallBackHttpclientInfo*> callback_{nullptr};
    std::shared_ptr<SessionStop> stop_;
};
