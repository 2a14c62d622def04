#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sync/PathInfo.h"
#include "sync/QueueService.h"

class BatchTask;

// Carries out every task that is neither an upload nor a download: folder
// creation, moves and renames, deletes on the server and locally, local
// folder creation, copies (local and server-side), batch deletes and moves,
// local moves and marker tasks. Pauses: 50 ms after a task, 1000 ms idle.
// Before each execution the item's row is marked running (state 8) and the
// task's first run is stamped.
//
// Special server codes: 60005 (folder exists) counts as success for folder
// creation, 60013 (already gone) for a server delete, 60038 refuses the
// task (state 5, notice code 2).
//
// Rows whose server step failed never look in sync: a make-folder that ends
// in the failed queue, and a move that fails (its destination and every row
// below it), are left as new local items (state 1) for the next check, and
// a failed batch move moves its rows as new local items too.
class OperationService : public QueueService {
public:
    using Clock = std::function<std::int64_t()>;

    // A copy is looked up again this many seconds times its retries after
    // its first run.
    static constexpr std::int64_t kCopyWaitSeconds = 30;
    static constexpr std::size_t kMaxLocalPathChars = 255;
    // The pause of a move that waits for an upload under way below it.
    static constexpr int kUploadWaitMs = 50;

    OperationService(SyncArg* arg, const std::string& token);
    // Empties the failed queue (a pause or log-out forgets failed tasks).
    ~OperationService() override;

    // Waits while the queue holds a task, at most twice 1000 ms, then stops
    // the loop and cancels the proxy.
    void stop() override;
    // Notices only.
    void onProgress(TransferInfo* info) override;

    // The service's own state marking (done, failed or running).
    bool markFileState(Task& task, TaskMark mark);

    // Replaces the clock of the copy's waits (null: real time).
    void setClock(Clock clock);

    // The handlers, one per task type (public for tests).
    void makeDir(Task& task);
    void move(Task& task);
    void removeRemote(Task& task);
    void deleteLocalDir(Task& task);
    void deleteLocalFile(Task& task);
    void makeLocalDir(Task& task);
    void copyLocal(Task& task);
    void copyRemote(Task& task);
    void deleteBatch(Task& task);
    void moveBatch(Task& task);
    void moveLocal(Task& task);

protected:
    TaskQueue* queue() const override;
    bool countsAsWork(const Task& task) const override;
    void markRunning(Task& task) override;
    void execute(Task& task) override;
    void failTask(Task& task) override;

private:
    void requeue(Task& task, bool raise) { requeueTask(task, true, raise); }
    // The server path of the item's row: where a local move of the item or
    // of a folder above it, queued behind this task, has already carried
    // the row; else `serverPath` itself. The server still holds the item at
    // `serverPath` until that move runs.
    std::string rowPathOf(const std::string& serverPath) const;
    // Whether the row of the item at `serverPath` stands at `rowPath`
    // (rowPathOf) because a local move of the item itself, queued behind
    // this task, carried it there, not only a move of a folder above it.
    bool movedItselfTo(const std::string& serverPath, const std::string& rowPath) const;
    // The server moved `from` to `to`: the work still queued for the item or
    // below it, queued before the move (tried again since), follows it.
    void followQueuedWork(const PathInfo& from, const PathInfo& to);
    // Result 60038: state 5, log value 2, finish, notice code 2.
    void refuse(Task& task, const std::string& serverPath);
    // Marks `path` and every row below it as a new local item (state 1).
    void markSubtreeNew(const std::string& serverPath);
    // Whether the server's item at a moved file's old name (`source`) is the
    // file now at `movedTo`. A file moved before any version of it went up
    // from here (`version` empty: new, its upload not done when the move was
    // decided) is on the server only when the item there holds its bytes
    // (the upload got there first); anything else there is another's. Files
    // moved with a version, items of the group space, and folders: Same.
    // Every road that moves an item on the server asks this first.
    Sameness serverHoldsMovedFile(const PathInfo& source, const std::string& version, const std::string& movedTo);
    // Queues the upload of a file that was not moved on the server, as a new
    // file under its new name (its row is already a new local item).
    void uploadAsNew(const PathInfo& item);
    // Queues the making on the server of a folder that stands here without a
    // row, as a new local folder (task first, then its pending row).
    void makeFolderAsNew(const PathInfo& folder);
    // The moved file's row holds older content than the version the server
    // moved (the listing took in a newer one before it came down): the row
    // waits for that version and its download is queued. True then; no
    // edit of the older content is sent over it (the download keeps one as
    // a conflict copy).
    bool fetchAwaitedVersion(const PathInfo& destination);
    // The moved or copied file, or the files of the moved folder, that
    // differ from the content their rows last synced: edits the server has
    // not got.
    std::vector<PathInfo> editedBeforeDone(const PathInfo& destination);
    // The full path of the task's signature file, or empty.
    std::string signatureFile(const Task& task) const;
    void removeLinkOfDeletedFolder(const std::string& localPath, const std::string& serverPath);
    // The local side of a folder deleted on the server: removes below the
    // folder (and the folder) only what the rows below `serverPath` know as
    // synced; see the definition. False when a removal failed.
    bool removeSyncedTree(const PathInfo& folder, bool& kept);
    void removeBackupItem(Task& task);
    // A folder is to be made where the server holds a file: the file goes
    // when it is the version deleted here (`hadHere`); any other (another
    // device's) moves aside to a free conflict name, so the folder keeps
    // the name and the file's text stays visible. 0 when the name is free
    // now (or holds a folder), else the failure.
    int clearFileForFolder(const PathInfo& folder, const std::string& hadHere);
    // Removes a server folder with only what this client has seen of it: the
    // server's tree below it is listed first; when it holds an item no row
    // here knows (a file at another version, or an item made or moved in by
    // another device since the last check), that item stays, with the
    // folders that lead to it, and everything seen beside it is removed
    // item by item. 0 when done or gone already ("not found"), else the
    // failure to try again on. A listing refused otherwise (a code above
    // 60000) sets `refusedLook` to its code: the folder stays.
    int removeSeenOfFolder(const PathInfo& folder, const std::string& version, int& refusedLook);
    // Removes a server file only at the version deleted here: the server's
    // item is read first; where it holds another version (or a folder), it
    // stays. 0 when done, kept or gone already ("not found"), else the
    // failure to try again on. A read refused otherwise (a code above 60000)
    // sets `refusedLook` to its code: the file stays.
    int removeSeenFile(const PathInfo& file, const std::string& version, int& refusedLook);
    // A delete whose look at the server was refused (`code`): nothing is
    // removed there; the rows go, so the next check brings the item down
    // again; log value 2, finish, notice code 2.
    void keepRefusedDelete(Task& task, int code);
    // Whether the server's copy (`node`, read after the copy) holds the
    // content its row recorded when the copy was decided: the same size and
    // digest. The server copies what the source holds when it runs, which
    // is another content when an edit of the source went up meanwhile.
    bool copyHoldsDecidedContent(const PathInfo& destination, const FileNode& node);
    // Whether the server's item at a copy's name (`node`) is the file this
    // client's row there knows, at that version: only such a file may a
    // copy replace.
    bool destinationIsKnownAt(const PathInfo& destination, const FileNode& node);
    // The copy holds other content (or it is not known which): its row is a
    // new local change at the copy's version, without the copied signature,
    // so the file goes up whole over the copy. With the copy's properties
    // (`copied`), the row takes the size and time of what the server holds,
    // so a move of the file before its upload still sends it at its end.
    void sendOverCopy(Task& task, const std::string& version, const FileNode* copied = nullptr);
    // Whether an upload under way sends the item at this server path or a
    // file below it; then a move of the item waits (a short pause, the task
    // stays at the front) and true is returned.
    bool waitsForUploadBelow(const std::string& serverPath);
    std::int64_t now() const;

    Clock clock_;
};
