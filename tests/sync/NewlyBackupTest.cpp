// The backup tracker: the server path of a backed-up file, the queue thread
// that turns one queued path per pause into an upload task of the backup
// space (with an injected sleeper, so no test waits for real time), its
// start and stop, and the unpack thread with its operation-log row.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "store/CLocalDb.h"
#include "store/InstallationDatabases.h"
#include "support/QueuedContext.h"
#include "support/TempDir.h"
#include "sync/CNewlyBackup.h"
#include "sync/SpaceType.h"
#include "sync/SyncArg.h"
#include "sync/Task.h"
#include "sync/TaskQueue.h"
#include "sync/TaskType.h"
#include "ZipFixture.h"

namespace fs = std::filesystem;

namespace {

// A context of its own with the four queues set, as startSync leaves it.
struct Engine : tavlo::test::QueuedContext {
    // The upload queue's tasks front to back, each as "local -> server", taken out.
    std::vector<std::string> takeUploads() {
        std::vector<std::string> taken;
        while (Task* task = uploads.front()) {
            const PathInfo& source = task->source();
            EXPECT_EQ(task->type(), TASK_UPLOAD);
            EXPECT_EQ(source.spaceType, SPACE_BACKUP);
            EXPECT_EQ(source.remotePath, source.serverPath);
            EXPECT_TRUE(task->destination().serverPath.empty());
            taken.push_back(source.localPath + " -> " + source.serverPath);
            uploads.removeAndDelete(task);
        }
        return taken;
    }
};

// Polls (1 ms steps, at most 5 s) until the condition holds.
bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 5000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

TEST(NewlyBackupTest, TheServerPathIsTheLocalPathBelowTheBackupRoot) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/d/Music/x/y.mp3", "/mybackup/PcClient/d/Music/x/y.mp3"},
        {"/home/u/Docs/a.txt", "/mybackup/PcClient/home/u/Docs/a.txt"},
        {"/a//b.txt", "/mybackup/PcClient/a/b.txt"},
        {"Music/y.mp3", "/mybackup/PcClient/y.mp3"},  // the text after the first "/"
        {"noslash.txt", ""},
        {"", ""},
        {"/", ""},
        {"/a/../../etc/passwd", ""},
        {"/a/./b", ""},
    };
    for (const auto& [local, server] : cases) {
        EXPECT_EQ(CNewlyBackup::BackupServerPath(local), server) << local;
    }
}

TEST(NewlyBackupTest, TheQueueThreadTurnsQueuedPathsIntoUploadTasksInOrder) {
    Engine engine;
    std::mutex sleepsLock;
    std::vector<int> sleeps;
    CNewlyBackup tracker(&engine.context, [&](int ms) {
        {
            std::lock_guard<std::mutex> guard(sleepsLock);
            sleeps.push_back(ms);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (const char* path : {"/d/Music/x/y.mp3", "noslash", "/d/b.txt", "", "/d/Music/x/y.mp3", "/d/c.txt"}) {
        tracker.queuePath(path);
    }
    EXPECT_EQ(tracker.queuedPathCount(), 5u);  // the empty path is not queued

    ASSERT_TRUE(tracker.startQueueThread());
    EXPECT_TRUE(WaitFor([&] { return tracker.queuedPathCount() == 0 && engine.uploads.size() == 3; }));
    tracker.stopQueueThread();

    // The path without "/" gives no task; the second y.mp3 is refused as queued.
    EXPECT_EQ(engine.takeUploads(), (std::vector<std::string>{
                                        "/d/Music/x/y.mp3 -> /mybackup/PcClient/d/Music/x/y.mp3",
                                        "/d/b.txt -> /mybackup/PcClient/d/b.txt",
                                        "/d/c.txt -> /mybackup/PcClient/d/c.txt",
                                    }));
    std::lock_guard<std::mutex> guard(sleepsLock);
    ASSERT_FALSE(sleeps.empty());
    for (int ms : sleeps) EXPECT_EQ(ms, CNewlyBackup::kQueuePauseMs);
}

TEST(NewlyBackupTest, EachPauseFollowsExactlyOneTask) {
    Engine engine;
    std::atomic<bool> gated{true};
    std::counting_semaphore<> sleeping(0);
    std::counting_semaphore<> go(0);
    CNewlyBackup tracker(&engine.context, [&](int) {
        if (!gated.load()) return;
        sleeping.release();
        go.acquire();
    });
    tracker.queuePath("/d/1.txt");
    tracker.queuePath("/d/2.txt");
    tracker.queuePath("/d/3.txt");
    ASSERT_TRUE(tracker.startQueueThread());

    for (std::size_t expected = 1; expected <= 3; ++expected) {
        sleeping.acquire();  // the thread pauses now
        EXPECT_EQ(engine.uploads.size(), expected);
        EXPECT_EQ(tracker.queuedPathCount(), 3 - expected);
        go.release();
    }
    sleeping.acquire();  // an empty queue: it pauses again without a task
    EXPECT_EQ(engine.uploads.size(), 3u);

    gated.store(false);
    go.release();
    tracker.stopQueueThread();
    EXPECT_FALSE(tracker.isQueueThreadRunning());
}

TEST(NewlyBackupTest, StartRunsOneThreadAndStopEndsIt) {
    Engine engine;
    CNewlyBackup tracker(&engine.context);  // the real pause, which stop cuts short
    EXPECT_FALSE(tracker.isQueueThreadRunning());
    ASSERT_TRUE(tracker.startQueueThread());
    EXPECT_TRUE(tracker.isQueueThreadRunning());
    EXPECT_FALSE(tracker.startQueueThread());  // one thread at a time

    tracker.stopQueueThread();
    EXPECT_FALSE(tracker.isQueueThreadRunning());

    // Paths queued while it is stopped wait, and become tasks after a new start.
    tracker.queuePath("/d/later.txt");
    EXPECT_EQ(tracker.queuedPathCount(), 1u);
    EXPECT_TRUE(engine.uploads.empty());
    ASSERT_TRUE(tracker.startQueueThread());
    EXPECT_TRUE(WaitFor([&] { return engine.uploads.size() == 1; }));
    tracker.stopQueueThread();
    EXPECT_EQ(engine.takeUploads(), (std::vector<std::string>{"/d/later.txt -> /mybackup/PcClient/d/later.txt"}));
}

TEST(NewlyBackupTest, TheDestructorEndsARunningThread) {
    // The engine outlives a destructor that hangs (it is then left to the
    // stuck thread), so the test fails instead of waiting for ever.
    auto engine = std::make_unique<Engine>();
    std::promise<bool> destroyed;
    std::future<bool> result = destroyed.get_future();
    std::thread owner([&destroyed, context = &engine->context] {
        bool running = false;
        {
            CNewlyBackup tracker(context);  // the real pause, which the destructor cuts short
            running = tracker.startQueueThread() && tracker.isQueueThreadRunning();
            // Enough paths that a thread still running would go on making tasks.
            for (int i = 0; i < 100; ++i) tracker.queuePath("/d/f" + std::to_string(i) + ".txt");
        }
        destroyed.set_value(running);
    });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        owner.detach();
        (void)engine.release();
        FAIL() << "the destructor did not end the queue thread within 10 s";
    }
    owner.join();
    EXPECT_TRUE(result.get()) << "the queue thread did not start";
    // No task appears after the destructor returned: the thread is gone.
    const std::size_t tasks = engine->takeUploads().size();
    EXPECT_LT(tasks, 100u);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * CNewlyBackup::kQueuePauseMs));
    EXPECT_TRUE(engine->uploads.empty());
}

TEST(NewlyBackupTest, TheProcessWideTrackerIsOneObjectKeepingUserAndFilter) {
    CNewlyBackup& tracker = CNewlyBackup::instance();
    EXPECT_EQ(&tracker, &CNewlyBackup::instance());
    tracker.setUser("bob");
    tracker.setFilter("*.txt,");
    EXPECT_EQ(CNewlyBackup::instance().user(), "bob");
    EXPECT_EQ(CNewlyBackup::instance().filter(), "*.txt,");
}

// The unpack thread with a real user.db3 for its operation-log row. The
// process-wide database object keeps the folder of its first use, so the
// folder lives as long as the program (also across --gtest_repeat).
class NewlyBackupUnzipTest : public ::testing::Test {
protected:
    static const tavlo::test::TempDir& Config() {
        static const tavlo::test::TempDir dir;
        static const bool made = [] {
            const bool ok = EnsureInstallationDatabases(dir.str());
            GetUserDb(dir.str());  // what the start-up does before any writer runs
            return ok;
        }();
        EXPECT_TRUE(made);
        return dir;
    }

    // The unpack rows as "user|action|path|newpath".
    static std::vector<std::string> UnpackRows() {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        const std::string file = CLocalDb::MakeDbPath(Config().str(), DB_USER);
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            const char* sql = "select user, action, path, newpath from log where action in (15, 16) order by id";
            if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
                while (sqlite3_step(st) == SQLITE_ROW) {
                    std::string row;
                    for (int i = 0; i < 4; ++i) {
                        const unsigned char* text = sqlite3_column_text(st, i);
                        row += (i > 0 ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
                    }
                    rows.push_back(row);
                }
            }
            sqlite3_finalize(st);
        }
        sqlite3_close_v2(db);
        return rows;
    }

    void SetUp() override { Config(); }

    Engine engine;
    tavlo::test::TempDir temp;
};

TEST_F(NewlyBackupUnzipTest, AnUnpackedArchiveIsDeletedAndLogged) {
    CNewlyBackup tracker(&engine.context);
    tracker.setUser("bob");
    const std::string zip = temp.file("in/pack.zip");
    fs::create_directories(temp.path() / "in");
    ASSERT_TRUE(tavlo::test::MakeZip(zip, {{"a.txt", "alpha"}, {"s/b.txt", "beta"}}));

    ASSERT_TRUE(tracker.startUnzip(zip));
    tracker.waitForUnzip();

    EXPECT_TRUE(tracker.lastUnzipResult().ok()) << tracker.lastUnzipResult().message;
    EXPECT_EQ(tavlo::test::ReadFile(temp.file("in/a.txt")), "alpha");
    EXPECT_EQ(tavlo::test::ReadFile(temp.file("in/s/b.txt")), "beta");
    EXPECT_FALSE(fs::exists(zip));
    const std::vector<std::string> rows = UnpackRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), "bob|16|" + zip + "|" + temp.file("in"));
}

TEST_F(NewlyBackupUnzipTest, AnArchiveThatFailsOrIsRefusedInPartIsKeptAndNotLogged) {
    CNewlyBackup tracker(&engine.context);
    fs::create_directories(temp.path() / "in");
    const std::string damaged = temp.file("in/damaged.zip");
    ASSERT_TRUE(tavlo::test::WriteFile(damaged, "PK\x03\x04 not really"));
    const std::string partly = temp.file("in/partly.zip");
    ASSERT_TRUE(tavlo::test::MakeZip(partly, {{"../evil.txt", "evil"}, {"ok.txt", "ok"}}));
    const std::size_t rowsBefore = UnpackRows().size();

    for (const std::string& zip : {damaged, partly}) {
        SCOPED_TRACE(zip);
        ASSERT_TRUE(tracker.startUnzip(zip));
        tracker.waitForUnzip();
        EXPECT_FALSE(tracker.lastUnzipResult().ok());
        EXPECT_TRUE(fs::exists(zip));
    }
    EXPECT_EQ(tavlo::test::ReadFile(temp.file("in/ok.txt")), "ok");
    EXPECT_FALSE(fs::exists(temp.file("evil.txt")));
    EXPECT_EQ(UnpackRows().size(), rowsBefore);
}

TEST_F(NewlyBackupUnzipTest, NothingStartsForAnEmptyOrMissingPath) {
    CNewlyBackup tracker(&engine.context);
    EXPECT_FALSE(tracker.startUnzip(""));
    EXPECT_FALSE(tracker.startUnzip(temp.file("missing.zip")));
}

}  // namespace
