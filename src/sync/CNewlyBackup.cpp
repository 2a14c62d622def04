/*
 * Keeps the backup tracker's two workers: a queue of local paths, and a thread that unpacks
 * archives. Callers append paths under lock_, and the queue thread takes the oldest path, builds
 * its backup server path and adds an upload task. startUnzip runs unpackArchive on a second thread
 * and stores the result under lock_ for lastUnzipResult. threadLock_ orders the starting, stopping
 * and joining of both threads. The destructor sets the unpack stop flag before it joins anything,
 * so a running unpack is cut short rather than waited out.
 */
#include "sync/CNewlyBackup.h"

#include <chrono>
#include <exception>

#include "platform/Trace.h"
#include "store/HelperFiles.h"
#include "store/HelperPaths.h"
#include "sync/OpLogWriter.h"
#include "sync/PathInfo.h"
#include "sync/SpaceType.h"
#include "sync/SyncArg.h"
#include "sync/TaskType.h"
#include "sync/ZipUnpacker.h"

namespace {

// Whether a relative path names something below its folder: at least one
// non-empty segment and none that is "." or "..".
bool NamesSomethingBelow(const std::string& relative) {
    bool named = false;
    std::size_t start = 0;
    // Using <= rather than < also reads the empty segment after a trailing "/" or of an empty
    // string, so "" gives false and "a//b/" gives true, because only "a" and "b" count as named.
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string segment = relative.substr(start, end - start);
        if (segment == "." || segment == "..") return false;
        if (!segment.empty()) named = true;
        start = end + 1;
    }
    return named;
}

}  // namespace

CNewlyBackup& CNewlyBackup::instance() {
    // The context is made first, so it outlives the tracker at process exit.
    static CNewlyBackup tracker(&SyncArg::instance());
    return tracker;
}

CNewlyBackup::CNewlyBackup(SyncArg* arg, Sleeper sleeper)
    : arg_(arg != nullptr ? arg : &SyncArg::instance()), sleeper_(std::move(sleeper)) {}

CNewlyBackup::~CNewlyBackup() {
    // Set first: the unpacker's cancel callback reads this flag, so the join in waitForUnzip waits
    // only until the unpack notices it.
    stopUnzip_.store(true);
    stopQueueThread();
    waitForUnzip();
}

std::string CNewlyBackup::BackupServerPath(const std::string& localPath) {
    const std::size_t slash = localPath.find('/');
    if (slash == std::string::npos) return {};
    // Everything after the first "/" is kept, so "C:/x/../y" gives "x/../y", which
    // NamesSomethingBelow refuses, and the result is empty.
    const std::string rest = localPath.substr(slash + 1);
    if (!NamesSomethingBelow(rest)) return {};
    return ToServerPath(std::string(kBackupRoot) + rest);
}

void CNewlyBackup::setUser(const std::string& user) {
    std::lock_guard<std::mutex> guard(lock_);
    user_ = user;
}

std::string CNewlyBackup::user() const {
    std::lock_guard<std::mutex> guard(lock_);
    return user_;
}

void CNewlyBackup::setFilter(const std::string& filter) {
    std::lock_guard<std::mutex> guard(lock_);
    filter_ = filter;
}

std::string CNewlyBackup::filter() const {
    std::lock_guard<std::mutex> guard(lock_);
    return filter_;
}

void CNewlyBackup::queuePath(const std::string& localPath) {
    if (localPath.empty()) return;
    try {
        std::lock_guard<std::mutex> guard(lock_);
        paths_.push_back(localPath);
    } catch (const std::exception&) {
        // Out of memory: the path is dropped; the next plan run finds it again.
    }
}

std::size_t CNewlyBackup::queuedPathCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return paths_.size();
}

bool CNewlyBackup::takeOldest(std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    if (paths_.empty()) return false;
    path = std::move(paths_.front());
    paths_.pop_front();
    return true;
}

bool CNewlyBackup::startQueueThread() {
    std::lock_guard<std::mutex> guard(threadLock_);
    // Set here rather than by the thread, so two quick calls never start two.
    if (queueRunning_.exchange(true)) return false;
    // queueRunning_ is false again only after queueLoop has returned, so this join cannot block on
    // a live loop.
    if (queueThread_.joinable()) queueThread_.join();  // an earlier thread that has ended
    stopQueue_.store(false);
    try {
        queueThread_ = std::thread([this] { queueLoop(); });
    } catch (const std::exception&) {
        // Cleared so that a later call can try to start the thread again.
        queueRunning_.store(false);
        return false;
    }
    return true;
}

void CNewlyBackup::stopQueueThread() {
    std::lock_guard<std::mutex> guard(threadLock_);
    stopQueue_.store(true);
    {
        // Taken so a waiter that has tested the flag is waiting before the wake-up.
        std::lock_guard<std::mutex> wakeGuard(wakeLock_);
    }
    wake_.notify_all();
    if (queueThread_.joinable()) queueThread_.join();
}

void CNewlyBackup::pause(int ms) {
    // An injected sleeper cannot be woken, so stopQueueThread waits out up to one pause.
    if (sleeper_) {
        sleeper_(ms);
        return;
    }
    std::unique_lock<std::mutex> wakeGuard(wakeLock_);
    // The predicate ends the wait at once when stop is already set, and also on a spurious wake
    // with stop set.
    wake_.wait_for(wakeGuard, std::chrono::milliseconds(ms), [this] { return stopQueue_.load(); });
}

bool CNewlyBackup::addUploadTask(const std::string& localPath) {
    const std::string serverPath = BackupServerPath(localPath);
    if (serverPath.empty()) return false;
    PathInfo source;
    source.localPath = localPath;
    source.serverPath = serverPath;
    source.remotePath = serverPath;
    source.spaceType = SPACE_BACKUP;
    return arg_->addTask(TASK_UPLOAD, source, PathInfo::none()) != nullptr;
}

void CNewlyBackup::queueLoop() {
    while (!stopQueue_.load()) {
        std::string path;
        if (!takeOldest(path)) {
            pause(kQueuePauseMs);
            continue;
        }
        // Checked here, before addUploadTask, so that a dropped path is traced instead of being
        // lost silently.
        if (BackupServerPath(path).empty()) {
            platform::Trace("\r\n backup queue drops a path without a server place: " + path);
            continue;
        }
        addUploadTask(path);  // a path some queue holds already is refused there
        // The pause also follows a successful path, so at most one task is added per
        // kQueuePauseMs.
        pause(kQueuePauseMs);
    }
    // Cleared only after the loop has ended, which lets startQueueThread tell a thread that is
    // still running from one that has finished.
    queueRunning_.store(false);
}

bool CNewlyBackup::startUnzip(const std::string& archivePath) {
    if (archivePath.empty() || !FileExists(archivePath)) return false;
    std::lock_guard<std::mutex> guard(threadLock_);
    // Held under threadLock_, so a second startUnzip blocks its caller until the earlier unpack
    // has returned.
    joinUnzipThread();  // one unpack at a time
    {
        std::lock_guard<std::mutex> textGuard(lock_);
        archivePath_ = archivePath;
    }
    try {
        // The path is captured by value, so the thread never reads archivePath_ and needs no lock
        // until it stores its result.
        unzipThread_ = std::thread([this, archivePath] {
            ZipUnpackResult result = unpackArchive(archivePath);
            std::lock_guard<std::mutex> textGuard(lock_);
            lastUnzip_ = std::move(result);
        });
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void CNewlyBackup::joinUnzipThread() {
    if (unzipThread_.joinable()) unzipThread_.join();
}

void CNewlyBackup::waitForUnzip() {
    std::lock_guard<std::mutex> guard(threadLock_);
    joinUnzipThread();
}

ZipUnpackResult CNewlyBackup::lastUnzipResult() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastUnzip_;
}

ZipUnpackResult CNewlyBackup::unpackArchive(const std::string& archivePath) {
    // The cancel callback only reads stopUnzip_, and only the destructor sets that flag.
    const ZipUnpacker unpacker([this] { return stopUnzip_.load(); });
    ZipUnpackResult result = unpacker.unpack(archivePath);
    for (const std::string& refused : result.refused) {
        platform::Trace("\r\n unpack refused entry " + refused);
    }
    if (!result.ok()) {
        // The archive stays, so whatever was not unpacked is not lost.
        platform::Trace("\r\n unpack of " + archivePath + " failed: " + result.message);
        return result;
    }
    DeleteFileForce(archivePath);
    // Everything up to and including the first ':' is stripped before the path goes into server
    // form, so "C:/dl/a.zip" is logged as the server form of "/dl/a.zip".
    const std::size_t colon = archivePath.find(':');
    const std::string logged = ToServerPath(colon == std::string::npos ? archivePath : archivePath.substr(colon + 1));
    OpLogWriter::logUnpack(user(), logged, result.targetFolder, true);
    return result;
}
