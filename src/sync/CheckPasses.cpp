#include "sync/CheckPasses.h"

#include <algorithm>

#include "net/ResultCodes.h"
#include "store/HelperText.h"

namespace CheckPasses {

namespace {

bool OldEnough(const FileState& row, std::int64_t now) { return now - row.stime >= kRetryAfterSeconds; }

// A pending row whose local item is gone. The row stays pending while its
// local deletion (or its move away in a batch) waits to be sent; a crash
// before it was sent leaves it so. The server still holding the item as it
// was synced here is that unsent deletion, which goes again; forgetting the
// row would bring the item back at the next check. A file counts when the
// server lists it at the version whose content was here; a folder when rows
// below it record content synced here (a folder made here for another device
// is pending too, before it stands here, and is never deleted for that).
PendingAction DecideLocalItemGone(const FileState& row, const FileNode* entry, bool listingKnown, bool folderHeldHere) {
    if (!listingKnown) return PendingAction::kNone;
    if (entry == nullptr) return PendingAction::kDeleteRow;
    if (row.isDir != 0)
        return folderHeldHere && entry->folder ? PendingAction::kResumeDeletion : PendingAction::kDeleteRow;
    const bool syncedHere = !row.locVer.empty() && !row.awaitsServerVersion();
    return syncedHere && !entry->folder && SameVersionIgnoringCase(entry->vsesionNumber, row.svrVer)
               ? PendingAction::kResumeDeletion
               : PendingAction::kDeleteRow;
}

}  // namespace

bool SameKind(const FileNode& entry, const FileState& row) { return entry.folder == (row.isDir != 0); }

RemoteAction DecideRemoteEntry(const FileNode& entry, const FileState* row, std::int64_t now) {
    if (row == nullptr) return RemoteAction::kFetchNew;
    if (row->is(SyncState::DownloadFailed))
        return OldEnough(*row, now) ? RemoteAction::kRetryDownload : RemoteAction::kNone;
    if (row->is(SyncState::InSync) && row->svrVer != entry.vsesionNumber) return RemoteAction::kFetchChanged;
    return RemoteAction::kNone;
}

RemoteAction DecideSharedEntry(const FileNode& entry, const FileState* row, std::int64_t now) {
    if (row == nullptr) return RemoteAction::kFetchNew;
    if (row->is(SyncState::DownloadFailed))
        return OldEnough(*row, now) ? RemoteAction::kRetryDownload : RemoteAction::kNone;
    if (row->is(SyncState::InSync) && row->isDir == 0 &&
        (entry.vsesionNumber.empty() || entry.vsesionNumber != row->svrVer)) {
        return RemoteAction::kFetchChanged;
    }
    return RemoteAction::kNone;
}

bool IsRenameByCase(const FileNode& entry, const FileState& row, bool rowSpellingListed, bool rowFolderListed) {
    if (rowSpellingListed || entry.name == row.path || ToLowerAscii(entry.name) != ToLowerAscii(row.path)) return false;
    // Only the item's own name changed: below a folder renamed by case, the
    // folder's rename carries its items. Unless the server also holds the
    // row's own folder at the row's spelling: that folder was made again
    // there (an upload sent to the old spelling after the rename), so no
    // rename of it carries the item, which follows its listed spelling alone.
    const std::size_t slash = row.path.rfind('/');
    if (slash == std::string::npos) return false;
    if (!rowFolderListed && entry.name.compare(0, slash, row.path, 0, slash) != 0) return false;
    if (!SameKind(entry, row) || !row.is(SyncState::InSync)) return false;
    return entry.folder || entry.vsesionNumber == row.svrVer;
}

GoneAction DecideRemoteGone(const FileState& row, bool listed, bool handled, std::int64_t heartbeatTime,
                            std::int64_t now) {
    if (listed || row.path.empty()) return GoneAction::kKeep;
    if (row.is(SyncState::InSync) || row.is(SyncState::DownloadFailed)) {
        if (row.stime >= heartbeatTime || handled) return GoneAction::kKeep;
        return GoneAction::kDeleteLocal;
    }
    if (row.is(SyncState::UploadFailed) && OldEnough(row, now)) return GoneAction::kRetryUpload;
    return GoneAction::kKeep;
}

bool DecideLocalGone(const FileState& row, bool localExists, bool handled) {
    return !localExists && !handled && row.is(SyncState::InSync);
}

PendingAction DecidePendingRow(const FileState& row, bool localExists, const FileNode* entry, bool listingKnown,
                               bool folderHeldHere) {
    switch (row.syncState()) {
    case SyncState::LocalNew:
    case SyncState::Uploading:
    case SyncState::UploadFailed: return localExists ? PendingAction::kResumeUpload : PendingAction::kDeleteRow;
    case SyncState::RemoteNew:
    case SyncState::Downloading:
    case SyncState::DownloadFailed:
        if (!listingKnown) return PendingAction::kNone;
        if (entry == nullptr) return PendingAction::kDeleteRow;
        return SameVersionIgnoringCase(entry->vsesionNumber, row.svrVer) ? PendingAction::kResumeDownload
                                                                         : PendingAction::kFetchNewer;
    case SyncState::Pending:
    case SyncState::OperationRunning:
        if (!localExists) return DecideLocalItemGone(row, entry, listingKnown, folderHeldHere);
        // The row only turns to "in sync" when the server is known to hold
        // the item. A make-folder or move that failed during an outage
        // would otherwise leave a row in sync for a path the server lacks,
        // and the next compare would delete the local item as "deleted on
        // the server". Such an item is sent again instead.
        if (!listingKnown) return PendingAction::kNone;
        if (entry == nullptr) return PendingAction::kResumeUpload;
        // A file moved before the server's newer version of it came down
        // still names the version its content came from: the server's item
        // at its name is that newer version, which comes down (an edit here
        // is kept beside it), never one this row may vouch for.
        if (row.isDir == 0 && row.awaitsServerVersion()) return PendingAction::kResumeDownload;
        return PendingAction::kMarkInSync;
    default: return PendingAction::kNone;
    }
}

bool IsImplausiblyEmptied(std::size_t entries, std::size_t inSyncRows) {
    return entries == 0 && inSyncRows >= kEmptiedListingMinRows;
}

std::vector<std::size_t> EmptiedListingProbes(const std::vector<FileState>& rows,
                                              const std::function<bool(const FileState& row)>& eligible) {
    std::vector<std::size_t> files;
    std::vector<std::size_t> folders;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].is(SyncState::InSync) || !eligible(rows[i])) continue;
        (rows[i].isDir != 0 ? folders : files).push_back(i);
    }
    std::vector<std::size_t> picked;
    // Evenly spread over the candidates: with k picks out of m, the i-th is
    // candidate i * (m - 1) / (k - 1), so the first and the last are among them.
    const auto spread = [&picked](const std::vector<std::size_t>& from, std::size_t count) {
        const std::size_t k = std::min(count, from.size());
        for (std::size_t i = 0; i < k; ++i) picked.push_back(from[k == 1 ? 0 : i * (from.size() - 1) / (k - 1)]);
    };
    spread(files, kEmptiedListingProbes);
    spread(folders, kEmptiedListingProbes - picked.size());
    return picked;
}

bool ConfirmsEmptiedListing(const std::vector<int>& answers) {
    return !answers.empty() &&
           std::all_of(answers.begin(), answers.end(), [](int answer) { return answer == SERVER_NOT_FOUND; });
}

bool SameVersionIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

}  // namespace CheckPasses
