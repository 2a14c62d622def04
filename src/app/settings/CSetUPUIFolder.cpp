// The settings window's change of the sync folder: the rules of a new
// folder, the copy of the old one and the comparison of the copy.
#include <algorithm>
#include <fstream>
#include <functional>
#include <vector>
#include <filesystem>
#include <system_error>

#include "app/settings/CSetUPUI.h"
#include "app/syncfolder/SyncFolderChooser.h"
#include "app/syncfolder/SyncFolderOwner.h"
#include "store/HelperPaths.h"
#include "store/SiteConfig.h"
#include "ui/BackgroundJobs.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kInvalidPath = "无效路径！";
constexpr const char* kNeedEmptyFolder = "请选择一个空文件夹！";
constexpr const char* kNested = "新的同步目录与原同步目录不能互相包含，请选择其他文件夹！";
constexpr const char* kOldMissing = "原同步目录不存在，无法复制到新目录！";

std::string Normalised(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(path), ec);
    if (ec) p = fs::path(path).lexically_normal();
    std::string text = p.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Copies the entries of `from` into the existing folder `to`: folders,
// regular files (bytes, permissions and modification times) and symbolic
// links as links, never following them. Other kinds of entry are left out.
bool CopyTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::directory_iterator it(from, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        const fs::path source = it->path();
        const fs::path target = to / source.filename();
        const fs::file_status status = fs::symlink_status(source, ec);
        if (ec) return false;
        if (fs::is_symlink(status)) {
            fs::copy_symlink(source, target, ec);
        } else if (fs::is_directory(status)) {
            fs::create_directory(target, source, ec);
            if (!ec && !CopyTree(source, target)) return false;
            if (!ec) fs::last_write_time(target, fs::last_write_time(source, ec), ec);
        } else if (fs::is_regular_file(status)) {
            fs::copy_file(source, target, fs::copy_options::none, ec);
            if (!ec) fs::last_write_time(target, fs::last_write_time(source, ec), ec);
        }
        if (ec) return false;
    }
    return !ec;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (true) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
        if (fa.bad() || fb.bad()) return false;
        if (!fa || !fb) return fa.eof() && fb.eof();
    }
}

// Whether every entry of `from` stands in `to` as the same kind of entry:
// regular files with the same bytes and modification time, links with the
// same target.
bool SameTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::recursive_directory_iterator it(from, fs::directory_options::none, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        const fs::path source = it->path();
        const fs::path target = to / source.lexically_relative(from);
        const fs::file_status s = fs::symlink_status(source, ec);
        if (ec) return false;
        const fs::file_status t = fs::symlink_status(target, ec);
        if (ec) return false;
        if (fs::is_symlink(s)) {
            if (!fs::is_symlink(t) || fs::read_symlink(source, ec) != fs::read_symlink(target, ec) || ec) return false;
        } else if (fs::is_directory(s)) {
            if (!fs::is_directory(t)) return false;
        } else if (fs::is_regular_file(s)) {
            if (!fs::is_regular_file(t)) return false;
            if (fs::file_size(source, ec) != fs::file_size(target, ec) || ec) return false;
            if (fs::last_write_time(source, ec) != fs::last_write_time(target, ec) || ec) return false;
            if (!SameBytes(source, target)) return false;
        }
    }
    return !ec;
}

}  // namespace

std::string CSetUPUI::CheckNewSyncFolder(const std::string& before, const std::string& after) {
    if (after.empty() || after.front() != '/') return kInvalidPath;
    if (!SiteIniHoldsCacheDir(after))
        return SyncFolderChooser::RefusalMessage(SyncFolderChooser::Refusal::NotStorable, after);
    const std::string oldFolder = Normalised(before);
    const std::string newFolder = Normalised(after);
    if (IsSameOrBelow(newFolder, oldFolder) || IsSameOrBelow(oldFolder, newFolder)) return kNested;
    std::error_code ec;
    if (!fs::is_directory(fs::path(before), ec)) return kOldMissing;
    const fs::file_status status = fs::status(fs::path(after), ec);
    if (fs::exists(status)) {
        if (fs::is_regular_file(status))
            return SyncFolderChooser::RefusalMessage(SyncFolderChooser::Refusal::IsFile, after);
        if (!fs::is_directory(status)) return kNeedEmptyFolder;
        if (!fs::is_empty(fs::path(after), ec) || ec) return kNeedEmptyFolder;
    }
    return {};
}

bool CSetUPUI::CopySyncFolder() {
    std::error_code ec;
    const fs::path from(m_folderBefore);
    const fs::path to(m_folderAfter);
    m_targetMadeByCopy = !fs::exists(fs::symlink_status(to, ec));
    if (m_targetMadeByCopy && !fs::create_directories(to, ec)) return false;
    // A sync folder can be large: the copy and its comparison run off the
    // window thread, with the window held until they are done.
    const auto& beforeCompared = m_options.beforeCopyCompared;
    if (ui::BackgroundJobs::Instance().RunAndWait<bool>(
            [&] {
                if (!SyncFolderOwner::MarkCopyIncomplete(m_folderAfter) || !CopyTree(from, to)) return false;
                if (beforeCompared) beforeCompared(m_folderAfter);
                return SameTree(from, to) && SyncFolderOwner::ClearCopyIncomplete(m_folderAfter);
            },
            GetWidget()))
        return true;
    DiscardCopy();
    return false;
}

void CSetUPUI::DiscardCopy() {
    std::error_code ec;
    const fs::path to(m_folderAfter);
    if (m_targetMadeByCopy) {
        fs::remove_all(to, ec);
        return;
    }
    // The folder was empty before the copy: everything in it is the copy's.
    for (const auto& entry : fs::directory_iterator(to, ec)) fs::remove_all(entry.path(), ec);
}
