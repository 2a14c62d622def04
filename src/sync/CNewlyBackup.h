#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sync/ZipUnpackResult.h"

class SyncArg;

// The backup tracker: one process-wide object with two jobs.
//
// Upload queue: the backup service hands it the local paths of files a plan
// found new or changed (queuePath); its queue thread turns one path every
// 100 ms into an upload task of the server's backup space below
// "/mybackup/PcClient/" (BackupServerPath). The upload service sends such
// tasks as they are, without state rows.
//
// Unpacker: startUnzip unpacks a downloaded zip archive into the folder that
// holds it on a thread of its own (the download service's unpack hook), then
// deletes the archive and writes an unpack row to the operation log. An
// archive that is damaged, or some of whose entries were refused as unsafe,
// is kept, so nothing of its content is lost.
//
// Threads: the queue is guarded by its own lock, held for one append, copy
// or removal, never while a task is added. Both threads end when the object
// is destroyed (process exit); tests stop and join them explicitly.
class CNewlyBackup {
public:
    // Pause of the queue thread after each path and while the queue is empty.
    static constexpr int kQueuePauseMs = 100;
    // The server folder every backed-up file goes below.
    static constexpr char kBackupRoot[] = "/mybackup/PcClient/";

    // Waits the given number of milliseconds (injectable for tests).
    using Sleeper = std::function<void(int ms)>;

    static CNewlyBackup& instance();

    // A tracker working on `arg`'s queues (SyncArg::instance() when null).
    // Without a sleeper the queue thread waits on a condition variable that
    // stopQueueThread wakes at once.
    explicit CNewlyBackup(SyncArg* arg = nullptr, Sleeper sleeper = {});
    virtual ~CNewlyBackup();
    CNewlyBackup(const CNewlyBackup&) = delete;
    CNewlyBackup& operator=(const CNewlyBackup&) = delete;

    // The server path a backed-up local file is uploaded to and whose digest
    // tells whether it changed: "/mybackup/PcClient/" + the path after its
    // first "/", in server form ("/home/u/Docs/a.txt" gives
    // "/mybackup/PcClient/home/u/Docs/a.txt"). Empty when the path holds no
    // "/", names nothing after it, or has a "." or ".." segment.
    static std::string BackupServerPath(const std::string& localPath);

    void setUser(const std::string& user);
    std::string user() const;
    // The running plan's extension filter; the tracker's work does not use it.
    void setFilter(const std::string& filter);
    std::string filter() const;

    // Appends a non-empty path at the back of the queue.
    void queuePath(const std::string& localPath);
    std::size_t queuedPathCount() const;

    // Starts the queue thread; false when it runs already or cannot start.
    bool startQueueThread();
    // True from startQueueThread until the thread has ended.
    bool isQueueThreadRunning() const { return queueRunning_.load(); }
    // Asks the queue thread to end and waits for it. Queued paths stay.
    void stopQueueThread();

    // Turns one local path into an upload task of the backup space; false
    // when the path is dropped (no server path) or the task is refused (a
    // queue holds that path already).
    bool addUploadTask(const std::string& localPath);

    // When the path is not empty and the file exists: unpacks it on the
    // unpack thread (after an earlier unpack has ended) and answers true.
    bool startUnzip(const std::string& archivePath);
    // Waits until the unpack thread has ended.
    void waitForUnzip();
    // The result of the last unpack the thread finished.
    ZipUnpackResult lastUnzipResult() const;

    // Unpacks now on the calling thread: the archive is deleted and the
    // unpack row written only when every entry was unpacked or already there.
    ZipUnpackResult unpackArchive(const std::string& archivePath);

private:
    void queueLoop();
    bool takeOldest(std::string& path);
    void pause(int ms);
    void joinUnzipThread();

    SyncArg* arg_;
    Sleeper sleeper_;

    mutable std::mutex lock_;  // the queue and the texts
    std::deque<std::string> paths_;
    std::string filter_;
    std::string user_;
    std::string archivePath_;
    ZipUnpackResult lastUnzip_;

    std::mutex threadLock_;  // starting, stopping and joining the threads
    std::thread queueThread_;
    std::thread unzipThread_;
    std::atomic<bool> queueRunning_{false};
    std::atomic<bool> stopQueue_{false};
    std::atomic<bool> stopUnzip_{false};
    std::mutex wakeLock_;
    std::condition_variable wake_;
};
