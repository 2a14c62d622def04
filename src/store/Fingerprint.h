#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// SHA-256 fingerprints of local files and of downloaded byte streams.
//
// A fingerprint text is 64 lower-case hexadecimal characters; an empty text
// means "no fingerprint".

// Files up to this size are hashed whole.
inline constexpr long long kWholeHashLimit = 104857600;  // 100 MiB
// Larger files are hashed from three pieces of this size (at 0, size / 4 and
// size - piece); the result differs from the digest of the whole file, and
// stored rows rely on this form.
inline constexpr long long kHashPieceSize = 16777216;  // 16 MiB

// The fingerprint of a file, or empty when the file is empty, is not a
// regular file, cannot be opened or read, or changed size while it was read
// (a digest of bytes that never were the file's content at one moment would
// be worse than none). Above the whole-hash limit it is the sampled form
// (three pieces), the form the server keeps for its backup copies; state
// rows never hold it (see Sha256OfWholeFile).
std::string Sha256OfFile(const std::string& path);

// The digest a state row keeps: the SHA-256 of every byte of the file,
// whatever its size, so that an edit anywhere in a large file changes it.
// Every road that writes or compares a row's digest (downloads, uploads,
// local changes, the checks) uses this form. An empty file gives the digest
// of no bytes (as the download of an empty file does); a missing,
// unreadable or not regular file, or one that changed size while it was
// read, gives an empty text.
std::string Sha256OfWholeFile(const std::string& path);

// The running SHA-256 of one transfer: each download owns one, so two
// transfers never feed one stream. finish() gives the digest of every byte
// added (in the row form of Sha256OfWholeFile) and starts the object over.
class Sha256Digest {
public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest&) = delete;
    Sha256Digest& operator=(const Sha256Digest&) = delete;

    void add(const void* bytes, std::size_t length);
    std::string finish();
    std::uint64_t bytesAdded() const { return added_; }

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
    std::uint64_t added_ = 0;
};

// Shrinks the sampled form for tests (whole-hash limit and piece size), so
// that its behaviour shows on small files; (0, 0) restores the real sizes.
// The piece size must be at most a quarter of the limit.
void SetSha256SamplingForTest(long long wholeLimit, long long pieceSize);

// Feeds one process-wide streaming SHA-256 (downloads do not use it: each
// transfer has a Sha256Digest of its own). The first call after a final
// call (or the first call ever) starts a new stream. On a final call `out`
// receives the fingerprint of every byte fed since the stream began; other
// calls leave `out` as it is. `bytes` may be null when `length` is 0.
void Sha256Stream(const void* bytes, std::size_t length, std::string& out, bool final);

// Writes the 32 digest bytes as 64 lower-case hex characters and a NUL into
// `out` (65 characters).
void DigestToHex(const unsigned char* digest, char* out);
