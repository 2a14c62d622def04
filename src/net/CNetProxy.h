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

// A server-action proxy: one virtual operation (slot) per server method of
// every endpoint. Each subclass serves one endpoint and forwards its slots to
// an HttpClient; every slot a class does not serve keeps the answer given
// here (ERR_NOT_SENT = -1 for most, 0 or false for the inbox, connection-test,
// group and by-URL slots, empty text for the text slots), so a caller may hold
// any proxy through a CNetProxy pointer and get a harmless failure value.
// Results are the codes of net/ResultCodes.h.
//
// A proxy belongs to its owner's thread. The token, the endpoint URL and the
// callback may be replaced from other threads (a re-login, a new server
// address): they are kept under a lock and copied before each call.
// `cancel` is the one call meant for another thread while a transfer runs.
//
// The virtual operations are declared in slot order; slot 0 is the
// destructor.
class CNetProxy {
public:
    // Slot 0.
    virtual ~CNetProxy();
    CNetProxy(const CNetProxy&) = delete;
    CNetProxy& operator=(const CNetProxy&) = delete;

    // 1: domain name -> LDAP site.
    virtual int getLdap(std::map<std::string, std::string>& sites);
    // 2: logs in; on success the proxy's token is the new session token.
    virtual int userAuthentication(const std::string& userName, const std::string& password,
                                   const std::string& ldapSite, const std::string& clientId);
    // 3: a new token (empty on failure); the proxy's own token and account stay.
    virtual std::string reauthenticate(const std::string& userName, const std::string& password,
                                       const std::string& ldapSite);
    // 4
    virtual int logout();
    // 5
    virtual int modifyUsrVersionMaxNum(int versionMaxNum);
    // 6: ERR_NO_RECORD when info is null.
    virtual int getAccountProperty(UserInfo* info);
    // 7: stores the token for the following calls.
    virtual void setToken(const std::string& token);
    // 8
    virtual int getPublishFileList(FileNodeList& files);
    // 9
    virtual int publishFile(const std::string& path, const std::string& version,
                            const std::string& remark, int type, std::string& result);
    // 10
    virtual int getHistoryVersion(const std::string& path, HistoryVersionList& versions);
    // 11: versionNumber in and out.
    virtual int reductionVersion(const std::string& path, std::string& versionNumber);
    // 12
    virtual std::int64_t heartbeat();
    // 13: the whole personal tree ("/" with user id "-1").
    virtual int listAllDirRoot(FileNodeList& files);
    // 14
    virtual int listDir(const std::string& path, const std::string& userId, FileNodeList& files);
    // 15
    virtual int listAllDir(const std::string& path, FileNodeList& files, const std::string& ownerId);
    // 16: `expectedTarget` is what stood at the local path when the
    // download was decided (noted at the start of the transfer when null);
    // a file that differs from it when the download is put in place is the
    // user's and is kept under a conflict name.
    virtual int downloadFile(const std::string& localPath, const std::string& serverPath,
                             std::string& version, std::uint64_t size, bool resume,
                             const std::string& ownerId, const platform::FileStamp* expectedTarget = nullptr);
    // 17
    virtual int uploadFile(const std::string& localPath, const std::string& serverPath,
                           std::string& version, std::uint64_t size, const std::string& ownerId,
                           bool resume);
    // 18
    virtual int makeDir(const std::string& path, const std::string& userId);
    // 19
    virtual int addLink(const std::string& path, const std::string& localPath,
                        const std::string& clientId, std::string& linkId);
    // 20
    virtual int quitLink(const std::string& linkId);
    // 21
    virtual int updateLink(const std::string& oldPath, const std::string& oldLocalPath,
                           const std::string& newPath, const std::string& newLocalPath,
                           const std::string& clientId);
    // 22
    virtual int unLink(const std::string& path, const std::string& localPath,
                       const std::string& clientId);
    // 23
    virtual int remove(const std::string& path, const std::string& version,
                       const std::string& ownerId);
    // 24
    virtual int getPublishInfo(const std::string& path, const std::string& version, FileNode& node);
    // 25: version in and out.
    virtual int patchFile(const std::string& serverPath, const std::string& deltaPath,
                          std::string& version, const std::string& ownerId);
    // 26
    virtual int copyFile(const std::string& srcPath, const std::string& destPath,
                         const std::string& version, const std::string& srcOwnerId,
                         const std::string& destOwnerId);
    // 27
    virtual int moveFile(const std::string& srcPath, const std::string& destPath,
                         const std::string& version, const std::string& ownerId);
    // 28
    virtual int delBatch(const std::vector<std::string>& paths,
                         const std::vector<std::string>& versions, const std::string& userId);
    // 29
    virtual int movBatch(const std::vector<std::string>& paths,
                         const std::vector<std::string>& versions, const std::string& destFolder,
                         const std::string& userId, const std::string& destUserId);
    // 30: ERR_NO_RECORD when node is null.
    virtual int getFileProperties(const std::string& path, const std::string& ownerId, FileNode* node);
    // 31
    virtual int getOtherSharedList(std::vector<ShareInfo>& shares);
    // 32
    virtual int getMySharedList(std::vector<ShareInfo>& shares);
    // 33: where transfers report; not owned.
    virtual void setCallback(CallBackHttpclientInfo* callback);
    // 34: stops the running transfer (any thread).
    virtual void cancel();
    // 35
    virtual int inbox(MessageInfoList& messages);
    // 36
    virtual int getMessageInfoInbox(const std::string& messageId, MessageInfo& info);
    // 37
    virtual int inboxTotal(int& total);
    // 38
    virtual int inboxPage(MessageInfoList& messages, int page);
    // 39: true only when the heartbeat check answers exactly 0.
    virtual bool checkConnection();
    // 40: true when the heartbeat went through with "errorCode" 0.
    virtual bool testConnection();
    // 41: the process-wide HTTP proxy of service calls.
    virtual void setProxy(const std::string& host, int port, int type, const std::string& user,
                          const std::string& password);
    // 42
    virtual int listDirOnlyDir(const std::string& path, FileNodeList& files);
    // 43
    virtual int findshareGroupByUser(ShareGroupInfoList& groups);
    // 44
    virtual int listGroupDir(const std::string& path, const std::string& groupId, FileNodeList& files);
    // 45
    virtual int makeGroupDir(const std::string& path, const std::string& groupId, FileNode& node);
    // 46
    virtual int moveGroupFile(const std::string& srcPath, const std::string& destPath,
                              const std::string& groupId);
    // 47: one block from memory.
    virtual int uploadFile4w(const std::string& serverPath, const char* data, std::uint64_t offset,
                             int length, const std::string& groupId, int fileLength, int endOfFile);
    // 48
    virtual int removeGroupFile(const std::string& path, const std::string& version,
                                const std::string& ownerId, const std::string& groupId);
    // 49: reads at most readSize bytes into buffer; count receives how many.
    virtual int openFile4w(const std::string& path, const std::string& version,
                           const std::string& ownerId, const std::string& groupId,
                           std::uint64_t offset, int readSize, char* buffer, int& count);
    // 50
    virtual int downloadGroupFile(GroupTransferRecord& record);
    // 51
    virtual int uploadGroupFile(GroupTransferRecord& record);
    // 52
    virtual int copy2PrivateSpace(const std::string& path, const std::string& ownerId,
                                  const std::string& version, const std::string& destPath,
                                  const std::string& groupId);
    // 53
    virtual std::string getFileDigest(const std::string& path, const std::string& userId);
    // 54
    virtual int downloadFileByUrl(UrlTransferRecord& record);
    // 55
    virtual int uploadFileByUrl(UrlTransferRecord& record);
    // 56: without the "already removed" mapping of slot 23.
    virtual int removeToRecycleBin(const std::string& path, const std::string& version,
                                   const std::string& userId);
    // 57
    virtual int restoreVersion(const std::string& path, const std::string& versionNumber);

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

    // A client for one call on the current endpoint, with the current token.
    std::unique_ptr<HttpClient> newClient() const;
    std::unique_ptr<HttpClient> newClient(const std::string& url) const;

    mutable std::mutex lock_;  // guards token_, endpointUrl_ and the subclasses' own texts

private:
    std::string token_;
    std::string endpointUrl_;
    std::atomic<CallBackHttpclientInfo*> callback_{nullptr};
};
