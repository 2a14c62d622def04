#include "platform/LocalFileReplace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "platform/AtomicFile.h"
#include "platform/PathWithin.h"

namespace platform {

namespace {

std::string TimeText(std::int64_t now) {
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H%M%S", &local);
    return text;
}

// Splits "dir/name.ext" into "dir/name" and ".ext" (no extension for a
// name that starts with its only dot).
void SplitExtension(const std::string& path, std::string& stem, std::string& ext) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (dot == std::string::npos || dot <= nameStart) {
        stem = path;
        ext.clear();
        return;
    }
    stem = path.substr(0, dot);
    ext = path.substr(dot);
}

int Rename2(const std::string& from, const std::string& to, unsigned flags) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

// The file system cannot rename with these flags.
bool FlagsUnsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t NowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::mutex deviceNameLock;
std::string deviceName;

std::string DeviceName() {
    std::lock_guard<std::mutex> guard(deviceNameLock);
    return deviceName;
}

// Moves the user's file from `from` to a free conflict name of `target`
// without ever replacing another file.
bool KeepUnderConflictName(const std::string& from, const std::string& target, ReplaceOutcome& out) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string keep = ConflictName(target, NowSeconds());
        if (Rename2(from, keep, RENAME_NOREPLACE) == 0) {
            out.keptAs = keep;
            return true;
        }
        if (errno == EEXIST) continue;  // the name was taken meanwhile
        if (!FlagsUnsupported(errno)) return false;
        // A link never replaces an existing name either.
        if (::link(from.c_str(), keep.c_str()) == 0) {
            ::unlink(from.c_str());
            out.keptAs = keep;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

enum class Step { kDone, kFailed, kNoExchange };

// Replaces the target through atomic renames: a missing target is taken only
// while it is still missing; an existing one trades places with the new
// file and is then judged where it landed (the partial path).
Step ReplaceByExchange(const std::string& partial, const std::string& target, const FileStamp& expected,
                       ReplaceOutcome& out) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (IsFolder(target)) return Step::kFailed;
        if (!StampOf(target).exists) {
            if (Rename2(partial, target, RENAME_NOREPLACE) == 0) return Step::kDone;
            if (errno == EEXIST) continue;  // a file appeared meanwhile
            return FlagsUnsupported(errno) ? Step::kNoExchange : Step::kFailed;
        }
        if (Rename2(partial, target, RENAME_EXCHANGE) != 0) {
            if (errno == ENOENT) continue;  // the target went meanwhile
            return FlagsUnsupported(errno) ? Step::kNoExchange : Step::kFailed;
        }
        // The previous target now stands at the partial path.
        if (StampOf(partial) == expected) {
            ::unlink(partial.c_str());
            return Step::kDone;
        }
        if (KeepUnderConflictName(partial, target, out)) return Step::kDone;
        // The user's file could not take its conflict name: trade back, so
        // that it stands at its own name again.
        Rename2(partial, target, RENAME_EXCHANGE);
        return Step::kFailed;
    }
    return Step::kFailed;
}

// Without atomic exchange: compare, keep the changed file by a second name,
// then rename over it.
bool ReplaceByRename(const std::string& partial, const std::string& target, const FileStamp& expected,
                     ReplaceOutcome& out) {
    if (IsFolder(target)) return false;
    const FileStamp now = StampOf(target);
    if (now.exists && !(now == expected)) {
        const std::string keep = ConflictName(target, NowSeconds());
        if (::link(target.c_str(), keep.c_str()) != 0 && ::rename(target.c_str(), keep.c_str()) != 0) return false;
        out.keptAs = keep;
    }
    return ::rename(partial.c_str(), target.c_str()) == 0;
}

}  // namespace

FileStamp StampOf(const std::string& path) {
    FileStamp stamp;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    return stamp;
}

std::string MoveToConflictName(const std::string& path) {
    ReplaceOutcome out;
    return KeepUnderConflictName(path, path, out) ? out.keptAs : std::string();
}

std::string ConflictName(const std::string& localPath, std::int64_t now) {
    std::string stem;
    std::string ext;
    SplitExtension(localPath, stem, ext);
    const std::string device = DeviceName();
    const std::string base = stem + " (conflict " + TimeText(now) + (device.empty() ? "" : " " + device) + ")";
    std::string name = base + ext;
    struct stat st {};
    for (int n = 2; ::lstat(name.c_str(), &st) == 0; ++n) {
        name = base + " " + std::to_string(n) + ext;
    }
    return name;
}

void SetConflictDeviceName(const std::string& hostName) {
    std::string name;
    for (char c : hostName) {
        if (c == '.' || name.size() == 32) break;
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (plain) name += c;
    }
    std::lock_guard<std::mutex> guard(deviceNameLock);
    deviceName = name;
}

ReplaceOutcome ReplaceLocalFile(const std::string& partial, const std::string& target, const FileStamp& expected) {
    ReplaceOutcome out;
    if (!FlushToDisk(partial)) return out;
    const Step step = ReplaceByExchange(partial, target, expected, out);
    if (step == Step::kFailed) return out;
    if (step == Step::kNoExchange && !ReplaceByRename(partial, target, expected, out)) return out;
    out.replaced = true;
    FlushToDisk(ParentFolder(target));
    return out;
}

}  // namespace platform
