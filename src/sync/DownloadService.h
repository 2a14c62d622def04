#pragma once

#include <functional>
#include <optional>
#include <string>

#include "net/ResultCodes.h"
#include "platform/LocalFileReplace.h"
#include "store/Fingerprint.h"
#include "sync/PathInfo.h"
#include "sync/QueueService.h"

// Carries out the tasks of the download queue: TASK_DOWNLOAD (8, a server
// file found new or changed), TASK_DOWNLOAD_NOTIFY (10, a download the user
// asked for, whose failures are posted to the transfer-task window) and
// TASK_DOWNLOAD_UNPACK (11, a download whose archive is then unpacked).
// Pauses: 200 ms after a task, 2000 ms when the queue is empty.
//
// Downloads never damage the local copy: the HTTP client writes a partial
// file beside the target and renames it into place only when complete, and
// resumes only from that partial file. A local file whose content the state
// row does not know as synced keeps a conflict-named copy beside it before
// a sync download replaces it. While a file arrives, its SHA-256 is built
// from the data stream (the resumed part included) by a digest that belongs
// to that transfer alone, and stored in the row in the row's one form (the
// whole-file digest). A file the server refuses for good (60002) leaves the
// local file as it is; when that file still holds the content last synced,
// its row keeps that digest, so a later download replaces it without a
// conflict copy.
class DownloadService : public QueueService {
public:
    // The longest accepted local path is 255 characters.
    static constexpr std::size_t kMaxLocalPathChars = 255;
    // The server refuses the file for good.
    static constexpr int kRefusedForGood = SERVER_FILE_GONE;

    // Unpacks a downloaded archive (the backup tracker's unzip step).
    using UnpackHook = std::function<void(const std::string& localPath)>;

    DownloadService(SyncArg* arg, const std::string& token);
    // Empties the failed queue (a pause or log-out forgets failed tasks).
    ~DownloadService() override;

    void onProgress(TransferInfo* info) override;
    void onData(const char* data, int length, bool last) override;

    void setUnpackHook(UnpackHook hook);
    // Called with the local path once a download stands in place, before
    // its signature is made and its row marked (tests change the file then).
    void setPlacedHook(UnpackHook hook);

    // The executors (public for the run loop's dispatch and for tests).
    void download(Task& task);
    void downloadWithNotice(Task& task);
    void downloadAndUnpack(Task& task);

    // Done, failed or running (see QueueService::markTransferState); done
    // also stores the collected digest and empties it.
    bool markFileState(Task& task, TaskMark mark);

protected:
    TaskQueue* queue() const override;
    void markRunning(Task& task) override;
    void execute(Task& task) override;
    void failTask(Task& task) override;

private:
    // Refuses a local path that is too long: notice code 2, log value 1.
    bool refuseLongPath(Task& task, const std::string& noticePath);
    // Gives up a file's download whose folder was here in sync and is gone
    // now (moved or deleted here, its change not yet taken up): the file is
    // not brought into a folder made anew at the old place. A new file's row
    // goes, and a later check brings the file where the server then has it;
    // the row of a file that had content here stays for the folder's change.
    bool leaveForAFolderGoneHere(Task& task);
    // Gives up a download whose row is gone: nothing would record the file.
    bool leaveWithoutRow(Task& task);
    // Makes the folders above the file that are missing here, with their rows.
    void makeFoldersFor(const PathInfo& source);
    // Points the download's local path where its row now is, when the row
    // is spelt otherwise (renamed by case here since it was queued).
    void followRowSpelling(PathInfo& source);
    void clearDigest();
    // Starts the running digest of the next transfer.
    void startTransferDigest();
    // Marks a finished download in sync: with the size and time of the file
    // it put in place when `placed` is given (an edit made since is not
    // recorded, so it stays a local change), else with those of the disk.
    bool markDone(Task& task, const platform::FileStamp* placed);
    // The stamp of the file the last download put in place, read from its
    // partial file once the last byte was written (a rename keeps it); the
    // stamp of `localPath` now when the transfer gave none.
    platform::FileStamp takePlacedStamp(const std::string& localPath);
    // After a refusal for good: keeps the row of a local file that still
    // holds the content last synced (its digest), in state 0 with no known
    // server version. False when there is no row or it was not saved.
    bool keepRowOfSyncedFile(const std::string& serverPath);

    UnpackHook unpack_;
    UnpackHook placedHook_;
    // The partial file of the download in progress and its stamp once
    // complete (both guarded by the digest lock).
    std::string partialInFlight_;
    std::optional<platform::FileStamp> placed_;
    // The running SHA-256 of the transfer in progress (guarded by the
    // digest lock); the digest text receives it at the transfer's end.
    Sha256Digest transferDigest_;
};
