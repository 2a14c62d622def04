#pragma once

#include <string>

#include "sync/CSyncHandler.h"

class CSyncClient;

// The remote-space handler of group spaces, shown locally below the sync
// root's ".我的群组". The check service builds and destroys it with its
// siblings but never gives it proxies and never calls it: group spaces are
// not synchronised. Its operations do what a group check would do when
// called, so the class keeps the shape of its siblings.
class CGroupHandler : public CSyncHandler {
public:
    explicit CGroupHandler(SyncArg* syncArg);

    void check() override;
    void start() override;
    void onLocalAdded(const std::string& localPath, bool rowExists, bool noServerCopy) override;
    bool onLocalModified(const std::string& localPath, bool flag) override;

    // One group check: the groups, their trees, the group rows, a walk of
    // the group folder and a compare pass like pass A of the personal check.
    void check(bool force);

protected:
    bool classifyForAdd(const std::string& localPath, PathInfo& info) const override;

private:
    // Lists a group's tree from `folder` down into `listing`.
    void listGroupTree(const ShareGroupInfo& group, const std::string& folder, int depth);
    // The classified path of an item of the group folder, its server path
    // built from the group the local path lies in.
    bool classifyGroupItem(const std::string& localPath, PathInfo& info) const;
    void passNewAndChanged();

    CSyncClient* client = nullptr;
};
