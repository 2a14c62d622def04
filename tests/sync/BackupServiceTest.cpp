// The backup plans' service against the loopback server, real folders and
// the real user database: which plans are due at a given time, which file
// names a plan's patterns take, plan runs that upload exactly the matching
// files into "/mybackup/PcClient/..." (and nothing the second time), an
// edited file as a new version, a walk over a symbolic-link loop, a run
// stopped part-way, the signature clean-up of the first passes, and the
// service in the engine's start and stop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ServiceTestFixture.h"
#include "SyncClientTestSupport.h"
#include "store/BackupPolicy.h"
#include "store/CLocalDb.h"
#include "store/DebugLog.h"
#include "store/DebugLogWriter.h"
#include "store/HelperTime.h"
#include "support/LocalTime.h"
#include "support/PermissionBits.h"
#include "support/TempDir.h"
#include "sync/CBackupService.h"
#include "sync/CNewlyBackup.h"
#include "sync/CSyncClientImpl.h"
#include "sync/UploadService.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tavlo::test {
namespace {

// Polls (1 ms steps, at most 10 s) until the condition holds.
bool WaitFor(const std::function<bool()>& condition) {
    // Ten thousand checks with a 1 ms sleep between them give the 10 s limit; the real wait can be
    // longer, since sleep_for waits at least the time asked.
    for (int i = 0; i < 10000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One last check after the final sleep, so a condition that became true during the last
    // millisecond still counts.
    return condition();
}

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // An ASSERT inside a void helper returns only from this helper, so the calling test carries on
    // after a failed write with the failure recorded.
    ASSERT_TRUE(WriteFile(path.string(), bytes)) << path;
}

class BackupServiceTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // Clears the plans stored by earlier tests, so each test sees only the plans it adds and
        // the first of them is "plan1".
        Exec(userDb(), "delete from policy");
        // Each plan's folder is "Docs" inside a temporary folder owned by the fixture; the tests
        // put files, links and pipes below it.
        folder = plans.file("Docs");
        fs::create_directories(folder);
    }
    void TearDown() override {
        // Stopped before the base teardown, so the tracker's queue thread no longer adds upload
        // tasks while the shared fixture state is torn down.
        tracker.stopQueueThread();
        ServiceTest::TearDown();
    }

    // A plan of alice's over the test folder, stored in user.db3; its id is read back.
    BackupPolicy AddPlan(const std::string& filter, const std::string& period = "day", int day = 0,
                         std::int64_t stime = LocalTime(2026, 12, 1, 9, 0)) {
        // With the default arguments the plan is daily from 09:00 on 2026-12-01; at the fixture
        // clock's 10:00 on 2026-12-14 a plan that never ran is due, as the cases of
        // WhetherAPlanIsDue show.
        BackupPolicy plan;
        plan.user = "alice";
        plan.folder = folder;
        plan.filter = filter;
        plan.period = period;
        plan.day = day;
        plan.stime = stime;
        // Three versions kept; the first run test expects this count in the server request as
        // versionMaxNum "3".
        plan.ReserveCount = 3;
        // plansMade starts at 0 in each fixture, so the first plan a test adds is named "plan1",
        // the name later tests look up with Stored.
        plan.PolicyName = "plan" + std::to_string(++plansMade);
        plan.PolicyType = 1;
        EXPECT_TRUE(GetUserDb("").AddPolicy(plan));
        // The plan is read back rather than returned as built, so the caller sees what the
        // database stored, such as last being -1 for a plan never run.
        return Stored(plan.PolicyName);
    }
    static BackupPolicy Stored(const std::string& name) {
        std::vector<BackupPolicy> loaded;
        // Looks the plan up by name among all of alice's plans; an unknown name records a failure
        // and returns a default plan, so the test keeps running with empty fields.
        EXPECT_TRUE(GetUserDb("").LoadPolicies("alice", loaded));
        for (const BackupPolicy& plan : loaded) {
            if (plan.PolicyName == name) return plan;
        }
        ADD_FAILURE() << "no plan " << name;
        return {};
    }

    std::unique_ptr<CBackupService> MakeService() {
        // The service talks to the server's "/file.action" endpoint with the fixture's token and
        // works under the fixture's program root.
        auto service = std::make_unique<CBackupService>(root(), "alice", server.endpointUrl("/file.action"), token);
        // A sleeper that returns at once and a clock read from the atomic `clock` let a test move
        // time just by assigning it; the loop test replaces the sleeper to step the clock.
        service->setSleeper([](int) {});
        service->setClock([this] { return clock.load(); });
        // The service hands each file to this tracker; tests then check the tracker's queue count
        // and the upload tasks it makes.
        service->setTracker(&tracker);
        return service;
    }

    // Lets the tracker turn every queued path into an upload task, then
    // runs the upload service until the upload queue is empty.
    void UploadQueued(std::size_t expectedTasks) {
        // The two waits run in order: first the tracker's queue empties, then the upload list
        // reaches the expected count; the 20 ms pause lets a late task arrive, which the
        // exact-count check would then report.
        ASSERT_TRUE(WaitFor([this] { return tracker.queuedPathCount() == 0; }));
        ASSERT_TRUE(WaitFor([&] { return uploads.size() >= expectedTasks; }));
        std::this_thread::sleep_for(20ms);  // a task still being added
        EXPECT_EQ(uploads.size(), expectedTasks);
        auto uploader = Make<UploadService>();
        Drain(*uploader, uploads);
        EXPECT_TRUE(uploads.empty());
    }

    // The server's backup files below the test folder, as paths relative to it.
    std::vector<std::string> BackedUp() {
        // The server path of a made-up file "x" in the folder, minus its last two characters "/x",
        // is the server folder that mirrors the test folder; for example "P/x" gives the base "P".
        const std::string prefix = CNewlyBackup::BackupServerPath(folder + "/x");
        const std::string base = prefix.substr(0, prefix.size() - 2);
        std::vector<std::string> out;
        for (const std::string& path : server.listTree("alice")) {
            // Entries ending in '/' are folders and are left out; the kept paths are cut after the
            // base, so they start with a slash, as in "/a.txt".
            if (path.back() != '/' && path.rfind(base, 0) == 0) out.push_back(path.substr(base.size()));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string ServerCopy(const std::string& relative) {
        return server.readFile("alice", CNewlyBackup::BackupServerPath(folder + "/" + relative));
    }

    // Holds the plans' folder and, in the link test, an "outside" folder that a link points to.
    TempDir plans;
    std::string folder;
    int plansMade = 0;
    // Atomic because the service's clock callback reads it from the pass thread in the tests that
    // stop a run part-way, while the test thread writes it.
    std::atomic<std::int64_t> clock{LocalTime(2026, 12, 14, 10, 0)};
    // Each time the tracker calls its sleep callback it waits 1 ms of real time.
    CNewlyBackup tracker{&SyncArg::instance(), [](int) { std::this_thread::sleep_for(1ms); }};
};

TEST_F(BackupServiceTest, WhetherAPlanIsDue) {
    // 2026-12-13 is a Sunday; the plans start at 09:00 on 2026-12-01.
    struct Case {
        const char* what;
        std::string period;
        int day;
        std::int64_t last;
        std::int64_t now;
        bool due;
    };
    // -1 marks a plan that never ran; it is also the `last` of a plan that AddPlan has just
    // stored.
    const std::int64_t never = -1;
    // At exactly 09:00 a daily plan is not due yet and one second later it is, so the due time is
    // strictly after the start of the day's time; a run on an earlier day, or before the start
    // date, does not stop a run today.
    const std::vector<Case> cases = {
        {"daily, a minute early", "day", 0, never, LocalTime(2026, 12, 14, 8, 59), false},
        {"daily, at the time itself", "day", 0, never, LocalTime(2026, 12, 14, 9, 0), false},
        {"daily, a second later", "day", 0, never, LocalTime(2026, 12, 14, 9, 0, 1), true},
        {"daily, first pass after the time", "day", 0, never, LocalTime(2026, 12, 14, 9, 0, 40), true},
        {"daily, ran today already", "day", 0, LocalTime(2026, 12, 14, 9, 0, 30), LocalTime(2026, 12, 14, 15, 0),
         false},
        {"daily, ran yesterday", "day", 0, LocalTime(2026, 12, 13, 9, 0, 30), LocalTime(2026, 12, 14, 9, 0, 30), true},
        {"daily, ran yesterday, too early today", "day", 0, LocalTime(2026, 12, 13, 9, 0, 30),
         LocalTime(2026, 12, 14, 8, 0), false},
        {"daily, missed for days, program started later", "day", 0, LocalTime(2026, 12, 9, 9, 1),
         LocalTime(2026, 12, 14, 15, 0), true},
        {"daily, last run before the start date counts as none", "day", 0, LocalTime(2026, 11, 30, 12, 0),
         LocalTime(2026, 12, 1, 9, 30), true},
        {"another period text runs daily", "month", 0, never, LocalTime(2026, 12, 14, 9, 30), true},
        {"weekly, its day but too early", "week", 2, never, LocalTime(2026, 12, 14, 8, 0), false},
        {"weekly, its day, ran today", "week", 2, LocalTime(2026, 12, 14, 9, 1), LocalTime(2026, 12, 14, 20, 0), false},
        {"weekly, its day again a week later", "week", 2, LocalTime(2026, 12, 14, 9, 1), LocalTime(2026, 12, 21, 9, 2),
         true},
    };
    // Each case sets only folder, period, day, start time and last; IsDue is static and gets the
    // time to judge as an argument.
    for (const Case& c : cases) {
        BackupPolicy plan;
        plan.folder = folder;
        plan.period = c.period;
        plan.day = c.day;
        plan.stime = LocalTime(2026, 12, 1, 9, 0);
        plan.last = c.last;
        EXPECT_EQ(CBackupService::IsDue(plan, c.now), c.due) << c.what;
    }

    // Weekly on each weekday (1 Sunday to 7 Saturday), asked at 10:00 on
    // each day of the week from Sunday 2026-12-13: due on its own day only.
    for (int day = 1; day <= 7; ++day) {
        for (int offset = 0; offset < 7; ++offset) {
            BackupPolicy plan;
            plan.folder = folder;
            plan.period = "week";
            plan.day = day;
            plan.stime = LocalTime(2026, 12, 1, 9, 0);
            // Offsets 0 to 6 give 13 to 19 December, Sunday to Saturday, so day equals offset plus
            // one only on the plan's own weekday; for example day 2, Monday, is due only at offset
            // 1, 2026-12-14.
            const std::int64_t now = LocalTime(2026, 12, 13 + offset, 10, 0);
            EXPECT_EQ(CBackupService::IsDue(plan, now), offset + 1 == day) << "day " << day << " offset " << offset;
        }
    }

    // A plan moved to start today after it already ran today counts as not
    // run yet.
    BackupPolicy moved;
    // The run at 08:00 came before the new start time of 09:00 that day, so it does not count; a
    // run at 09:30, after the start, does.
    moved.folder = folder;
    moved.period = "day";
    moved.stime = LocalTime(2026, 12, 14, 9, 0);
    moved.last = LocalTime(2026, 12, 14, 8, 0);
    EXPECT_TRUE(CBackupService::IsDue(moved, LocalTime(2026, 12, 14, 10, 0)));
    moved.last = LocalTime(2026, 12, 14, 9, 30);
    EXPECT_FALSE(CBackupService::IsDue(moved, LocalTime(2026, 12, 14, 10, 0)));

    // No folder set: the plan is never due, even well past its start.
    BackupPolicy noFolder;
    noFolder.period = "day";
    noFolder.stime = LocalTime(2026, 12, 1, 9, 0);
    EXPECT_FALSE(CBackupService::IsDue(noFolder, LocalTime(2026, 12, 14, 10, 0)));
}

TEST_F(BackupServiceTest, APlanTakesFilesByWholePatterns) {
    struct Case {
        std::string filter;
        std::string path;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"*.txt,*.rtf,", "/d/a.txt", true},
        {"*.txt,*.rtf,", "/d/b.rtf", true},
        {"*.txt,*.rtf,", "/d/c.doc", false},
        {"*.txt,*.rtf,", "/d/noextension", false},
        {"*.txt,*.rtf,", "/d/a.t", false},  // ".t" is inside "*.txt," but no pattern
        {"*.txt,*.rtf,", "/d/a.tx", false},
        {"*.txt,*.rtf,", "/d/a.txt.bak", false},
        {"*.txt,*.rtf,", "/d/A.TXT", true},  // letters without regard to case
        {"*.c,*.c++,*.php,", "/src/x.c", true},
        {"*.c,*.c++,*.php,", "/src/x.cue", false},  // the old substring test took it
        {"*.c,*.c++,*.php,", "/src/x.c++", true},
        {"*.rm,*.rmvb,", "/v/a.rmvb", true},
        {"*.rm,*.rmvb,", "/v/a.r", false},
        {"*.*", "/d/anything", true},
        {"*.*,", "/d/a.bin", true},
        {"*.pdf, *.log", "/d/x.log", true},  // a typed pattern with blanks
        {".log", "/d/x.log", true},          // a typed extension
        {"*.tar.gz,", "/d/x.tar.gz", true},
        {"*.tar.gz,", "/d/x.gz", false},
        {"", "/d/a.txt", false},
        {",,", "/d/a.txt", false},
        {"*.txt,", "/d.txt/readme", false},  // the folder's name does not count
    };
    // Taken together the cases require whole patterns only, letters compared without case, blanks
    // around a pattern ignored, a bare extension accepted, an empty filter matching nothing, and
    // only the file's own name compared.
    for (const Case& c : cases) {
        EXPECT_EQ(CBackupService::FilterMatches(c.filter, c.path), c.matches) << c.filter << " " << c.path;
    }
}

TEST_F(BackupServiceTest, ARunUploadsExactlyTheMatchingFilesAndASecondRunNothing) {
    // Six files, of which three match "*.txt,*.rtf,": a.txt, sub/b.rtf and sub/deeper/c.TXT;
    // c.doc, noextension and a.t do not.
    Write(fs::path(folder) / "a.txt", "alpha");
    Write(fs::path(folder) / "sub" / "b.rtf", std::string(70000, 'b'));
    Write(fs::path(folder) / "sub" / "deeper" / "c.TXT", "gamma");
    Write(fs::path(folder) / "c.doc", "not a text file");
    Write(fs::path(folder) / "noextension", "none");
    Write(fs::path(folder) / "a.t", "almost");
    const BackupPolicy plan = AddPlan("*.txt,*.rtf,");
    EXPECT_EQ(plan.last, -1);

    // Thirty seconds after the 09:00 start, so the plan is due on the first pass.
    clock = LocalTime(2026, 12, 14, 9, 0, 30);
    auto service = MakeService();
    service->runPass();
    UploadQueued(3);

    EXPECT_EQ(BackedUp(), (std::vector<std::string>{"/a.txt", "/sub/b.rtf", "/sub/deeper/c.TXT"}));
    EXPECT_EQ(ServerCopy("a.txt"), "alpha");
    EXPECT_EQ(ServerCopy("sub/b.rtf"), std::string(70000, 'b'));
    EXPECT_EQ(ServerCopy("sub/deeper/c.TXT"), "gamma");

    // The server keeps the plan's count of versions; one plan-run row.
    auto counts = server.requests("modifyUsrVersionMaxNum");
    ASSERT_EQ(counts.size(), 1u);
    // The JSON is compared byte for byte, so key order, the count as the string "3" and the token
    // all have to match.
    EXPECT_EQ(counts[0].jsonParams,
              R"({"method":"modifyUsrVersionMaxNum","params":{"versionMaxNum":"3"},"token":")" + token + R"("})");
    const std::vector<std::string> rows = LogRows();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "13|0|" + folder), 1);

    // The run is recorded: ran now, once.
    BackupPolicy after = Stored(plan.PolicyName);
    // The stored run time is the pass's clock value, and the run count moves from 0 to 1.
    EXPECT_EQ(after.last, clock.load());
    EXPECT_EQ(after.CurrentCount, 1);

    // A later pass the same day does nothing; the next day's run finds
    // every copy current and queues nothing.
    server.clearRequests();
    // Same day, after the run: the plan is not due, so the pass sends no digest lookup.
    clock = LocalTime(2026, 12, 14, 18, 0);
    service->runPass();
    EXPECT_TRUE(server.requests("getFileDigest").empty());
    clock = LocalTime(2026, 12, 15, 9, 1);
    // Reloaded so that runPlan sees the stored last and run count of the first run.
    BackupPolicy again = Stored(plan.PolicyName);
    // runPlan is called directly rather than through runPass; it still looks up the digest of each
    // of the three files, queues none because each copy is current, and counts as a run.
    const CBackupService::WalkResult second = service->runPlan(again, clock.load());
    EXPECT_TRUE(second.complete);
    EXPECT_EQ(second.matched, 3);
    EXPECT_EQ(second.queued, 0);
    EXPECT_EQ(server.requests("getFileDigest").size(), 3u);
    EXPECT_EQ(tracker.queuedPathCount(), 0u);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(uploads.empty());
    EXPECT_EQ(server.requests("uploadFile").size(), 0u);
    EXPECT_EQ(Stored(plan.PolicyName).CurrentCount, 2);
}

TEST_F(BackupServiceTest, AnEditedFileIsUploadedAgainAsANewVersion) {
    Write(fs::path(folder) / "notes.txt", "first words");
    Write(fs::path(folder) / "other.txt", "unchanged");
    const BackupPolicy plan = AddPlan("*.txt,");
    auto service = MakeService();
    // Run directly at the fixture clock; both files are new to the server and are queued.
    EXPECT_EQ(service->runPlan(plan, clock.load()).queued, 2);
    UploadQueued(2);
    const std::string serverPath = CNewlyBackup::BackupServerPath(folder + "/notes.txt");
    ASSERT_EQ(server.versions("alice", serverPath).size(), 1u);

    Write(fs::path(folder) / "notes.txt", "second words, longer");
    // A day later (86400 s) with the reloaded plan; only the edited notes.txt differs from its
    // server copy.
    const CBackupService::WalkResult walk = service->runPlan(Stored(plan.PolicyName), clock.load() + 86400);
    EXPECT_EQ(walk.queued, 1);
    UploadQueued(1);
    EXPECT_EQ(server.readFile("alice", serverPath), "second words, longer");
    const auto versions = server.versions("alice", serverPath);
    ASSERT_EQ(versions.size(), 2u);
    // The test expects the newest version first, so the old content sits at index 1.
    EXPECT_EQ(server.readVersion("alice", serverPath, versions[1].number), "first words");
    EXPECT_EQ(server.versions("alice", CNewlyBackup::BackupServerPath(folder + "/other.txt")).size(), 1u);
}

TEST_F(BackupServiceTest, TheWalkTakesRegularFilesOnceAndNeverFollowsLinks) {
    Write(fs::path(folder) / "top.txt", "top");
    Write(fs::path(folder) / "sub" / "inner.txt", "inner");
    // Four links in all, a loop back to an ancestor, a second way into sub, a link to a file and a
    // link to a folder outside the plan, plus a named pipe whose name matches the pattern.
    fs::create_directory_symlink(folder, fs::path(folder) / "sub" / "loop");  // to an ancestor
    fs::create_directory_symlink(folder + "/sub", fs::path(folder) / "again");
    fs::create_symlink(folder + "/top.txt", fs::path(folder) / "link.txt");
    Write(fs::path(plans.file("outside")) / "secret.txt", "outside");
    fs::create_directory_symlink(plans.file("outside"), fs::path(folder) / "out");
    ASSERT_EQ(mkfifo((folder + "/pipe.txt").c_str(), 0600), 0);

    const BackupPolicy plan = AddPlan("*.txt,");
    auto service = MakeService();
    const CBackupService::WalkResult walk = service->runPlan(plan, clock.load());
    EXPECT_TRUE(walk.complete);
    // Only top.txt and sub/inner.txt count; the four links are listed as skipped and the pipe is
    // neither counted nor queued.
    EXPECT_EQ(walk.files, 2);
    EXPECT_EQ(walk.queued, 2);
    EXPECT_EQ(walk.skippedLinks.size(), 4u);
    EXPECT_EQ(server.requests("getFileDigest").size(), 2u);
    UploadQueued(2);
    EXPECT_EQ(BackedUp(), (std::vector<std::string>{"/sub/inner.txt", "/top.txt"}));
}

TEST_F(BackupServiceTest, AnUnreadableFolderIsSkippedAndReported) {
    PermissionBitsHold bits;
    // Skipped where a folder of mode 0 can still be read by this user, as the skip message says.
    if (!bits.Holds()) GTEST_SKIP() << "permissions do not hold for this user";
    Write(fs::path(folder) / "a.txt", "a");
    Write(fs::path(folder) / "locked" / "b.txt", "b");
    ASSERT_EQ(chmod((folder + "/locked").c_str(), 0), 0);
    const BackupPolicy plan = AddPlan("*.txt,");
    auto service = MakeService();
    const CBackupService::WalkResult walk = service->runPlan(plan, clock.load());
    // Permissions are given back right after the walk, so the temporary folder can still be
    // removed when an expectation below fails.
    chmod((folder + "/locked").c_str(), 0700);
    EXPECT_TRUE(walk.complete);
    EXPECT_EQ(walk.unreadableFolders, std::vector<std::string>{folder + "/locked"});
    EXPECT_EQ(walk.queued, 1);
    EXPECT_EQ(Stored(plan.PolicyName).CurrentCount, 1);
}

TEST_F(BackupServiceTest, AnUnreadableFileIsSkippedAndReportedAnEmptyOneQuietly) {
    Write(fs::path(folder) / "a.txt", "a");
    Write(fs::path(folder) / "empty.txt", "");
    Write(fs::path(folder) / "sub" / "locked.txt", "secret");
    ASSERT_EQ(chmod((folder + "/sub/locked.txt").c_str(), 0), 0);
    const BackupPolicy plan = AddPlan("*.txt,");
    auto service = MakeService();
    DebugLogWriter& log = DebugLogWriter::Instance();
    // The log file's size before the walk marks where this test's lines begin; only the text after
    // it is searched.
    const std::size_t logged = ReadFile(log.FilePath()).size();
    SetDebugLogSwitch(true);
    CBackupService::WalkResult walk;
    {
        PermissionBitsHold bits;
        if (!bits.Holds()) {
            // The debug log switch is turned off first, since GTEST_SKIP returns from the test at
            // once.
            SetDebugLogSwitch(false);
            GTEST_SKIP() << "permissions do not hold for this user";
        }
        walk = service->runPlan(plan, clock.load());
    }
    // The writer is started after the walk and flushed within 10 s, so lines produced during the
    // walk are in the file before it is read.
    log.Start();
    EXPECT_TRUE(log.Flush(10s));
    log.Stop();
    SetDebugLogSwitch(false);
    chmod((folder + "/sub/locked.txt").c_str(), 0600);
    const std::string reported = ReadFile(log.FilePath()).substr(logged);
    EXPECT_NE(reported.find(folder + "/sub/locked.txt"), std::string::npos) << reported;
    EXPECT_EQ(reported.find("empty.txt"), std::string::npos) << reported;
    EXPECT_TRUE(walk.complete);
    EXPECT_EQ(walk.unreadableFiles, std::vector<std::string>{folder + "/sub/locked.txt"});
    EXPECT_TRUE(walk.unreadableFolders.empty());
    // Three names match, a.txt, empty.txt and locked.txt, yet only a.txt gets a digest lookup and
    // is queued; the empty file is passed over without a report.
    EXPECT_EQ(walk.matched, 3);
    EXPECT_EQ(walk.queued, 1);
    EXPECT_EQ(server.requests("getFileDigest").size(), 1u);  // a.txt only
    EXPECT_EQ(Stored(plan.PolicyName).CurrentCount, 1);      // run, as with an unreadable folder
}

TEST_F(BackupServiceTest, AFolderGoneDuringTheWalkIsSkippedAndReported) {
    // The top folder's files are looked up before its subfolders are
    // opened: while the lookup of a.txt is held, "gone" disappears.
    Write(fs::path(folder) / "a.txt", "a");
    Write(fs::path(folder) / "gone" / "b.txt", "b");
    Write(fs::path(folder) / "kept" / "c.txt", "c");
    const BackupPolicy plan = AddPlan("*.txt,");
    auto service = MakeService();
    // The first digest lookup, which is a.txt's, is held on the server, and "gone" is removed
    // while the walk waits on it.
    server.stallNextUntilReleased("getFileDigest");
    CBackupService::WalkResult walk;
    std::thread pass([&] { walk = service->runPlan(plan, clock.load()); });
    ASSERT_TRUE(server.waitUntilStalled(5s));
    fs::remove_all(fs::path(folder) / "gone");
    server.releaseStalls();
    pass.join();
    EXPECT_TRUE(walk.complete);
    EXPECT_EQ(walk.unreadableFolders, std::vector<std::string>{folder + "/gone"});
    // a.txt and kept/c.txt are queued; b.txt went with its folder.
    EXPECT_EQ(walk.queued, 2);
    EXPECT_EQ(Stored(plan.PolicyName).CurrentCount, 1);
}

TEST_F(BackupServiceTest, ARunStoppedPartWayLeavesThePlanDue) {
    for (int i = 0; i < 5; ++i)
        Write(fs::path(folder) / ("f" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
    AddPlan("*.txt,");
    clock = LocalTime(2026, 12, 14, 10, 0);
    auto service = MakeService();
    // The pass runs on its own thread; stop() is called while it waits on the held lookup, and the
    // hold is released afterwards so the pass can return and be joined.
    server.stallNextUntilReleased("getFileDigest");
    std::thread pass([&] { service->runPass(); });
    ASSERT_TRUE(server.waitUntilStalled(5s));
    service->stop();
    server.releaseStalls();
    pass.join();

    // At most the file under way was queued; the plan has not run.
    EXPECT_LE(tracker.queuedPathCount() + uploads.size(), 1u);
    BackupPolicy plan = Stored("plan1");
    EXPECT_EQ(plan.last, -1);
    EXPECT_EQ(plan.CurrentCount, 0);
    EXPECT_TRUE(CBackupService::IsDue(plan, clock.load() + 60));

    // The next service's pass runs it to its end.
    tracker.stopQueueThread();
    uploads.clear();
    // A minute later, and the plan is still due because the stopped run was never recorded.
    clock = clock.load() + 60;
    auto next = MakeService();
    next->runPass();
    UploadQueued(5);
    EXPECT_EQ(BackedUp().size(), 5u);
    EXPECT_EQ(Stored("plan1").CurrentCount, 1);
    EXPECT_EQ(Stored("plan1").last, clock.load());
}

TEST_F(BackupServiceTest, ADigestRequestWithoutAnswerLeavesThePlanDue) {
    Write(fs::path(folder) / "a.txt", "a");
    Write(fs::path(folder) / "b.txt", "b");
    AddPlan("*.txt,");
    auto service = MakeService();
    // No digest lookup gets an answer, so the pass ends with nothing queued and the plan not
    // recorded; clearFaults lets the second pass's lookups through.
    server.dropEvery("getFileDigest");
    service->runPass();
    server.clearFaults();
    EXPECT_EQ(Stored("plan1").last, -1);
    EXPECT_EQ(tracker.queuedPathCount(), 0u);

    // An error answer (the server lacks the file) is an answer: queued.
    service->runPass();
    UploadQueued(2);
    EXPECT_EQ(Stored("plan1").CurrentCount, 1);
}

TEST_F(BackupServiceTest, AServerOutOfReachLeavesThePlanDueWithoutARunRow) {
    Write(fs::path(folder) / "a.txt", "a");
    AddPlan("*.txt,");
    auto service = MakeService();
    // With the version-count request dropped, the pass sends no digest lookup and writes no run
    // row, leaving the plan due.
    server.dropNext("modifyUsrVersionMaxNum");
    service->runPass();
    EXPECT_TRUE(server.requests("getFileDigest").empty());
    EXPECT_TRUE(LogRows().empty());
    EXPECT_EQ(Stored("plan1").last, -1);

    // A refusal of the count is not a reason to skip the plan.
    server.failNext(1, 10003, "modifyUsrVersionMaxNum");
    service->runPass();
    // After the refused count the plan still runs, its one file is uploaded and the run is
    // counted.
    UploadQueued(1);
    EXPECT_EQ(Stored("plan1").CurrentCount, 1);
}

TEST_F(BackupServiceTest, APlanWhoseFolderIsGoneIsNeitherSentNorLogged) {
    AddPlan("*.txt,");
    // The folder is removed after the plan is stored, and the request list is cleared before the
    // service is made, so any request the pass sends would be seen.
    fs::remove_all(folder);
    server.clearRequests();
    auto service = MakeService();
    service->runPass();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(LogRows().empty());
    EXPECT_EQ(Stored("plan1").last, -1);
}

TEST_F(BackupServiceTest, TheLoopRunsAPassAMinuteAndCleansUntilTheCleanUpSucceeds) {
    Write(fs::path(folder) / "a.txt", "a");
    AddPlan("*.txt,");
    // Starting 90 seconds before 09:00, the third pass falls 30 seconds after it, the first moment
    // the plan is due.
    clock = LocalTime(2026, 12, 14, 8, 58, 30);
    auto service = MakeService();
    std::atomic<int> cleanups{0};
    // The cleanup reports success on its second call; exactly two calls are expected, so the loop
    // must stop calling it once it has succeeded.
    service->setCleanup([&] { return ++cleanups >= 2; });
    std::atomic<int> ticks{0};
    // Each tick moves the clock one second on; four passes, then stop.
    service->setSleeper([&](int ms) {
        EXPECT_EQ(ms, CBackupService::kTickMs);
        clock = clock.load() + 1;
        // stop() is called from inside the sleeper after four passes' worth of ticks, which ends
        // run() on this thread.
        if (++ticks == 4 * CBackupService::kTicksPerPass) service->stop();
    });
    service->run();
    EXPECT_EQ(cleanups.load(), 2);
    EXPECT_TRUE(service->cleanupDone());
    // Passes at 08:58:30, 08:59:30, 09:00:30 (runs the plan), 09:01:30.
    EXPECT_EQ(server.requests("modifyUsrVersionMaxNum").size(), 1u);
    // The run is recorded at the clock of the third pass.
    EXPECT_EQ(Stored("plan1").last, LocalTime(2026, 12, 14, 9, 0, 30));
}

// The engine makes the backup service with the other four after a login and
// stops it with them.
TEST(BackupServiceEngineTest, StartSyncRunsTheBackupServiceAndStopSyncEndsIt) {
    TempDir dir;
    // This test builds its own server and engine instead of using the fixture.
    TestServer server{dir.file("server")};
    ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
    ASSERT_TRUE(server.start());
    CSyncClientImpl core{synctest::programRoot()};
    // The engine's sleeps return at once, so its waits cost no real time.
    core.setSleeper([](std::chrono::milliseconds) {});
    synctest::connect(core, server);
    core.startSync();
    // Without a login, startSync makes no backup service.
    EXPECT_EQ(core.service(CSyncClientImpl::kBackupService), nullptr);  // no login, no service
    core.stopSync();

    // A login succeeds when it returns 0.
    ASSERT_EQ(core.login("alice", "pw", ""), 0);
    core.setSyncRoot(synctest::programRoot());
    core.startSync();
    auto* backup = dynamic_cast<CBackupService*>(core.service(CSyncClientImpl::kBackupService));
    ASSERT_NE(backup, nullptr);
    EXPECT_TRUE(backup->isRunning());
    // stopSync is timed: it must end the running backup service within 5 s.
    const auto began = std::chrono::steady_clock::now();
    core.stopSync();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_EQ(core.service(CSyncClientImpl::kBackupService), nullptr);
    // Every request the engine sent during the test was accepted by the server.
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
}

}  // namespace
}  // namespace tavlo::test
