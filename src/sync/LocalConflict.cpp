#include "sync/LocalConflict.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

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

std::string TimeText(std::int64_t now) {
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm local {};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H%M%S", &local);
    return text;
}

// Splits "dir/name.ext" into "dir/name" and ".ext" (no extension for a
// name that starts with its only dot).
void SplitExtension(const std::string& path, std::string& stem, std::string& ext) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (dot == std::string::npos || dot <= nameStart) {
        stem = path;
        ext.clear();
        return;
    }
    stem = path.substr(0, dot);
    ext = path.substr(dot);
}

}  // namespace

std::string ConflictName(const std::string& localPath, std::int64_t now) {
    std::string stem;
    std::string ext;
    SplitExtension(localPath, stem, ext);
    const std::string base = stem + " (conflict " + TimeText(now) + ")";
    std::string name = base + ext;
    struct stat st {};
    for (int n = 2; ::lstat(name.c_str(), &st) == 0; ++n) {
        name = base + " " + std::to_string(n) + ext;
    }
    return name;
}

std::string Sha256OfWholeFile(const std::string& path) {
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
    std::vector<char> block(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in.fd, block.data(), block.size());
        if (n < 0) return {};
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[32];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 32) return {};
    char hex[65];
    DigestToHex(digest, hex);
    return hex;
}

bool HasUnsyncedChange(const FileState* row, const std::string& localPath) {
    if (!FileExists(localPath) || IsDirectory(localPath)) return false;
    if (row == nullptr || row->sha256.empty()) return true;
    if (Sha256OfFile(localPath) == row->sha256) return false;
    if (GetFileSize64(localPath) > kWholeHashLimit && Sha256OfWholeFile(localPath) == row->sha256) return false;
    return true;
}

std::string KeepConflictCopy(const std::string& localPath, std::int64_t now) {
    const std::string name = ConflictName(localPath, now);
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
        while (got < n) {
            const ssize_t m = ::read(b.fd, y.data() + got, static_cast<std::size_t>(n - got));
            if (m <= 0) return false;
            got += m;
        }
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
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}
