// The server-folder listings of the client core, and its link operations,
// which LinkManager carries out.

#include <string>
#include <vector>

#include "net/CNetProxy.h"
#include "net/ResultCodes.h"
#include "store/HelperPaths.h"
#include "store/HelperText.h"
#include "store/ShareInfo.h"
#include "sync/CSyncClientImpl.h"
#include "sync/LinkManager.h"
#include "sync/PathClassifier.h"
#include "sync/SyncArg.h"

// Lists the personal-space root as user "-1". Paths are appended to `out`, which is never cleared,
// and the listing call's code is returned either way. Without a file proxy (no login yet) it
// returns ERR_NOT_SENT and `out` is left untouched.
int CSyncClientImpl::listRootFolders(std::vector<std::string>& out) {
    auto files = fileProxy();
    if (!files) return ERR_NOT_SENT;
    FileNodeList listing;
    const int result = files->listDir("/", "-1", listing);
    for (const FileNode& entry : listing) out.push_back(LinkManager::entryServerPath(entry));
    return result;
}

bool CSyncClientImpl::listOthersShareFolders(std::vector<std::string>& out) {
    auto shares = shareProxy();
    if (!shares) return false;
    std::vector<ShareInfo> list;
    const int result = shares->getOtherSharedList(list);
    for (const ShareInfo& share : list) {
        // Only shares with fileType 0 become folders; other kinds are skipped.
        if (share.fileType != 0) continue;
        // A share name or owner that is not one safe name is left out.
        std::string prefix = PathClassifier::shareFolderServerPrefix(share);
        if (prefix.empty()) continue;
        // The prefix is known to be non-empty here, so pop_back never runs on an empty string.
        prefix.pop_back();
        out.push_back(prefix);
    }
    // True only when the share-list call returned 0; folders gathered from a partial list are
    // still left in `out`.
    return result == 0;
}

// Fetches the whole tree below `path` in one call, then keeps only direct children unless `all` is
// set. For example, with path "/docs", the entry "/docs/a" has parent "/docs" and is kept, while
// "/docs/x/b" has parent "/docs/x" and is dropped.
int CSyncClientImpl::listRemoteTree(const std::string& path, FileNodeList& out, bool all) {
    auto files = fileProxy();
    if (!files) return ERR_NOT_SENT;
    FileNodeList tree;
    const int result = files->listAllDir(path, tree, "-1");
    const std::string parent = ToServerPath(path);
    for (FileNode& entry : tree) {
        const std::string entryParent = TextUpToLast(LinkManager::entryServerPath(entry), "/");
        // A root child such as "/a" yields an empty text up to the last "/", so the root needs its
        // own case.
        if (all || entryParent == parent || (parent == "/" && entryParent.empty())) out.push_back(std::move(entry));
    }
    return result;
}

// When the path cannot be classified, `isFolder` becomes false and `ownerPath` is cleared, while
// `shareId` and `ownerId` keep the caller's values.
void CSyncClientImpl::getWebPathInfo(const std::string& localPath, bool& isFolder, std::string& ownerPath,
                                     std::string& shareId, std::string& ownerId) {
    PathInfo item;
    PathClassifier classifier(context_);
    if (!classifier.classify(localPath, item)) {
        isFolder = false;
        ownerPath.clear();
        return;
    }
    isFolder = item.isFolder;
    ownerPath = item.remotePath;
    std::vector<ShareInfo> shares;
    fileInfoMap_.GetOthersShareInfo(shares);
    const ShareInfo* matched = nullptr;
    for (const ShareInfo& share : shares) {
        // Shares that have an owner are matched by their client-side server path, and shares
        // without one by their remote path; the first match in the cached list wins.
        if (!share.owner.empty()) {
            std::string shareServer;
            if (PathClassifier::shareToClientPath(share.path, share, shareServer) && shareServer == item.serverPath) {
                // `matched` points into `shares`, which stays unchanged until the function
                // returns.
                matched = &share;
                break;
            }
        } else if (share.path == item.remotePath) {
            matched = &share;
            break;
        }
    }
    // An item with an owner id keeps its owner path only when it lies in a matched share whose
    // continueFlag is non-zero.
    if (!item.ownerId.empty() && (!matched || matched->continueFlag == 0)) ownerPath.clear();
    if (matched) {
        shareId = matched->shareId;
        // `ownerId` is written only when both the share and the item carry an owner.
        if (!matched->owner.empty() && !item.ownerId.empty()) ownerId = item.ownerId;
    }
}

// ---- links -------------------------------------------------------------------------

bool CSyncClientImpl::addLink(const std::string& localFolder, bool restart, const std::string& serverPath,
                              const std::string& linkId, const std::string& name) {
    // Each link operation below is forwarded unchanged to LinkManager, which does all the work and
    // returns the result.
    return links_.addLink(localFolder, restart, serverPath, linkId, name);
}

bool CSyncClientImpl::removeLink(const std::string& localFolder, const std::string& serverPath, bool restart,
                                 bool quit) {
    return links_.removeLink(localFolder, serverPath, restart, quit);
}

bool CSyncClientImpl::unlinkFolder(const std::string& localFolder, const std::string& serverPath, bool deleteOnServer,
                                   bool restart) {
    return links_.unlinkFolder(localFolder, serverPath, deleteOnServer, restart);
}

bool CSyncClientImpl::removeLinkOfDeletedFolder(const std::string& localFolder, const std::string& serverPath,
                                                bool restart) {
    return links_.removeLinkOfDeletedFolder(localFolder, serverPath, restart);
}

bool CSyncClientImpl::unlinkByServerPath(const std::string& serverPath, bool restart) {
    return links_.unlinkByServerPath(serverPath, restart);
}

void CSyncClientImpl::adoptServerLink(const FileNode& entry) { links_.adoptServerLink(entry); }

bool CSyncClientImpl::followLinkRename(const LinkInfo& link, const FileNodeList& listing) {
    return links_.followLinkRename(link, listing);
}

bool CSyncClientImpl::loadLinks(LinkMap& out) { return links_.loadLinks(out); }

void CSyncClientImpl::reconcileLinks(FileNodeList& listing) { links_.reconcileLinks(listing); }

int CSyncClientImpl::checkRootFolderName(const std::string& name, std::string& freeName) {
    return links_.checkRootFolderName(name, freeName);
}
