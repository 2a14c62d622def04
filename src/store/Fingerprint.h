#pragma once

#include <cstddef>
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
// be worse than none).
std::string Sha256OfFile(const std::string& path);

// Feeds one process-wide streaming SHA-256. The first call after a final
// call (or the first call ever) starts a new stream. On a final call `out`
// receives the fingerprint of every byte fed since the stream began; other
// calls leave `out` as it is. `bytes` may be null when `length` is 0.
void Sha256Stream(const void* bytes, std::size_t length, std::string& out, bool final);

// Writes the 32 digest bytes as 64 lower-case hex characters and a NUL into
// `out` (65 characters).
void DigestToHex(const unsigned char* digest, char* out);
