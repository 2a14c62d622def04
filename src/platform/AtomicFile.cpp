/*
 * Writes, flushes and reads whole files through POSIX calls. WriteFileAtomically fills a temporary
 * file in the target's folder, syncs it, then renames it over the target, so a reader sees the old
 * content or the new, never a mix. FlushToDisk can also sync a folder after such a rename.
 */
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "WriteAll.h"

namespace platform {

namespace {

void SetError(std::string* error, const std::string& what) {
    // strerror reads errno here, so call this right after the failing call, before anything else
    // can change errno.
    if (error) *error = what + ": " + std::strerror(errno);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode, std::string* error) {
    struct stat old {};
    // An existing file's permission bits (file type bits masked off) override the mode argument;
    // when stat fails, such as when there is no file yet, the given mode stays.
    if (::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;

    std::string tmp = path + ".XXXXXX";
    // mkstemp rewrites the six X's in place, so tmp ends up holding the real name.
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        SetError(error, "cannot create a temporary file beside " + path);
        return false;
    }
    // Each step runs only if the one before it succeeded; fsync comes before the rename so the new
    // bytes are on disk before the name points at them.
    bool ok =
        ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    if (!ok) SetError(error, "cannot write " + tmp);
    // close runs on every path; its failure counts only when nothing failed before, which keeps
    // the first error message.
    if (::close(fd) != 0 && ok) {
        ok = false;
        SetError(error, "cannot close " + tmp);
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        SetError(error, "cannot rename " + tmp + " to " + path);
    }
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

bool FlushToDisk(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool flushed = ::fsync(fd) == 0;
    // The descriptor is closed even when fsync failed; both must succeed.
    return ::close(fd) == 0 && flushed;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // An interrupted read is retried. On another error, bytes may already hold part of the
            // file.
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace platform
