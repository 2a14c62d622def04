#pragma once

#include <string>

// Where a file or folder is on its road between the sync folder and the
// server. The value is stored in the "state" column of the state table
// syncState, so the numbers must never change.
enum class SyncState : int {
    // The local copy and the server copy agree (at the row's locVer/svrVer).
    InSync = 0,
    // A new or changed local file waits for its upload.
    LocalNew = 1,
    // A server file waits for its download.
    RemoteNew = 2,
    // The upload service is sending the file.
    Uploading = 3,
    // The download service is fetching the file.
    Downloading = 4,
    // The upload failed (or the server refused it for good).
    UploadFailed = 5,
    // The download failed.
    DownloadFailed = 6,
    // A change is noted but its task is not yet decided or queued (a local
    // move or delete, a new folder, a remote folder to create).
    Pending = 7,
    // A server operation (folder creation, move, delete) is running.
    OperationRunning = 8,
};

// The stored integer of a state.
constexpr int toInt(SyncState state) { return static_cast<int>(state); }

// The stored integer as decimal text, as the batch row updates take it.
inline std::string toText(SyncState state) { return std::to_string(toInt(state)); }

// A short name for traces ("in sync", "uploading", ...); "unknown state" for a
// value outside the list.
const char* syncStateName(int state);
