#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sync/FoldedKeyIndex.h"
#include "sync/PathInfo.h"

class Task;

// A locked double-ended queue of tasks. Every operation takes the queue's
// own mutex for its own duration only. The queue owns its tasks: push()
// takes a task over and take() gives it back, so each way a task leaves a
// queue (deleted, pushed again, moved to another queue) is a move of a
// std::unique_ptr that the compiler checks.
//
// The key of a task is its source's server path. Lookups compare keys after
// lowering the letters A to Z only ("/A.txt" finds "/a.txt", "/É" does not
// find "/é"). A hash index of the queued keys makes a lookup cost the same
// whatever the queue's length.
class TaskQueue {
public:
    TaskQueue();
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Appends a complete task at the back and takes it over. Null is ignored.
    void push(std::unique_ptr<Task> task);

    // A new task of that type with copies of both paths, appended at the
    // back. The result may be deleted by the consumer at any time after the
    // call: test it, never change or keep it.
    const Task* createAndPush(int type, const PathInfo& source, const PathInfo& destination);

    // The first task, or null. Only the queue's consumer uses the result.
    Task* front() const;

    // The first task whose key equals the path (A to Z lowered), or null.
    // The same rule as front(): only the consumer may use the result beyond
    // a test for null.
    const Task* findByPath(const std::string& serverPath) const;
    // The type of the task findByPath would give, read under the queue's
    // lock (another thread may end and delete that task at any moment);
    // nothing when no task has that path.
    std::optional<int> typeByPath(const std::string& serverPath) const;

    // Whether a task with this key (A to Z lowered) is queued: no scan.
    bool containsPath(const std::string& serverPath) const;

    // How a path matches the queued keys: not at all, spelt exactly so, or
    // only under another spelling of A to Z (a name differing only in case).
    using Match = FoldedKeyIndex::Match;
    Match matchPath(const std::string& serverPath) const;
    // The same with the key's hash (FoldedKeyIndex::hashOf) computed once
    // by a caller that asks several queues.
    Match matchPath(const std::string& serverPath, std::uint64_t hash) const;

    // Whether a task whose key is exactly this path is queued.
    bool containsExactPath(const std::string& serverPath) const;

    // The key of the first queued task that equals the path after lowering
    // A to Z, as that task spells it: a result other than the path itself
    // reveals a name that differs only in case.
    std::optional<std::string> queuedPathFor(const std::string& serverPath) const;

    // Removes the first occurrence of the pointer and hands the task to the
    // caller; null when it is not queued.
    std::unique_ptr<Task> take(const Task* task);
    // Removes and deletes the task; false when not queued.
    bool removeAndDelete(const Task* task);

    // Removes and deletes every task.
    void clear();

    std::size_t size() const;
    bool empty() const;

    // map[source server path] = type for every queued task, front to back.
    void collectPaths(std::map<std::string, int>& paths) const;
    // The same, plus every path a queued task will change besides its key:
    // the destination of a move or a server-side copy, and each item of a
    // batch (for a batch move also its path at the target). The rows of
    // these paths have their task even though no key names them.
    void collectCoveredPaths(std::map<std::string, int>& paths) const;
    // Where the queued moves, single or batch, take the item at this server
    // path (moved itself or with a folder above it), following them in
    // queue order; nothing when no queued move touches it.
    std::optional<std::string> movedPathOf(const std::string& serverPath) const;
    // Whether a queued move (single or batch) takes an item to a folder above
    // this server path, spelt exactly so: the path's folder reaches the
    // server only by that move.
    bool movesIntoFolderAbove(const std::string& serverPath) const;
    // Whether a queued move (single or batch) takes away the item at this
    // server path or a folder above it, spelt exactly so.
    bool movesItemAtOrAbove(const std::string& serverPath) const;
    // The item this queue's consumer is sending to the server (one at a
    // time). It is noted only while `waits()` is false, read under this
    // queue's lock: a note and a move's look at it never cross.
    bool startSending(const std::string& serverPath, const std::function<bool()>& waits);
    void endSending();
    // Whether the item being sent is this server path or lies below it.
    bool sendsAtOrBelow(const std::string& serverPath) const;
    // Whether a queued making of a folder above this server path carries a
    // version: the folder is made in place of a file of its name, whose
    // removal on the server comes first.
    bool makesFolderInPlaceOfFileAbove(const std::string& serverPath) const;
    // The server moved the item `from` to `to`: a queued task for that item
    // or an item below it, for which `follows(old server path, new server
    // path)` holds (its row went with the move, so it was queued before it),
    // takes the new place in its source and destination (local, server and
    // remote paths). A task queued before the move that runs after it (tried
    // again) then finds the item and its row. `follows` is called without
    // the queue's lock. The items of a batch task stay as they are. Only the
    // queue's consumer calls this, between tasks.
    void followMove(const PathInfo& from, const PathInfo& to,
                    const std::function<bool(const std::string&, const std::string&)>& follows);

private:
    struct Entry {
        std::unique_ptr<Task> task;
        std::string key;  // the source server path when pushed
        int type;         // the type when pushed (read without touching the task)
        // A making of a folder that carried a version when pushed: the folder
        // is made in place of a file (the running task later drops it).
        bool inPlaceOfFile = false;
    };

    std::unique_ptr<Task> takeLocked(const Task* task);

    mutable std::mutex mutex_;
    std::deque<Entry> tasks_;
    std::string sending_;  // see startSending
    FoldedKeyIndex keys_;
};
