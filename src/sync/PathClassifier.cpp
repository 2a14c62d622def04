#include "sync/PathClassifier.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "store/HelperFiles.h"
#include "store/HelperPaths.h"
#include "store/HelperText.h"
#include "store/StoreNames.h"
#include "sync/FileInfoMap.h"
#include "sync/SyncArg.h"
#include "sync/SyncFolderNames.h"

namespace {

const std::string& OthersShareRoot() {
    static const std::string kRoot = std::string("/") + kOthersShareFolder;
    return kRoot;
}

const std::string& GroupRoot() {
    static const std::string kRoot = std::string("/") + kGroupFolder;
    return kRoot;
}

const std::string& BackupRoot() {
    static const std::string kRoot = std::string("/") + kBackupFolder;
    return kRoot;
}

// Splits a path whose kind the caller decided. A local path gives its server
// form below base; a server path is joined below base. False (both outs
// empty) when either form is not safe: a name "." or "..", a backslash or a
// NUL in a name, so no server name can lead outside base.
bool SplitAs(const std::string& path, const std::string& base, bool isLocal, std::string& local, std::string& server) {
    if (isLocal) {
        local = path;
        server = LocalToServerPath(base, path);
    } else {
        server = path;
        local = ServerToLocalPath(base, path);
    }
    if (!local.empty() && IsSafeServerPath(server)) return true;
    local.clear();
    server.clear();
    return false;
}

// share name + ".." + owner: the share's folder name below "others share";
// empty when it is not one safe name (both parts come from the server).
std::string ShareFolderName(const ShareInfo& share) {
    const std::string name = share.shareName + kShareOwnerSeparator + share.owner;
    if (name == kShareOwnerSeparator || name.find('/') != std::string::npos || !IsSafeServerPath(name)) {
        return {};
    }
    return name;
}

// Even the root "/" becomes "": a share of the whole space maps by its
// folder name alone.
std::string WithoutAnyTrailingSlash(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

// Whether a symbolic link stands at the local path or at one of the folders
// between `base` (itself not tested: the sync root or a linked folder may be
// reached through a link) and it. Such a path is no item of the sync: a link
// may lead anywhere, to a folder that holds the sync root too, and following
// it would send or change what lies outside. The test ends at the first
// part that does not exist.
bool PassesThroughSymlink(const std::string& base, const std::string& localPath) {
    const std::string top = WithoutAnyTrailingSlash(base);
    if (!IsSameOrBelow(localPath, base)) return false;
    std::size_t at = top.size();
    while (at < localPath.size()) {
        while (at < localPath.size() && localPath[at] == '/') ++at;
        if (at >= localPath.size()) break;
        std::size_t end = localPath.find('/', at);
        if (end == std::string::npos) end = localPath.size();
        struct stat st {};
        if (::lstat(localPath.substr(0, end).c_str(), &st) != 0) return false;
        if (S_ISLNK(st.st_mode)) return true;
        at = end;
    }
    return false;
}

}  // namespace

PathClassifier& PathClassifier::instance() {
    static PathClassifier classifier(SyncArg::instance());
    return classifier;
}

PathClassifier::PathClassifier(SyncArg& context) : context_(context) {}

bool PathClassifier::classify(const std::string& path, PathInfo& out) const {
    return classifyAs(path, isLocalPath(path, context_.rootPath()), out);
}

bool PathClassifier::classifyLocalPath(const std::string& localPath, PathInfo& out) const {
    return classifyAs(localPath, true, out);
}

bool PathClassifier::classifyServerPath(const std::string& serverPath, PathInfo& out) const {
    return classifyAs(serverPath, false, out);
}

bool PathClassifier::classifyAs(const std::string& path, bool isLocal, PathInfo& out) const {
    out = PathInfo{};
    const std::string root = context_.rootPath();
    PathInfo result;
    const Rule link = linkRule(path, isLocal, root, result);
    if (link == Rule::kRejected) return false;
    if (link == Rule::kNoAnswer) {
        std::string local;
        std::string server;
        if (!SplitAs(path, root, isLocal, local, server)) return false;
        if (PassesThroughSymlink(root, local)) return false;
        result.localPath = local;
        result.serverPath = server;
        result.remotePath = server;
        // Others' share, group, backup, personal: in this order. Each folder
        // test ends at a separator ("/mybackupold" is not "/mybackup").
        if (IsSameOrBelow(server, OthersShareRoot()) && applyShareOf(server, result)) {
            result.spaceType = SPACE_OTHERS_SHARE;
        } else if (IsSameOrBelow(server, GroupRoot())) {
            result.spaceType = SPACE_GROUP;
        } else if (IsSameOrBelow(server, BackupRoot())) {
            result.spaceType = SPACE_BACKUP;
        } else {
            result.spaceType = SPACE_PERSONAL;
        }
    }
    result.isFolder = IsDirectory(result.localPath);
    out = result;
    return true;
}

bool PathClassifier::isLocalPath(const std::string& path, const std::string& root) const {
    if (!root.empty() && IsSameOrBelow(path, root)) return true;
    FileInfoMap* map = context_.fileInfoMap();
    LinkInfo link;
    if (map == nullptr || !map->findLink(path, true, link)) return false;
    const std::string target = linkTarget(link);
    return !target.empty() && IsSameOrBelow(path, target);
}

PathClassifier::Rule PathClassifier::linkRule(const std::string& path, bool isLocal, const std::string& root,
                                              PathInfo& out) const {
    FileInfoMap* map = context_.fileInfoMap();
    if (map == nullptr) return Rule::kNoAnswer;
    LinkInfo link;
    std::string current = path;
    bool local = isLocal;
    if (!map->findLink(current, local, link)) return Rule::kNoAnswer;
    const std::string target = linkTarget(link);
    const std::string& url = link.linkUrl;
    // The link's own place in the sync root stands for the linked folder
    // itself, as its server path does.
    if (local && !root.empty() && IsSameOrBelow(current, root) && LocalToServerPath(root, current) == url) {
        current = url;
        local = false;
    }
    if (!local && current == url) {
        if (target.empty()) return Rule::kRejected;
        out.spaceType = SPACE_LINK_ROOT;
        out.localPath = target;
        out.serverPath = url;
        out.remotePath = url;
        return Rule::kAnswered;
    }
    out.spaceType = SPACE_LINK_ITEM;
    const std::string rest = local ? current : current.substr(url.size());
    // Below the link's place in the root, the place is the base; anywhere
    // else (the target folder, or a server path) the target is.
    const std::string place = ServerToLocalPath(root, url);
    const std::string base = (local && !place.empty() && IsSameOrBelow(rest, place)) ? place : target;
    std::string itemLocal;
    std::string itemServer;
    if (base.empty() || !SplitAs(rest, base, local, itemLocal, itemServer)) return Rule::kRejected;
    if (PassesThroughSymlink(base, itemLocal)) return Rule::kRejected;
    out.localPath = itemLocal;
    out.serverPath = url + itemServer;
    out.remotePath = out.serverPath;
    // A link inside a folder shared by others belongs to the owner's space.
    if (IsSameOrBelow(out.serverPath, OthersShareRoot())) applyShareOf(out.serverPath, out);
    return Rule::kAnswered;
}

bool PathClassifier::applyShareOf(const std::string& serverPath, PathInfo& out) const {
    ShareInfo share;
    if (!findShareOfLocalPath(serverPath, share)) return false;
    clientToSharePath(serverPath, share, out.remotePath);
    out.ownerId = share.userId;
    out.writable = share.limit == 1;
    return true;
}

std::string PathClassifier::linkTarget(const LinkInfo& link) {
    // A target in the Documents-folder form ("MYDOC/...") is that folder.
    std::string local;
    if (MydocToLocalPath(link.locPath, local)) return local;
    return link.locPath;
}

bool PathClassifier::splitPath(const std::string& path, const std::string& base, std::string& local,
                               std::string& server) {
    return SplitAs(path, base, !base.empty() && IsSameOrBelow(path, base), local, server);
}

std::string PathClassifier::specialFolderName(int number) {
    switch (number) {
    case 0: return kBackupFolder;
    case 1: return kOthersShareFolder;
    case 2: return kHiddenDataFolder;
    default: return {};
    }
}

std::string PathClassifier::shareFolderServerPrefix(const ShareInfo& share) {
    const std::string name = ShareFolderName(share);
    if (name.empty()) return {};
    return OthersShareRoot() + "/" + name + "/";
}

std::string PathClassifier::shareLocalFolder(const ShareInfo& share) const {
    const std::string prefix = shareFolderServerPrefix(share);
    if (prefix.empty()) return {};
    return ServerToLocalPath(context_.rootPath(), prefix);
}

bool PathClassifier::findShareOfLocalPath(const std::string& path, ShareInfo& out) const {
    const std::string marker = OthersShareRoot() + "/";
    // Inside the sync root, only the root's own "others share" counts.
    const std::string root = context_.rootPath();
    const std::size_t from = (!root.empty() && IsSameOrBelow(path, root)) ? WithoutAnyTrailingSlash(root).size() : 0;
    const std::size_t at = path.find(marker, from);
    if (at == std::string::npos) return false;
    const std::size_t start = at + marker.size();
    const std::size_t end = path.find('/', start);
    const std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t separator = folder.rfind(kShareOwnerSeparator);
    if (separator == std::string::npos) return false;
    out.owner = folder.substr(separator + 2);
    out.shareName = folder.substr(0, separator);
    FileInfoMap* map = context_.fileInfoMap();
    return map != nullptr && map->GetShareInfoByAlias(out.owner, out.shareName, out);
}

bool PathClassifier::shareToClientPath(const std::string& ownerPath, const ShareInfo& share, std::string& out) {
    out.clear();
    const std::string name = ShareFolderName(share);
    if (name.empty()) return false;
    const std::string folder = OthersShareRoot() + "/" + name;
    if (ownerPath == "/") {
        out = folder + "/";
        return true;
    }
    // Only the shared folder and what lies below it map (a prefix test that
    // ends at a separator: "/alice/Docsx" is not inside "/alice/Docs").
    if (!IsSameOrBelow(ownerPath, share.path)) return false;
    out = folder + ownerPath.substr(WithoutAnyTrailingSlash(share.path).size());
    return true;
}

void PathClassifier::clientToSharePath(const std::string& clientPath, const ShareInfo& share, std::string& out) {
    const std::string prefix = shareFolderServerPrefix(share);
    std::string base = share.path;
    if (base.empty() || base.back() != '/') base += '/';
    out = clientPath;
    if (out.empty() || out.back() != '/') out += '/';
    // Only the leading share folder is replaced: the same text deeper in the
    // path is an ordinary folder name.
    if (!prefix.empty() && out.compare(0, prefix.size(), prefix) == 0) out = base + out.substr(prefix.size());
    if (out.size() > 1 && out.back() == '/') out.pop_back();
}

bool PathClassifier::findCaseTwin(const std::string& localPath, std::string& twin) {
    const std::string path = WithoutAnyTrailingSlash(localPath);
    const std::size_t cut = path.rfind('/');
    if (cut == std::string::npos) return false;
    const std::string folder = cut == 0 ? std::string("/") : path.substr(0, cut);
    const std::string name = path.substr(cut + 1);
    const std::string lowered = ToLowerAscii(name);
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string other = it->path().filename().string();
        if (other != name && ToLowerAscii(other) == lowered) {
            twin = it->path().string();
            return true;
        }
    }
    return false;
}
