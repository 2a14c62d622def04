/*
 * Runs one check of the group spaces. It fetches the group list and walks each group's server tree
 * into a listing named by client path, then loads the group rows. It walks the local group folder
 * and compares the two in a pass that gives each remote item its group as owner. start must run
 * before check, since it sets the group folder path and the client that the check and the
 * classifier read.
 */
#include "sync/CGroupHandler.h"

#include "store/HelperFiles.h"
#include "store/HelperPaths.h"
#include "sync/CheckPasses.h"
#include "sync/FileInfoMap.h"
#include "sync/PathClassifier.h"
#include "sync/SyncArg.h"
#include "sync/SyncFolderNames.h"
#include "sync/TaskType.h"

namespace {

// The group trees are walked folder by folder; this bound ends a listing
// that a server loop would make endless.
constexpr int kMaxGroupDepth = 64;

}  // namespace

CGroupHandler::CGroupHandler(SyncArg* arg) : CSyncHandler(arg) {}

void CGroupHandler::start() {
    groupFolderName = kGroupFolder;
    std::string root = syncArg->rootPath();
    // Dropping a trailing separator keeps the joined path single-slashed: a root of "/sync/" gives
    // "/sync/" plus the group folder name, not a doubled "//".
    if (!root.empty() && root.back() == '/') root.pop_back();
    groupFolderPath = root + "/" + groupFolderName;
    client = syncArg->client();
    if (isReady()) check(true);
}

void CGroupHandler::check() { check(false); }

void CGroupHandler::check(bool /*force*/) {
    if (!isReady() || !beginCheck()) return;
    groups.clear();
    clearListing();
    if (client_.getGroupList) client_.getGroupList(groups);
    for (const ShareGroupInfo& group : groups) listGroupTree(group, "/", 0);
    // Names become server form only after every tree is listed, because listGroupTree builds each
    // name from the raw client text.
    for (FileNode& entry : listing) entry.name = ToServerPath(entry.name);
    rows.clear();
    if (FileInfoMap* map = syncArg->fileInfoMap()) map->LoadGroupFilesState(rows);
    indexRows();
    indexListing();
    walkLocal(groupFolderPath);
    passNewAndChanged();
    clearListing();
    endCheck();
}

void CGroupHandler::listGroupTree(const ShareGroupInfo& group, const std::string& folder, int depth) {
    // A failed listing (nonzero result) ends just that branch silently, and the rest of the tree
    // is still listed.
    if (depth > kMaxGroupDepth || !client_.listGroupDir || syncArg->isStopping()) return;
    FileNodeList entries;
    if (client_.listGroupDir(folder, group.shareGroupId, entries) != 0) return;
    for (FileNode& entry : entries) {
        // The client path: "/" + the group folder + "/" + display text +
        // the entry's path in the group.
        const std::string inGroup = (folder == "/" ? std::string() : folder) + "/" + entry.name;
        // An unsafe entry is reported and skipped, so nothing below it is listed either.
        if (!IsSafeServerPath(inGroup)) {
            report(NoticeKind::kUnsafeName, inGroup);
            continue;
        }
        entry.groupId = group.shareGroupId;
        entry.entryPath = ToServerPath("/" + folder + "/" + entry.name);
        const bool isFolder = entry.folder;
        // The copy keeps the entry's group fields while its name becomes the client path: display
        // "Team", folder "/a" and entry "b" give inGroup "/a/b" and the name "/" + group folder +
        // "/Team/a/b".
        FileNode kept = entry;
        kept.name = "/" + groupFolderName + "/" + group.displayName + inGroup;
        listing.push_back(kept);
        if (isFolder) listGroupTree(group, inGroup, depth + 1);
    }
}

bool CGroupHandler::classifyGroupItem(const std::string& localPath, PathInfo& info) const {
    if (!PathClassifier::instance().classify(localPath, info)) return false;
    if (info.spaceType == SPACE_GROUP) {
        // The group's own path: the part below its display folder.
        const std::string groupId = groupIdOf(localPath);
        for (const ShareGroupInfo& group : groups) {
            if (group.shareGroupId != groupId) continue;
            const std::string folder = groupFolderPath + "/" + group.displayName;
            // A path not below the matching group's display folder keeps the remote path and owner
            // the classifier gave it.
            if (IsSameOrBelow(localPath, folder)) {
                info.remotePath = ToServerPath("/" + localPath.substr(folder.size()));
                info.ownerId = groupId;
            }
        }
    }
    return true;
}

void CGroupHandler::onLocalAdded(const std::string& localPath, bool rowExists, bool noServerCopy) {
    CSyncHandler::onLocalAdded(localPath, rowExists, noServerCopy);
}

bool CGroupHandler::classifyForAdd(const std::string& localPath, PathInfo& info) const {
    return classifyGroupItem(localPath, info);
}

bool CGroupHandler::onLocalModified(const std::string& localPath, bool flag) {
    // A change outside the group folder is refused before the base handler sees it.
    if (!IsSameOrBelow(localPath, groupFolderPath)) return false;
    return CSyncHandler::onLocalModified(localPath, flag);
}

void CGroupHandler::passNewAndChanged() {
    walkNewAndChanged(CheckPasses::DecideRemoteEntry, [this](const FileNode& entry, PathInfo& info, bool rowExists) {
        // The owner comes from the listing entry's group id, so onRemoteItem acts for that group.
        info.ownerId = entry.groupId;
        onRemoteItem(entry, info, rowExists, false);
    });
}
