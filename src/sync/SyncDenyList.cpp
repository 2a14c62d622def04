#include "sync/SyncDenyList.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/AtomicFile.h"
#include "store/HelperFiles.h"
#include "store/HelperPaths.h"
#include "store/StoreNames.h"
#include "sync/DenyFile.h"
#include "sync/FileInfoMap.h"
#include "sync/SyncArg.h"

namespace {

// The folder without trailing "/".
std::string FolderBase(const std::string& folder) {
    std::string base = folder;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

bool StrictlyBelow(const std::string& path, const std::string& base) {
    return !base.empty() && path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 &&
           path[base.size()] == '/';
}

// An entry whose rows and local copy may be dropped: a server path in its
// plain form ("/" + names, no empty, "." or ".." name, no trailing "/"),
// not the space's root and not in the hidden data folder. Anything else
// denies no real item, so nothing of it is forgotten or deleted.
bool IsDroppableEntry(const std::string& entry) {
    if (entry.size() < 2 || entry.front() != '/') return false;
    if (!IsSafeServerPath(entry) || ToServerPath(entry) != entry) return false;
    return !IsSameOrBelow(entry, std::string("/") + kHiddenDataFolder);
}

// Whether the folder that holds `localPath` is, once every link on the way is
// resolved, still inside the root: a linked folder (a symbolic link in the
// root) leads outside, and nothing below it may be deleted from here.
bool ParentResolvesInsideRoot(const std::string& rootBase, const std::string& localPath) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path realRoot = fs::canonical(rootBase, ec);
    if (ec) return false;
    const fs::path realParent = fs::canonical(fs::path(localPath).parent_path(), ec);
    if (ec) return false;
    return IsSameOrBelow(realParent.string(), realRoot.string());
}

}  // namespace

SyncDenyList::SyncDenyList(const std::string& root) : rootPath(root) {}

void SyncDenyList::setRoot(const std::string& root) {
    std::lock_guard<std::mutex> guard(listLock);
    rootPath = root;
}

std::string SyncDenyList::root() const {
    std::lock_guard<std::mutex> guard(listLock);
    return rootPath;
}

void SyncDenyList::setUnlinker(Unlinker value) {
    std::lock_guard<std::mutex> guard(listLock);
    unlinker = std::move(value);
}

bool SyncDenyList::isUnderDenyEntry(const std::string& entry, const std::string& path) {
    if (path == entry) return true;
    // An empty entry would otherwise hold every path ("" + "/" begins them all).
    if (entry.empty() || entry.back() == '/') return false;
    return path.size() > entry.size() && path.compare(0, entry.size(), entry) == 0 && path[entry.size()] == '/';
}

bool SyncDenyList::isDenied(const std::string& serverPath) const {
    std::lock_guard<std::mutex> guard(listLock);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& entry) { return isUnderDenyEntry(entry, serverPath); });
}

void SyncDenyList::getList(std::vector<std::string>& out) {
    std::lock_guard<std::mutex> guard(listLock);
    if (!loaded) {
        load();
        loaded = true;
    }
    out.insert(out.end(), entries.begin(), entries.end());
}

void SyncDenyList::replace(const std::vector<std::string>& list) {
    std::string rootCopy;
    Unlinker unlinkerCopy;
    {
        std::lock_guard<std::mutex> guard(listLock);
        FileInfoMap* map = SyncArg::instance().fileInfoMap();
        for (const std::string& path : list) {
            const bool isNew = std::find(entries.begin(), entries.end(), path) == entries.end();
            if (isNew && map != nullptr && IsDroppableEntry(path)) map->DeleteLocalUrlStartWith(path);
        }
        entries = list;
        // The list just given is the list now; a later getList must not
        // bring back the file's old one (say, when writing it failed).
        loaded = true;
        rootCopy = rootPath;
        unlinkerCopy = unlinker;
        // Written under the list lock, so two replacements cannot leave the
        // file holding another list than the memory.
        writeFile(rootCopy, entries);
    }
    dropLocalCopies(rootCopy, list, unlinkerCopy);
}

bool SyncDenyList::add(const std::string& serverPath) {
    std::string rootCopy;
    Unlinker unlinkerCopy;
    {
        std::lock_guard<std::mutex> guard(listLock);
        if (std::find(entries.begin(), entries.end(), serverPath) != entries.end()) return false;
        rootCopy = rootPath;
        unlinkerCopy = unlinker;
        appendToFile(rootCopy, serverPath);
        // Denied before its local copy goes, so the deletion is never taken
        // for a local change to send to the server.
        entries.push_back(serverPath);
    }
    dropLocalCopy(rootCopy, serverPath, unlinkerCopy);
    return true;
}

std::string SyncDenyList::filePath(const std::string& root) {
    if (FolderBase(root).empty()) return {};
    return GetDataFolderPath(root, kFileName);
}

std::string SyncDenyList::localCopyPath(const std::string& root, const std::string& entry) {
    const std::string base = FolderBase(root);
    if (base.empty() || !IsDroppableEntry(entry)) return {};
    const std::string local = ServerToLocalPath(base, entry);
    if (!StrictlyBelow(local, base)) return {};
    return local;
}

void SyncDenyList::load() {
    entries.clear();
    const std::string path = filePath(rootPath);
    if (path.empty()) return;
    std::lock_guard<std::mutex> guard(fileLock);
    ReadDenyFile(path, kMaxLineBytes, entries);
}

void SyncDenyList::writeFile(const std::string& root, const std::vector<std::string>& list) {
    const std::string path = filePath(root);
    if (path.empty()) return;
    std::lock_guard<std::mutex> guard(fileLock);
    if (list.empty()) {
        DeleteFileForce(path);
        return;
    }
    platform::WriteFileAtomically(path, FormatDenyFile(list, kMaxLineBytes));
}

void SyncDenyList::appendToFile(const std::string& root, const std::string& entry) {
    const std::string path = filePath(root);
    if (path.empty()) return;
    std::lock_guard<std::mutex> guard(fileLock);
    std::string text;
    platform::ReadWholeFile(path, text);  // a missing file starts empty
    // A last line without its line end must not run into the new one.
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    text += FormatDenyFile({entry}, kMaxLineBytes);
    platform::WriteFileAtomically(path, text);
}

void SyncDenyList::dropLocalCopies(const std::string& root, const std::vector<std::string>& list,
                                   const Unlinker& unlinkerCopy) {
    for (const std::string& entry : list) dropLocalCopy(root, entry, unlinkerCopy);
}

void SyncDenyList::dropLocalCopy(const std::string& root, const std::string& entry, const Unlinker& unlinkerCopy) {
    FileInfoMap* map = SyncArg::instance().fileInfoMap();
    if (map != nullptr && map->isLinkPath(entry)) {
        // A linked folder is unlinked, never deleted: its files live outside
        // the root.
        if (unlinkerCopy) unlinkerCopy(entry);
        return;
    }
    const std::string local = localCopyPath(root, entry);
    if (local.empty()) return;
    // A missing parent means there is nothing to delete; a parent reached
    // through a link lies outside the root and is left alone.
    if (ParentResolvesInsideRoot(FolderBase(root), local)) DeletePathTree(local);
    if (map != nullptr) map->deleteFileInfo(entry);
}
