#include "store/HelperFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/PathWithin.h"
#include "store/HelperPaths.h"

namespace fs = std::filesystem;

namespace {

bool LinkStatus(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

bool IsGoneError(int error) { return error == ENOENT || error == ENOTDIR; }

// ---- recursive deletion that never follows a symbolic link ----
//
// Every step works relative to an open folder and opens sub-folders with
// O_NOFOLLOW, so a folder that is swapped for a link while the deletion runs
// is not entered either.

bool RemoveEntryAt(int parentFd, const std::string& name);

// Gives a folder of the tree the owner's read, write and search permission
// when it lacks them, as a forced deletion on Windows ignores read-only.
void GrantOwnerAccess(int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, st.st_mode | S_IRWXU);
}

// Removes everything inside the folder open as `fd`, which it closes.
bool RemoveContents(int fd) {
    GrantOwnerAccess(fd);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    bool ok = true;
    for (const std::string& name : names) ok = RemoveEntryAt(::dirfd(dir), name) && ok;
    ::closedir(dir);
    return ok;
}

int OpenFolderNoFollow(int parentFd, const std::string& name) {
    return ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool RemoveEntryAt(int parentFd, const std::string& name) {
    struct stat st;
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return IsGoneError(errno);
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(parentFd, name.c_str(), 0) == 0 || IsGoneError(errno);
    int fd = OpenFolderNoFollow(parentFd, name);
    if (fd < 0 && errno == EACCES) {
        ::fchmodat(parentFd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
        fd = OpenFolderNoFollow(parentFd, name);
    }
    if (fd < 0) return false;
    const bool emptied = RemoveContents(fd);
    return emptied && (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 || IsGoneError(errno));
}

// ---- Documents folder ----

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// XDG_DOCUMENTS_DIR from the user-dirs file: "$HOME/Name" or "/abs/path".
// Empty when missing or when it names the home folder itself (the XDG rule
// for a disabled folder).
std::string DocumentsFromUserDirs(const std::string& home) {
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') config = xdg;
    else config = home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    const std::string key = "XDG_DOCUMENTS_DIR=";
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
        if (value.empty() || value[0] != '/') return {};
        value = platform::WithoutTrailingSlashes(value);
        return value == platform::WithoutTrailingSlashes(home) ? std::string() : value;
    }
    return {};
}

// ---- shell notifications ----

std::mutex& SinkLock() {
    static std::mutex lock;
    return lock;
}

std::function<void(const std::string&)>& Sink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

// ---- moving ----

// Moves a regular file to another file system: copy (never over an existing
// target), keep the times, delete the source. On any failure the source
// stays and the copy is removed.
bool MoveFileAcrossFileSystems(const std::string& source, const std::string& target) {
    struct stat st;
    if (!LinkStatus(source, st) || !S_ISREG(st.st_mode)) return false;
    std::error_code ec;
    if (!fs::copy_file(source, target, fs::copy_options::none, ec) || ec) return false;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, target.c_str(), times, 0);
    if (::unlink(source.c_str()) != 0) {
        ::unlink(target.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::int64_t GetFileSize64(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

std::int64_t GetFileMTime(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
}

bool GetFileSizeAndMTime(const std::string& path, std::int64_t& mtime, std::int64_t& size) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        mtime = -1;
        size = -1;
        return false;
    }
    mtime = st.st_mtime;
    size = st.st_size;
    return true;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CanOpenFile(const std::string& path) {
    if (path.size() <= 2) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

bool CopyOneFile(const std::string& source, const std::string& target) {
    std::error_code ec;
    return fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec) && !ec;
}

bool CopyTree(const std::string& source, const std::string& target) {
    const fs::path from(platform::WithoutTrailingSlashes(source));
    fs::path to(platform::WithoutTrailingSlashes(target));
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(from, ec);
    if (ec || !fs::exists(status)) return false;
    if (fs::is_directory(to, ec)) to /= from.filename();
    if (fs::is_directory(status)) {
        const fs::path fromReal = fs::weakly_canonical(from, ec);
        const fs::path toReal = fs::weakly_canonical(to, ec);
        if (ec || IsSameOrBelow(toReal.string(), fromReal.string())) return false;
    }
    if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
    ec.clear();
    fs::copy(from, to,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks, ec);
    return !ec;
}

bool MovePath(const std::string& source, const std::string& target) {
    struct stat st;
    if (!LinkStatus(source, st)) return true;
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL) {
        // A file system without the no-replace flag: test, then rename.
        struct stat existing;
        if (LinkStatus(target, existing)) return false;
        if (::rename(source.c_str(), target.c_str()) == 0) return true;
    }
    if (errno == EXDEV) return MoveFileAcrossFileSystems(source, target);
    return false;
}

bool DeleteFileForce(const std::string& path) {
    const std::string local = ToLocalPath(path);
    struct stat st;
    if (!LinkStatus(local, st)) return true;
    // A read-only file needs no attribute change here: deleting it depends
    // on its folder's permissions only.
    return ::unlink(local.c_str()) == 0 || IsGoneError(errno);
}

bool DeletePathTree(const std::string& path) {
    // Without the trailing "/" a link at the path is itself the entry to
    // remove; "link/" would name the folder it points to.
    const std::string local = platform::WithoutTrailingSlashes(path);
    struct stat st;
    if (!LinkStatus(local, st)) return IsGoneError(errno);
    const fs::path p(local);
    const std::string name = p.filename().string();
    if (name.empty() || name == "." || name == ".." || local == "/") return false;
    const std::string parent = p.has_parent_path() ? p.parent_path().string() : std::string(".");
    const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return false;
    const bool ok = RemoveEntryAt(parentFd, name);
    ::close(parentFd);
    return ok;
}

bool CreateOneDirectory(const std::string& path) {
    const std::string local = ToLocalPath(path);
    if (::mkdir(local.c_str(), 0777) == 0) return true;
    return errno == EEXIST && IsDirectory(local);
}

bool CreateDirectoryTree(const std::string& path) {
    if (path.empty()) return false;
    const std::string full = path.back() == '/' ? path : path + "/";
    bool made = false;
    bool result = false;
    for (std::size_t i = 0; i < full.size(); ++i) {
        if (full[i] != '/') continue;
        const std::string prefix = full.substr(0, i);
        // The file-system root (a prefix of slashes only) is never made, like
        // a drive name.
        if (prefix.find_first_not_of('/') == std::string::npos) continue;
        result = CreateOneDirectory(prefix);
        made = true;
    }
    return made && result;
}

bool CreateNestedFolders(const std::string& path) {
    if (path.empty()) return false;
    CreateDirectoryTree(path);
    return IsDirectory(path);
}

void GetMyDocumentsPath(std::string& out) {
    const std::string home = HomeFolder();
    if (home.empty()) return;
    const std::string docs = DocumentsFromUserDirs(home);
    out = docs.empty() ? platform::WithoutTrailingSlashes(home) + "/Documents" : docs;
}

void SetShellUpdateSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> guard(SinkLock());
    Sink() = std::move(sink);
}

void NotifyShellUpdateDir(const std::string& path) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> guard(SinkLock());
        sink = Sink();
    }
    if (!sink) return;
    sink(path);
    std::string ancestor = path;
    for (std::size_t cut = ancestor.rfind('/'); cut != std::string::npos; cut = ancestor.rfind('/')) {
        ancestor.resize(cut);
        if (FileExists(ancestor)) sink(ancestor);
    }
}

void RefreshShellPath(const std::string& root, const std::string& serverPath) {
    if (serverPath.empty()) return;
    const std::string local = ServerToLocalPath(root, serverPath);
    if (!local.empty() && FileExists(local)) NotifyShellUpdateDir(local);
}
