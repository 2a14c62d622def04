#include "store/PasswordCipher.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/AtomicFile.h"
#include "platform/ProgramFolders.h"
#include "platform/Trace.h"
#include "store/ProgramPaths.h"

namespace {

constexpr std::size_t kKeyBytes = 16;
constexpr std::size_t kBlock = 8;
using PasswordKey = std::array<unsigned char, kKeyBytes>;

// Serialises making and reading the key file within the process, so two
// threads never make two different keys.
std::mutex& KeyFileLock() {
    static std::mutex lock;
    return lock;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string ToHex(const PasswordKey& key) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : key) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

// The key of a key file's text: 32 hex digits, blanks and line breaks after
// them allowed.
bool ParseKeyText(std::string text, PasswordKey& key) {
    while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.pop_back();
    if (text.size() != 2 * kKeyBytes) return false;
    for (std::size_t i = 0; i < kKeyBytes; ++i) {
        int hi = HexDigit(text[2 * i]);
        int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        key[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
}

// A fresh random key whose two halves differ (equal halves would make the
// triple DES a single DES).
bool MakeRandomKey(PasswordKey& key) {
    do {
        if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return false;
    } while (std::equal(key.begin(), key.begin() + kBlock, key.begin() + kBlock));
    return true;
}

bool MakeKeyFile(const std::string& path, PasswordKey& key) {
    if (!MakeRandomKey(key)) {
        platform::Trace("password key: no random bytes\n");
        return false;
    }
    std::string folder = std::filesystem::path(path).parent_path().string();
    std::string error;
    if (!platform::EnsureFolder(folder) || !platform::WriteFileAtomically(path, ToHex(key) + "\n", 0600, &error)) {
        platform::Trace("password key: cannot write " + path + " " + error + "\n");
        return false;
    }
    return true;
}

bool LoadOrMakeKey(PasswordKey& key) {
    std::lock_guard<std::mutex> guard(KeyFileLock());
    std::string path = PasswordKeyPath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return MakeKeyFile(path, key);
    std::string text;
    if (!platform::ReadWholeFile(path, text) || !ParseKeyText(text, key)) {
        platform::Trace("password key: cannot read " + path + "\n");
        return false;
    }
    return true;
}

void XorBlock(unsigned char* target, const unsigned char* other) {
    for (std::size_t i = 0; i < kBlock; ++i) target[i] ^= other[i];
}

}  // namespace

std::string PasswordKeyPath() { return GetProgramPath("config/password.key"); }

bool SetupPasswordKeys(PasswordKeys& keys) {
    PasswordKey key{};
    if (!LoadOrMakeKey(key)) return false;
    MakeKeySchedule(key.data(), keys.key1);
    MakeKeySchedule(key.data() + kBlock, keys.key2);
    return true;
}

void EncipherPasswordBlock(const PasswordKeys& keys, unsigned char block[8]) {
    DesEncryptBlock(keys.key1, block, block, false);
    DesEncryptBlock(keys.key2, block, block, true);
    DesEncryptBlock(keys.key1, block, block, false);
}

void DecipherPasswordBlock(const PasswordKeys& keys, unsigned char block[8]) {
    DesEncryptBlock(keys.key1, block, block, true);
    DesEncryptBlock(keys.key2, block, block, false);
    DesEncryptBlock(keys.key1, block, block, true);
}

bool EncipherPassword(const PasswordKeys& keys, const std::string& password, std::string& blob) {
    if (password.size() > kMaxSavedPasswordBytes) return false;
    std::string out(std::max(kBlock, password.size()), '\0');
    std::memcpy(out.data(), password.data(), password.size());
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    const std::size_t n = out.size();
    const std::size_t fullBlocks = n / kBlock;
    const std::size_t tail = n % kBlock;  // bytes of a last partial block

    // Chain the full blocks: C_i = E(P_i xor C_{i-1}), C_0 = zero block.
    unsigned char previous[kBlock] = {};
    for (std::size_t b = 0; b < fullBlocks; ++b) {
        unsigned char* block = bytes + b * kBlock;
        XorBlock(block, previous);
        EncipherPasswordBlock(keys, block);
        std::memcpy(previous, block, kBlock);
    }
    if (tail != 0) {
        // Ciphertext stealing: the last partial block, padded with zero
        // bytes, is chained to the last full cipher block C and enciphered
        // into the last 8 bytes; of C only its first `tail` bytes are kept
        // (its other bytes come back when that last block is deciphered).
        unsigned char last[kBlock] = {};
        std::memcpy(last, bytes + fullBlocks * kBlock, tail);
        XorBlock(last, previous);
        EncipherPasswordBlock(keys, last);
        std::memcpy(bytes + n - kBlock, last, kBlock);
    }
    blob = std::move(out);
    return true;
}

std::string DecipherPassword(const PasswordKeys& keys, const std::string& blob) {
    std::string out = blob;
    if (out.size() < kBlock) out.resize(kBlock, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    const std::size_t n = out.size();
    std::size_t fullBlocks = n / kBlock;
    const std::size_t tail = n % kBlock;

    if (tail != 0) {
        // Undo the stealing: D(last 8 bytes) = (P_last padded) xor C, whose
        // bytes after `tail` are those of C itself.
        unsigned char last[kBlock];
        std::memcpy(last, bytes + n - kBlock, kBlock);
        DecipherPasswordBlock(keys, last);
        unsigned char stolen[kBlock];
        std::memcpy(stolen, bytes + (fullBlocks - 1) * kBlock, tail);
        std::memcpy(stolen + tail, last + tail, kBlock - tail);
        for (std::size_t i = 0; i < tail; ++i) last[i] ^= stolen[i];
        std::memcpy(bytes + (fullBlocks - 1) * kBlock, stolen, kBlock);
        std::memcpy(bytes + fullBlocks * kBlock, last, tail);
    }
    // Undo the chain from the last full block back to the first.
    for (std::size_t b = fullBlocks; b-- > 0;) {
        unsigned char* block = bytes + b * kBlock;
        DecipherPasswordBlock(keys, block);
        if (b > 0) XorBlock(block, block - kBlock);
    }
    return std::string(out.c_str());
}
