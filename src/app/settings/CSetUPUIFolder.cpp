// The settings window's change of the sync folder: the rules of a new
// folder, the copy of the old one and the comparison of the copy.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <vector>

#include "app/settings/CSetUPUI.h"
#include "app/syncfolder/SyncFolderChooser.h"
#include "app/syncfolder/SyncFolderOwner.h"
#include "platform/AtomicFile.h"
#include "platform/FileOperation.h"
#include "store/HelperPaths.h"
#include "store/SiteConfig.h"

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

// Whether the copy is to stop (its window has gone).
using Cancel = std::atomic<bool>;

// Copies the entries of `from` into the existing folder `to`: folders,
// regular files (bytes, permissions and modification times) and symbolic
// links as links, never following them. Other kinds of entry are left out.
bool CopyTree(const fs::path& from, const fs::path& to, const Cancel& cancel) {
    std::error_code ec;
    fs::directory_iterator it(from, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec || cancel.load()) return false;
        const fs::path source = it->path();
        const fs::path target = to / source.filename();
        const fs::file_status status = fs::symlink_status(source, ec);
        if (ec) return false;
        if (fs::is_symlink(status)) {
            fs::copy_symlink(source, target, ec);
        } else if (fs::is_directory(status)) {
            fs::create_directory(target, source, ec);
            if (!ec && !CopyTree(source, target, cancel)) return false;
            if (!ec) fs::last_write_time(target, fs::last_write_time(source, ec), ec);
        } else if (fs::is_regular_file(status)) {
            std::string error;
            if (!platform::CopyFileBytes(source.string(), target.string(), error, &cancel)) return false;
            fs::last_write_time(target, fs::last_write_time(source, ec), ec);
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
// same target. Each file of the copy is flushed to disk once it is found
// equal, each folder once its entries are (a link lives in its folder).
bool SameTreeFlushed(const fs::path& from, const fs::path& to, const std::function<bool(const std::string&)>& flush,
                     const Cancel& cancel) {
    std::error_code ec;
    fs::recursive_directory_iterator it(from, fs::directory_options::none, ec), end;
    if (ec) return false;
    std::vector<fs::path> folders{to};
    for (; it != end; it.increment(ec)) {
        if (ec || cancel.load()) return false;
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
            folders.push_back(target);
        } else if (fs::is_regular_file(s)) {
            if (!fs::is_regular_file(t)) return false;
            if (fs::file_size(source, ec) != fs::file_size(target, ec) || ec) return false;
            if (fs::last_write_time(source, ec) != fs::last_write_time(target, ec) || ec) return false;
            if (!SameBytes(source, target) || !flush(target.string())) return false;
        }
    }
    if (ec) return false;
    // The deepest folders first, the copy's own folder and the one that
    // holds it last.
    for (auto f = folders.rbegin(); f != folders.rend(); ++f)
        if (cancel.load() || !flush(f->string())) return false;
    return flush(to.parent_path().string());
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

bool CSetUPUI::CopySyncFolder(const std::string& fromFolder, const std::string& toFolder, const Options& options,
                              const std::atomic<bool>& cancel) {
    std::error_code ec;
    const fs::path from(fromFolder);
    const fs::path to(toFolder);
    const bool made = !fs::exists(fs::symlink_status(to, ec));
    if (made && !fs::create_directories(to, ec)) return false;
    const std::function<bool(const std::string&)> flush =
        options.flushToDisk ? options.flushToDisk : platform::FlushToDisk;
    bool ok = SyncFolderOwner::MarkCopyIncomplete(toFolder) && CopyTree(from, to, cancel);
    if (ok && options.beforeCopyCompared) options.beforeCopyCompared(toFolder);
    // The mark goes only once the copy (its state database included) is
    // known equal and on disk.
    ok = ok && SameTreeFlushed(from, to, flush, cancel) && !cancel.load() &&
         SyncFolderOwner::ClearCopyIncomplete(toFolder);
    if (!ok) DiscardCopy(fromFolder, toFolder, made);
    return ok;
}

void CSetUPUI::DiscardCopy(const std::string& fromFolder, const std::string& toFolder, bool removeFolder) {
    std::error_code ec;
    const fs::path from(fromFolder);
    const fs::path to(toFolder);
    if (!fs::is_directory(fs::symlink_status(to, ec))) return;
    const fs::path mark(SyncFolderOwner::IncompleteMarkPath(toFolder));
    const fs::path data = mark.parent_path();
    const fs::path dataFrom = from / data.lexically_relative(to);
    // A complete copy has lost its mark: it gets it back before anything of
    // it goes, and keeps it until the rest has gone.
    SyncFolderOwner::MarkCopyIncomplete(toFolder);
    // Only the names the old folder has are the copy's. The folder was
    // empty (or missing) when the copy began, but whatever else stands in
    // it now was put there by someone else and stays.
    const auto removeCopied = [](const fs::path& folder, const fs::path& source, const fs::path& keep) {
        std::error_code error;
        std::vector<fs::path> entries;
        fs::directory_iterator it(folder, error), end;
        for (; !error && it != end; it.increment(error)) entries.push_back(it->path());
        for (const fs::path& entry : entries) {
            if (entry == keep || !fs::exists(fs::symlink_status(source / entry.filename(), error))) continue;
            fs::remove_all(entry, error);
        }
    };
    removeCopied(to, from, data);
    removeCopied(data, dataFrom, mark);
    fs::remove(mark, ec);
    // Each folder goes only when it is empty.
    fs::remove(data, ec);
    if (removeFolder) fs::remove(to, ec);
}
