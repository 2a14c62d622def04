/*
 * Keeps one space as real files and folders under folder_, mirrored by an in-memory index of file
 * versions, sizes, times and history plus the set of folders. New content is written to a temp
 * file under dataFolder_ and then renamed into place by commit, which first moves the old bytes
 * into the versions folder as history. reconcile rescans the disk to take in outside edits, giving
 * a fresh version to any file whose size or mtime changed. remove and move touch the disk first
 * and update the index only on success, through forgetBelow and rekeyBelow. Each change bumps
 * changeCount_.
 */
#include "support/testserver/SpaceStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <openssl/evp.h>

#include "support/testserver/ServerCodes.h"

namespace fs = std::filesystem;

namespace tavlo::test {

namespace {

// "/a/b" gives "/a"; "/a" gives "/" because its only slash is at index 0; a path without a slash
// also gives "/".
std::string parentOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Overwrites an existing target; any failure is reported through the error code, so it returns
// false instead of throwing.
bool copyBytes(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

}  // namespace

// The root holds every path. With folder "/a", "/ab" is rejected: it is longer and starts with
// "/a", but the character after the prefix is 'b', not '/'.
bool IsAtOrBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

// folder_ must be absolute and normalized: diskPath appends server paths to it, and reconcile cuts
// exactly folder_.size() characters off each scanned path.
SpaceStore::SpaceStore(std::string folder, std::string dataFolder)
    : folder_(fs::absolute(folder).lexically_normal().string()), dataFolder_(std::move(dataFolder)) {
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
    std::error_code ec;
    fs::create_directories(folder_, ec);
    fs::create_directories(dataFolder_, ec);
    reconcile();
    // The initial scan bumps the count when it finds anything; resetting it makes a freshly opened
    // store always start at 1.
    changeCount_ = 1;
}

// "/a/b" maps to folder_ + "/a/b"; the root maps to folder_ itself.
std::string SpaceStore::diskPath(const std::string& path) const { return path == "/" ? folder_ : folder_ + path; }

// One counter serves every file of the store, so versions "1", "2", ... never repeat within one
// instance.
std::string SpaceStore::nextVersion() { return std::to_string(nextVersion_++); }

// lstat makes a symbolic link count as not a regular file. Seconds 10 and nanoseconds 5 give
// 10000000005. On false the outputs are left untouched.
bool SpaceStore::statFile(const std::string& disk, std::uint64_t& size, std::int64_t& mtimeNs) const {
    struct stat info {};
    if (::lstat(disk.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    size = static_cast<std::uint64_t>(info.st_size);
    mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return true;
}

namespace {

std::int64_t WallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Stale folders are erased first; emplace never overwrites, so only folders without a time get the
// current one.
void SpaceStore::noteFolderTimes() {
    std::erase_if(folderCreated_, [&](const auto& folder) { return folders_.count(folder.first) == 0; });
    for (const std::string& folder : folders_) folderCreated_.emplace(folder, WallSeconds());
}

// Does nothing for an unknown path, and a failed stat keeps the old values.
void SpaceStore::refreshStat(const std::string& path) {
    auto it = files_.find(path);
    if (it != files_.end()) statFile(diskPath(path), it->second.size, it->second.mtimeNs);
}

bool SpaceStore::reconcile() {
    std::map<std::string, std::pair<std::uint64_t, std::int64_t>> onDisk;
    std::set<std::string> foldersOnDisk;
    std::error_code ec;
    // The scan stops at the first iteration error, so a partial scan can drop files from the
    // index.
    for (auto it = fs::recursive_directory_iterator(folder_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::directory_entry& item = *it;
        if (item.is_symlink(ec)) continue;  // never followed nor served
        // Below folder_ by construction; a prefix cut keeps symbolic links
        // in the folder's own path out of the way.
        std::string path = item.path().string().substr(folder_.size());
        if (item.is_directory(ec)) {
            foldersOnDisk.insert(path);
        } else if (item.is_regular_file(ec)) {
            std::uint64_t size = 0;
            std::int64_t mtime = 0;
            if (statFile(item.path().string(), size, mtime)) onDisk[path] = {size, mtime};
        }
    }
    // The folder set is replaced wholesale; comparing it with the old one first is what detects
    // added or vanished folders.
    bool changed = foldersOnDisk != folders_;
    folders_ = std::move(foldersOnDisk);
    noteFolderTimes();
    // Files the scan did not find are forgotten, along with their history entries.
    for (auto it = files_.begin(); it != files_.end();) {
        if (!onDisk.count(it->first)) {
            it = files_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    for (const auto& [path, stat] : onDisk) {
        FileMeta& meta = files_[path];
        // An unchanged file keeps its version. A path new to the index was just created by
        // operator[] with an empty version, so it always gets one.
        if (!meta.version.empty() && meta.size == stat.first && meta.mtimeNs == stat.second) continue;
        meta.version = nextVersion();
        meta.size = stat.first;
        meta.mtimeNs = stat.second;
        meta.placedAt = std::chrono::steady_clock::now();
        // A changed file keeps its creation time and history; only a new one gets the current wall
        // time.
        if (meta.created == 0) meta.created = WallSeconds();
        changed = true;
    }
    if (changed) bump();
    return changed;
}

// Folder entries take mtime from a live stat (0 when that fails); files use the cached meta, with
// nanoseconds cut to whole seconds. A missing creation time falls back to mtime.
std::optional<SpaceEntry> SpaceStore::entry(const std::string& path) const {
    SpaceEntry entry;
    entry.path = path;
    if (path == "/" || folders_.count(path)) {
        entry.folder = true;
        struct stat info {};
        if (::stat(diskPath(path).c_str(), &info) == 0) entry.mtime = info.st_mtim.tv_sec;
        const auto created = folderCreated_.find(path);
        entry.created = created != folderCreated_.end() ? created->second : entry.mtime;
        return entry;
    }
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    entry.size = it->second.size;
    entry.mtime = it->second.mtimeNs / 1000000000LL;
    entry.version = it->second.version;
    entry.created = it->second.created != 0 ? it->second.created : entry.mtime;
    return entry;
}

// Collects folders and files through one filter, then sorts them together. The folder itself is
// never listed. For a non-recursive list of "/a", "/a/b" is kept and "/a/b/c" is dropped because
// its parent is "/a/b".
std::vector<SpaceEntry> SpaceStore::list(const std::string& folder, bool recursive) const {
    std::vector<std::string> paths;
    auto take = [&](const std::string& path) {
        if (path == folder || !IsAtOrBelow(path, folder)) return;
        if (!recursive && parentOf(path) != folder) return;
        paths.push_back(path);
    };
    for (const auto& path : folders_) take(path);
    for (const auto& [path, meta] : files_) take(path);
    std::sort(paths.begin(), paths.end());
    std::vector<SpaceEntry> entries;
    for (const auto& path : paths)
        if (auto item = entry(path)) entries.push_back(*item);
    return entries;
}

// Counts current file sizes only, not history blobs or partial uploads.
std::uint64_t SpaceStore::usedBytes() const {
    std::uint64_t total = 0;
    for (const auto& [path, meta] : files_) total += meta.size;
    return total;
}

// Registers each missing ancestor in memory, bumping once per new folder, then creates them on
// disk. The path itself is not registered.
void SpaceStore::ensureParents(const std::string& path) {
    for (std::string parent = parentOf(path); parent != "/"; parent = parentOf(parent)) {
        if (folders_.insert(parent).second) {
            folderCreated_.emplace(parent, WallSeconds());
            bump();
        }
    }
    std::error_code ec;
    fs::create_directories(fs::path(diskPath(path)).parent_path(), ec);
}

// Refused when any ancestor is a file: "/f.txt/x" fails while "/f.txt" is a file. The disk is
// created first, and the index changes only on success.
int SpaceStore::makeDir(const std::string& path) {
    if (path == "/" || folders_.count(path)) return codes::kFolderExists;
    if (files_.count(path)) return codes::kRefused;
    for (std::string parent = parentOf(path); parent != "/"; parent = parentOf(parent))
        if (files_.count(parent)) return codes::kRefused;
    std::error_code ec;
    fs::create_directories(diskPath(path), ec);
    if (ec) return codes::kRefused;
    ensureParents(path);
    folders_.insert(path);
    folderCreated_.emplace(path, WallSeconds());
    bump();
    return codes::kOk;
}

void SpaceStore::forgetBelow(const std::string& path) {
    auto erase = [&](auto& container) {
        for (auto it = container.begin(); it != container.end();) {
            // Set elements are the key themselves; map elements carry it in .first. The branch is
            // chosen at compile time by element type.
            const std::string& key = [&]() -> const std::string& {
                if constexpr (std::is_same_v<std::decay_t<decltype(*it)>, std::string>) return *it;
                else return it->first;
            }();
            if (IsAtOrBelow(key, path)) it = container.erase(it);
            else ++it;
        }
    };
    erase(files_);
    erase(folders_);
    erase(folderCreated_);
    // Unfinished uploads below the path lose both their entry and their file.
    for (auto it = partials_.begin(); it != partials_.end();) {
        if (IsAtOrBelow(it->first, path)) {
            std::error_code ec;
            fs::remove(it->second.file, ec);
            it = partials_.erase(it);
        } else {
            ++it;
        }
    }
}

// The root is refused and an unknown path reports kAlreadyGone. The index is forgotten only after
// the disk removal succeeds.
int SpaceStore::remove(const std::string& path) {
    if (path == "/") return codes::kRefused;
    if (!entry(path)) return codes::kAlreadyGone;
    std::error_code ec;
    fs::remove_all(diskPath(path), ec);  // does not follow symbolic links
    if (ec) return codes::kRefused;
    forgetBelow(path);
    bump();
    return codes::kOk;
}

void SpaceStore::rekeyBelow(const std::string& from, const std::string& to) {
    // With from "/a" and to "/z", "/a/b" becomes "/z/b".
    auto moved = [&](const std::string& key) { return to + key.substr(from.size()); };
    std::map<std::string, FileMeta> files;
    const auto now = std::chrono::steady_clock::now();
    // Keys change, so the maps are rebuilt instead of edited in place.
    for (auto& [key, meta] : files_) {
        if (IsAtOrBelow(key, from)) {
            meta.placedAt = now;  // it stands at its new path from now on
            files[moved(key)] = std::move(meta);
        } else {
            files[key] = std::move(meta);
        }
    }
    files_ = std::move(files);
    std::set<std::string> folders;
    for (const auto& key : folders_) folders.insert(IsAtOrBelow(key, from) ? moved(key) : key);
    folders_ = std::move(folders);
    std::map<std::string, std::int64_t> created;
    for (const auto& [key, time] : folderCreated_) created[IsAtOrBelow(key, from) ? moved(key) : key] = time;
    folderCreated_ = std::move(created);
    // Partial uploads under the old path are discarded rather than moved.
    for (auto it = partials_.begin(); it != partials_.end();) {
        if (IsAtOrBelow(it->first, from)) {
            std::error_code ec;
            fs::remove(it->second.file, ec);
            it = partials_.erase(it);
        } else {
            ++it;
        }
    }
}

// The order matters: unknown sources fail before the same-path check, which returns ok without a
// bump. Moving "/a" into "/a/b" is refused because the target lies below the source.
int SpaceStore::move(const std::string& from, const std::string& to) {
    if (from == "/" || to == "/") return codes::kRefused;
    if (!entry(from)) return codes::kNotFound;
    if (from == to) return codes::kOk;
    if (entry(to) || IsAtOrBelow(to, from)) return codes::kRefused;
    // The rename needs the target's parent to exist on disk.
    ensureParents(to);
    std::error_code ec;
    fs::rename(diskPath(from), diskPath(to), ec);
    if (ec) return codes::kRefused;
    rekeyBelow(from, to);
    bump();
    return codes::kOk;
}

// The temp file lives in the target's data folder, so the target's commit renames on its own file
// system and gives the copy a new target version.
int SpaceStore::copyFile(const std::string& from, SpaceStore& target, const std::string& to) {
    std::string temp = target.newTempFile();
    if (!copyBytes(diskPath(from), temp)) return codes::kRefused;
    return target.commit(to, temp).empty() ? codes::kRefused : codes::kOk;
}

int SpaceStore::copyTo(const std::string& from, SpaceStore& target, const std::string& to) {
    auto source = entry(from);
    if (!source) return codes::kNotFound;
    // Copying into one's own subtree is refused only within the same store.
    if (to == "/" || (&target == this && IsAtOrBelow(to, from))) return codes::kRefused;
    auto existing = target.entry(to);
    if (!source->folder) {
        if (existing && existing->folder) return codes::kRefused;
        return copyFile(from, target, to);
    }
    if (existing && !existing->folder) return codes::kRefused;
    if (!existing && target.makeDir(to) != codes::kOk) return codes::kRefused;
    // The recursive list is sorted, so each folder ("/a") comes before its contents ("/a/b"). From
    // "/a" to "/z", "/a/b/c.txt" lands at "/z/b/c.txt". The first failure stops the copy and keeps
    // the items already copied.
    for (const auto& item : list(from, true)) {
        std::string destination = to + item.path.substr(from.size());
        int result = item.folder ? (target.entry(destination) ? codes::kOk : target.makeDir(destination))
                                 : copyFile(item.path, target, destination);
        if (result != codes::kOk) return result;
    }
    return codes::kOk;
}

std::string SpaceStore::newTempFile() {
    std::error_code ec;
    fs::create_directories(dataFolder_ + "/tmp", ec);
    // The pid plus a per-store counter names each file; the counter is shared with version blobs
    // and partials.
    return dataFolder_ + "/tmp/" + std::to_string(::getpid()) + "-" + std::to_string(nextTemp_++);
}

// With maxVersions_ at 0 nothing is kept, and the current bytes are simply overwritten by the
// commit.
void SpaceStore::keepAsHistory(FileMeta& meta, const std::string& disk) {
    if (maxVersions_ <= 0) return;
    std::error_code ec;
    fs::create_directories(dataFolder_ + "/versions", ec);
    HistoryEntry old;
    old.number = meta.version;
    old.time = meta.mtimeNs / 1000000000LL;
    old.size = meta.size;
    old.blob = dataFolder_ + "/versions/" + std::to_string(nextTemp_++) + ".v" + meta.version;
    // The current file is replaced right after this, so its bytes can move.
    fs::rename(disk, old.blob, ec);
    // When both the rename and the copy fail, no history entry is recorded.
    if (ec && !copyBytes(disk, old.blob)) return;
    // Inserting at the front keeps history newest first, so trimming from the back drops the
    // oldest.
    meta.history.insert(meta.history.begin(), old);
    trimHistory(meta);
}

void SpaceStore::trimHistory(FileMeta& meta) {
    // Each dropped entry also has its blob deleted.
    while (meta.history.size() > static_cast<std::size_t>(std::max(maxVersions_, 0))) {
        std::error_code ec;
        fs::remove(meta.history.back().blob, ec);
        meta.history.pop_back();
    }
}

// Refused onto the root, a folder, or below a file, and the temp file is deleted on each refusal.
// A path new to the index is created by operator[] and erased again if the rename fails. The
// creation time survives new versions.
std::string SpaceStore::commit(const std::string& path, const std::string& tempFile) {
    std::error_code ec;
    if (path == "/" || folders_.count(path)) {
        fs::remove(tempFile, ec);
        return {};
    }
    for (std::string parent = parentOf(path); parent != "/"; parent = parentOf(parent))
        if (files_.count(parent)) {
            fs::remove(tempFile, ec);
            return {};
        }
    ensureParents(path);
    std::string disk = diskPath(path);
    FileMeta& meta = files_[path];
    if (!meta.version.empty()) keepAsHistory(meta, disk);
    fs::rename(tempFile, disk, ec);
    if (ec) {
        fs::remove(tempFile, ec);
        if (meta.version.empty()) files_.erase(path);
        return {};
    }
    meta.version = nextVersion();
    meta.placedAt = std::chrono::steady_clock::now();
    if (meta.created == 0) meta.created = WallSeconds();
    statFile(disk, meta.size, meta.mtimeNs);
    bump();
    return meta.version;
}

// Must run before the removal: it reads each file's bytes now and records the version the client
// named next to the current one.
void SpaceStore::noteRemoval(const std::string& path, const std::string& version, std::uint64_t seq) {
    for (const auto& [file, meta] : files_) {
        if (IsAtOrBelow(file, path))
            removedFiles_.push_back({file, path, version, meta.version, readFile(file), meta.placedAt, seq});
    }
}

void SpaceStore::noteReplacement(const std::string& path, const std::string& basis, std::uint64_t seq) {
    auto it = files_.find(path);
    // Nothing is noted for an unknown file or when the client's basis is still current.
    if (it == files_.end() || it->second.version == basis) return;
    unseenReplacements_.push_back({path, basis, it->second.version, readFile(path), it->second.placedAt, seq});
}

std::string SpaceStore::writeFile(const std::string& path, const std::string& bytes) {
    std::string temp = newTempFile();
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A write failure returns empty before anything is committed.
        if (!out) return {};
    }
    return commit(path, temp);
}

std::string SpaceStore::readFile(const std::string& path) const {
    // Empty for an unknown path, so an empty result alone does not tell a missing file from an
    // empty one.
    if (!files_.count(path)) return {};
    std::ifstream in(diskPath(path), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string SpaceStore::fileOfVersion(const std::string& path, const std::string& version) const {
    auto it = files_.find(path);
    if (it == files_.end()) return {};
    // An empty version or the current one maps to the live file; earlier ones map to their blobs.
    if (version.empty() || version == it->second.version) return diskPath(path);
    for (const auto& old : it->second.history)
        if (old.number == version) return old.blob;
    return {};
}

std::vector<HistoryEntry> SpaceStore::history(const std::string& path) const {
    auto it = files_.find(path);
    return it == files_.end() ? std::vector<HistoryEntry>() : it->second.history;
}

std::string SpaceStore::restore(const std::string& path, const std::string& number) {
    auto it = files_.find(path);
    if (it == files_.end()) return {};
    // Naming the current version returns it unchanged, with no new version and no bump.
    if (number == it->second.version) return number;
    std::string blob = fileOfVersion(path, number);
    if (blob.empty()) return {};
    std::string temp = newTempFile();
    // The blob is copied, not moved: commit then pushes the current file into history, and the
    // restored entry keeps its own bytes.
    if (!copyBytes(blob, temp)) return {};
    return commit(path, temp);
}

void SpaceStore::setMaxVersions(int count) {
    // Negative counts become 0; every file is trimmed at once.
    maxVersions_ = std::max(count, 0);
    for (auto& [path, meta] : files_) trimHistory(meta);
}

std::uint64_t SpaceStore::heldBytes(const std::string& path, const std::string& basis, std::uint64_t length) const {
    auto it = partials_.find(path);
    // The held bytes count only for the same basis and declared length.
    if (it == partials_.end() || it->second.basis != basis || it->second.length != length) return 0;
    return it->second.size;
}

std::string SpaceStore::partialFor(const std::string& path, const std::string& basis, std::uint64_t length,
                                   std::uint64_t offset) {
    // A resume needs the held size to equal the offset: with 5 bytes held, offset 5 returns the
    // same file and offset 3 returns empty.
    if (offset > 0) {
        auto it = partials_.find(path);
        if (it == partials_.end() || it->second.basis != basis || it->second.length != length ||
            it->second.size != offset)
            return {};
        return it->second.file;
    }
    dropPartial(path);
    std::error_code ec;
    fs::create_directories(dataFolder_ + "/partial", ec);
    Partial partial{basis, length, 0, dataFolder_ + "/partial/" + std::to_string(nextTemp_++)};
    // A new upload starts from an empty file, replacing any earlier partial of the path.
    std::ofstream(partial.file, std::ios::binary | std::ios::trunc);
    partials_[path] = partial;
    return partial.file;
}

void SpaceStore::notePartialSize(const std::string& path, const std::string& file, std::uint64_t size) {
    auto it = partials_.find(path);
    // The size is recorded only when the file still matches, so a writer of a replaced partial
    // cannot change the newer one.
    if (it != partials_.end() && it->second.file == file) it->second.size = size;
}

std::string SpaceStore::commitPartial(const std::string& path, const std::string& file) {
    auto it = partials_.find(path);
    if (it == partials_.end() || it->second.file != file) return {};
    // The entry is dropped before commit, so later partial cleanup cannot delete what commit
    // renamed into place.
    partials_.erase(it);
    return commit(path, file);
}

void SpaceStore::dropPartial(const std::string& path) {
    auto it = partials_.find(path);
    if (it == partials_.end()) return;
    std::error_code ec;
    fs::remove(it->second.file, ec);
    partials_.erase(it);
}

std::string SpaceStore::fingerprint(const std::string& path) const {
    auto it = files_.find(path);
    if (it == files_.end() || it->second.size == 0) return {};
    const std::uint64_t size = it->second.size;
    // For a 200 MiB file, 16 MiB is hashed at offsets 0, 50 MiB and 184 MiB; a file of exactly 100
    // MiB is hashed whole.
    constexpr std::uint64_t kPiece = 16ULL * 1024 * 1024;
    constexpr std::uint64_t kWholeLimit = 100ULL * 1024 * 1024;
    int fd = ::open(diskPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    auto hashRange = [&](std::uint64_t offset, std::uint64_t length) {
        while (length > 0) {
            ssize_t got =
                ::pread(fd, buffer.data(), std::min<std::uint64_t>(length, buffer.size()), static_cast<off_t>(offset));
            // A short or failed read ends that range without error, and the digest covers only the
            // bytes read.
            if (got <= 0) return;
            EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got));
            offset += static_cast<std::uint64_t>(got);
            length -= static_cast<std::uint64_t>(got);
        }
    };
    if (size <= kWholeLimit) {
        hashRange(0, size);
    } else {
        hashRange(0, kPiece);
        hashRange(size / 4, kPiece);
        hashRange(size - kPiece, kPiece);
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    // Each byte becomes two lowercase hex digits, high nibble first: 32 SHA-256 bytes give 64
    // characters.
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

}  // namespace tavlo::test
