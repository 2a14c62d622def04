#include "sync/CBackupService.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <exception>
#include <utility>

#include "net/CFileActionProxy.h"
#include "net/ResultCodes.h"
#include "platform/Trace.h"
#include "store/CLocalDb.h"
#include "store/DebugLog.h"
#include "store/Fingerprint.h"
#include "store/HelperFiles.h"
#include "store/HelperText.h"
#include "sync/CNewlyBackup.h"
#include "sync/OpLogWriter.h"

namespace {

// The user id of the backup space's digest requests.
constexpr char kOwnSpaceId[] = "-1";

// Local calendar time of t; false when it cannot be converted.
bool LocalCalendar(std::int64_t t, std::tm& out) {
    const std::time_t value = static_cast<std::time_t>(t);
    return localtime_r(&value, &out) != nullptr;
}

bool SameCalendarDay(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Whether one whole pattern matches the file name.
bool PatternMatches(const std::string& pattern, const std::string& name) {
    if (pattern == "*" || pattern == "*.*") return true;
    if (pattern[0] == '.') {
        // An extension as typed: ".log" is "*.log".
        return PatternMatches("*" + pattern, name);
    }
    return fnmatch(ToLowerAscii(pattern).c_str(), ToLowerAscii(name).c_str(), 0) == 0;
}

// The kind of a directory entry, without following a symbolic link.
enum class EntryKind { kFile, kFolder, kLink, kOther };

EntryKind KindOf(const std::string& path, unsigned char type) {
    switch (type) {
    case DT_REG: return EntryKind::kFile;
    case DT_DIR: return EntryKind::kFolder;
    case DT_LNK: return EntryKind::kLink;
    case DT_UNKNOWN: break;
    default: return EntryKind::kOther;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return EntryKind::kOther;
    if (S_ISREG(st.st_mode)) return EntryKind::kFile;
    if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
    if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
    return EntryKind::kOther;
}

// Whether the path names a folder that can be listed (links not followed
// below it, but the plan's folder itself may be reached through one).
bool IsListableFolder(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return false;
    closedir(dir);
    return true;
}

// Whether the file opens and holds no bytes.
bool IsEmptyFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    const bool empty = ::fstat(fd, &st) == 0 && st.st_size == 0;
    ::close(fd);
    return empty;
}

}  // namespace

CBackupService::CBackupService(const std::string& syncRoot, const std::string& user, const std::string& endpointUrl,
                               const std::string& token)
    : user_(user), syncRoot_(syncRoot), proxy_(std::make_unique<CFileActionProxy>(endpointUrl, token)) {}

CBackupService::~CBackupService() = default;

void CBackupService::setClock(Clock clock) { clock_ = std::move(clock); }

void CBackupService::setTracker(CNewlyBackup* tracker) { tracker_ = tracker; }

void CBackupService::setCleanup(Cleanup cleanup) { cleanup_ = std::move(cleanup); }

void CBackupService::setDatabaseSource(DatabaseSource source) { databaseSource_ = std::move(source); }

void CBackupService::setToken(const std::string& token) { proxy_->setToken(token); }

void CBackupService::stop() {
    CCorvBaseService::stop();
    proxy_->cancel();
}

std::int64_t CBackupService::now() const { return clock_ ? clock_() : static_cast<std::int64_t>(std::time(nullptr)); }

CNewlyBackup& CBackupService::tracker() const { return tracker_ != nullptr ? *tracker_ : CNewlyBackup::instance(); }

CLocalDb* CBackupService::database() const { return databaseSource_ ? databaseSource_() : &GetUserDb(std::string()); }

void CBackupService::run() {
    loopEntered();
    platform::Trace("\r\ntavlo 启动备份线程");
    int tick = 0;
    while (isRunning()) {
        if (tick == 0) {
            try {
                runPass();
            } catch (const std::exception& e) {
                // A pass that failed is tried again a minute later.
                platform::Trace(std::string("\r\n backup pass failed: ") + e.what());
            }
        }
        tick = (tick + 1) % kTicksPerPass;
        pause(kTickMs);
    }
    platform::Trace("\r\n tavlo 备份线程退出");
    loopLeft();
}

void CBackupService::runPass() {
    if (!cleaned_) cleaned_ = cleanup_ ? cleanup_() : true;
    if (!isRunning()) return;
    runDuePlans();
}

void CBackupService::runDuePlans() {
    CLocalDb* db = database();
    if (db == nullptr) return;
    std::vector<BackupPolicy> plans;
    if (!db->LoadPolicies(user_, plans)) return;
    for (const BackupPolicy& plan : plans) {
        if (!isRunning()) return;
        const std::int64_t at = now();
        if (!IsDue(plan, at)) continue;
        // A folder that is gone or unreadable (an unplugged disk) is not a
        // run: nothing is sent or logged, and the plan stays due.
        if (!IsListableFolder(plan.folder)) {
            platform::Trace("\r\n backup plan folder cannot be read: " + plan.folder);
            DebugLogPathList({"backup plan folder cannot be read: " + plan.folder});
            continue;
        }
        runPlan(plan, at);
    }
}

bool CBackupService::IsDue(const BackupPolicy& plan, std::int64_t now) {
    if (plan.folder.empty()) return false;
    std::tm nowTm{};
    std::tm startTm{};
    if (!LocalCalendar(now, nowTm) || !LocalCalendar(plan.stime, startTm)) return false;
    if (plan.period == "week" && plan.day != nowTm.tm_wday + 1) return false;
    // A last run before the plan's start date-time (the plan was moved
    // after it ran) counts as none.
    if (plan.last != -1 && plan.last > plan.stime) {
        std::tm lastTm{};
        if (LocalCalendar(plan.last, lastTm) && SameCalendarDay(nowTm, lastTm)) return false;
    }
    std::tm todayStart = nowTm;
    todayStart.tm_hour = startTm.tm_hour;
    todayStart.tm_min = startTm.tm_min;
    todayStart.tm_sec = startTm.tm_sec;
    todayStart.tm_isdst = -1;
    const std::time_t start = mktime(&todayStart);
    if (start == static_cast<std::time_t>(-1)) return false;
    return now > static_cast<std::int64_t>(start);
}

bool CBackupService::FilterMatches(const std::string& filter, const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return false;
    std::size_t start = 0;
    while (start <= filter.size()) {
        std::size_t end = filter.find(',', start);
        if (end == std::string::npos) end = filter.size();
        const std::string pattern = Trim(filter.substr(start, end - start));
        if (!pattern.empty() && PatternMatches(pattern, name)) return true;
        start = end + 1;
    }
    return false;
}

CBackupService::WalkResult CBackupService::runPlan(const BackupPolicy& plan, std::int64_t now) {
    CNewlyBackup& queue = tracker();
    if (!queue.isQueueThreadRunning()) queue.startQueueThread();
    // The server keeps this many versions of each file; a plan without a
    // count (the editors store a count below 1 as 0) leaves the server's
    // setting alone rather than asking it to keep none.
    if (plan.ReserveCount >= 1) {
        const int result = proxy_->modifyUsrVersionMaxNum(plan.ReserveCount);
        if (result == ERR_NETWORK) {
            // The server is out of reach: the walk could compare nothing, so
            // the plan stays due without a run row for every minute offline.
            platform::Trace("\r\n backup plan waits for the server: " + plan.folder);
            return {};
        }
        if (result != 0) platform::Trace("\r\n backup version count not set: " + std::to_string(result));
    }
    OpLogWriter::logBackupFile(user_, plan.folder, false);
    queue.setFilter(plan.filter);

    WalkResult walk = runPlanFolder(plan);
    if (!walk.complete) {
        platform::Trace("\r\n backup plan stopped before its walk ended: " + plan.folder);
        return walk;
    }
    if (CLocalDb* db = database()) {
        db->SetPolicyCurrentCount(plan.id, plan.CurrentCount + 1);
        db->SetPolicyLastRun(plan.id, now);
    }
    return walk;
}

CBackupService::WalkResult CBackupService::runPlanFolder(const BackupPolicy& plan) {
    WalkResult walk;
    std::string folder = plan.folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        if (!isRunning()) return walk;
        const std::string current = std::move(pending.back());
        pending.pop_back();
        DIR* dir = opendir(current.c_str());
        if (dir == nullptr) {
            walk.unreadableFolders.push_back(current);
            platform::Trace("\r\n backup walk skips a folder it cannot read: " + current);
            continue;
        }
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (!isRunning()) {
                closedir(dir);
                return walk;
            }
            const std::string path = current == "/" ? "/" + name : current + "/" + name;
            switch (KindOf(path, entry->d_type)) {
            case EntryKind::kFolder: pending.push_back(path); break;
            case EntryKind::kLink: walk.skippedLinks.push_back(path); break;
            case EntryKind::kFile:
                if (!backupFile(plan, path, walk)) {
                    closedir(dir);
                    walk.serverSilent = true;
                    return walk;
                }
                break;
            case EntryKind::kOther: break;  // devices, pipes, sockets
            }
        }
        closedir(dir);
    }
    if (!walk.unreadableFolders.empty()) DebugLogPathList(walk.unreadableFolders);
    if (!walk.unreadableFiles.empty()) DebugLogPathList(walk.unreadableFiles);
    walk.complete = true;
    return walk;
}

bool CBackupService::backupFile(const BackupPolicy& plan, const std::string& path, WalkResult& walk) {
    ++walk.files;
    if (!FilterMatches(plan.filter, path)) return true;
    ++walk.matched;
    const std::string serverPath = CNewlyBackup::BackupServerPath(path);
    if (serverPath.empty()) return true;
    const std::string local = Sha256OfFile(path);
    if (local.empty()) {
        // An empty file has nothing to back up; one that cannot be read is
        // skipped and reported, as an unreadable folder is.
        if (!IsEmptyFile(path)) {
            walk.unreadableFiles.push_back(path);
            platform::Trace("\r\n backup walk skips a file it cannot read: " + path);
        }
        return true;
    }
    // Any answer other than this file's digest (a digest of other bytes, or
    // an error text such as "6002" for a file the server lacks) means the
    // backup copy is missing or old; no answer at all ends the walk.
    const std::string remote = proxy_->getFileDigest(serverPath, kOwnSpaceId);
    if (remote.empty()) return false;
    if (remote != local) {
        tracker().queuePath(path);
        ++walk.queued;
    }
    return true;
}
