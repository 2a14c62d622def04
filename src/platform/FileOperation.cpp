/*
 * Carries out FileOperation::Run: each source is checked, its parent folder resolved, and the item
 * is copied or moved into the target folder under a free name. A copy goes CopyUnderFreeName ->
 * CopyTree -> CopyFileContent -> CopyFileBytes. A move first tries RenameNoReplace under
 * successive free names when both sides share a device, and otherwise falls back to a flushed copy
 * followed by RemoveTree of the source. A name taken between FreeName's look and the creation
 * shows up as EEXIST (reported through nameTaken), and the next free name is tried, up to
 * kNameAttempts times.
 */
#include "FileOperation.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "AtomicFile.h"
#include "MountTable.h"
#include "PathWithin.h"
#include "WriteAll.h"

namespace platform {

namespace {

using Kind = FileOperation::Kind;

// Must run right after the failing system call, since any call in between may change errno.
std::string SysError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string BaseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    // "/a/b.txt" gives "b.txt"; a path without a slash is returned whole, and a trailing slash
    // would give an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
    // Avoids a double slash: ("/", "x") gives "/x", ("/a", "x") gives "/a/x".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

void KeepTimes(int dirFd, const std::string& path, const struct stat& st) {
    // Copies the source's access and modification times; AT_SYMLINK_NOFOLLOW sets a link's own
    // times. A failure here is ignored.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(dirFd, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Deletes a file, link or folder tree; links are removed, never followed.
bool RemoveTree(const std::string& path, std::string& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // An item already gone counts as removed, so a concurrent deletion does not fail the call.
        if (errno == ENOENT) return true;
        error = SysError("cannot read " + path);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
        error = SysError("cannot delete " + path);
        return false;
    }
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        error = SysError("cannot read the folder " + path);
        return false;
    }
    bool ok = true;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Carries on past a failing child so as much as possible is deleted; `error` keeps the
        // last failure.
        if (!RemoveTree(Join(path, name), error)) ok = false;
    }
    ::closedir(dir);
    // rmdir is skipped after a child failed: it could only fail with ENOTEMPTY and would overwrite
    // the child's message.
    if (ok && ::rmdir(path.c_str()) != 0) {
        error = SysError("cannot delete the folder " + path);
        ok = false;
    }
    return ok;
}

bool CopyFileContent(const std::string& from, const std::string& to, const struct stat& st, bool flush,
                     std::string& error, bool* nameTaken) {
    if (!CopyFileBytes(from, to, error, nullptr, nameTaken)) return false;
    if (flush && !FlushToDisk(to)) {
        error = SysError("cannot write " + to);
        return false;
    }
    // Times are set after the bytes and the flush, since writing would change the modification
    // time again.
    KeepTimes(AT_FDCWD, to, st);
    return true;
}

// Copies one item to `to`, which must not exist. On failure whatever was
// made at `to` is left for the caller to remove; `nameTaken` (given for the
// top item only) is set when `to` itself was found taken when it was made.
bool CopyTree(const std::string& from, const std::string& to, bool flush, std::string& error,
              bool* nameTaken = nullptr) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) {
        error = SysError("cannot read " + from);
        return false;
    }
    if (S_ISREG(st.st_mode)) return CopyFileContent(from, to, st, flush, error, nameTaken);
    if (S_ISLNK(st.st_mode)) {
        // One byte more than st_size (4096 when the size reads as 0); a readlink that fills the
        // whole buffer may have been cut off, so it is refused below.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
            error = SysError("cannot read the link " + from);
            return false;
        }
        target.resize(static_cast<std::size_t>(n));
        if (::symlink(target.c_str(), to.c_str()) != 0) {
            // EEXIST on the top item means the free name was taken after FreeName looked.
            if (nameTaken && errno == EEXIST) *nameTaken = true;
            error = SysError("cannot create the link " + to);
            return false;
        }
        KeepTimes(AT_FDCWD, to, st);
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTSUP;
        error = from + ": not a file, folder or link";
        return false;
    }
    // Made 0700 and given the source's bits only after the children are in, so a read-only source
    // folder such as 0555 does not block creating its entries.
    if (::mkdir(to.c_str(), 0700) != 0) {
        if (nameTaken && errno == EEXIST) *nameTaken = true;
        error = SysError("cannot create the folder " + to);
        return false;
    }
    DIR* dir = ::opendir(from.c_str());
    if (!dir) {
        error = SysError("cannot read the folder " + from);
        return false;
    }
    bool ok = true;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Children get no nameTaken: they go into a folder just made here, so a clash there is an
        // ordinary failure. The first failure ends the copy and leaves the partial tree.
        if (!CopyTree(Join(from, name), Join(to, name), flush, error)) {
            ok = false;
            break;
        }
        errno = 0;
    }
    ::closedir(dir);
    if (!ok) return false;
    ::chmod(to.c_str(), st.st_mode & 07777);
    // Times come last because adding entries changed the folder's modification time.
    KeepTimes(AT_FDCWD, to, st);
    return true;
}

// Renames without replacing anything at `to`. EEXIST when the name is
// taken; EXDEV across file systems.
int RenameNoReplace(const std::string& from, const std::string& to, bool isFolder) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS mean the kernel or file system lacks RENAME_NOREPLACE; any other error,
    // EEXIST and EXDEV among them, goes back to the caller.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace flag: a file is linked (which
    // never replaces) and then unlinked; a folder is renamed after a check.
    if (!isFolder) {
        // link fails with EEXIST when the name is taken; the unlink's result is ignored.
        if (::link(from.c_str(), to.c_str()) != 0) return errno;
        ::unlink(from.c_str());
        return 0;
    }
    if (Exists(to)) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Bounds the retries when names keep being taken between the look and the creation.
constexpr int kNameAttempts = 1000;

// Copies the item under a free name of the folder; on failure removes what
// it made. `flush` makes the copy durable before the caller deletes the source.
bool CopyUnderFreeName(const std::string& source, const std::string& folder, bool isFolder, bool flush,
                       FileOperation::ItemResult& r) {
    const std::string name = BaseName(source);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // FreeName looks again on each attempt, so a name taken since the last try is skipped.
        const std::string target = Join(folder, FileOperation::FreeName(folder, name, isFolder));
        std::string error;
        bool nameTaken = false;
        if (CopyTree(source, target, flush, error, &nameTaken)) {
            r.target = target;
            return true;
        }
        if (nameTaken) continue;  // the name was taken after the look: try the next
        std::string ignored;
        // Only reached when `target` was not found taken, so whatever is there was made by this
        // copy; a missing target is a success for RemoveTree.
        RemoveTree(target, ignored);  // the partial copy, made by us under a free name
        r.error = error;
        return false;
    }
    r.error = "no free name in " + folder;
    return false;
}

void CopyItem(const std::string& source, const std::string& folder, bool isFolder, FileOperation::ItemResult& r) {
    r.ok = CopyUnderFreeName(source, folder, isFolder, false, r);
}

void MoveItem(const std::string& source, const std::string& folder, bool isFolder, FileOperation::ItemResult& r) {
    // Both sides are resolved paths: moving "/a/x" into "/a" leaves it where it is and reports
    // success.
    if (ParentFolder(source) == folder) {
        // Already in the target folder: nothing to do.
        r.target = source;
        r.ok = true;
        return;
    }
    const std::string name = BaseName(source);
    if (FileOperation::SameFileSystem(source, folder)) {
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            r.target = Join(folder, FileOperation::FreeName(folder, name, isFolder));
            int rc = RenameNoReplace(source, r.target, isFolder);
            if (rc == 0) {
                r.ok = true;
                return;
            }
            // ENOTEMPTY comes from the plain rename fallback when a non-empty folder appeared at
            // the name; the next free name is tried.
            if (rc == EEXIST || rc == ENOTEMPTY) continue;
            if (rc == EXDEV) break;  // a bind mount of one device: copy instead
            errno = rc;
            r.error = SysError("cannot move " + source + " to " + folder);
            // Cleared so the report names no path that was never used.
            r.target.clear();
            return;
        }
    }
    // Across file systems: copy (flushed), then delete the source.
    if (!CopyUnderFreeName(source, folder, isFolder, true, r)) return;
    std::string error;
    if (!RemoveTree(source, error)) {
        // r.ok stays false, but r.target names the complete copy and the source may be partly
        // deleted.
        r.error = "copied to " + r.target + ", but the original could not be deleted: " + error;
        return;
    }
    r.ok = true;
}

}  // namespace

bool FileOperation::Report::AllSucceeded() const {
    // An empty report counts as all succeeded.
    for (const ItemResult& r : items) {
        if (!r.ok) return false;
    }
    return true;
}

std::vector<FileOperation::ItemResult> FileOperation::Report::Failures() const {
    std::vector<ItemResult> out;
    for (const ItemResult& r : items) {
        if (!r.ok) out.push_back(r);
    }
    return out;
}

std::string FileOperation::FreeName(const std::string& folder, const std::string& name, bool isFolder) {
    if (!Exists(Join(folder, name))) return name;
    std::string stem = name, ext;
    std::size_t dot = name.rfind('.');
    // Folders and names whose only dot is the first character keep the whole name as stem:
    // "a.tar.gz" gives "a.tar (1).gz", ".bashrc" gives ".bashrc (1)", folder "v1.2" gives "v1.2
    // (1)".
    if (!isFolder && dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    // Unbounded: ends at the first number whose name is free.
    for (int n = 1;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        if (!Exists(Join(folder, candidate))) return candidate;
    }
}

bool FileOperation::SameFileSystem(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // `a` is lstat'd (the item itself), `b` is stat'd (the folder a link points to); either one
    // missing gives false.
    if (::lstat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev;
}

FileOperation::Report FileOperation::Run(Kind kind, const std::vector<std::string>& sources,
                                         const std::string& targetFolder) {
    Report report;
    std::string folder = ResolveExistingPrefix(WithoutTrailingSlashes(targetFolder));
    struct stat fst {};
    // Checked once; when it fails, every item gets the same error.
    bool folderOk = !folder.empty() && ::stat(folder.c_str(), &fst) == 0 && S_ISDIR(fst.st_mode);
    for (const std::string& raw : sources) {
        ItemResult r;
        r.source = raw;
        std::string source = WithoutTrailingSlashes(raw);
        struct stat st {};
        if (!folderOk) {
            r.error = "the target folder " + targetFolder + " does not exist";
        } else if (source.empty() || source[0] != '/') {
            r.error = "not an absolute path: " + raw;
        } else if (::lstat(source.c_str(), &st) != 0) {
            r.error = SysError("cannot read " + source);
        } else {
            // The source's own name is kept (a link is the item, not its
            // target); its folder is resolved to compare with the target.
            std::string real = Join(ResolveExistingPrefix(ParentFolder(source)), BaseName(source));
            bool isFolder = S_ISDIR(st.st_mode);
            // isFolder comes from lstat, so a link to a folder is copied as a link and skips this
            // check; moving "/a" into "/a/b" is refused.
            if (isFolder && IsSameOrBelow(folder, real)) {
                r.error = "a folder cannot be put into itself: " + source;
            } else if (kind == Kind::Copy) {
                CopyItem(real, folder, isFolder, r);
            } else {
                MoveItem(real, folder, isFolder, r);
            }
        }
        report.items.push_back(std::move(r));
    }
    return report;
}

namespace {

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        // The close result is ignored here; the success path in CopyFileBytes closes `out` itself
        // to see write errors.
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool CopyFileBytes(const std::string& from, const std::string& to, std::string& error, const std::atomic<bool>* cancel,
                   bool* nameTaken, std::atomic<std::uint64_t>* copied) {
    // O_NOFOLLOW: if `from` has become a link since it was examined, the open fails instead of
    // copying the link's target.
    Descriptor in{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) {
        error = SysError("cannot open " + from);
        return false;
    }
    // O_EXCL: a name that appeared meanwhile is never overwritten.
    Descriptor out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (out.fd < 0) {
        if (nameTaken && errno == EEXIST) *nameTaken = true;
        error = SysError("cannot create " + to);
        return false;
    }
    // In large blocks inside the kernel while the file systems allow it,
    // else read and written through a buffer.
    constexpr std::size_t kBlock = 4 << 20;
    bool inKernel = true;
    std::vector<char> buffer;
    for (;;) {
        if (cancel && cancel->load()) {
            error = "the copy of " + from + " was stopped";
            return false;
        }
        ssize_t n = 0;
        if (inKernel) {
            n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, kBlock, 0);
            // These errors mean the file systems do not support the in-kernel copy. With null
            // offsets copy_file_range advances both file positions, so the buffered copy carries
            // on where it stopped.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = SysError("cannot copy " + from + " to " + to);
                return false;
            }
        } else {
            // The 64 KiB buffer is allocated only once the fallback is taken.
            if (buffer.empty()) buffer.resize(1 << 16);
            n = ::read(in.fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = SysError("cannot read " + from);
                return false;
            }
            if (n > 0 && !WriteAll(out.fd, buffer.data(), static_cast<std::size_t>(n))) {
                error = SysError("cannot write " + to);
                return false;
            }
        }
        // Zero from either path means end of file.
        if (n == 0) break;
        if (copied) copied->fetch_add(static_cast<std::uint64_t>(n));
    }
    ::fchmod(out.fd, st.st_mode & 07777);
    const int fd = out.fd;
    // Taken out of the Descriptor so close runs once and its error, which can be a delayed write
    // error, fails the copy instead of being swallowed.
    out.fd = -1;
    if (::close(fd) != 0) {
        error = SysError("cannot write " + to);
        return false;
    }
    return true;
}

}  // namespace platform
