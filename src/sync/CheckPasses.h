#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/FileNode.h"
#include "store/FileState.h"

// The decisions of the remote check, free of any I/O: what one listing entry,
// state row and local item mean together. The handlers look the three up,
// ask these functions, and carry the answer out (tasks, row writes), so a
// table of cases can test every decision without a server or a disk.
//
// Row states (FileState::state): 0 in sync, 1 new local file, 2 remote file
// to fetch, 3 uploading, 4 downloading, 5 upload failed, 6 download failed,
// 7 pending, 8 an operation running.
namespace CheckPasses {

// A failed download or upload row is retried once it is this old (seconds
// since its last write).
inline constexpr std::int64_t kRetryAfterSeconds = 5;

// A fresh listing with no entry at all, while at least this many rows are in
// sync, may be a server fault (an emptied reply, a space that was not
// mounted) rather than the deletion of everything: the check believes it
// only when the server confirms it item by item (see EmptiedListingProbes),
// and is refused otherwise.
inline constexpr std::size_t kEmptiedListingMinRows = 5;

// How many rows in sync the server is asked about before such a listing is
// believed.
inline constexpr std::size_t kEmptiedListingProbes = 3;

// Whether a listing entry and a row are of one kind (both files or both
// folders). An entry of another kind is not the row's item: the path
// changed kind on the server.
bool SameKind(const FileNode& entry, const FileState& row);

// Pass A: a server entry and its row (null when there is none).
enum class RemoteAction {
    kNone,           // nothing to do
    kRetryDownload,  // row in state 6 long enough: back to state 2
    kFetchNew,       // no row: write one and queue the download (or local folder)
    kFetchChanged,   // row in sync with another server version: download it
};
RemoteAction DecideRemoteEntry(const FileNode& entry, const FileState* row, std::int64_t now);

// The same for a shared folder: a changed file is also fetched again when
// the entry has no version text at all, and folders are never re-fetched.
RemoteAction DecideSharedEntry(const FileNode& entry, const FileState* row, std::int64_t now);

// Pass A: a listed entry whose name differs from its row's only in the case
// of A to Z. True when it is the row's own item renamed by case on the
// server (a row in sync of the same kind; a file at the same version; the
// folders above spelt alike), so the local item takes the listed spelling
// without a transfer.
// `rowSpellingListed`: the listing also holds the row's own spelling (two
// names that differ only in case, which are left alone).
// `rowFolderListed`: the listing holds the row's folder as a folder at
// exactly the row's spelling. The folders above may then be spelt otherwise
// in the entry: the server holds both spellings of a folder above (made
// again at the old one after its rename by case), and the item stands under
// the new one.
bool IsRenameByCase(const FileNode& entry, const FileState& row, bool rowSpellingListed, bool rowFolderListed = false);

// Pass B: a row whose path the listing does not hold (listed = false), or
// does (listed = true).
enum class GoneAction {
    kKeep,         // nothing to do
    kDeleteLocal,  // deleted on the server: delete the local copy
    kRetryUpload,  // row in state 5 long enough: back to state 1
};
// `handled`: the pending-rows pass dealt with the path in this check.
// `heartbeatTime`: when this check asked the server; a row written at or
// after it was synchronised during the check and is not taken as deleted.
GoneAction DecideRemoteGone(const FileState& row, bool listed, bool handled, std::int64_t heartbeatTime,
                            std::int64_t now);

// Pass C: a row whose local item is gone. True when the deletion goes to
// the server (only rows in sync: anything else is still on its way).
bool DecideLocalGone(const FileState& row, bool localExists, bool handled);

// The pending-rows pass: a row left in states 1 to 8 without a queued task.
enum class PendingAction {
    kNone,            // state 0 (or unknown): not a pending row
    kResumeUpload,    // local item there: queue it again (1, 3, 5; 7 and 8 below)
    kResumeDownload,  // the server still has the version the row waits for
    kFetchNewer,      // the server has another version: let pass A fetch it
    kMarkInSync,      // 7 or 8 whose local item and server entry both exist
    kDeleteRow,       // nothing left to resume: forget the row
    // 7 or 8 whose local item is gone while the server still holds what was
    // synced here: a deletion (or a move away) that a crash left unsent. It
    // is sent again, never undone by fetching the item back.
    kResumeDeletion,
};
// `entry`: the listing entry of the row's path, null when not listed.
// `listingKnown`: a listing of this check (or the last good one) is at hand;
// without it, no row is decided from the server's side.
// `folderHeldHere`: for a folder row, some row below it records content
// synced here (a folder still to be made here for another device has none).
PendingAction DecidePendingRow(const FileState& row, bool localExists, const FileNode* entry, bool listingKnown,
                               bool folderHeldHere = false);

// Whether a fresh listing is too empty to be believed (see
// kEmptiedListingMinRows). `entries`: entries the check would compare;
// `inSyncRows`: rows in state 0 that the check loaded.
bool IsImplausiblyEmptied(std::size_t entries, std::size_t inSyncRows);

// The rows (indices into `rows`) whose server items are read to confirm an
// implausibly emptied listing: up to kEmptiedListingProbes rows in sync that
// `eligible` admits, files before folders, spread over the rows (the first,
// one in the middle, the last) rather than taken from one folder.
std::vector<std::size_t> EmptiedListingProbes(const std::vector<FileState>& rows,
                                              const std::function<bool(const FileState& row)>& eligible);

// Whether the answers to those reads confirm the emptied listing: at least
// one answer, and every one the server's "no such item" code. An item found
// or any other error (a network failure, no access) confirms nothing.
bool ConfirmsEmptiedListing(const std::vector<int>& answers);

// Versions compare exactly for pass A, without regard to A to Z for the
// pending-rows pass.
bool SameVersionIgnoringCase(const std::string& a, const std::string& b);

}  // namespace CheckPasses
