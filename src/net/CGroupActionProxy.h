/*
 * Overrides only the group operations of CNetProxy, so every other operation, listDir or inbox for
 * example, keeps the base class's default answer. Every override goes through the two private
 * accessors to the single client held in http_.
 */
#pragma once

#include <memory>
#include <string>

#include "net/CNetProxy.h"

// The proxy of the group-space endpoint ("/shareGroup.action"): the group
// list, listings, changes and block and whole-file transfers of group
// spaces. All calls go through one HttpClient built with the proxy.
class CGroupActionProxy : public CNetProxy {
public:
    CGroupActionProxy(const std::string& endpointUrl, const std::string& token);
    ~CGroupActionProxy() override;

    int findshareGroupByUser(ShareGroupInfoList& groups) override;
    int listGroupDir(const std::string& path, const std::string& groupId, FileNodeList& files) override;
    int makeGroupDir(const std::string& path, const std::string& groupId, FileNode& node) override;
    int moveGroupFile(const std::string& srcPath, const std::string& destPath, const std::string& groupId) override;
    int uploadFile4w(const std::string& serverPath, const char* data, std::uint64_t offset, int length,
                     const std::string& groupId, int fileLength, int endOfFile) override;
    int removeGroupFile(const std::string& path, const std::string& version, const std::string& ownerId,
                        const std::string& groupId) override;
    int openFile4w(const std::string& path, const std::string& version, const std::string& ownerId,
                   const std::string& groupId, std::uint64_t offset, int readSize, char* buffer, int& count) override;
    int downloadGroupFile(GroupTransferRecord& record) override;
    int uploadGroupFile(GroupTransferRecord& record) override;
    int copy2PrivateSpace(const std::string& path, const std::string& ownerId, const std::string& version,
                          const std::string& destPath, const std::string& groupId) override;

private:
    // Copies the proxy's current token into the client before returning it.
    HttpClient& client();
    // Also replaces the client's callback; only the two whole-file transfers use it.
    HttpClient& clientWithCallback();

    // Owned for the proxy's life and set in the constructor, so it is never null afterwards;
    // cancel reaches it through the shared stop, not through this pointer.
    std::unique_ptr<HttpClient> http_;
};
