#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/CallBackHttpclientInfo.h"
#include "net/FileNode.h"
#include "net/HistoryVersion.h"
#include "net/JsonNode.h"
#include "net/JsonTree.h"
#include "net/MessageInfo.h"
#include "net/PartialDownload.h"
#include "net/ResultCodes.h"
#include "net/ShareGroupInfo.h"
#include "net/TransferInfo.h"
#include "net/TransferProgress.h"
#include "net/TransferRecords.h"
#include "net/UserInfo.h"
#include "platform/LocalFileReplace.h"
#include "store/ShareInfo.h"

namespace Poco::Net {
class HTTPClientSession;
class HTTPRequest;
}  // namespace Poco::Net

class SessionLease;
class SessionStop;

// The client side of the server protocol for one endpoint URL. Every server
// call is one HTTP/1.1 POST: the method name travels in header "method", the
// parameters in header "jsonParams", the token in "user"; the reply body is a
// JSON object with "errorCode", "errorMessage" and "result", judged by its
// body alone (never by the HTTP status). Transfers send or receive the file
// as the body.
//
// Connections are kept open between calls and transfers of one thread to
// the same server (see SessionLease in net/HttpSessions.h). A call that only
// reads (see isResendable) and fails on a kept connection before any reply
// came, as when the server had closed it meanwhile, is sent once more on a
// new connection; any other call that fails is reported as it failed.
//
// Results are the codes of net/ResultCodes.h: 0 success, above 0 the
// server's "errorCode", ERR_NETWORK, ERR_BAD_REPLY, ERR_NO_RECORD,
// ERR_NO_MEMORY, ERR_NOT_SENT. Nothing throws out of this class.
//
// One thread uses an object at a time, except `cancel`, which any thread may
// call while a transfer runs.
class HttpClient {
public:
    explicit HttpClient(const std::string& url);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The login token, sent in header "user"; set by the owning proxy and by
    // userAuthentication.
    std::string token;

    // ---- transport core -------------------------------------------------

    // The process-wide HTTPS switch: on, every request and transfer goes over
    // TLS to port 443 of the endpoint's host.
    static void setHttps(bool on);
    static bool isHttps();

    // The endpoint URL as it is now (the scheme fix rewrites it before each
    // request). A copy, taken under the object's lock.
    std::string url() const;

    // The request core: POST with the headers method, user, user-agent and
    // jsonParams, no body; the whole reply body into `reply`. True when the
    // request was sent and the reply read; false on any failure.
    // `timeoutMicroseconds` 0 keeps the library's default (or the test
    // override of setTimeout). A heartbeat request reports the network state
    // to the callback.
    bool request(const std::string& method, const std::string& json, std::string& reply,
                 std::uint32_t timeoutMicroseconds = 0);

    // Parses the reply: ERR_BAD_REPLY (not a JSON object, or no "errorCode"),
    // the server's non-zero "errorCode" (its "errorMessage" kept in
    // lastErrorMessage), or 0 with the tree handed to the caller.
    int checkError(const std::string& reply, JsonTree& tree);

    // The text of "result": "error-100103" when the reply is not JSON or has
    // no "result", "errorNULL" when it is an empty text.
    std::string resultText(const std::string& reply);

    // "errorMessage" of the last reply whose "errorCode" was not 0 (UTF-8, as
    // received).
    std::string lastErrorMessage() const;

    // "fenwix/1.3 (" + the system's name and version + ")".
    std::string userAgent() const;

    // Progress, network-state and data receiver; not owned; may be null.
    void setCallback(CallBackHttpclientInfo* callback);
    // Stops every running and later call and transfer of this object and of
    // the clients sharing its stop (never cleared by the client itself; see
    // CNetProxy::resume). Any thread. A running
    // one fails at once with ERR_NETWORK (its connection is shut down); a
    // download's partial file stays for a later resume.
    void cancel();
    bool isCancelled() const;
    // Makes this client stop with `stop` (shared with the other clients of
    // one proxy) instead of its own. Before the client is used.
    void shareStop(std::shared_ptr<SessionStop> stop);

    // True for the header methods whose requests only read, so that sending
    // one twice changes nothing on the server.
    static bool isResendable(const std::string& method);

    // Test hook: a socket time-out (microseconds) for every request and
    // transfer of this object that passes none itself; 0 is the library's
    // default.
    void setTimeout(std::uint64_t microseconds);

    // ---- server method requests -----------------------------------------
    // User, system and LDAP
    int getSystemVersion(std::string& main, std::string& build);
    int userAuthentication(const std::string& userName, const std::string& password, const std::string& ldapSite,
                           const std::string& clientId);
    int logout();
    int getAccountProperty(UserInfo* info);
    int getLdap(std::map<std::string, std::string>& sites);

    // Publishing and versions
    int getPublishFileList(FileNodeList& files);
    int publishFile(const std::string& path, const std::string& version, const std::string& remark, int type,
                    std::string& result);
    int getHistoryVersion(const std::string& path, HistoryVersionList& versions);
    int modifyUsrVersionMaxNum(int versionMaxNum);
    int reductionVersion(const std::string& path, std::string& versionNumber);
    int getPublishInfo(const std::string& path, const std::string& version, FileNode& node);

    // Heartbeat: the 64-bit "result" (0 when absent), ERR_NETWORK when the
    // request failed, else the negated error code (a reply that is not JSON
    // gives ERR_BAD_REPLY itself, never a positive value that could pass for
    // a changed heartbeat).
    std::int64_t heartbeat();
    // ERR_NETWORK, the negated error code, or 0.
    std::int64_t checkConnection();
    // True only when the request went through and "errorCode" was 0.
    bool testConnection();

    // Listings and properties
    std::string getFileDigest(const std::string& path, const std::string& userId);
    int listDirOnlyDir(const std::string& path, FileNodeList& nodes);
    int listDir(const std::string& path, const std::string& userId, FileNodeList& nodes);
    int listAllDir(const std::string& path, const std::string& userId, FileNodeList& nodes);
    int getFileProperties(const std::string& path, const std::string& userId, FileNode* node);

    // The operation state of the upload pre-processing before a whole-file
    // upload (preprocess, groupPreprocess).
    static constexpr int kUploadOperationState = 1;

    // Upload pre-processing: `serverHeld` receives "result" (bytes the server
    // already holds). A success reply whose "result" is missing or not a
    // whole number gives ERR_BAD_REPLY.
    int preprocess(const std::string& path, const std::string& version, std::uint64_t size, int operationState,
                   const std::string& userId, std::int64_t& serverHeld);

    // Changes in the personal space and in shares
    int makeDir(const std::string& path, const std::string& userId);
    int removeToRecycleBin(const std::string& path, const std::string& version, const std::string& userId);
    int copy(const std::string& srcPath, const std::string& version, const std::string& destPath,
             const std::string& userId, const std::string& destUserId);
    int moveFile(const std::string& srcPath, const std::string& version, const std::string& destPath,
                 const std::string& userId);
    // Batch forms: ERR_NOT_SENT without sending when the lists are empty or
    // differ in length.
    int remove(const std::vector<std::string>& paths, const std::vector<std::string>& versions,
               const std::string& userId);
    int move(const std::vector<std::string>& paths, const std::vector<std::string>& versions, const std::string& userId,
             const std::string& destUserId, const std::string& destPath);

    // Linked folders
    int addLink(const std::string& path, const std::string& localPath, const std::string& clientId,
                const std::string& userId, std::string& linkId);
    int clientQuitLink(const std::string& linkId);
    int modifyLinkPath(const std::string& oldPath, const std::string& oldLocalPath, const std::string& newPath,
                       const std::string& newLocalPath, const std::string& clientId, const std::string& userId);
    int delLinkPath(const std::string& path, const std::string& localPath, const std::string& clientId,
                    const std::string& userId);

    // Messages (/message.action); the page number is not sent.
    int getMessageInfoInbox(const std::string& messageId, MessageInfo& info);
    int inbox(MessageInfoList& messages);
    int inboxTotal(int& total);
    int inboxPage(MessageInfoList& messages, int page);

    // Shares (/shared.action)
    int getOtherSharedList(std::vector<ShareInfo>& shares);
    int getMySharedList(std::vector<ShareInfo>& shares);

    // Group spaces (/shareGroup.action)
    int findshareGroupByUser(ShareGroupInfoList& groups);
    int groupPreprocess(const std::string& path, std::uint64_t size, int operationState, const std::string& groupId,
                        std::int64_t& serverHeld);
    int groupMakeDir(const std::string& path, const std::string& groupId, FileNode& node);
    int groupRemove(const std::string& path, const std::string& version, const std::string& ownerId,
                    const std::string& groupId);
    int copy2PrivateSpace(const std::string& path, const std::string& ownerId, const std::string& version,
                          const std::string& destPath, const std::string& groupId);
    int groupMoveFile(const std::string& srcPath, const std::string& destPath, const std::string& groupId);
    int groupListDir(const std::string& path, const std::string& groupId, FileNodeList& nodes);

    // ---- file transfers ---------------------------------------------------

    // The partial file a download writes beside its target
    // ("<target>.tavlo-part"); the rule lives in net/PartialDownload.h,
    // which the sync engine includes to leave such names out.
    static std::string partialPath(const std::string& localPath);
    // Where a download of `localPath` can resume: the size of its partial
    // file, 0 when there is none. Callers with a resume flag pass this as the
    // offset (never the size of the target itself); the download itself
    // resumes only when the partial file holds the same server file and
    // version, and starts at 0 otherwise.
    static std::uint64_t resumeOffset(const std::string& localPath);

    // Downloads the server file into `localPath`. The bytes go to the
    // partial file, which replaces `localPath` only when exactly `total`
    // bytes are there, through platform::ReplaceLocalFile: flushed to disk,
    // and a local file that differs from `expectedTarget` (what stood there
    // when the download was decided; noted at the start of the transfer when
    // null) is kept under a conflict name. On any failure the local file
    // stays as it was (the partial file is kept to resume from). A download
    // resumes only from the partial file: an offset it cannot back starts
    // again at 0. When the partial file already holds `total` bytes it is
    // put in place without a request. The data callback gets the whole file,
    // the resumed part first.
    int downloadFile(const std::string& localPath, const std::string& serverPath, const std::string& version,
                     std::uint64_t total, std::uint64_t offset, const std::string& userId,
                     const platform::FileStamp* expectedTarget = nullptr);
    // The same in a group space (type 11). Each progress report also fills
    // `progressRecord` (when given), which the caller owns and reads.
    int downloadFile(const void* window, TransferProgress* progressRecord, const std::string& localPath,
                     const std::string& serverPath, const std::string& version, std::uint64_t total,
                     std::uint64_t offset, const std::string& groupId, const std::string& ownerId);
    // Download by direct URL (no method/jsonParams headers), always from 0.
    int downloadFileByUrl(UrlTransferRecord& record);

    // Sends the file from `offset` (an offset of 0 or at/after the end sends
    // the whole file; the text keeps the given offset); the version becomes
    // the reply's "result". A cancelled or short body is never ended as
    // complete: the connection is dropped instead.
    int uploadFile(const std::string& localPath, const std::string& serverPath, std::string& version,
                   std::uint64_t offset, std::uint64_t fileLength, const std::string& userId);
    // Sends a librsync delta (whole, offset 0) to be applied to `version`.
    int patchFile(const std::string& serverPath, const std::string& deltaPath, std::string& version,
                  std::uint64_t deltaLength, const std::string& userId);
    // Whole-file upload into a group space (type 12); "fileInfo" into `node`.
    int uploadFile4w(const void* window, TransferProgress* progressRecord, FileNode& node, const std::string& localPath,
                     const std::string& serverPath, const std::string& version, std::uint64_t fileLength,
                     std::uint64_t offset, const std::string& groupId);
    // One block from memory into a group file; the reply's error code.
    int uploadFile4w(const std::string& serverPath, const char* data, std::uint64_t offset, int length,
                     const std::string& groupId, int fileLength, int endOfFile);
    // Reads a block of a group file into `buffer` (never more than
    // `readSize` bytes); ERR_NOT_SENT with count 0 on a server error or no data.
    int openFile4w(const std::string& serverPath, const std::string& version, std::uint64_t offset,
                   const std::string& ownerId, const std::string& groupId, char* buffer, int readSize, int& count);
    // Upload by direct URL (no method/jsonParams headers); files of 2^31
    // bytes or more give ERR_NETWORK without sending.
    int uploadFileByUrl(UrlTransferRecord& record);

private:
    // Where and how a transfer posts: the URL (before the scheme fix), the
    // header "method" and the request text; by-URL transfers send neither.
    struct TransferRequest {
        std::string url;
        std::string method;
        std::string json;
        bool protocolHeaders = true;
    };
    // Reads up to `length` bytes into `buffer`; 0 at the end. Throws on failure.
    using BlockReader = std::function<int(char* buffer, int length)>;
    // Writes `length` bytes; `data` has kFrameHeadroom bytes of room before
    // it and 2 after (for the chunk frame). Throws on failure.
    using BlockWriter = std::function<void(char* data, int length)>;
    static constexpr int kFrameHeadroom = 16;

    // How one attempt of a call ended.
    enum class Exchange {
        Done,            // the whole reply was read
        NoReply,         // the connection failed before any reply
        NetworkFailure,  // the connection failed or timed out
        OtherFailure     // anything else
    };

    std::string fixedUrl();
    std::uint64_t effectiveTimeout(std::uint32_t requested) const;
    Exchange exchange(const std::string& method, const std::string& json, std::string& reply,
                      std::uint32_t timeoutMicroseconds, bool reuse);
    void setProtocolHeaders(Poco::Net::HTTPRequest& request, const std::string& method, const std::string& json) const;
    int call(const std::string& method, const std::string& json, JsonTree& tree, std::uint32_t timeoutMicroseconds = 0);
    int callNoResult(const std::string& method, const std::string& json);
    // A call whose "result" is one text: `out` takes it when the label is
    // there and keeps its value otherwise.
    int callForResultText(const std::string& method, const std::string& json, std::string& out);
    int callList(const std::string& method, const std::string& json,
                 const std::function<void(const JsonNode* array)>& readArray);
    // The same for a list that may be long: each element of "result" goes
    // to readElement while the reply is parsed, so its whole tree is never
    // held. The elements are read before the reply is known to be good: on
    // a non-zero result the caller drops what it took from them.
    // `expect` learns the reply's size before the parse.
    int callStreamedList(const std::string& method, const std::string& json,
                         const std::function<void(std::size_t replyBytes)>& expect,
                         const std::function<void(const JsonNode* element)>& readElement);
    // checkError on a reply already parsed into root (parsed: the parse's result).
    int checkParsed(int parsed, JsonTree& root, JsonTree& tree);
    void reportNetworkState(bool requestWentThrough, const std::string& reply);

    std::unique_ptr<SessionLease> openTransfer(const TransferRequest& what, Poco::Net::HTTPRequest& request,
                                               bool reuse = true);
    std::uint64_t copyStreamLimited(const BlockReader& read, const BlockWriter& write, TransferInfo& info,
                                    bool dataCallbacks, std::uint64_t start, std::uint64_t limit, int& code);
    bool reportProgress(TransferInfo& info, std::uint64_t position, std::uint64_t progressStart,
                        std::uint64_t& lastReport, std::uint64_t progressBytes);
    int receiveToFile(const TransferRequest& what, TransferInfo& info, std::uint64_t offset,
                      const std::string& partialTag, const platform::FileStamp& expectedTarget);
    int finishWithoutRequest(TransferInfo& info, const platform::FileStamp& expectedTarget);
    // A "downloadFile" call into the partial file of `localPath`, resumed
    // where a partial of the same item (`tag`) ends; a partial that is
    // already whole ends without a request. `text` makes the request text
    // for the offset the download starts at.
    int downloadResumable(TransferInfo& info, const std::string& localPath, const std::string& tag,
                          std::uint64_t offset, const std::function<std::string(std::uint64_t)>& text,
                          const platform::FileStamp& expectedTarget);
    void feedResumedPart(const std::string& partial, std::uint64_t offset);
    int sendFile(const TransferRequest& what, TransferInfo& info, const std::string& localPath, std::uint64_t offset,
                 bool largeFileEngine, std::string& reply);
    int readUploadReply(const std::string& reply, std::string& version);

    mutable std::mutex lock_;  // guards url_ and lastErrorMessage_
    std::string url_;
    std::string userName_;
    std::string password_;
    std::string ldapSite_;
    std::string lastErrorMessage_;
    std::atomic<CallBackHttpclientInfo*> callback_{nullptr};
    std::shared_ptr<SessionStop> stop_;
    std::string osDescription_;
    int blockSize_ = 65536;
    std::uint64_t timeoutOverride_ = 0;
};
