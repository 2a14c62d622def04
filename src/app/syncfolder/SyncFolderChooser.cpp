/*
 * Chooses the sync folder and commits a choice. Every path is normalized first. ProposedPath,
 * ProposeNewFolder and StartCheck combine UsablePath (absolute, outside a data folder, on a local
 * disk), Unavailable (the owner record kept through SyncFolderOwner) and EnclosingSyncFolder (no
 * nesting). Accept runs its checks in a fixed order, creates the folder, its hidden data folder,
 * its state database and its owner record, and only then writes the profile and site.ini,
 * registers the shell folder and retargets the engine. The profile is held by reference, so the
 * caller's copy receives the new cache_dir.
 */
#include "app/syncfolder/SyncFolderChooser.h"

#include <cstdlib>
#include <filesystem>

#include "app/start/AppFlags.h"
#include "app/syncfolder/LogSyncFolderChange.h"
#include "app/syncfolder/SyncFolderOwner.h"
#include "platform/MountTable.h"
#include "platform/ShellRegistration.h"
#include "platform/Trace.h"
#include "store/CLocalDb.h"
#include "store/DbSchema.h"
#include "store/LoginProfileStore.h"
#include "store/SiteConfig.h"
#include "store/StoreNames.h"
#include "sync/CSyncClient.h"
#include "ui/desktop/FolderPicker.h"

namespace fs = std::filesystem;

namespace {

// Base name of proposed folders; numbered names append 1, 2, ... to it.
constexpr const char* kFolderBaseName = "Tavlo";

// Errors from the file system read as false instead of throwing.
bool IsDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool Exists(const std::string& path) {
    std::error_code error;
    // symlink_status makes a dangling symlink count as existing, so its name is never proposed.
    return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

SyncFolderChooser::SyncFolderChooser(LoginProfile& profile, std::string iniPath, std::string ipServer,
                                     CSyncClient* engine)
    : m_profile(profile),
      m_iniPath(std::move(iniPath)),
      m_ipServer(std::move(ipServer)),
      m_engine(engine),
      m_localDisk(platform::IsLocalFixedFolder) {
    const char* home = std::getenv("HOME");
    m_home = home ? home : "";
}

// Works on the text only and resolves no symlinks. For example, "/home/u/./s/../x/" becomes
// "/home/u/x/" and the loop then strips the trailing slash to give "/home/u/x"; "/" stays "/". An
// empty input stays empty.
std::string SyncFolderChooser::NormalizePath(const std::string& path) {
    if (path.empty()) return path;
    std::string out = fs::path(path).lexically_normal().generic_string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

bool SyncFolderChooser::UsablePath(const std::string& path) const {
    if (path.empty() || path[0] != '/') return false;
    if (FolderPicker::IsInsideDataFolder(path)) return false;
    // A null disk test lets every absolute path outside a data folder pass.
    return !m_localDisk || m_localDisk(path);
}

// Starts from the parent, so a folder that is itself a sync folder is not its own enclosing
// folder. For /a/b/c it looks for the database in /a/b, then /a, then /, and stops there because
// "/" has no relative part.
std::string SyncFolderChooser::EnclosingSyncFolder(const std::string& path) {
    fs::path folder = fs::path(NormalizePath(path));
    while (folder.has_relative_path()) {
        folder = folder.parent_path();
        std::error_code error;
        if (fs::is_regular_file(CLocalDb::MakeDbPath(folder.string(), DB_SYNCROOT), error)) return folder.string();
    }
    return std::string();
}

// Free and Mine count as available; an unreadable database or an incomplete copy counts as
// unavailable, as another owner does.
bool SyncFolderChooser::Unavailable(const std::string& path) const {
    const SyncFolderOwner::Verdict v = SyncFolderOwner::Check(path, m_profile.username, m_ipServer);
    return v == SyncFolderOwner::Verdict::Other || v == SyncFolderOwner::Verdict::Unknown ||
           v == SyncFolderOwner::Verdict::Incomplete;
}

std::string SyncFolderChooser::ProposeNewFolder() const {
    std::string home = NormalizePath(m_home);
    // Home "/" becomes "" so that candidates read "/Name" rather than "//Name".
    if (home.empty() || home == "/") home = "";
    std::string candidate;
    // n = 0 tries the bare base name and then base1 to base9999. An existing folder is reused when
    // it is empty apart from dot entries and no one else claims it. If all names are taken, the
    // last candidate tried is returned.
    for (int n = 0; n < 10000; ++n) {
        candidate = home + "/" + kFolderBaseName + (n == 0 ? std::string() : std::to_string(n));
        if (!Exists(candidate)) return candidate;
        if (IsDirectory(candidate) && !FolderPicker::HoldsVisibleEntry(candidate) && !Unavailable(candidate))
            return candidate;
    }
    return candidate;
}

std::string SyncFolderChooser::ProposedPath() const {
    const std::string current = NormalizePath(m_profile.cache_dir);
    // Only ownership is checked here; StartCheck adds the usability, existence and nesting tests.
    if (current.empty() || Unavailable(current)) return ProposeNewFolder();
    return current;
}

bool SyncFolderChooser::StartCheck() const {
    const std::string folder = NormalizePath(m_profile.cache_dir);
    return UsablePath(folder) && IsDirectory(folder) && !Unavailable(folder) && EnclosingSyncFolder(folder).empty();
}

std::string SyncFolderChooser::FolderForChoice(const std::string& chosen) {
    const std::string folder = NormalizePath(chosen);
    // A missing or empty folder is used as it is. For a full /home/u/Docs it tries Docs/Base1,
    // Docs/Base2, ... and takes the first that does not exist. Unlike the proposal, numbering
    // starts at 1. Choosing "/" gives "/Base1".
    if (!IsDirectory(folder) || !FolderPicker::HoldsVisibleEntry(folder)) return folder;
    const std::string base = (folder == "/" ? std::string() : folder) + "/" + kFolderBaseName;
    for (int n = 1;; ++n) {
        const std::string candidate = base + std::to_string(n);
        if (!Exists(candidate)) return candidate;
    }
}

SyncFolderChooser::Refusal SyncFolderChooser::Accept(const std::string& typed, bool acceptedAtStart) {
    const std::string path = NormalizePath(typed);
    if (path.empty()) return Refusal::Empty;
    if (!SiteIniHoldsCacheDir(path)) return Refusal::NotStorable;
    if (!UsablePath(path)) return Refusal::Unusable;
    // Checked before Unavailable, which also returns true for incomplete copies, so the user gets
    // the more specific message.
    if (SyncFolderOwner::IsIncompleteCopy(path)) return Refusal::IncompleteCopy;
    if (Unavailable(path)) return Refusal::OtherOwner;
    // A sync folder inside another one would be synced twice (and its
    // state database with it).
    if (!EnclosingSyncFolder(path).empty()) return Refusal::InsideSyncFolder;
    std::error_code error;
    // Errors here are ignored; the IsDirectory test that follows decides, and a regular file at
    // the path gives IsFile instead of NotCreatable.
    fs::create_directories(path, error);
    if (!IsDirectory(path)) return fs::is_regular_file(path, error) ? Refusal::IsFile : Refusal::NotCreatable;
    // A folder whose owner is not on record could later be taken by
    // another account: it is refused before the profile names it.
    fs::create_directories(path + "/" + kHiddenDataFolder, error);
    if (!EnsureSyncDbSchema(CLocalDb::MakeDbPath(path, DB_SYNCROOT))) {
        platform::Trace("the state database of the sync folder could not be prepared\n");
        return Refusal::NotClaimed;
    }
    if (!SyncFolderOwner::Claim(path, m_profile.username, m_ipServer)) {
        platform::Trace("the sync folder's owner could not be recorded\n");
        return Refusal::NotClaimed;
    }

    // Captured before cache_dir is overwritten; the log row is written only when the folder
    // actually changes.
    const std::string before = m_profile.cache_dir;
    if (path != before) LogSyncFolderChange(before, path, m_profile.username);
    m_profile.cache_dir = path;
    // The profile is saved twice, once with the third argument true and once false, both keeping
    // the save_pass setting.
    SaveLoginProfile(m_iniPath, m_profile, true, m_profile.save_pass != 0);
    SaveLoginProfile(m_iniPath, m_profile, false, m_profile.save_pass != 0);

    // Accepting a folder clears the global pause flag.
    g_syncPaused.store(false);
    platform::RegisterNamespaceFolder();
    platform::SetNamespaceTarget(path);

    // With acceptedAtStart, or with no engine, the engine keeps its current root and deny list.
    if (!acceptedAtStart && m_engine) {
        m_engine->setSyncRoot(path);
        m_engine->setDenyList({});
    }
    return Refusal::None;
}

// Folder names in the messages are normalized. InsideSyncFolder looks up the enclosing folder
// again so the message names the one found now. None and unlisted values give an empty string.
std::string SyncFolderChooser::RefusalMessage(Refusal refusal, const std::string& path, const std::string& emptyText) {
    switch (refusal) {
    case Refusal::Empty: return emptyText.empty() ? "请选择同步目录！" : emptyText;
    case Refusal::Unusable: return "无效路径！";
    case Refusal::NotCreatable: return "请选择一个空文件夹！";
    case Refusal::IsFile: return "\"" + NormalizePath(path) + "\"是一个文件，请选择一个文件夹。";
    case Refusal::OtherOwner: return SyncFolderOwner::OtherOwnerMessage(NormalizePath(path));
    case Refusal::InsideSyncFolder:
        return "文件夹\"" + NormalizePath(path) + "\"位于同步目录\"" + EnclosingSyncFolder(path) +
               "\"之内，请选择另一个文件夹。";
    case Refusal::NotStorable:
        return "无法保存这个同步目录的路径：路径中不能有换行符，首尾不能有空格，且不能超过" +
               std::to_string(kCacheDirMaxBytes) + "个字节。请选择另一个文件夹。";
    case Refusal::IncompleteCopy: return SyncFolderOwner::IncompleteCopyMessage(NormalizePath(path));
    case Refusal::NotClaimed: return "无法在文件夹\"" + NormalizePath(path) + "\"中写入同步记录，请选择另一个文件夹。";
    default: return std::string();
    }
}
