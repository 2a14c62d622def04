/*
 * Compares a local file with what its state row or a conflict copy holds: an unsynced edit is
 * found by a whole-file SHA-256, a conflict copy is a hard link or else a byte copy, and a copy
 * whose bytes match the file is removed.
 */
#include "sync/LocalConflict.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/LocalFileReplace.h"
#include "store/FileState.h"
#include "store/Fingerprint.h"
#include "store/HelperFiles.h"

namespace {

struct Fd {
    explicit Fd(int fd) : fd(fd) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

}  // namespace

bool HasUnsyncedChange(const FileState* row, const std::string& localPath) {
    if (!FileExists(localPath) || IsDirectory(localPath)) return false;
    // No row or no digest counts as changed.
    if (row == nullptr || row->sha256.empty()) return true;
    return Sha256OfWholeFile(localPath) != row->sha256;
}

std::string KeepConflictCopy(const std::string& localPath, std::int64_t now) {
    const std::string name = platform::ConflictName(localPath, now);
    // If linking fails, the bytes are copied; an empty result means neither worked.
    if (::link(localPath.c_str(), name.c_str()) == 0) return name;
    return CopyOneFile(localPath, name) ? name : std::string();
}

bool DropConflictCopyIfSame(const std::string& conflictPath, const std::string& localPath) {
    if (conflictPath.empty()) return false;
    Fd a(::open(conflictPath.c_str(), O_RDONLY | O_CLOEXEC));
    Fd b(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (a.fd < 0 || b.fd < 0) return false;
    std::vector<char> x(1 << 16);
    std::vector<char> y(1 << 16);
    for (;;) {
        const ssize_t n = ::read(a.fd, x.data(), x.size());
        if (n < 0) return false;
        ssize_t got = 0;
        // Read may return fewer bytes, so the local file is read until it covers the n bytes just
        // read.
        while (got < n) {
            const ssize_t m = ::read(b.fd, y.data() + got, static_cast<std::size_t>(n - got));
            if (m <= 0) return false;
            got += m;
        }
        // At the copy's end, the local file must end too, or it is longer.
        if (n == 0) {
            char extra;
            if (::read(b.fd, &extra, 1) != 0) return false;
            break;
        }
        if (std::equal(x.begin(), x.begin() + n, y.begin()) == false) return false;
    }
    return ::unlink(conflictPath.c_str()) == 0;
}

std::size_t CharacterCount(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        // Counts each byte that is not a UTF-8 continuation byte, so "é" (two bytes) counts once.
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}
