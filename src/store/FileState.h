#pragma once

#include <cstdint>
#include <string>

#include "store/SyncState.h"

// One row of the state table syncState, plus fields the engine keeps only
// in memory. The row reader fills the stored fields and sets remotePath to
// the path; it leaves serverPath, newPath, ownerId and isGroup as they are.
struct FileState {
    std::string serverPath;  // not stored: the server path in the client's view
    std::string newPath;     // not stored: the new path for UpdateFileState (empty: no move)
    std::string remotePath;  // not stored: the path in the owning space
    std::string path;        // key: "/" separators, a leading "/", no trailing "/"
    std::string feature;     // signature file name below the signature folder, or ""
    std::string ownerId;     // not stored: owner's user id of a shared item
    std::uint64_t size = 0;  // bytes
    std::string svrVer;      // the server's version text
    // The version the local copy was last synchronised at: the version of
    // the content that the digest and the signature describe. svrVer runs
    // ahead of it while the server's newer version is on its way down.
    std::string locVer;
    // The stored SyncState (see store/SyncState.h for each value's meaning);
    // read and set it through syncState() and setSyncState().
    int state = 0;
    // SpaceType of the path: 0 personal, 1 shared by others, 2 linked
    // folder, 3 item below a linked folder, 4 backup, 5 group.
    int from = 0;
    std::int64_t mtime = -1;    // modification time (epoch seconds; -1 not set)
    std::int64_t stime = 0;     // time of the row's last insert or update
    std::string sha256;         // content digest, 64 hex characters, or ""
    unsigned char isDir = 0;    // 1 folder, 0 file
    unsigned char isGroup = 0;  // not stored: 1 when from is 5

    // Whether the server holds a newer version than the content here: the
    // digest and signature describe the content of locVer, not of svrVer.
    bool awaitsServerVersion() const { return !locVer.empty() && locVer != svrVer; }
    // Whether the signature was made of the content of `version`, so that a
    // delta built against it applies to that version on the server.
    bool signatureIsOf(const std::string& version) const {
        return !feature.empty() && !version.empty() && locVer == version;
    }

    SyncState syncState() const { return static_cast<SyncState>(state); }
    void setSyncState(SyncState s) { state = toInt(s); }
    bool is(SyncState s) const { return state == toInt(s); }
    // Whether the row's item is one the server listed that has not come
    // down yet: its download waits, runs or failed.
    bool awaitsDownload() const {
        return is(SyncState::RemoteNew) || is(SyncState::Downloading) || is(SyncState::DownloadFailed);
    }
    // Whether the row's item was in sync here before and now awaits the
    // server's newer version: its digest and stamps are of the content it
    // had (locVer), which a file here still holding it is no change of.
    bool awaitsNewerVersionOfSynced() const { return awaitsDownload() && !locVer.empty(); }
    // Whether the row is of a file the server listed whose content never came
    // here: its first download waits, runs or failed. Whatever stands at its
    // path here is then another file, and the server's file one this client
    // has not seen.
    bool awaitsFirstDownload() const { return isDir == 0 && locVer.empty() && awaitsDownload(); }
};
