/*
 * Implements ZipUnpacker::unpack by walking the archive's entries in order with minizip,
 * classifying each through ReadEntry and filtering out unsafe names, special kinds and, in
 * single-top-folder mode, entries outside the top folder. The rest go to UnpackEntry, which
 * resolves each parent folder one segment at a time with openat against a descriptor of the target
 * folder, so no path component is followed through a link. It then makes a folder with mkdirat, or
 * writes a file under a temporary name and renames it without replacing. Refusals let the loop go
 * on, while a damaged entry or a failed write ends it at once. ZipHandle and Fd close the archive
 * and descriptors on every return path.
 */
#include "sync/ZipUnpacker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// The high byte of the "version made by" field names the host system; only for this value are the
// upper 16 bits of the external attributes read as a Unix mode.
constexpr int kHostUnix = 3;        // "version made by" high byte of Unix archivers
constexpr uLong kDosFolder = 0x10;  // MS-DOS attribute of a folder entry

using Status = ZipUnpackResult::Status;

// Closes the archive when the unpack ends, however it ends.
class ZipHandle {
public:
    // May hold null when unzOpen64 failed; the destructor then closes nothing.
    explicit ZipHandle(unzFile zip) : zip_(zip) {}
    ~ZipHandle() {
        if (zip_ != nullptr) unzClose(zip_);
    }
    ZipHandle(const ZipHandle&) = delete;
    ZipHandle& operator=(const ZipHandle&) = delete;
    unzFile get() const { return zip_; }

private:
    unzFile zip_;
};

// An open file descriptor, closed with the object.
class Fd {
public:
    // -1 stands for "no descriptor"; a move leaves -1 behind, so only one object ever closes a
    // descriptor.
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() { close(); }
    // Closes now; false when the close reports an error (a late write error).
    bool close() {
        // The descriptor is forgotten before closing, so a failed close is never retried by the
        // destructor; an empty Fd reports success.
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// One archive entry as ReadEntry classified it.
struct Entry {
    std::string name;
    bool folder = false;
    // A link, device, pipe or socket: never unpacked.
    bool special = false;
};

// What happened to one entry.
enum class Outcome { kWritten, kSkipped, kRefused, kDamaged, kWriteFailed };

// False when minizip cannot read the current entry's header; unpack then treats the entry list as
// damaged.
bool ReadEntry(unzFile zip, Entry& entry) {
    unz_file_info64 info{};
    char name[4096];
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    entry.name.assign(name, ::strnlen(name, sizeof name));
    // A trailing slash marks a folder; the attribute checks below may also set this flag but never
    // clear it.
    entry.folder = !entry.name.empty() && entry.name.back() == '/';
    if ((info.external_fa & kDosFolder) != 0) entry.folder = true;
    if ((info.version >> 8) == kHostUnix) {
        const mode_t mode = static_cast<mode_t>((info.external_fa >> 16) & 0xFFFF);
        const mode_t kind = mode & S_IFMT;
        if (kind == S_IFDIR) entry.folder = true;
        // Kind 0 (no type bits) counts as a plain file. Example: external_fa 0xA1FF0000 gives mode
        // 0xA1FF and kind S_IFLNK, so the entry is special.
        entry.special = kind != 0 && kind != S_IFREG && kind != S_IFDIR;
    }
    return true;
}

// The non-empty "/"-separated segments of a relative name.
std::vector<std::string> Segments(const std::string& relative) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    // The `<=` takes a last segment with no trailing slash. For "a//b/": "a" (0..1), nothing at 2,
    // "b" (3..4), nothing at 5, then start 6 ends the loop. An empty name gives no segments.
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (end > start) segments.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

std::string ErrnoText(int error) { return std::strerror(error); }

// Opens the folder `name` below `parent`, making it when missing. Never
// follows a link: a link or a file standing there is an error (ELOOP or
// ENOTDIR). `made` tells whether the folder was made now.
Fd OpenOrMakeFolder(int parent, const std::string& name, bool& made, int& error) {
    made = false;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd fd(::openat(parent, name.c_str(), flags));
    // A missing folder is made and opened again; if mkdirat fails because another process made it
    // first, the second openat still succeeds. With O_NOFOLLOW and O_DIRECTORY, a link gives ELOOP
    // and a file gives ENOTDIR.
    if (!fd.valid() && errno == ENOENT) {
        if (::mkdirat(parent, name.c_str(), 0777) == 0) made = true;
        fd = Fd(::openat(parent, name.c_str(), flags));
    }
    error = fd.valid() ? 0 : errno;
    return fd;
}

// Opens the chain of folders segments[0, count) below `base`.
Fd OpenFolderChain(int base, const std::vector<std::string>& segments, std::size_t count, std::string& reason) {
    // A duplicate, so the returned Fd owns its own descriptor and the caller's base stays open;
    // with count 0 this duplicate is the result.
    Fd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    for (std::size_t i = 0; i < count && current.valid(); ++i) {
        bool made = false;
        int error = 0;
        // The child is opened from the parent before the move assignment closes the parent.
        current = OpenOrMakeFolder(current.get(), segments[i], made, error);
        if (!current.valid()) {
            // Set for the segment that failed; the loop stops there because current is no longer
            // valid.
            reason = (error == ELOOP || error == ENOTDIR)
                         ? "a link or a file stands in the way at \"" + segments[i] + "\""
                         : "cannot make folder \"" + segments[i] + "\": " + ErrnoText(error);
        }
    }
    return current;
}

std::string TemporaryName() {
    // Seeded once per thread. A name clash makes the O_EXCL open in WriteFileEntry fail rather
    // than reuse a file.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char text[40];
    std::snprintf(text, sizeof text, ".tavlo-unzip-%016llx", static_cast<unsigned long long>(random()));
    return text;
}

bool WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        // An interrupted write is retried, and a short write advances past the bytes taken. A zero
        // return counts as failure so the loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies the current entry's data into `fd`; kDamaged when the data cannot
// be inflated or fails the CRC check.
Outcome CopyEntryData(unzFile zip, int fd, std::string& reason) {
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        reason = "the entry's data cannot be opened (damaged, encrypted or an unknown method)";
        return Outcome::kDamaged;
    }
    std::vector<char> buffer(kBufferSize);
    Outcome outcome = Outcome::kWritten;
    for (;;) {
        const int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        // 0 is the end of the entry's data; a negative value is a minizip error code.
        if (n == 0) break;
        if (n < 0) {
            reason = "the entry's data is damaged (zip error " + std::to_string(n) + ")";
            outcome = Outcome::kDamaged;
            break;
        }
        if (!WriteAll(fd, buffer.data(), static_cast<std::size_t>(n))) {
            reason = "cannot write: " + ErrnoText(errno);
            outcome = Outcome::kWriteFailed;
            break;
        }
    }
    // Always called to release the entry. Its CRC result is known only after every byte was read,
    // which is why the file is placed only afterwards.
    const int closed = unzCloseCurrentFile(zip);
    // An earlier failure keeps its own reason; the close result only matters when all data was
    // written.
    if (outcome == Outcome::kWritten && closed != UNZ_OK) {
        reason = closed == UNZ_CRCERROR ? "the entry fails its CRC check" : "the entry's data is damaged";
        outcome = Outcome::kDamaged;
    }
    return outcome;
}

// Moves the finished temporary file to its name unless something stands
// there already (never replaced).
Outcome PlaceFile(int folder, const std::string& temporary, const std::string& name, std::string& reason) {
    // Refuses an existing name in one atomic step, so an entry that appeared after
    // WriteFileEntry's check is skipped, not overwritten.
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return Outcome::kWritten;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without no-replace renames: a hard link refuses an
        // existing name just the same.
        if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0) {
            ::unlinkat(folder, temporary.c_str(), 0);
            return Outcome::kWritten;
        }
        error = errno;
    }
    ::unlinkat(folder, temporary.c_str(), 0);
    // On every failure the temporary file was unlinked above; a name already taken counts as
    // skipped, any other error as a failed write.
    if (error == EEXIST) return Outcome::kSkipped;
    reason = "cannot name the file: " + ErrnoText(error);
    return Outcome::kWriteFailed;
}

Outcome WriteFileEntry(unzFile zip, int folder, const std::string& name, std::string& reason) {
    struct stat st {};
    // Anything already at the name, even a dangling link (not followed), is skipped before any
    // data is inflated.
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Outcome::kSkipped;
    const std::string temporary = TemporaryName();
    Fd fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        reason = "cannot create a file: " + ErrnoText(errno);
        return Outcome::kWriteFailed;
    }
    Outcome outcome = CopyEntryData(zip, fd.get(), reason);
    // A close error turns success into a failed write, since a delayed write error may surface
    // only there.
    if (!fd.close() && outcome == Outcome::kWritten) {
        reason = "cannot write: " + ErrnoText(errno);
        outcome = Outcome::kWriteFailed;
    }
    if (outcome != Outcome::kWritten) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return outcome;
    }
    return PlaceFile(folder, temporary, name, reason);
}

Outcome WriteFolderEntry(int folder, const std::string& name, std::string& reason) {
    // Anything at the name, file or folder, counts as skipped.
    if (::mkdirat(folder, name.c_str(), 0777) == 0) return Outcome::kWritten;
    if (errno == EEXIST) return Outcome::kSkipped;
    reason = "cannot make folder: " + ErrnoText(errno);
    return Outcome::kWriteFailed;
}

// Unpacks the current entry below `base` under the relative name.
Outcome UnpackEntry(unzFile zip, int base, const Entry& entry, const std::string& relative, std::string& reason) {
    const std::vector<std::string> segments = Segments(relative);
    // An entry naming the top folder itself (such as "Photos/" in single-top-folder mode) has no
    // segments.
    if (segments.empty()) return Outcome::kSkipped;  // the target folder itself
    // Every segment but the last is a parent folder, made when missing; a link or a file in the
    // way refuses the entry.
    Fd parent = OpenFolderChain(base, segments, segments.size() - 1, reason);
    if (!parent.valid()) return Outcome::kRefused;
    if (entry.folder) return WriteFolderEntry(parent.get(), segments.back(), reason);
    return WriteFileEntry(zip, parent.get(), segments.back(), reason);
}

}  // namespace

ZipUnpacker::ZipUnpacker(std::function<bool()> stopRequested) : stopRequested_(std::move(stopRequested)) {}

bool ZipUnpacker::IsSafeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    // Empty segments are dropped by Segments, so "a//b" passes while "a/./b" is refused.
    if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return false;
    for (const std::string& segment : Segments(name)) {
        if (segment == "." || segment == "..") return false;
    }
    return true;
}

ZipUnpackResult ZipUnpacker::unpack(const std::string& archivePath) const {
    ZipUnpackResult result;
    ZipHandle zip(unzOpen64(archivePath.c_str()));
    if (zip.get() == nullptr) {
        result.status = Status::kNotOpened;
        result.message = "\"" + archivePath + "\" is missing or not a zip archive";
        return result;
    }
    // "x.zip" has no slash and gives kNoFolder; "/x.zip" gives an empty folder, taken as "/".
    const std::size_t slash = archivePath.rfind('/');
    if (slash == std::string::npos) {
        result.status = Status::kNoFolder;
        result.message = "\"" + archivePath + "\" names no folder to unpack into";
        return result;
    }
    const std::string folder = archivePath.substr(0, slash);
    result.targetFolder = folder.empty() ? "/" : folder;
    // Every write below resolves names relative to this descriptor.
    Fd base(::open(result.targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base.valid()) {
        result.status = Status::kWriteFailed;
        result.message = "cannot open folder \"" + result.targetFolder + "\": " + ErrnoText(errno);
        return result;
    }

    // The single-top-folder mode: the first entry's top folder is named like
    // the archive's folder, so that top folder stands for the folder itself.
    std::string top;
    // The first entry is read here and again in the loop below, since step still points at it.
    int step = unzGoToFirstFile(zip.get());
    Entry entry;
    if (step == UNZ_OK && ReadEntry(zip.get(), entry)) {
        const std::size_t first = entry.name.find('/');
        const std::string folderName = folder.substr(folder.rfind('/') + 1);
        // For /in/Photos/Photos.zip, folderName is "Photos" and a first entry "Photos/" matches at
        // first = 6. With target "/", folderName is empty and the first > 0 test keeps the mode
        // off.
        if (first != std::string::npos && first > 0 && entry.name.substr(0, first) == folderName) top = folderName;
    }

    // Stays kDone unless a refusal lowers it to kIncomplete or a failure ends the loop.
    result.status = Status::kDone;
    for (; step == UNZ_OK; step = unzGoToNextFile(zip.get())) {
        // Asked before every entry, the first included.
        if (stopRequested_ && stopRequested_()) {
            result.status = Status::kStopped;
            result.message = "the unpack was stopped";
            return result;
        }
        if (!ReadEntry(zip.get(), entry)) {
            // Falls through to the damaged-list message below.
            step = UNZ_BADZIPFILE;
            break;
        }
        std::string reason;
        std::string relative = entry.name;
        Outcome outcome = Outcome::kRefused;
        if (!IsSafeEntryName(entry.name)) {
            reason = "the name leads outside the folder";
        } else if (entry.special) {
            reason = "a link or special file is never unpacked";
        } else if (!top.empty() && entry.name.compare(0, top.size() + 1, top + "/") != 0) {
            reason = "the entry lies outside the archive's top folder";
        } else {
            if (!top.empty()) relative = entry.name.substr(top.size() + 1);
            outcome = UnpackEntry(zip.get(), base.get(), entry, relative, reason);
        }
        switch (outcome) {
        case Outcome::kWritten: ++result.written; break;
        case Outcome::kSkipped: ++result.skipped; break;
        case Outcome::kRefused:
            result.refused.push_back(entry.name + ": " + reason);
            result.status = Status::kIncomplete;
            break;
        // Ends the unpack at once; counts of entries already handled stay in the result.
        case Outcome::kDamaged:
        case Outcome::kWriteFailed:
            result.status = outcome == Outcome::kDamaged ? Status::kDamaged : Status::kWriteFailed;
            result.message = "\"" + entry.name + "\": " + reason;
            return result;
        }
    }
    // A loop that ran to the end stops with UNZ_END_OF_LIST_OF_FILE; any other code means the
    // entry list could not be walked.
    if (step != UNZ_END_OF_LIST_OF_FILE) {
        result.status = Status::kDamaged;
        result.message = "the archive's list of entries is damaged (zip error " + std::to_string(step) + ")";
    } else if (result.status == Status::kIncomplete) {
        result.message = std::to_string(result.refused.size()) + " entries were refused";
    }
    return result;
}
