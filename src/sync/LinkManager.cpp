#include "sync/LinkManager.h"
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>

#include "net/CNetProxy.h"
#include "net/ResultCodes.h"
#include "platform/Trace.h"
#include "store/HelperText.h"
#include "store/FolderLink.h"
#include "store/HelperFiles.h"
#include "store/HelperPaths.h"
#include "store/ShareInfo.h"
#include "sync/FileInfoMap.h"
#include "sync/PathClassifier.h"
#include "sync/SyncArg.h"
#include "sync/SyncFolderNames.h"
#include "sync/TaskType.h"

namespace {

namespace fs = std::filesystem;

// Replies may write "/" as "\/" (JSON escape kept by the reader).
std::string unescapeSlashes(std::string text) {
    for (std::size_t at = text.find("\\/"); at != std::string::npos; at = text.find("\\/", at + 1)) {
        text.erase(at, 1);
    }
    return text;
}

// The server path of a listing entry.
std::string entryPath(const FileNode& entry) {
    const std::string disk = unescapeSlashes(entry.diskPath);
    if (!disk.empty()) return ToServerPath(disk);
    return ToServerPath("/" + unescapeSlashes(entry.name));
}

// The last name of a path, without a trailing "/".
std::string lastName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path with symbolic links and "." / ".." resolved as far as it exists.
std::string resolved(const std::string& path) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(path, error);
    return error ? path : canonical.string();
}

// Whether either folder lies at or below the other.
bool overlaps(const std::string& a, const std::string& b) { return IsSameOrBelow(a, b) || IsSameOrBelow(b, a); }

// The user's home folder without a trailing "/"; empty when unknown.
std::string HomeFolder() {
    std::string home;
    if (const char* value = std::getenv("HOME"); value != nullptr && value[0] == '/') {
        home = value;
    } else if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr && user->pw_dir != nullptr) {
        home = user->pw_dir;
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home == "/" ? std::string() : home;
}

// Whether `path` lies at (when `same` is allowed) or below `base` with no
// hidden (dot) folder on the way.
bool IsPlainlyBelow(const std::string& path, const std::string& base, bool same) {
    if (base.empty() || !IsSameOrBelow(path, base)) return false;
    if (path.size() <= base.size() + 1) return same && path == base;
    const std::string rest = path.substr(base.size() + 1);
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        if (end > start && rest[start] == '.') return false;
        start = end + 1;
    }
    return true;
}

// Whether a local folder that a server link names may become a linked
// folder on this computer. The server's text chooses the folder, so only a
// place that plainly holds the user's own data is taken: a folder below the
// Documents folder (the "MYDOC" form), made when it is missing, or a folder
// that already exists below the home folder; either outside hidden folders
// (configuration such as "~/.config/autostart" is never filled from the
// server), by its text and with links resolved, and owned by the user.
// `why` says why a folder is refused.
bool IsAdoptableLinkFolder(const std::string& local, std::string& why) {
    const std::string home = HomeFolder();
    std::string docs;
    GetMyDocumentsPath(docs);
    while (docs.size() > 1 && docs.back() == '/') docs.pop_back();
    const bool inDocuments = IsPlainlyBelow(local, docs, true);
    if (!inDocuments && !IsPlainlyBelow(local, home, false)) {
        why = "not below the home folder, or in a hidden folder";
        return false;
    }
    if (!inDocuments && !IsDirectory(local)) {
        why = "no such folder here";
        return false;
    }
    // Links on the way are resolved before anything is made.
    const std::string target = resolved(local);
    const bool targetPlain =
        inDocuments ? IsPlainlyBelow(target, resolved(docs), true) : IsPlainlyBelow(target, resolved(home), false);
    if (!targetPlain) {
        why = "its links lead outside the home folder or into a hidden folder";
        return false;
    }
    if (!IsDirectory(local)) CreateDirectoryTree(local);
    if (!IsDirectory(local)) {
        why = "the folder could not be made";
        return false;
    }
    struct stat info {};
    if (::stat(local.c_str(), &info) != 0 || info.st_uid != ::geteuid()) {
        why = "the folder belongs to another user";
        return false;
    }
    return true;
}

// "_" and the local time as "%Y%m%d%H%M%S".
std::string timeSuffix() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "_%Y%m%d%H%M%S", &local);
    return text;
}

}  // namespace

LinkManager::LinkManager(SyncArg& context, FileInfoMap& fileInfoMap, CoreHooks hooks)
    : context_(context), fileInfoMap_(fileInfoMap), hooks_(std::move(hooks)) {}

std::string LinkManager::entryServerPath(const FileNode& entry) { return entryPath(entry); }

bool LinkManager::rootListing(FileNodeList& listing) {
    listing.clear();
    auto files = hooks_.fileProxy();
    return files && files->listDir("/", "-1", listing) == 0;
}

bool LinkManager::isRefusedLinkTarget(const std::string& localFolder) {
    const std::string root = hooks_.rootPath();
    if (root.empty() || localFolder.empty() || localFolder.front() != '/') return true;
    if (!IsDirectory(localFolder)) return true;
    // The sync root itself, a folder inside it and an ancestor of it are
    // refused, by text and after links are resolved (prefix tests end at a
    // separator, so "/data/root2" is no ancestor of "/data/root").
    const std::string target = resolved(localFolder);
    if (overlaps(localFolder, root) || overlaps(target, resolved(root))) return true;
    // A folder inside a linked folder, or one that holds a linked folder,
    // would be synchronised twice.
    const LinkMap links = fileInfoMap_.loadLinkTable();
    for (const auto& [url, link] : links) {
        if (link.locPath.empty()) continue;
        if (overlaps(localFolder, link.locPath) || overlaps(target, resolved(link.locPath))) return true;
    }
    return false;
}

std::string LinkManager::linkNameFor(const std::string& localFolder, const std::string& name) {
    std::string linkName = name.empty() ? lastName(localFolder) : name;
    // The state table does not tell names apart that differ only in case:
    // such a name counts as taken, on the server and in the root.
    const std::string lowered = "/" + ToLowerAscii(linkName);
    FileNodeList listing;
    if (rootListing(listing)) {
        for (const FileNode& entry : listing) {
            if (ToLowerAscii(entryPath(entry)) == lowered) return linkName + timeSuffix();
        }
    }
    std::string twin;
    const std::string place = FolderJunctionPath(hooks_.rootPath(), linkName, "");
    if (!place.empty() && PathClassifier::findCaseTwin(place, twin)) return linkName + timeSuffix();
    return linkName;
}

bool LinkManager::addLink(const std::string& localFolder, bool restart, const std::string& serverPath,
                          const std::string& linkId, const std::string& name) {
    if (isRefusedLinkTarget(localFolder)) return false;
    if (restart) hooks_.stopSync();
    const std::string root = hooks_.rootPath();
    const bool adopting = !serverPath.empty();
    bool added = false;
    do {
        std::string url;
        std::string linkName;
        if (adopting) {
            url = ToServerPath(serverPath);
            linkName = lastName(url);
        } else {
            linkName = linkNameFor(localFolder, name);
            url = "/" + linkName;
        }
        const std::string subfolder = adopting ? TextUpToLast(url, "/") : std::string();
        // The server's names become a place in the sync root: refuse any
        // that would lead elsewhere.
        const std::string place = FolderJunctionPath(root, linkName, subfolder);
        if (linkName.empty() || url == "/" || !IsSafeServerPath(url) || place.empty()) break;
        std::string twin;
        if (adopting && PathClassifier::findCaseTwin(place, twin)) {
            // Another entry differs from the link's place only in case: it is
            // reported and both are left as they are.
            platform::Trace("link " + url + " not adopted: its place clashes in case with " + twin + "\n");
            break;
        }
        std::string localText;
        if (!LocalToMydocPath(localFolder, localText)) localText = localFolder;

        std::string id = linkId;
        if (!adopting) {
            auto files = hooks_.fileProxy();
            if (!files || files->addLink(url, localText, hooks_.clientId(), id) != 0) break;
        }
        if (id.empty()) id = "-1";
        if (!fileInfoMap_.addLink(url, id, linkName, localFolder)) break;
        added = true;

        if (!CreateFolderJunction(root, localFolder, linkName, subfolder)) {
            // No link in the root: the folder's files go up by themselves.
            hooks_.setLastLinkFolder(localFolder);
            queueLinkFiles(localFolder, url);
        }
    } while (false);
    if (restart) hooks_.startSync();
    return added;
}

void LinkManager::queueLinkFiles(const std::string& localFolder, const std::string& linkUrl) {
    std::error_code error;
    // The walk does not follow links: a link inside the folder is no part
    // of it.
    fs::recursive_directory_iterator walk(localFolder, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (context_.isStopping()) return;
        if (!walk->is_regular_file(error) || walk->is_symlink(error)) continue;
        const std::string path = walk->path().string();
        if (!IsSameOrBelow(path, localFolder)) continue;
        PathInfo info;
        info.localPath = path;
        info.serverPath = ToServerPath(linkUrl + "/" + path.substr(localFolder.size()));
        // A name the server cannot take stays as it is (the walk tells of it).
        if (!IsSafeServerPath(info.serverPath)) continue;
        info.remotePath = info.serverPath;
        info.isFolder = false;
        info.spaceType = SPACE_BACKUP;
        context_.addTask(TASK_UPLOAD, info, PathInfo::none());
    }
}

bool LinkManager::removeLink(const std::string& localFolder, const std::string& serverPath, bool restart, bool quit) {
    if (serverPath.empty()) return false;
    if (restart) hooks_.stopSync();
    LinkInfo link;
    const LinkMap links = fileInfoMap_.loadLinkTable();
    if (const auto it = links.find(serverPath); it != links.end()) link = it->second;

    if (const auto row = fileInfoMap_.getFileInfo(serverPath)) {
        if (auto files = hooks_.fileProxy()) {
            if (quit) {
                if (!link.linkUrl.empty()) files->quitLink(link.linkId);
            } else {
                files->remove(serverPath, row->svrVer, "-1");
            }
        }
    }
    const bool unlinked = fileInfoMap_.unLink(serverPath);
    if (unlinked) {
        // Only a link at the link's place is removed; a real folder there,
        // and the linked folder's own files, stay.
        const std::string place = ServerToLocalPath(hooks_.rootPath(), serverPath);
        if (!place.empty() && serverPath != "/" && !lastName(serverPath).empty()) RemoveFolderLink(place);
    }
    // An empty folder would stop every watch: the link's own folder is meant.
    const std::string watched = localFolder.empty() ? link.locPath : localFolder;
    if (!watched.empty() && hooks_.unwatch(watched)) hooks_.pause(kUnwatchPause);
    if (restart) hooks_.startSync();
    return unlinked;
}

// The folder's deletion on the server is done by then (by the server
// itself, or by the deletion sent from here, which keeps what this client
// has not seen): the link only ends, and the server is told so.
bool LinkManager::removeLinkOfDeletedFolder(const std::string& localFolder, const std::string& serverPath,
                                            bool restart) {
    return removeLink(localFolder, serverPath, restart, true);
}

bool LinkManager::unlinkByServerPath(const std::string& serverPath, bool restart) {
    if (serverPath.empty()) return false;
    return removeLink(std::string(), serverPath, restart, true);
}

bool LinkManager::unlinkFolder(const std::string& localFolder, const std::string& serverPath, bool deleteOnServer,
                               bool restart) {
    std::string url = serverPath;
    if (!localFolder.empty()) {
        for (const auto& [linkUrl, link] : fileInfoMap_.loadLinkTable()) {
            if (link.locPath == localFolder) {
                url = linkUrl;
                break;
            }
        }
    }
    if (url.empty()) return false;
    return removeLink(localFolder, url, restart, !deleteOnServer);
}

bool LinkManager::loadLinks(LinkMap& out) {
    out = fileInfoMap_.loadLinkTable();
    return true;
}

void LinkManager::reconcileLinks(FileNodeList& listing) {
    const LinkMap links = fileInfoMap_.loadLinkTable();
    // A failed or empty listing tells nothing about the links: nothing is
    // removed on its ground.
    if (!rootListing(listing) || listing.empty()) return;
    std::set<std::string> listed;
    for (const FileNode& entry : listing) listed.insert(entryPath(entry));
    // Links of the shares of others are not in the personal-space listing.
    const std::string othersShares = std::string("/") + kOthersShareFolder + "/";
    for (const auto& [url, link] : links) {
        if (url.find(othersShares) != std::string::npos) continue;
        if (listed.count(url)) continue;
        if (!followLinkRename(link, listing)) removeLink(link.locPath, url, false, false);
    }
    for (const FileNode& entry : listing) adoptServerLink(entry);
}

bool LinkManager::followLinkRename(const LinkInfo& link, const FileNodeList& listing) {
    for (const FileNode& entry : listing) {
        if (!entry.link || entry.linkId != link.linkId) continue;
        const std::string newUrl = entryPath(entry);
        if (newUrl == link.linkUrl) continue;
        const std::string root = hooks_.rootPath();
        const std::string oldPlace = ServerToLocalPath(root, link.linkUrl);
        const std::string newPlace = ServerToLocalPath(root, newUrl);
        // A new name that would lead outside the root is not followed.
        if (newUrl == "/" || newPlace.empty()) return false;
        const bool updated = fileInfoMap_.updateLink("", link.linkUrl, link.locPath, newUrl);
        std::error_code error;
        if (updated && !oldPlace.empty() && fs::is_symlink(oldPlace, error) &&
            !fs::exists(fs::symlink_status(newPlace, error))) {
            MovePath(oldPlace, newPlace);
        }
        return updated;
    }
    return false;
}

void LinkManager::adoptServerLink(const FileNode& entry) {
    if (!entry.link) return;
    const std::string text = unescapeSlashes(entry.localPaths);
    std::string local;
    if (text.rfind(kMydocToken, 0) == 0) {
        if (!MydocToLocalPath(text, local)) return;
    } else {
        local = text;
    }
    // The server's text becomes a local folder: only an absolute path
    // without "." or ".." segments is taken.
    if (local.empty() || local.front() != '/' || !IsSafeServerPath(local)) return;
    const std::string url = entryPath(entry);
    if (url == "/" || !IsSafeServerPath(url) || fileInfoMap_.isLinkPath(url)) return;
    const std::string root = hooks_.rootPath();
    if (root.empty() || overlaps(local, root)) return;
    std::string why;
    if (!IsAdoptableLinkFolder(local, why)) {
        platform::Trace("link " + url + " not adopted at " + local + ": " + why + "\n");
        return;
    }
    addLink(local, false, url, std::string(), std::string());
}

int LinkManager::checkRootFolderName(const std::string& name, std::string& freeName) {
    FileNodeList listing;
    if (!rootListing(listing)) return 0;
    std::set<std::string> names;
    for (const FileNode& entry : listing) names.insert(lastName(entryPath(entry)));
    if (!names.count(name)) return 1;
    for (int i = 1;; ++i) {
        const std::string candidate = name + std::to_string(i);
        if (!names.count(candidate)) {
            freeName = candidate;
            return 0;
        }
    }
}
