#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/CNetProxy.h"

// The proxy of the file endpoint ("/file.action"): listings, transfers,
// changes, links, versions and the heartbeat. All calls go through one
// HttpClient built with the proxy, so `cancel` reaches a running transfer.
class CFileActionProxy : public CNetProxy {
public:
    CFileActionProxy(const std::string& endpointUrl, const std::string& token);
    ~CFileActionProxy() override;

    int modifyUsrVersionMaxNum(int versionMaxNum) override;
    int getPublishFileList(FileNodeList& files) override;
    int publishFile(const std::string& path, const std::string& version, const std::string& remark, int type,
                    std::string& result) override;
    int getHistoryVersion(const std::string& path, HistoryVersionList& versions) override;
    int reductionVersion(const std::string& path, std::string& versionNumber) override;
    std::int64_t heartbeat() override;
    int listAllDirRoot(FileNodeList& files) override;
    int listDir(const std::string& path, const std::string& userId, FileNodeList& files) override;
    int listAllDir(const std::string& path, FileNodeList& files, const std::string& ownerId) override;
    int downloadFile(const std::string& localPath, const std::string& serverPath, std::string& version,
                     std::uint64_t size, bool resume, const std::string& ownerId,
                     const platform::FileStamp* expectedTarget = nullptr) override;
    int uploadFile(const std::string& localPath, const std::string& serverPath, std::string& version,
                   std::uint64_t size, const std::string& ownerId, bool resume) override;
    // The same upload, where `resumeOver` decides, once the server said how
    // many bytes of this path, version and size it holds, whether the upload
    // continues after them (true) or starts again at 0; and `goesOn`, asked
    // then too, whether the bytes go at all (false: nothing is sent, and
    // ERR_SERVER_CHANGED is returned).
    int uploadFile(const std::string& localPath, const std::string& serverPath, std::string& version,
                   std::uint64_t size, const std::string& ownerId,
                   const std::function<bool(std::uint64_t held)>& resumeOver, const std::function<bool()>& goesOn = {});
    int makeDir(const std::string& path, const std::string& userId) override;
    int addLink(const std::string& path, const std::string& localPath, const std::string& clientId,
                std::string& linkId) override;
    int quitLink(const std::string& linkId) override;
    int updateLink(const std::string& oldPath, const std::string& oldLocalPath, const std::string& newPath,
                   const std::string& newLocalPath, const std::string& clientId) override;
    int unLink(const std::string& path, const std::string& localPath, const std::string& clientId) override;
    int remove(const std::string& path, const std::string& version, const std::string& ownerId) override;
    int getPublishInfo(const std::string& path, const std::string& version, FileNode& node) override;
    int patchFile(const std::string& serverPath, const std::string& deltaPath, std::string& version,
                  const std::string& ownerId) override;
    int copyFile(const std::string& srcPath, const std::string& destPath, const std::string& version,
                 const std::string& srcOwnerId, const std::string& destOwnerId) override;
    int moveFile(const std::string& srcPath, const std::string& destPath, const std::string& version,
                 const std::string& ownerId) override;
    int delBatch(const std::vector<std::string>& paths, const std::vector<std::string>& versions,
                 const std::string& userId) override;
    int movBatch(const std::vector<std::string>& paths, const std::vector<std::string>& versions,
                 const std::string& destFolder, const std::string& userId, const std::string& destUserId) override;
    int getFileProperties(const std::string& path, const std::string& ownerId, FileNode* node) override;
    void cancel() override;
    bool checkConnection() override;
    bool testConnection() override;
    void setProxy(const std::string& host, int port, int type, const std::string& user,
                  const std::string& password) override;
    int listDirOnlyDir(const std::string& path, FileNodeList& files) override;
    std::string getFileDigest(const std::string& path, const std::string& userId) override;
    int downloadFileByUrl(UrlTransferRecord& record) override;
    int uploadFileByUrl(UrlTransferRecord& record) override;
    int removeToRecycleBin(const std::string& path, const std::string& version, const std::string& userId) override;
    int restoreVersion(const std::string& path, const std::string& versionNumber) override;

private:
    // The embedded client with the proxy's current token.
    HttpClient& client();
    // The same, after handing it the proxy's callback (transfers, heartbeat).
    HttpClient& clientWithCallback();

    std::unique_ptr<HttpClient> http_;
};
