#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sync/QueueService.h"

struct FileNode;
struct FileState;

// Carries out the tasks of the upload queue: TASK_UPLOAD (2, a new local
// file) and TASK_UPDATE (3, a changed one). A file with a signature from
// its last synchronisation is sent as a librsync delta; otherwise, or when
// the delta path fails, the whole file is sent. Backup-space files take a
// path of their own. Pauses: 200 ms after a task, 2000 ms when idle.
//
// Result codes: 0 with a version other than "-1" is success; -100014 and
// every other code up to 60000 are retried; a code above 60000 ends the
// task at once with state 5, an operation-log row and a notice (60001 ->
// 1, 60023 -> 2, 60087 -> 10, 60088 -> 11 at most three times a day per
// path, any other -> -1).
//
// An edit made while a file is sent is never lost: the file's size,
// modification time and identity are taken before the upload and compared
// after it; when they changed, the row records the new server version but
// not "in sync", and the task goes round again as an update. Signatures
// and digests are made of the bytes that were sent.
//
// A server version is never overwritten unseen: before a file is sent
// (whole or as a delta), one small request reads what the server holds at
// its path. A file of another version than the row's (changed since the last
// check, or made there by another device while this one was new here) is
// kept beside the local content the way a download keeps a local edit: the
// server's version at the file's name, the local content under a conflict
// name beside it (uploaded as a new file). A new file that meets the same
// bytes is in sync without a transfer; one that meets a folder moves aside
// to a conflict name, since nothing is sent over a folder.
class UploadService : public QueueService {
public:
    using Clock = std::function<std::int64_t()>;

    UploadService(SyncArg* arg, const std::string& token);
    ~UploadService() override;

    void onProgress(TransferInfo* info) override;

    // The executors (public for tests).
    void upload(Task& task);
    void uploadBackup(Task& task);

    // The per-day limit of the 60088 notice of one path.
    bool refusalNoticeAllowed(const std::string& serverPath);

    // Replaces the clock of the refusal table (null: real time).
    void setClock(Clock clock);

protected:
    TaskQueue* queue() const override;
    void markRunning(Task& task) override;
    void execute(Task& task) override;
    void failTask(Task& task) override;

private:
    struct NoticeCount {
        std::int64_t first = 0;
        int count = 0;
    };
    // What identifies the content of a local file at one moment.
    struct Stamp {
        bool ok = false;
        std::int64_t size = 0;
        std::int64_t mtimeNs = 0;
        std::uint64_t inode = 0;
        bool operator==(const Stamp& o) const {
            return ok == o.ok && size == o.size && mtimeNs == o.mtimeNs && inode == o.inode;
        }
    };
    static Stamp stampOf(const std::string& path);

    // Asks the server what stands at the file's path before it is sent. A
    // file of another version than the row's (the server's copy changed, or
    // another device made one of that name since the last check) is not
    // overwritten: the task becomes a download of that version, which keeps
    // the local file as a conflict copy. A new file that meets the same bytes
    // takes the server's version without a transfer; a folder keeps the
    // local file aside under a conflict name. A failed request requeues the
    // task. True when the task was ended here.
    bool handOverServerChange(Task& task, FileState& row);
    // The server holds nothing at the path of a file it had at the row's
    // version: when its folder holds a file of a name that differs only in
    // letter case at that very version (another device renamed it by case),
    // the task's server path becomes that name (`renamed`), so the change
    // goes to the same file and no second name is made beside it. Returns
    // the folder listing's result.
    // A new file (no server version) asks this only of a folder the server
    // held at its row's spelling: whether it is still there. Returns the
    // folder listing's result.
    int followRenameByCase(Task& task, const FileState& row, bool& renamed);
    // The server holds no folder at the spelling of the file's folder (or,
    // unless `folderMissing`, the folder's read says so): when the nearest
    // folder above that the server holds lists the missing one under another
    // spelling of its letter case (another device renamed it by case), the
    // task's server path goes below that spelling (`renamed`). Sent to the
    // old spelling, the file would make that folder again beside the renamed
    // one, and the two sides would keep one spelling each. A folder not found
    // in any spelling (deleted or moved) leaves the task as it is. Returns the
    // result of a read that failed, else 0.
    int followFolderRenameByCase(Task& task, bool folderMissing, bool& renamed);
    // Points the task where its row now is when the row is spelt otherwise
    // and the file is gone from the task's spelling (renamed by case here
    // since the upload was queued).
    void followRowSpelling(Task& task);
    // Whether a folder above the path is being made here in place of a file
    // (its making first removes the server's file of that name): a file sent
    // into it before would make the folder on the server, for that removal
    // to take with the file in it. Such an upload waits for the making.
    bool waitsForFolderInPlaceOfFile(const std::string& serverPath);
    // Under the busy flag: the task's row as it stands now at the task's
    // path, or null (the task then ended or requeued) when the item was
    // renamed, moved or deleted here since the upload read it. With
    // `keepLocalAside`, a row that a queued move took elsewhere forgets the
    // local content's digest (a download there keeps a conflict copy).
    std::unique_ptr<FileState> rowStillAt(Task& task, bool keepLocalAside);
    // The row is in sync at the server's version of the same bytes.
    bool adoptServerFile(Task& task, const FileNode& node, const Stamp& before, const std::string& digest);
    // The local file moves aside to a conflict name and goes up from there.
    bool keepBesideServerFolder(Task& task);
    // Sends the whole file of this digest (the version is the basis and
    // receives the new one); bytes the server already holds are continued
    // only when UploadResumeProof shows them to be of this content.
    int sendWhole(Task& task, std::string& version, std::uint64_t size, const std::string& digest);
    // The delta path; true when the task was ended here (sent or requeued),
    // false to go on with the whole file. `result` receives the patch result.
    bool tryDelta(Task& task, FileState& row, int& result);
    // Success of a patch or upload: the row takes the new version, the
    // signature and digest of what was sent; an edit made meanwhile sends
    // the task round again.
    // `delta` tells a patch (finished without the busy flag, its signature
    // made of the bytes the delta carried) from a whole upload. A row that
    // cannot be saved leaves the task unfinished: it is requeued with one
    // more attempt. True when the row took the new version.
    bool finishSent(Task& task, FileState& row, const std::string& version, const std::string& signature,
                    const std::string& digest, const Stamp& before, bool delta);
    // A code above 60000: log row and notice by the table.
    void reportRefusal(Task& task, int result);
    std::int64_t now() const;

    std::map<std::string, NoticeCount> refusals_;
    Clock clock_;
    // The delta file being sent and the user's file it stands for; empty
    // outside a patch. Read by the progress callback on this thread.
    std::string deltaInFlight_;
    std::string fileInFlight_;
};
