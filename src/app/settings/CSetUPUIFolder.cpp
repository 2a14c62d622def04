// The settings window's change of the sync folder: the rules of a new
// folder, the copy of the old one and the comparison of the copy.
#include <algorithm>
#include <atomic>
#include <cstdint>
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

// Whether anything stands at `path` (or it cannot be told).
bool Present(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Copies the entries of `from` into the existing folder `to`: folders,
// regular files (bytes, permissions and modification times) and symbolic
// links as links, never following them. Other kinds of entry are left out.
// Each path the copy creates goes into `made`, unless a folder the copy
// made holds it (`made` is null below such a folder); a name someone else
// took meanwhile is neither replaced nor noted. `progress` counts the bytes
// and files copied.
bool CopyTree(const fs::path& from, const fs::path& to, const Cancel& cancel, std::vector<std::string>* made,
              CSetUPUI::MoveProgress& progress) {
    std::error_code ec;
    fs::directory_iterator it(from, ec), end;
    if (ec) return false;
    const auto note = [made](const fs::path& path) {
        if (made) made->push_back(path.string());
    };
    for (; it != end; it.increment(ec)) {
        if (ec || cancel.load()) return false;
        const fs::path source = it->path();
        const fs::path target = to / source.filename();
        const fs::file_status status = fs::symlink_status(source, ec);
        if (ec) return false;
        if (fs::is_symlink(status)) {
            fs::copy_symlink(source, target, ec);
            if (!ec) note(target);
        } else if (fs::is_directory(status)) {
            // A folder that stood already (the data folder the mark made)
            // is not the copy's, but what the copy puts in it is.
            const bool created = fs::create_directory(target, source, ec);
            if (created) note(target);
            if (!ec && !CopyTree(source, target, cancel, created ? nullptr : made, progress)) return false;
            if (!ec) fs::last_write_time(target, fs::last_write_time(source, ec), ec);
        } else if (fs::is_regular_file(status)) {
            std::string error;
            bool taken = false;
            const bool stood = Present(target);
            const bool copied =
                platform::CopyFileBytes(source.string(), target.string(), error, &cancel, &taken, &progress.bytesDone);
            // A file cut short is the copy's as much as a whole one.
            if (!stood && !taken && Present(target)) note(target);
            if (!copied) return false;
            progress.filesDone.fetch_add(1);
            fs::last_write_time(target, fs::last_write_time(source, ec), ec);
        }
        if (ec) return false;
    }
    return !ec;
}

// Whether the files hold the same bytes; `compared` grows by each block
// read, and a set `cancel` ends the comparison (false) between blocks.
bool SameBytes(const fs::path& a, const fs::path& b, const Cancel& cancel, std::atomic<std::uint64_t>& compared) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (true) {
        if (cancel.load()) return false;
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
        compared.fetch_add(static_cast<std::uint64_t>(fa.gcount()));
        if (fa.bad() || fb.bad()) return false;
        if (!fa || !fb) return fa.eof() && fb.eof();
    }
}

// Whether every entry of `from` stands in `to` as the same kind of entry:
// regular files with the same bytes and modification time, links with the
// same target. Each file of the copy is flushed to disk once it is found
// equal, each folder once its entries are (a link lives in its folder).
bool SameTreeFlushed(const fs::path& from, const fs::path& to, const std::function<bool(const std::string&)>& flush,
                     const Cancel& cancel, CSetUPUI::MoveProgress& progress) {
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
            if (!SameBytes(source, target, cancel, progress.bytesDone) || !flush(target.string())) return false;
            progress.filesDone.fetch_add(1);
        }
    }
    if (ec) return false;
    // The deepest folders first, the copy's own folder and the one that
    // holds it last.
    for (auto f = folders.rbegin(); f != folders.rend(); ++f)
        if (cancel.load() || !flush(f->string())) return false;
    return flush(to.parent_path().string());
}

// Counts the regular files below `from` and their bytes into `progress`
// (links are not followed); false when the walk failed or was cancelled.
bool CountTree(const fs::path& from, const Cancel& cancel, CSetUPUI::MoveProgress& progress) {
    std::error_code ec;
    fs::recursive_directory_iterator it(from, fs::directory_options::none, ec), end;
    if (ec) return false;
    std::uint64_t files = 0, bytes = 0;
    for (; it != end; it.increment(ec)) {
        if (ec || cancel.load()) return false;
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return false;
        if (!fs::is_regular_file(status)) continue;
        const std::uintmax_t size = it->file_size(ec);
        if (ec) return false;
        ++files;
        bytes += size;
    }
    if (ec) return false;
    progress.filesTotal.store(files);
    progress.bytesTotal.store(bytes);
    return true;
}

// Starts a step of the copy's progress: nothing of it done yet.
void BeginStep(CSetUPUI::MoveProgress& progress, CSetUPUI::MoveProgress::Step step) {
    progress.bytesDone.store(0);
    progress.filesDone.store(0);
    progress.step.store(step);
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
                              const std::atomic<bool>& cancel, std::vector<std::string>& made,
                              MoveProgress* progressOut) {
    MoveProgress unwatched;
    MoveProgress& progress = progressOut ? *progressOut : unwatched;
    std::error_code ec;
    const fs::path from(fromFolder);
    const fs::path to(toFolder);
    made.clear();
    const bool madeFolder = !fs::exists(fs::symlink_status(to, ec));
    if (madeFolder && !fs::create_directories(to, ec)) return false;
    const std::function<bool(const std::string&)> flush =
        options.flushToDisk ? options.flushToDisk : platform::FlushToDisk;
    BeginStep(progress, MoveProgress::Counting);
    bool ok = CountTree(from, cancel, progress) && SyncFolderOwner::MarkCopyIncomplete(toFolder);
    if (ok) BeginStep(progress, MoveProgress::Copying);
    ok = ok && CopyTree(from, to, cancel, &made, progress);
    if (ok && options.beforeCopyCompared) options.beforeCopyCompared(toFolder);
    // The mark goes only once the copy (its state database included) is
    // known equal and on disk.
    if (ok) BeginStep(progress, MoveProgress::Comparing);
    ok = ok && SameTreeFlushed(from, to, flush, cancel, progress) && !cancel.load() &&
         SyncFolderOwner::ClearCopyIncomplete(toFolder);
    if (!ok) DiscardCopy(toFolder, made, madeFolder);
    return ok;
}

void CSetUPUI::DiscardCopy(const std::string& toFolder, const std::vector<std::string>& made, bool removeFolder) {
    std::error_code ec;
    const fs::path to(toFolder);
    // Through a link to a folder as well: the copy went there.
    if (!fs::is_directory(fs::status(to, ec))) return;
    const fs::path mark(SyncFolderOwner::IncompleteMarkPath(toFolder));
    const fs::path data = mark.parent_path();
    // A complete copy has lost its mark: it gets it back before anything of
    // it goes, and keeps it until the rest has gone.
    SyncFolderOwner::MarkCopyIncomplete(toFolder);
    // Only what the copy created is removed, whether or not the old folder
    // can still be read: the folder was empty (or missing) when the copy
    // began, and whatever else stands in it now was put there by someone
    // else and stays. The state database goes first, so a removal cut
    // short leaves no rows that could count the rest as deleted.
    std::vector<fs::path> order;
    for (const std::string& path : made)
        if (fs::path(path).parent_path() == data) order.emplace_back(path);
    for (const std::string& path : made)
        if (fs::path(path).parent_path() != data) order.emplace_back(path);
    bool left = false;
    for (const fs::path& path : order) {
        fs::remove_all(path, ec);
        if (Present(path)) left = true;
    }
    // A folder that still holds part of the copy keeps its mark.
    if (left || !SyncFolderOwner::ClearCopyIncomplete(toFolder)) return;
    // Each folder goes only when it is empty; a link the user chose stays.
    fs::remove(data, ec);
    if (removeFolder && !fs::is_symlink(fs::symlink_status(to, ec))) fs::remove(to, ec);
}
