// The client core's folder requests of the shell's background queue: the
// shares of others, applying and re-creating a set of links.
#include "net/CNetProxy.h"
#include "store/FolderLink.h"
#include "store/HelperPaths.h"
#include "store/ShareInfo.h"
#include "sync/CSyncClientImpl.h"
#include "sync/PathClassifier.h"

namespace {

// The server path of a listing entry ("\/" escapes undone).
std::string serverPathOf(const FileNode& entry) {
    // An entry without a disk path is a top-level item, so its name gets a leading slash: the name
    // "Docs" gives "/Docs".
    std::string text = entry.diskPath.empty() ? "/" + entry.name : entry.diskPath;
    // Each "\/" loses its backslash, and the search resumes just past the slash that stays, so
    // "a\/b\/c" becomes "a/b/c".
    for (std::size_t at = text.find("\\/"); at != std::string::npos; at = text.find("\\/", at + 1)) text.erase(at, 1);
    return ToServerPath(text);
}

// Returns the text after the last slash, or the whole text when there is none: "/a/b" gives "b",
// and "/a/" gives "".
std::string lastNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Stops sync for the scope while the window is up (uiReady), so the
// services do not work on links that are being changed.
class PausedSync {
public:
    // uiReady is read once, here; paused_ remembers it, so the destructor restarts sync only if
    // this scope stopped it.
    explicit PausedSync(CSyncClientImpl& core) : core_(core), paused_(core.uiReady()) {
        if (paused_) core_.stopSync();
    }
    ~PausedSync() {
        if (paused_) core_.startSync();
    }
    // Copying is deleted, so each pause is undone exactly once.
    PausedSync(const PausedSync&) = delete;
    PausedSync& operator=(const PausedSync&) = delete;

private:
    CSyncClientImpl& core_;
    bool paused_;
};

}  // namespace

// With shares set, the folders and marks come from the server's list of others' shares; otherwise
// they come from the reconciled link listing. Either way, an entry is added to both outputs
// together, and the map is keyed by the same path.
bool CSyncClientImpl::refreshOthersShares(std::vector<std::string>& folders, std::map<std::string, FolderMark>& marks,
                                          bool shares) {
    const std::string root = rootPath();
    if (shares) {
        auto proxy = shareProxy();
        if (!proxy) return false;
        std::vector<ShareInfo> list;
        // Entries gathered from a partial list are still added, even though a nonzero result makes
        // the call return false.
        const int result = proxy->getOtherSharedList(list);
        PathClassifier classifier(context_);
        for (ShareInfo& share : list) {
            // Only share entries with fileType 0 are taken.
            if (share.fileType != 0) continue;
            std::string prefix = PathClassifier::shareFolderServerPrefix(share);
            if (prefix.empty()) continue;  // a name that is not one safe name
            // The prefix is non-empty here, so dropping its last character leaves it without its
            // trailing separator.
            prefix.pop_back();
            fileInfoMap_.AddShare(share, std::string());
            folders.push_back(prefix);
            FolderMark mark;
            mark.localPath = ServerToLocalPath(root, prefix);
            // Mark 2 means the prefix is already a link path; every other share gets mark 1.
            mark.mark = fileInfoMap_.isLinkPath(prefix) ? 2 : 1;
            marks[prefix] = mark;
        }
        return result == 0;
    }
    FileNodeList listing;
    reconcileLinks(listing);
    if (listing.empty()) return false;
    const LinkMap links = fileInfoMap_.loadLinkTable();
    // The special folder 0 at the top level is never offered as a folder.
    const std::string backup = "/" + PathClassifier::specialFolderName(0);
    for (const FileNode& entry : listing) {
        const std::string path = serverPathOf(entry);
        if (path == backup || !IsSafeServerPath(path)) continue;
        folders.push_back(path);
        FolderMark mark;
        // A path with a link row takes that link's local path and mark 2; other paths keep the
        // default mark and get a local path under the root.
        if (const auto it = links.find(path); it != links.end()) {
            mark.localPath = it->second.locPath;
            mark.mark = 2;
        } else {
            mark.localPath = ServerToLocalPath(root, path);
        }
        marks[path] = mark;
    }
    return true;
}

void CSyncClientImpl::applyLinks(const std::map<std::string, std::string>& wanted) {
    PausedSync paused(*this);
    const LinkMap links = fileInfoMap_.loadLinkTable();
    // Unwanted links are removed first. Links under the others' share folder and denied links are
    // never removed here.
    for (const auto& [url, link] : links) {
        if (url.find(kOthersShareFolder) != std::string::npos || denyList_.isDenied(url)) continue;
        if (!wanted.count(url)) removeLink(link.locPath, url, false, true);
    }
    for (const auto& [url, local] : wanted) {
        if (denyList_.isDenied(url) || !IsSafeServerPath(url)) continue;
        const auto it = links.find(url);
        if (it == links.end()) {
            addLink(local, false, std::string(), std::string(), lastNameOf(url));
        } else if (it->second.locPath != local) {
            auto files = fileProxy();
            // The local table and the junction change only when the server accepted the update by
            // returning 0.
            if (files && files->updateLink(url, it->second.locPath, url, local, clientId()) == 0) {
                fileInfoMap_.updateLink("", url, local, url);
                CreateFolderJunction(rootPath(), local, lastNameOf(url), TextUpToLast(url, "/"));
            }
        }
    }
}

// Unlike applyLinks, this only re-creates or adds links and never removes one.
void CSyncClientImpl::relinkFolders(const std::map<std::string, std::string>& wanted) {
    PausedSync paused(*this);
    for (const auto& [url, local] : wanted) {
        if (denyList_.isDenied(url) || !IsSafeServerPath(url)) continue;
        if (fileInfoMap_.isLinkPath(url)) {
            CreateFolderJunction(rootPath(), local, lastNameOf(url), TextUpToLast(url, "/"));
        } else {
            addLink(local, false, url, std::string(), std::string());
        }
    }
}
