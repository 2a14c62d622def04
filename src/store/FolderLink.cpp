#include "store/FolderLink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/PathWithin.h"
#include "store/FolderDecoration.h"
#include "store/HelperFiles.h"
#include "store/HelperPaths.h"

namespace {

std::string Absolute(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.string();
}

bool IsSymlink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Whether `path` shows the folder `target`: both resolve to one folder.
bool ShowsFolder(const std::string& path, const std::string& target) {
    struct stat a, b;
    return ::stat(path.c_str(), &a) == 0 && ::stat(target.c_str(), &b) == 0 && S_ISDIR(a.st_mode) &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Makes `link` a symbolic link to `target`. A link already there is replaced
// in one step (a new link beside it renamed over it); anything else there is
// never touched, and the result is false.
bool MakeOrReplaceSymlink(const std::string& link, const std::string& target) {
    struct stat st;
    if (::lstat(link.c_str(), &st) != 0) return ::symlink(target.c_str(), link.c_str()) == 0;
    if (!S_ISLNK(st.st_mode)) return false;
    static std::atomic<unsigned> counter{0};
    const std::string tmp = link + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    if (::symlink(target.c_str(), tmp.c_str()) != 0) return false;
    if (std::rename(tmp.c_str(), link.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// A decoration an earlier version wrote for a linked folder: it lies in the
// user's own folder and goes with the link, while a "Desktop.ini" of the
// user's is never deleted.
bool IsOwnLinkDecoration(const std::string& file) { return IsOwnDecoration(file, kLinkIconIndex); }

}  // namespace

std::string FolderJunctionPath(const std::string& syncRoot, const std::string& name, const std::string& subfolder) {
    if (syncRoot.empty() || name.empty() || name.find('/') != std::string::npos) return {};
    return ServerToLocalPath(syncRoot, subfolder + "/" + name);
}

bool CreateFolderJunction(const std::string& syncRoot, const std::string& target, const std::string& name,
                          const std::string& subfolder) {
    const std::string link = FolderJunctionPath(syncRoot, name, subfolder);
    const std::string folder = Absolute(platform::WithoutTrailingSlashes(target));
    if (!link.empty() && IsDirectory(folder)) {
        const std::string parent = TextUpToLast(link, "/");
        if (!parent.empty() && !IsDirectory(parent) && IsDirectory(syncRoot)) CreateDirectoryTree(parent);
        if (!ShowsFolder(link, folder)) MakeOrReplaceSymlink(link, folder);
        if (ShowsFolder(link, folder)) return true;
    }
    // No working link: take away a link left at the place (never a real
    // folder that stands there) and offer a shortcut instead.
    if (!link.empty() && IsSymlink(link)) ::unlink(link.c_str());
    CreateShortcutInRoot(syncRoot, target);
    return false;
}

void RemoveFolderLink(const std::string& path) {
    const std::string link = platform::WithoutTrailingSlashes(path);
    const std::size_t slash = link.rfind('/');
    if (link.empty() || slash == std::string::npos) return;
    const std::string name = link.substr(slash + 1);
    const std::string parent = link.substr(0, slash + 1);
    if (IsSymlink(link)) {
        const std::string decoration = link + "/" + kDecorationFileName;
        if (IsOwnLinkDecoration(decoration)) DeleteFileForce(decoration);
        ::unlink(link.c_str());
    }
    const std::string shortcut = parent + "." + name + ".lnk";
    if (IsSymlink(shortcut)) ::unlink(shortcut.c_str());
}

bool CreateShortcutInRoot(const std::string& syncRoot, const std::string& target) {
    const std::string folder = platform::WithoutTrailingSlashes(target);
    const std::size_t slash = folder.rfind('/');
    if (syncRoot.empty() || slash == std::string::npos || slash + 1 == folder.size()) return false;
    const std::string shortcut = platform::WithoutTrailingSlashes(syncRoot) + (syncRoot == "/" ? "" : "/") + "." +
                                 folder.substr(slash + 1) + ".lnk";
    return MakeOrReplaceSymlink(shortcut, Absolute(folder));
}
