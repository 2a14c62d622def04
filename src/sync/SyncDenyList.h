#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Selective sync: the server folders kept out of sync. The list lives in
// memory and in the file ".sync.deny" of the sync root's hidden data folder
// (one server path per line, CR LF line ends, no other syntax). Denying a
// folder removes its local copy (or unlinks it when it is a linked folder);
// the deny test answers every local change, remote compare and service
// before it acts on a path.
//
// Locks: listLock guards the entries, the root, the loaded flag and the
// unlinker; fileLock guards the file. The only nesting is listLock, then
// fileLock, or listLock, then FileInfoMap's lock; nothing takes listLock
// while holding fileLock. Local deletions and unlinking run after both are
// released, on a copy of the entries.
class SyncDenyList {
public:
    // Called for a denied entry that is a linked folder's server path; it
    // unlinks the folder without restarting sync (the client core sets it).
    using Unlinker = std::function<bool(const std::string& serverPath)>;

    // The file's name inside the hidden data folder.
    static constexpr char kFileName[] = ".sync.deny";
    // A line longer than this many bytes is no path this client writes: it is
    // skipped when the file is read.
    static constexpr std::size_t kMaxLineBytes = 4096;

    explicit SyncDenyList(const std::string& root = std::string());
    SyncDenyList(const SyncDenyList&) = delete;
    SyncDenyList& operator=(const SyncDenyList&) = delete;

    void setRoot(const std::string& root);
    std::string root() const;
    void setUnlinker(Unlinker unlinker);

    // The matching rule: the path equals the entry, or (for an entry not
    // ending in "/") lies below it. Exact, case-sensitive comparisons.
    static bool isUnderDenyEntry(const std::string& entry, const std::string& path);

    // Whether any entry matches the path.
    bool isDenied(const std::string& serverPath) const;

    // Appends every entry to `out`, reading the file first the first time.
    void getList(std::vector<std::string>& out);

    // A new whole list: forgets the rows of newly denied folders, replaces
    // the entries, saves the file and removes the denied local copies.
    void replace(const std::vector<std::string>& list);

    // Appends one path to the file and the entries and removes its local
    // copy; false (nothing done) when it is an entry already.
    bool add(const std::string& serverPath);

    // The file: root + "/.Fenwix/.sync.deny"; "" without a root.
    static std::string filePath(const std::string& root);

    // The local copy a denied entry removes: below the root, never the root
    // itself, never outside it, never in the hidden data folder. Empty when
    // the entry names no such place ("", "/", "..", "a/b", "/a/../../x").
    static std::string localCopyPath(const std::string& root, const std::string& entry);

private:
    // Reads the file into the entries (list lock held by the caller).
    void load();
    // Writes the entries to the file, or deletes it when there are none.
    void writeFile(const std::string& root, const std::vector<std::string>& entries);
    // Appends one line to the file.
    void appendToFile(const std::string& root, const std::string& entry);
    // Unlinks or removes the local copy of each entry, outside every lock.
    void dropLocalCopies(const std::string& root, const std::vector<std::string>& entries, const Unlinker& unlinker);
    static void dropLocalCopy(const std::string& root, const std::string& entry, const Unlinker& unlinker);

    mutable std::mutex listLock;
    std::mutex fileLock;
    std::string rootPath;
    bool loaded = false;
    std::vector<std::string> entries;
    Unlinker unlinker;
};
