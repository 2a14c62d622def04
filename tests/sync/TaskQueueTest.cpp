// The task queues and SyncArg::addTask: which queue a task goes to, when a
// task is refused as a duplicate, and that the queues stay right when many
// threads produce and consume at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/QueuedContext.h"
#include "support/WaitFor.h"
#include "sync/BatchTask.h"
#include "sync/PathInfo.h"
#include "sync/SyncArg.h"
#include "sync/Task.h"
#include "sync/TaskQueue.h"
#include "sync/TaskType.h"
#include "sync/TransferStatus.h"
#include "sync/UitTransportInfo.h"

namespace {

PathInfo ServerItem(const std::string& serverPath) {
    PathInfo info;
    info.localPath = "/sync" + serverPath;
    info.serverPath = serverPath;
    info.remotePath = serverPath;
    return info;
}

// A context of its own with the four queues set, as startSync leaves it.
struct Engine : tavlo::test::QueuedContext {
    AddTaskOutcome add(int type, const std::string& source, const std::string& destination = "") {
        AddTaskOutcome outcome = AddTaskOutcome::kQueued;
        const PathInfo target = destination.empty() ? PathInfo::none() : ServerItem(destination);
        context.addTask(std::make_unique<Task>(type, ServerItem(source), target), &outcome);
        return outcome;
    }
};

const char* Name(AddTaskOutcome outcome) {
    switch (outcome) {
    case AddTaskOutcome::kQueued: return "queued";
    case AddTaskOutcome::kNoQueue: return "no queue";
    case AddTaskOutcome::kAlreadyQueued: return "already queued";
    case AddTaskOutcome::kCaseClash: return "case clash";
    }
    return "?";
}

TEST(TaskQueueTest, EachTypeGoesToItsQueue) {
    Engine engine;
    const std::map<int, TaskQueue*> expected = {
        {TASK_UPLOAD, &engine.uploads},
        {TASK_UPDATE, &engine.uploads},
        {TASK_DOWNLOAD, &engine.downloads},
        {TASK_DOWNLOAD_NOTIFY, &engine.downloads},
        {TASK_DOWNLOAD_UNPACK, &engine.downloads},
    };
    for (int type = TASK_MAKEDIR; type <= TASK_MARKER + 1; ++type) {
        const auto it = expected.find(type);
        TaskQueue* want = it == expected.end() ? &engine.operations : it->second;
        EXPECT_EQ(engine.context.queueForType(type), want) << "type " << type;
        const std::string path = "/t" + std::to_string(type);
        ASSERT_EQ(engine.add(type, path), AddTaskOutcome::kQueued) << "type " << type;
        EXPECT_TRUE(want->containsExactPath(path)) << "type " << type;
    }
    EXPECT_EQ(engine.failed.size(), 0u);
}

// Each row: a task already queued, then the task offered, and the outcome.
TEST(TaskQueueTest, DuplicateRefusal) {
    struct Row {
        const char* what;
        int firstType;
        const char* firstSource;
        int type;
        const char* source;
        const char* destination;
        AddTaskOutcome outcome;
    };
    const Row rows[] = {
        {"same upload again", TASK_UPLOAD, "/a.txt", TASK_UPLOAD, "/a.txt", "", AddTaskOutcome::kAlreadyQueued},
        {"other path", TASK_UPLOAD, "/a.txt", TASK_UPLOAD, "/b.txt", "", AddTaskOutcome::kQueued},
        {"A-Z case differs", TASK_UPLOAD, "/Dir/A.txt", TASK_UPDATE, "/dir/a.TXT", "", AddTaskOutcome::kCaseClash},
        {"non-ASCII case differs", TASK_UPLOAD, "/É.txt", TASK_UPLOAD, "/é.txt", "", AddTaskOutcome::kQueued},
        {"CJK name", TASK_UPLOAD, "/文档/报告.txt", TASK_UPLOAD, "/文档/报告.txt", "", AddTaskOutcome::kAlreadyQueued},
        {"download finds upload", TASK_UPLOAD, "/a.txt", TASK_DOWNLOAD, "/a.txt", "", AddTaskOutcome::kAlreadyQueued},
        {"remove finds download", TASK_DOWNLOAD, "/a.txt", TASK_REMOVE, "/a.txt", "", AddTaskOutcome::kAlreadyQueued},
        {"upload finds operation", TASK_MAKEDIR, "/d", TASK_UPLOAD, "/d", "", AddTaskOutcome::kAlreadyQueued},
        {"copy keyed by destination", TASK_UPLOAD, "/new.txt", TASK_COPY_REMOTE, "/old.txt", "/new.txt",
         AddTaskOutcome::kAlreadyQueued},
        {"copy source not the key", TASK_UPLOAD, "/old.txt", TASK_COPY_REMOTE, "/old.txt", "/new.txt",
         AddTaskOutcome::kQueued},
        {"local move keyed by destination", TASK_DOWNLOAD, "/to", TASK_LOCAL_MOVE, "/from", "/TO",
         AddTaskOutcome::kCaseClash},
        {"prefix is not a match", TASK_UPLOAD, "/a", TASK_UPLOAD, "/ab", "", AddTaskOutcome::kQueued},
    };
    for (const Row& row : rows) {
        Engine engine;
        ASSERT_EQ(engine.add(row.firstType, row.firstSource), AddTaskOutcome::kQueued) << row.what;
        const std::size_t before = engine.operations.size() + engine.uploads.size() + engine.downloads.size();
        const AddTaskOutcome outcome = engine.add(row.type, row.source, row.destination);
        EXPECT_EQ(outcome, row.outcome) << row.what << ": got " << Name(outcome);
        const std::size_t after = engine.operations.size() + engine.uploads.size() + engine.downloads.size();
        EXPECT_EQ(after, before + (row.outcome == AddTaskOutcome::kQueued ? 1 : 0)) << row.what;
    }
}

TEST(TaskQueueTest, RefusalEndsWhenTheTaskLeavesTheQueue) {
    Engine engine;
    const Task* first = engine.context.addTask(TASK_UPLOAD, ServerItem("/a.txt"), PathInfo::none());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(engine.context.addTask(TASK_UPLOAD, ServerItem("/a.txt"), PathInfo::none()), nullptr);
    EXPECT_EQ(engine.uploads.size(), 1u);

    // The service finishes it; a task that failed for good rests in the
    // failed queue, which is never searched.
    Task* taken = engine.uploads.front();
    std::unique_ptr<Task> owned = engine.uploads.take(taken);
    ASSERT_TRUE(owned != nullptr);
    engine.context.failedQueue()->push(std::move(owned));
    EXPECT_FALSE(engine.context.isQueued("/a.txt"));
    EXPECT_NE(engine.context.addTask(TASK_UPLOAD, ServerItem("/a.txt"), PathInfo::none()), nullptr);
}

TEST(TaskQueueTest, NoQueueBeforeTheFirstStart) {
    SyncArg context;
    AddTaskOutcome outcome = AddTaskOutcome::kQueued;
    EXPECT_EQ(context.addTask(std::make_unique<Task>(TASK_UPLOAD, ServerItem("/a"), PathInfo::none()), &outcome),
              nullptr);
    EXPECT_EQ(outcome, AddTaskOutcome::kNoQueue);
    EXPECT_FALSE(context.allWorkQueuesEmpty());
}

// Moves, batch moves, downloads with notice, markers and the services'
// requeues go straight into a queue: never refused, even for a queued path.
// The key index must count each of them, so removing one keeps the rest.
TEST(TaskQueueTest, StraightPushesAreNotRefusedAndStayIndexed) {
    Engine engine;
    for (int type : {TASK_MOVE, TASK_MOV_BATCH, TASK_MARKER}) {
        engine.context.queueForType(type)->createAndPush(type, ServerItem("/x"), PathInfo::none());
    }
    engine.downloads.createAndPush(TASK_DOWNLOAD_NOTIFY, ServerItem("/x"), PathInfo::none());
    EXPECT_EQ(engine.operations.size(), 3u);
    EXPECT_EQ(engine.downloads.size(), 1u);
    EXPECT_EQ(engine.add(TASK_MAKEDIR, "/x"), AddTaskOutcome::kAlreadyQueued);

    // Take the operation tasks away one by one, as the service does.
    for (int left = 3; left > 0; --left) {
        EXPECT_TRUE(engine.operations.containsPath("/X"));
        EXPECT_TRUE(engine.operations.removeAndDelete(engine.operations.front()));
    }
    EXPECT_FALSE(engine.operations.containsPath("/x"));
    EXPECT_TRUE(engine.context.isQueued("/x"));  // the download is still queued
    EXPECT_EQ(engine.add(TASK_MAKEDIR, "/x"), AddTaskOutcome::kAlreadyQueued);
}

TEST(TaskQueueTest, FindByPathAndQueuedSpelling) {
    TaskQueue queue;
    const Task* first = queue.createAndPush(TASK_UPLOAD, ServerItem("/Docs/Plan.txt"), PathInfo::none());
    queue.createAndPush(TASK_UPLOAD, ServerItem("/docs/plan.txt"), PathInfo::none());
    EXPECT_EQ(queue.findByPath("/DOCS/PLAN.TXT"), first);  // the first match
    EXPECT_EQ(queue.findByPath("/docs/plan"), nullptr);
    EXPECT_EQ(queue.queuedPathFor("/docs/PLAN.txt").value_or(""), "/Docs/Plan.txt");
    EXPECT_EQ(queue.queuedPathFor("/docs/plan.txt").value_or(""), "/docs/plan.txt");
    EXPECT_FALSE(queue.queuedPathFor("/Ä").has_value());
}

// Where queued moves take an item: its own rename, a folder's move above it
// (not a folder whose name only begins the same), renames one after the
// other, in queue order, and a batch move of the item or a folder above it
// into another folder.
TEST(TaskQueueTest, MovedPathFollowsTheQueuedMoves) {
    TaskQueue queue;
    queue.createAndPush(TASK_UPLOAD, ServerItem("/a/c.txt"), PathInfo::none());
    EXPECT_FALSE(queue.movedPathOf("/a/c.txt").has_value());
    queue.createAndPush(TASK_MOVE, ServerItem("/a/c.txt"), ServerItem("/a/d.txt"));
    queue.createAndPush(TASK_MOVE, ServerItem("/a"), ServerItem("/b/"));
    queue.createAndPush(TASK_MOVE, ServerItem("/b/d.txt"), ServerItem("/b/e.txt"));
    EXPECT_EQ(queue.movedPathOf("/a/c.txt").value_or(""), "/b/e.txt");
    EXPECT_EQ(queue.movedPathOf("/a/x/y.txt").value_or(""), "/b/x/y.txt");
    EXPECT_FALSE(queue.movedPathOf("/ab/c.txt").has_value());
    EXPECT_FALSE(queue.movedPathOf("/c.txt").has_value());

    auto batch = std::make_unique<BatchTask>(TASK_MOV_BATCH, ServerItem("/b"), PathInfo::none());
    batch->setServerPaths({"/b/x", "/b/e.txt", "/top.txt"});
    batch->setToServerPath("/z/");
    queue.push(std::move(batch));
    EXPECT_EQ(queue.movedPathOf("/a/c.txt").value_or(""), "/z/e.txt");
    EXPECT_EQ(queue.movedPathOf("/a/x/y.txt").value_or(""), "/z/x/y.txt");
    EXPECT_EQ(queue.movedPathOf("/b/x").value_or(""), "/z/x");
    EXPECT_EQ(queue.movedPathOf("/top.txt").value_or(""), "/z/top.txt");
    EXPECT_FALSE(queue.movedPathOf("/b/xy").has_value());
}

// After the server moved a folder, the queued work below it whose row went
// with the folder takes the new place in all its paths and its key; work the
// row test refuses (queued after the move for a new item of the old name), a
// sibling whose name only begins the same, and batches stay.
TEST(TaskQueueTest, QueuedWorkBelowAMovedFolderFollowsIt) {
    TaskQueue queue;
    const Task* removal = queue.createAndPush(TASK_REMOVE, ServerItem("/a/i.txt"), PathInfo::none());
    const Task* inner = queue.createAndPush(TASK_MOVE, ServerItem("/a/d/h.txt"), ServerItem("/a/d/g.txt"));
    const Task* made = queue.createAndPush(TASK_MAKEDIR, ServerItem("/a/new"), PathInfo::none());
    const Task* sibling = queue.createAndPush(TASK_REMOVE, ServerItem("/ab/x.txt"), PathInfo::none());
    auto batch = std::make_unique<BatchTask>(TASK_DEL_BATCH, ServerItem("/a/b"), PathInfo::none());
    batch->setServerPaths({"/a/b/1"});
    queue.push(std::move(batch));
    std::vector<std::string> asked;
    queue.followMove(ServerItem("/a"), ServerItem("/z/"), [&](const std::string& from, const std::string& to) {
        asked.push_back(from + " -> " + to);
        return from != "/a/new";
    });
    EXPECT_EQ(asked,
              (std::vector<std::string>{"/a/i.txt -> /z/i.txt", "/a/d/h.txt -> /z/d/h.txt", "/a/new -> /z/new"}));
    EXPECT_EQ(removal->source().serverPath, "/z/i.txt");
    EXPECT_EQ(removal->source().localPath, "/sync/z/i.txt");
    EXPECT_EQ(removal->source().remotePath, "/z/i.txt");
    EXPECT_EQ(inner->destination().serverPath, "/z/d/g.txt");
    EXPECT_EQ(made->source().serverPath, "/a/new");
    EXPECT_EQ(sibling->source().serverPath, "/ab/x.txt");
    EXPECT_TRUE(queue.containsExactPath("/z/i.txt"));
    EXPECT_FALSE(queue.containsPath("/a/i.txt"));
    EXPECT_TRUE(queue.containsExactPath("/a/b"));
}

// A task is pushed only when it is complete; a failed queue over 1000
// tasks is emptied; an operation task's type wins in the collected map.
TEST(TaskQueueTest, CompleteTasksFailedQueueTrimAndCollectedPaths) {
    Engine engine;
    const Task* copy = engine.context.addTask(TASK_COPY_REMOTE, ServerItem("/old"), ServerItem("/new"), [](Task& task) {
        task.setVersion("7");
        task.setSignaturePath("/sync/.Fenwix/f/sig");
        task.setTransferFlag(1);
        task.setSize(42);
    });
    ASSERT_NE(copy, nullptr);
    const Task* queued = engine.operations.front();
    EXPECT_EQ(queued->version(), "7");
    EXPECT_EQ(queued->signaturePath(), "/sync/.Fenwix/f/sig");
    EXPECT_EQ(queued->transferFlag(), 1);
    EXPECT_EQ(queued->size(), 42);
    EXPECT_EQ(queued->destination().serverPath, "/new");

    for (int i = 0; i < 1000; ++i) engine.failed.createAndPush(TASK_UPLOAD, ServerItem("/f" + std::to_string(i)), {});
    EXPECT_EQ(engine.context.failedQueue()->size(), 1000u);
    engine.failed.createAndPush(TASK_UPLOAD, ServerItem("/f1000"), {});
    EXPECT_EQ(engine.context.failedQueue()->size(), 0u);

    engine.uploads.createAndPush(TASK_UPLOAD, ServerItem("/same"), {});
    engine.downloads.createAndPush(TASK_DOWNLOAD, ServerItem("/same"), {});
    engine.operations.createAndPush(TASK_MOVE, ServerItem("/same"), {});
    engine.downloads.createAndPush(TASK_DOWNLOAD, ServerItem("/only"), {});
    std::map<std::string, int> paths = {{"/stale", 1}};
    engine.context.collectQueuedPaths(paths);
    // The copy's destination counts as queued too: its row has its task.
    const std::map<std::string, int> expected = {
        {"/old", TASK_COPY_REMOTE}, {"/new", TASK_COPY_REMOTE}, {"/same", TASK_MOVE}, {"/only", TASK_DOWNLOAD}};
    EXPECT_EQ(paths, expected);

    auto batch = std::make_unique<BatchTask>(TASK_MOV_BATCH, ServerItem("/a"), PathInfo::none());
    batch->setServerPaths({"/a/1", "/a/2"});
    batch->setToServerPath("/b");
    ASSERT_NE(engine.context.addTask(std::move(batch)), nullptr);
    EXPECT_FALSE(engine.context.allWorkQueuesEmpty());
    // A queued batch move covers its items at both places, so no check
    // takes them for deletions or new files before it has run.
    engine.context.collectQueuedPaths(paths);
    for (const char* path : {"/a/1", "/a/2", "/b/1", "/b/2"}) EXPECT_EQ(paths.count(path), 1u) << path;
    engine.operations.clear();
    engine.uploads.clear();
    engine.downloads.clear();
    EXPECT_TRUE(engine.context.allWorkQueuesEmpty());
}

class RecordingListener : public UitTransportInfo {
public:
    void OnTransferStatus(const TransferStatus& status) override { paths.push_back(status.path); }
    void OnConnectionState(bool) override {}
    void WatchFolders(bool, const std::string&) override {}
    void OnTransferFinished(const std::string&, const std::string&, unsigned char) override {}
    void OnNewMessages(const std::vector<MessageInfo>&) override {}
    void SetSyncStopped(bool) override {}
    std::vector<std::string> paths;
};

TEST(TaskQueueTest, NotifyTransferReachesOnlyARegisteredListener) {
    SyncArg context;
    TransferStatus status;
    status.path = "/a.txt";
    context.notifyTransfer(status);  // nobody listens: nothing happens
    RecordingListener listener;
    context.setListener(&listener);
    context.notifyTransfer(status);
    EXPECT_EQ(listener.paths, std::vector<std::string>{"/a.txt"});
}

// The window's callback runs with no lock of the context held: notices of
// two services reach it at the same time (a callback that takes a lock of
// its own, as the main window's takes the watch lock, then cannot be caught
// in a lock cycle with the context), and a callback that clears the
// callback from within its own call returns.
TEST(TaskQueueTest, NotifyTransferCallsTheListenerWithNoLockHeld) {
    class Window : public UitTransportInfo {
    public:
        explicit Window(SyncArg& context) : context_(context) {}
        void OnTransferStatus(const TransferStatus& status) override {
            ++calls;
            const int now = ++inside;
            int most = most_.load();
            while (now > most && !most_.compare_exchange_weak(most, now)) {}
            if (status.path == "/clear") context_.setListener(nullptr);
            else tavlo::test::WaitFor([&] { return most_.load() >= 2; }, std::chrono::seconds(20));
            --inside;
        }
        void OnConnectionState(bool) override {}
        void WatchFolders(bool, const std::string&) override {}
        void OnTransferFinished(const std::string&, const std::string&, unsigned char) override {}
        void OnNewMessages(const std::vector<MessageInfo>&) override {}
        void SetSyncStopped(bool) override {}
        int most() const { return most_.load(); }
        std::atomic<int> calls{0};

    private:
        SyncArg& context_;
        std::atomic<int> inside{0};
        std::atomic<int> most_{0};
    };
    SyncArg context;
    Window window(context);
    context.setListener(&window);
    auto notify = [&](const std::string& path) {
        TransferStatus status;
        status.path = path;
        context.notifyTransfer(status);
    };
    std::thread first([&] { notify("/a"); });
    std::thread second([&] { notify("/b"); });
    first.join();
    second.join();
    EXPECT_EQ(window.most(), 2);
    notify("/clear");
    notify("/after");
    EXPECT_EQ(window.calls.load(), 3);
}

// Producers on several threads offer overlapping paths (in both cases of
// A-Z) while a consumer takes tasks: every path is queued at most once at a
// time, and the consumer always sees complete tasks.
TEST(TaskQueueTest, ProducersAndConsumerOnManyThreads) {
    Engine engine;
    constexpr int kProducers = 6;
    constexpr int kPaths = 400;
    std::atomic<bool> producing{true};
    std::atomic<int> incomplete{0};
    std::atomic<int> consumed{0};
    std::thread consumer([&] {
        for (;;) {
            Task* task = engine.uploads.front();
            if (task == nullptr) {
                if (!producing.load()) break;
                std::this_thread::yield();
                continue;
            }
            if (task->version() != "v" + task->source().serverPath) incomplete.fetch_add(1);
            task->incrementRetryCount();  // the consumer may change its own task
            engine.uploads.removeAndDelete(task);
            consumed.fetch_add(1);
        }
    });
    std::atomic<int> queued{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPaths; ++i) {
                const std::string path = (p % 2 == 0 ? "/dir/file" : "/DIR/FILE") + std::to_string(i);
                const Task* task = engine.context.addTask(TASK_UPLOAD, ServerItem(path), PathInfo::none(),
                                                          [&](Task& t) { t.setVersion("v" + path); });
                if (task != nullptr) queued.fetch_add(1);
                engine.context.isQueued(path);
                engine.context.rootPath();
            }
        });
    }
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) engine.context.setRootPath("/sync" + std::to_string(i % 3));
    });
    for (std::thread& producer : producers) producer.join();
    writer.join();
    producing.store(false);
    consumer.join();
    EXPECT_EQ(incomplete.load(), 0);
    EXPECT_EQ(consumed.load(), queued.load());
    EXPECT_GE(queued.load(), kPaths);
    EXPECT_TRUE(engine.uploads.empty());
}

// Without a consumer, concurrent producers queue each key exactly once.
TEST(TaskQueueTest, ConcurrentProducersQueueEachKeyOnce) {
    Engine engine;
    constexpr int kPaths = 300;
    std::vector<std::thread> producers;
    for (int p = 0; p < 8; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPaths; ++i) {
                const int type = (p % 3 == 0) ? TASK_DOWNLOAD : (p % 3 == 1 ? TASK_UPLOAD : TASK_REMOVE);
                engine.context.addTask(type, ServerItem("/k" + std::to_string(i)), PathInfo::none());
            }
        });
    }
    for (std::thread& producer : producers) producer.join();
    EXPECT_EQ(engine.operations.size() + engine.uploads.size() + engine.downloads.size(),
              static_cast<std::size_t>(kPaths));
}

}  // namespace
