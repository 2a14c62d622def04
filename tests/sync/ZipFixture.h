#pragma once

// Builds real zip archives for the unpack tests with minizip's writer, and
// damages them on purpose.
#include <sys/stat.h>
#include <unzip.h>
#include <zip.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tavlo::test {

struct ZipItem {
    enum Kind { kFile, kFolder, kLink };
    std::string name;
    std::string data;  // file bytes, or a link's target
    Kind kind = kFile;
    bool stored = false;  // no compression
};

// Writes the archive; false when minizip fails. Links are written the way
// Unix archivers do: "made by" Unix, the mode's link bits in the external
// attributes and the target as the data.
inline bool MakeZip(const std::string& path, const std::vector<ZipItem>& items) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) return false;
    bool ok = true;
    for (const ZipItem& item : items) {
        zip_fileinfo info{};
        mode_t mode = S_IFREG | 0644;
        if (item.kind == ZipItem::kFolder) mode = S_IFDIR | 0755;
        if (item.kind == ZipItem::kLink) mode = S_IFLNK | 0777;
        info.external_fa = static_cast<uLong>(mode) << 16;
        const int method = item.stored || item.kind != ZipItem::kFile ? 0 : Z_DEFLATED;
        const uLong madeByUnix = (3u << 8) | 20u;
        ok = ok && zipOpenNewFileInZip4_64(zip, item.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                           Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                           nullptr, 0, madeByUnix, 0, 0) == ZIP_OK;
        if (ok && !item.data.empty()) {
            ok = zipWriteInFileInZip(zip, item.data.data(), static_cast<unsigned>(item.data.size())) == ZIP_OK;
        }
        if (ok) ok = zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// Where the (compressed) data of the named entry begins in the archive file;
// -1 when it cannot be found.
inline long long EntryDataOffset(const std::string& archive, const std::string& name) {
    unzFile zip = unzOpen64(archive.c_str());
    if (zip == nullptr) return -1;
    long long offset = -1;
    if (unzLocateFile(zip, name.c_str(), 1) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK) {
        offset = static_cast<long long>(unzGetCurrentFileZStreamPos64(zip));
        unzCloseCurrentFile(zip);
    }
    unzClose(zip);
    return offset;
}

// Flips the bits of `count` bytes of the file from `offset` on.
inline bool FlipBytes(const std::string& path, long long offset, int count) {
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) return false;
    bool ok = std::fseek(file, offset, SEEK_SET) == 0;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
    ok = ok && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(~byte);
    ok = ok && std::fseek(file, offset, SEEK_SET) == 0;
    ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// Bytes that compress well but are not all alike: n bytes.
inline std::string PatternBytes(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return bytes;
}

// Bytes that do not compress: n bytes from a fixed pseudo-random sequence.
inline std::string NoiseBytes(std::size_t n) {
    std::string bytes(n, '\0');
    unsigned long long state = 88172645463325252ULL;
    for (std::size_t i = 0; i < n; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<char>(state & 0xFF);
    }
    return bytes;
}

}  // namespace tavlo::test
