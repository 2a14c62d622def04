#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/testserver/TestServerRecords.h"

namespace tavlo::test {

// One item of a space.
struct SpaceEntry {
    std::string path;  // server path, "/a/b"
    bool folder = false;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since the epoch
    // When the item was made, in seconds since the epoch: a move and a new
    // version keep it, a copy is a new item.
    std::int64_t created = 0;
    std::string version;  // files only
};

// One earlier version of a file.
struct HistoryEntry {
    std::string number;
    std::int64_t time = 0;
    std::uint64_t size = 0;
    std::string blob;  // where its bytes are kept
};

// One space (a user's or a group's): its items live as real files and
// folders below `folder`, so a person can look at them; versions, history
// and unfinished uploads are kept in memory with their bytes below
// `dataFolder`. Not thread-safe: the server calls it under its state lock
// (the bytes of a transfer move outside the lock, into files this class
// hands out).
//
// Paths are server paths as MethodCatalog::isServerPath accepts them.
// Every change bumps changeCount(), the heartbeat value.
class SpaceStore {
public:
    SpaceStore(std::string folder, std::string dataFolder);

    const std::string& folder() const { return folder_; }
    std::string diskPath(const std::string& path) const;

    // Takes in changes made on disk behind the server's back (a person or a
    // test writing into the folder). True when something changed.
    bool reconcile();
    std::int64_t changeCount() const { return changeCount_; }

    std::optional<SpaceEntry> entry(const std::string& path) const;
    // Children of a folder, or every item below it, sorted by path.
    std::vector<SpaceEntry> list(const std::string& folder, bool recursive) const;
    std::uint64_t usedBytes() const;

    // Results are server codes (ServerCodes.h).
    int makeDir(const std::string& path);
    int remove(const std::string& path);
    int move(const std::string& from, const std::string& to);
    int copyTo(const std::string& from, SpaceStore& target, const std::string& to);

    // A fresh file name in the data folder (same file system as the space).
    std::string newTempFile();
    // Makes `tempFile` the new content of `path` (parents created); the old
    // content becomes an earlier version. The new version, empty on failure.
    std::string commit(const std::string& path, const std::string& tempFile);
    std::string writeFile(const std::string& path, const std::string& bytes);
    std::string readFile(const std::string& path) const;

    // The file holding `version` of `path` (current or earlier); empty when
    // unknown. An empty version means the current one.
    std::string fileOfVersion(const std::string& path, const std::string& version) const;
    // Earlier versions, newest first.
    std::vector<HistoryEntry> history(const std::string& path) const;
    // Makes an earlier version current again as a new version; empty when
    // the path or version is unknown.
    std::string restore(const std::string& path, const std::string& number);
    void setMaxVersions(int count);
    int maxVersions() const { return maxVersions_; }

    // Unfinished uploads, kept for resuming: the bytes held for this path,
    // basis version and length (0 when none).
    std::uint64_t heldBytes(const std::string& path, const std::string& basis, std::uint64_t length) const;
    // The file to write an upload into from `offset`: a new one for offset
    // 0, else the held one when it holds exactly `offset` bytes; empty when
    // it does not.
    std::string partialFor(const std::string& path, const std::string& basis, std::uint64_t length,
                           std::uint64_t offset);
    void notePartialSize(const std::string& path, const std::string& file, std::uint64_t size);
    // Commits the held upload written into `file`; the new version or empty.
    std::string commitPartial(const std::string& path, const std::string& file);
    // Called just before an upload or a patch of `path` on `basis` commits:
    // notes the current version when it is not that basis.
    void noteReplacement(const std::string& path, const std::string& basis, std::uint64_t seq);
    const std::vector<UnseenReplacement>& unseenReplacements() const { return unseenReplacements_; }
    // Called just before a client's removal of `path` naming `version`:
    // notes every file it is about to take.
    void noteRemoval(const std::string& path, const std::string& version, std::uint64_t seq);
    const std::vector<RemovedFile>& removedFiles() const { return removedFiles_; }
    void dropPartial(const std::string& path);

    // The client's fingerprint: SHA-256 hex of the whole file up to 100 MiB,
    // of three 16 MiB pieces above; empty for an empty or missing file.
    std::string fingerprint(const std::string& path) const;

private:
    struct FileMeta {
        std::string version;
        std::uint64_t size = 0;
        std::int64_t mtimeNs = 0;
        std::vector<HistoryEntry> history;  // newest first
        // When this version came to stand at its path: made, copied or
        // moved there.
        std::chrono::steady_clock::time_point placedAt{};
        std::int64_t created = 0;  // seconds since the epoch
    };
    struct Partial {
        std::string basis;
        std::uint64_t length = 0;
        std::uint64_t size = 0;
        std::string file;
    };

    std::string nextVersion();
    void bump() { ++changeCount_; }
    void ensureParents(const std::string& path);
    void keepAsHistory(FileMeta& meta, const std::string& disk);
    void trimHistory(FileMeta& meta);
    void forgetBelow(const std::string& path);
    void rekeyBelow(const std::string& from, const std::string& to);
    bool statFile(const std::string& disk, std::uint64_t& size, std::int64_t& mtimeNs) const;
    void refreshStat(const std::string& path);
    // Gives every folder a creation time (now for a new one), and forgets
    // the times of folders gone.
    void noteFolderTimes();
    int copyFile(const std::string& from, SpaceStore& target, const std::string& to);

    std::string folder_;
    std::string dataFolder_;
    std::map<std::string, FileMeta> files_;
    std::set<std::string> folders_;  // every folder but the root
    std::map<std::string, std::int64_t> folderCreated_;
    std::map<std::string, Partial> partials_;
    std::vector<UnseenReplacement> unseenReplacements_;
    std::vector<RemovedFile> removedFiles_;
    std::int64_t changeCount_ = 1;
    std::uint64_t nextVersion_ = 1;
    std::uint64_t nextTemp_ = 1;
    int maxVersions_ = 10;
};

// Whether `path` is `folder` or lies below it ("/a" holds "/a/b", not "/ab").
bool IsAtOrBelow(const std::string& path, const std::string& folder);

}  // namespace tavlo::test
