/*
 * Turns a stored state integer into its short trace name.
 */
#include "store/SyncState.h"

const char* syncStateName(int state) {
    switch (static_cast<SyncState>(state)) {
    case SyncState::InSync: return "in sync";
    case SyncState::LocalNew: return "local new";
    case SyncState::RemoteNew: return "remote new";
    case SyncState::Uploading: return "uploading";
    case SyncState::Downloading: return "downloading";
    case SyncState::UploadFailed: return "upload failed";
    case SyncState::DownloadFailed: return "download failed";
    case SyncState::Pending: return "pending";
    case SyncState::OperationRunning: return "operation running";
    }
    // The cast accepts any integer, so values with no case, such as 9 or -1, fall through the
    // switch to here.
    return "unknown state";
}
