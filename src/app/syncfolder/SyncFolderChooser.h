#pragma once

#include <functional>
#include <string>

#include "store/LoginProfile.h"

class CSyncClient;

// What the sync-folder chooser decides, without its window: the proposed
// folder, the start check that accepts a usable folder without asking, the
// folder made for a chosen non-empty folder, and the acceptance of a folder
// (created, stored in the logged-in profile and site.ini, its data folder,
// state database and owner record prepared, the engine pointed at it).
class SyncFolderChooser {
public:
    // Whether a folder lies on a local, fixed file system.
    using LocalDiskTest = std::function<bool(const std::string& folder)>;

    enum class Refusal {
        None,
        Empty,             // no path
        Unusable,          // not an absolute path on a local fixed disk, or inside a data folder
        NotCreatable,      // the folder cannot be made
        IsFile,            // the path names a file, not a folder
        OtherOwner,        // the folder holds the state of another account or server
        InsideSyncFolder,  // the folder lies inside a folder that is synced itself
        NotStorable,       // site.ini would read the path back as another one
        IncompleteCopy,    // the folder is a copy of a sync folder that was never completed
        NotClaimed,        // the folder's state database or owner cannot be written
    };

    // `profile`: the logged-in account, updated on acceptance. `ipServer`:
    // the server the account logged in to (site.ini's ip_server). `engine`
    // may be null (then the engine is not told).
    SyncFolderChooser(LoginProfile& profile, std::string iniPath, std::string ipServer, CSyncClient* engine);

    // Replaces the local-disk test (the mount table by default).
    void SetLocalDiskTest(LocalDiskTest test) { m_localDisk = std::move(test); }
    const LocalDiskTest& GetLocalDiskTest() const { return m_localDisk; }
    // Replaces the home folder the proposal starts from ($HOME by default).
    void SetHomeFolder(std::string home) { m_home = std::move(home); }

    // The folder the chooser shows first: the profile's sync folder, or a
    // new one (ProposeNewFolder) when there is none or it belongs to
    // another account or server.
    std::string ProposedPath() const;
    // $home/Tavlo, else $home/Tavlo1, Tavlo2, ...: the first that does not
    // exist, or is a folder without entries (names beginning with "." do
    // not count) that no other account or server claimed.
    std::string ProposeNewFolder() const;

    // Whether the profile's sync folder can be used as it stands: not
    // empty, an absolute path on a local fixed disk outside any data folder,
    // an existing folder, and not another account's or server's.
    bool StartCheck() const;

    // The folder to use for a folder the user picked: the folder itself
    // when it holds no entry whose name does not begin with "."; otherwise
    // a new sub-folder "Tavlo<n>" for the smallest n from 1 that does not
    // exist.
    static std::string FolderForChoice(const std::string& chosen);

    // Accepts the path (see the class comment). With `acceptedAtStart` the
    // engine's root and deny list are left as they are (a re-login keeps
    // them). The folder's state database and owner record are prepared
    // before anything else changes; on a refusal the profile, site.ini and
    // the engine stay as they were.
    Refusal Accept(const std::string& path, bool acceptedAtStart);

    // The message of a refusal for `path`; `emptyText` is the localized text
    // for an empty path (a default when empty).
    static std::string RefusalMessage(Refusal refusal, const std::string& path, const std::string& emptyText = "");

    // The nearest folder above `path` that holds a sync state database
    // (a sync folder of any account); empty when there is none.
    static std::string EnclosingSyncFolder(const std::string& path);

    // A path without trailing "/" and with "." and ".." resolved as written.
    static std::string NormalizePath(const std::string& path);

    const LoginProfile& Profile() const { return m_profile; }
    const std::string& IpServer() const { return m_ipServer; }

private:
    bool UsablePath(const std::string& path) const;
    // Whether the folder belongs to another account or server, cannot be
    // read, or is an incomplete copy.
    bool Unavailable(const std::string& path) const;

    LoginProfile& m_profile;
    std::string m_iniPath;
    std::string m_ipServer;
    CSyncClient* m_engine;
    LocalDiskTest m_localDisk;
    std::string m_home;
};
