#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <utility>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/FileNode.h"
#include "net/HistoryVersion.h"
#include "net/ShareGroupInfo.h"
#include "net/UserInfo.h"
#include "store/LinkInfo.h"
#include "sync/LocalChangeSink.h"

class CSyncClientImpl;
class UitTransportInfo;

// The one object through which the windows, the backup windows and several
// engine parts reach the sync engine: a thin facade over CSyncClientImpl.
// It takes no lock of its own; each call uses the locks of what it reaches.
class CSyncClient : public LocalChangeSink {
public:
    // The process-wide facade, made on the first call with that root (later
    // calls ignore the argument) and destroyed at process exit.
    static CSyncClient& instance(const std::string& root = std::string());

    explicit CSyncClient(const std::string& root);
    ~CSyncClient() override;
    CSyncClient(const CSyncClient&) = delete;
    CSyncClient& operator=(const CSyncClient&) = delete;

    // The engine's core, for the engine's own parts (the folder watch host)
    // and tests; the windows use the operations below.
    CSyncClientImpl& core() { return *impl; }

    // This client's version, as it tells the server and shows.
    static const char* clientVersion();

    // ---- server, login and account
    bool getSystemVersion(const std::string& endpoint, std::string& main, std::string& build);
    void setHttps(bool on);
    void setServers(const std::string& user, const std::string& file, const std::string& share,
                    const std::string& group);
    void setMessageEndpoint(const std::string& url);
    void setLoginExtras(const std::string& hostName, const std::string& macText);
    int login(const std::string& user, const std::string& password, const std::string& domain);
    // Ends the login's requests under way at once and makes later ones fail,
    // until resumeLogin: for a login window that closes while the server
    // is asked.
    void cancelLogin();
    void resumeLogin();
    void relogin();
    bool getNewToken(std::string& token);
    void getToken(std::string& token);
    void getClientId(std::string& id);
    // Asks the server for the account; a read account is kept as the
    // session's shared one (knownAccountInfo).
    bool getAccountInfo(UserInfo& account);
    // The account as last read in this session (at the login, then by each
    // refresh), without asking the server; false when none was read yet.
    // The windows show this one and refresh it away from the window thread.
    bool knownAccountInfo(UserInfo& account) const;
    // Ends the server session and forgets the shared account.
    int logout();

    // ---- root and lifecycle
    void setSyncRoot(const std::string& root);
    // The window's callback, given to the services at the next startSync
    // (and at once to running ones when it replaces the one they have).
    // Null clears it; either way the callback replaced is no longer called
    // once this returns: calls in progress on other threads are waited for.
    // Call it with no engine lock held.
    void setCallback(UitTransportInfo* listener);
    void setUiReady(bool ready);
    // Stores the first start time, then starts the engine; the argument is
    // not used.
    void startSync(int unused = 0);
    void stopSync();
    bool isStarted() const;
    std::time_t getStartTime() const { return firstStartTime; }

    // ---- speed, proxy, services
    void setSpeedLimits(int downloadKb, int uploadKb);
    void getSpeedLimits(int& downloadKb, int& uploadKb);
    void setProxy(const std::string& host, int port, int type, const std::string& user, const std::string& password);
    void setProxySettings(const std::string& host, int port, int type, const std::string& user,
                          const std::string& password);
    bool isServerReachable();
    bool testConnection();
    void setWatcherIdle(bool idle) override;

    // ---- deny list
    void getDenyList(std::vector<std::string>& out);
    void setDenyList(const std::vector<std::string>& list);
    bool addDenyPath(const std::string& serverPath);

    // ---- server calls for the windows
    int queueDownload(const std::string& localPath, const std::string& serverPath, const std::string& targetFile,
                      std::int64_t size, const std::string& unused1 = std::string(),
                      const std::string& unused2 = std::string());
    int listDir(const std::string& path, const std::string& userId, FileNodeList& out);
    int listRemoteTree(const std::string& path, FileNodeList& out, bool all);
    int listRootFolders(std::vector<std::string>& out);
    int checkRootFolderName(const std::string& name, std::string& freeName);
    bool listOthersShareFolders(std::vector<std::string>& out);
    int getHistoryVersions(const std::string& path, HistoryVersionList& out);
    int restoreVersion(const std::string& path, const std::string& version);
    int removeBackupFile(const std::string& path, const std::string& version, const std::string& userId);
    std::string getFileDigest(const std::string& serverPath);
    int getGroupList(ShareGroupInfoList& out);
    int listGroupDir(const std::string& path, const std::string& groupId, FileNodeList& out);

    // ---- local changes, as the change collector forwards them
    void onLocalFolderCreated(const std::string& path) override;
    void onLocalFileCreated(const std::string& path) override;
    void onLocalFileModified(const std::string& path) override;
    void onLocalRenamed(const std::string& oldPath, const std::string& newPath) override;
    void onLocalDeleted(const std::string& path, std::int64_t time) override;
    void onLocalMoved(const std::string& oldPath, const std::string& newPath) override;
    void onLocalBatchDeleted(const std::vector<std::string>& paths, const std::string& folder) override;
    void onLocalBatchMoved(const std::vector<std::string>& oldPaths, const std::string& fromFolder,
                           const std::string& toFolder) override;
    void onLocalChangesLost(const std::string& folder) override;
    void onForwardingStarted() override;

    // ---- linked and shared folders
    void getWebPathInfo(const std::string& localPath, bool& isFolder, std::string& ownerPath, std::string& shareId,
                        std::string& ownerId);
    bool addLink(const std::string& localFolder, bool restart, const std::string& unused, const std::string& name);
    bool unlinkFolder(const std::string& localFolder, const std::string& serverPath, bool deleteOnServer, bool restart);
    bool unlinkByServerPath(const std::string& serverPath, bool restart);
    bool removeLinkOfDeletedFolder(const std::string& localFolder, const std::string& serverPath, bool restart);
    bool loadLinks(LinkMap& out);
    void adoptServerLink(const FileNode& entry);
    bool followLinkRename(const LinkInfo& link, const FileNodeList& listing);
    // The shell's background requests (see CSyncClientImpl).
    bool refreshOthersShares(std::vector<std::string>& folders,
                             std::map<std::string, std::pair<std::string, int>>& marks, bool shares);
    void applyLinks(const std::map<std::string, std::string>& wanted);
    void relinkFolders(const std::map<std::string, std::string>& wanted);

private:
    std::unique_ptr<CSyncClientImpl> impl;
    std::time_t firstStartTime = 0;
    mutable std::mutex accountLock;  // guards knownAccount
    std::optional<UserInfo> knownAccount;
};
