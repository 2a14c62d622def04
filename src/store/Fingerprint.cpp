#include "store/Fingerprint.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

// A digest context, freed with its owner. Named outside the file's anonymous
// namespace because Sha256Digest::Context holds one.
namespace digest_context {
struct CtxFreer {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using DigestCtx = std::unique_ptr<EVP_MD_CTX, CtxFreer>;
}  // namespace digest_context
using digest_context::DigestCtx;

namespace {

// Files are read in blocks of 1 MiB: large enough that system calls cost
// nothing next to hashing, small enough to stay in the processor's cache.
// The bytes hashed are the same as with one 16 MiB read per piece.
constexpr std::size_t kReadBlock = 1 << 20;

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

DigestCtx NewSha256() {
    DigestCtx ctx(EVP_MD_CTX_new());
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
    return ctx;
}

std::string FinishHex(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &len) != 1 || len != 32) return std::string();
    char hex[65];
    DigestToHex(digest, hex);
    return std::string(hex, 64);
}

// Reads up to `want` bytes at `offset` (or at the current position when
// offset < 0) into `buf`, retrying short reads; -1 on a read error.
long long ReadFully(int fd, unsigned char* buf, std::size_t want, long long offset) {
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = offset < 0 ? ::read(fd, buf + got, want - got)
                                     : ::pread(fd, buf + got, want - got, offset + static_cast<long long>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(got);
}

// Hashes `length` bytes from `offset` (or the current position when
// offset < 0, up to the end of the file when length < 0). Returns the count
// hashed, or -1 on a read or digest error.
long long HashRange(int fd, EVP_MD_CTX* ctx, unsigned char* buf, long long offset, long long length) {
    long long total = 0;
    while (length < 0 || total < length) {
        std::size_t want = kReadBlock;
        if (length >= 0 && length - total < static_cast<long long>(want))
            want = static_cast<std::size_t>(length - total);
        const long long n = ReadFully(fd, buf, want, offset < 0 ? -1 : offset + total);
        if (n < 0) return -1;
        if (n > 0 && EVP_DigestUpdate(ctx, buf, static_cast<std::size_t>(n)) != 1) return -1;
        total += n;
        if (n < static_cast<long long>(want)) break;
    }
    return total;
}

// The sizes of the sampled form (tests shrink them).
std::atomic<long long> g_wholeLimit{kWholeHashLimit};
std::atomic<long long> g_pieceSize{kHashPieceSize};

// The whole file for sizes up to the limit (or always, when `sampled` is
// false), else the three pieces.
bool HashFileContent(int fd, long long size, EVP_MD_CTX* ctx, unsigned char* buf, bool sampled) {
    const long long limit = g_wholeLimit.load();
    const long long piece = g_pieceSize.load();
    if (!sampled || size <= limit) return HashRange(fd, ctx, buf, -1, -1) == size;
    const long long offsets[3] = {0, size / 4, size - piece};
    for (long long offset : offsets) {
        if (HashRange(fd, ctx, buf, offset, piece) != piece) return false;
    }
    return true;
}

std::string HashFile(const std::string& path, bool sampled) {
    // O_NONBLOCK keeps a named pipe from blocking the open; it changes
    // nothing for regular files.
    FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return std::string();
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    // The server form has no fingerprint for an empty file; the row form
    // holds the digest of no bytes, as a download of an empty file does.
    if (st.st_size <= 0 && sampled) return std::string();
    const long long size = st.st_size;
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kReadBlock]);
    DigestCtx ctx = NewSha256();
    if (!buf || !ctx) return std::string();
    if (!HashFileContent(file.fd, size, ctx.get(), buf.get(), sampled)) return std::string();
    return FinishHex(ctx.get());
}

}  // namespace

void DigestToHex(const unsigned char* digest, char* out) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0x0f];
    }
    out[64] = '\0';
}

std::string Sha256OfFile(const std::string& path) { return HashFile(path, true); }

std::string Sha256OfWholeFile(const std::string& path) { return HashFile(path, false); }

void SetSha256SamplingForTest(long long wholeLimit, long long pieceSize) {
    const bool real = wholeLimit <= 0 || pieceSize <= 0 || pieceSize * 4 > wholeLimit;
    g_wholeLimit = real ? kWholeHashLimit : wholeLimit;
    g_pieceSize = real ? kHashPieceSize : pieceSize;
}

struct Sha256Digest::Context {
    DigestCtx ctx;
};

Sha256Digest::Sha256Digest() : ctx_(std::make_unique<Context>()) {}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::add(const void* bytes, std::size_t length) {
    if (length == 0 || bytes == nullptr) return;
    if (!ctx_->ctx) ctx_->ctx = NewSha256();
    if (ctx_->ctx) EVP_DigestUpdate(ctx_->ctx.get(), bytes, length);
    added_ += length;
}

std::string Sha256Digest::finish() {
    if (!ctx_->ctx) ctx_->ctx = NewSha256();
    std::string out = ctx_->ctx ? FinishHex(ctx_->ctx.get()) : std::string();
    ctx_->ctx.reset();
    added_ = 0;
    return out;
}

void Sha256Stream(const void* bytes, std::size_t length, std::string& out, bool final) {
    // One process-wide stream; the lock keeps two callers from corrupting it.
    static std::mutex lock;
    static Sha256Digest stream;
    std::lock_guard<std::mutex> guard(lock);
    stream.add(bytes, length);
    if (final) out = stream.finish();
}
