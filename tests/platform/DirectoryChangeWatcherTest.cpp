#include "platform/DirectoryChangeWatcher.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ItemIdentity.h"
#include "support/BusyWriter.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using platform::DirectoryChangeWatcher;

enum Kind { kAdded = 1, kRemoved, kModified, kRenamed, kReadError, kStarted, kStopped, kMoved };

struct Record {
    int kind;
    std::string path;
    std::string newPath;
    std::uint32_t code;
    platform::ItemIdentity folder = {};  // a folder's removal: the folder the watcher knew there
};

// Records every call; tests wait on it with a bounded timeout.
class Recorder : public platform::DirectoryChangeHandler {
public:
    void OnFileAdded(const std::string& p) override { Add({kAdded, p, "", 0}); }
    void OnFileRemoved(const std::string& p) override { Add({kRemoved, p, "", 0}); }
    void OnFolderRemoved(const std::string& p, const platform::ItemIdentity& folder) override {
        Add({kRemoved, p, "", 0, folder});
    }
    void OnFileModified(const std::string& p) override { Add({kModified, p, "", 0}); }
    void OnFileNameChanged(const std::string& o, const std::string& n) override { Add({kRenamed, o, n, 0}); }
    // Without recordMoves a move is what the base makes of it: a removal
    // and an addition.
    void OnFileMoved(const std::string& o, const std::string& n) override {
        if (recordMoves) Add({kMoved, o, n, 0});
        else DirectoryChangeHandler::OnFileMoved(o, n);
    }
    std::atomic<bool> recordMoves{false};
    void OnReadDirectoryChangesError(std::uint32_t c, const std::string& f) override { Add({kReadError, f, "", c}); }
    void OnWatchStarted(std::uint32_t c, const std::string& f) override { Add({kStarted, f, "", c}); }
    void OnWatchStopped(const std::string& f) override { Add({kStopped, f, "", 0}); }

    // Makes the monitor thread wait inside the call for this path.
    void BlockOn(const std::string& path) {
        std::lock_guard lock(m_mutex);
        m_blockPath = path;
    }
    bool WaitBlocked() {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kTimeout, [&] { return m_blocked; });
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_blockPath.clear();
        m_cv.notify_all();
    }

    bool WaitFor(const std::function<bool(const std::vector<Record>&)>& pred) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kTimeout, [&] { return pred(m_records); });
    }
    bool WaitRecord(int kind, const std::string& path, const std::string& newPath = "") {
        return WaitFor([&](const std::vector<Record>& rs) { return Has(rs, kind, path, newPath); });
    }
    std::vector<Record> Records() {
        std::lock_guard lock(m_mutex);
        return m_records;
    }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_records.clear();
    }
    static bool Has(const std::vector<Record>& rs, int kind, const std::string& path, const std::string& newPath = "") {
        return std::any_of(rs.begin(), rs.end(),
                           [&](const Record& r) { return r.kind == kind && r.path == path && r.newPath == newPath; });
    }

private:
    static constexpr auto kTimeout = std::chrono::seconds(20);

    void Add(const Record& r) {
        std::unique_lock lock(m_mutex);
        m_records.push_back(r);
        m_cv.notify_all();
        if (!m_blockPath.empty() && r.path == m_blockPath) {
            m_blocked = true;
            m_cv.notify_all();
            m_cv.wait(lock, [&] { return m_blockPath.empty(); });
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Record> m_records;
    std::string m_blockPath;
    bool m_blocked = false;
};

constexpr std::uint32_t kAllKinds = DirectoryChangeWatcher::kNotifyFileName | DirectoryChangeWatcher::kNotifyDirName |
                                    DirectoryChangeWatcher::kNotifyLastWrite | DirectoryChangeWatcher::kNotifyCreation;

class DirectoryChangeWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root);
        fs::create_directories(outside);
        ASSERT_EQ(0u, watcher.WatchDirectory(root, kAllKinds, &rec));
        ASSERT_TRUE(rec.WaitRecord(kStarted, root));
    }

    std::string In(const std::string& rel) const { return root + "/" + rel; }
    std::string Out(const std::string& rel) const { return outside + "/" + rel; }

    // Events of one watcher arrive in order: once a fresh marker file is
    // reported, every change made before it has been reported too.
    void Sync() {
        const std::string marker = In("marker" + std::to_string(++markers));
        ASSERT_TRUE(tavlo::test::WriteFile(marker, "m"));
        ASSERT_TRUE(rec.WaitRecord(kAdded, marker));
    }

    // The records about anything but the markers.
    std::vector<Record> Changes() {
        std::vector<Record> out;
        for (const Record& r : rec.Records())
            if (r.path.find("/marker") == std::string::npos) out.push_back(r);
        return out;
    }

    bool Mentions(const std::string& part) {
        for (const Record& r : rec.Records())
            if (r.path.find(part) != std::string::npos || r.newPath.find(part) != std::string::npos) return true;
        return false;
    }

    tavlo::test::TempDir tmp;
    std::string root = tmp.file("root");
    std::string outside = tmp.file("outside");
    Recorder rec;
    DirectoryChangeWatcher watcher;
    int markers = 0;
};

TEST_F(DirectoryChangeWatcherTest, FileCreatedModifiedDeleted) {
    ASSERT_TRUE(tavlo::test::WriteFile(In("a.txt"), "one"));
    ASSERT_TRUE(rec.WaitRecord(kAdded, In("a.txt")));
    Sync();
    rec.Clear();

    {
        std::ofstream out(In("a.txt"), std::ios::app);
        out << "two";
    }
    ASSERT_TRUE(rec.WaitRecord(kModified, In("a.txt")));
    Sync();
    for (const Record& r : Changes()) EXPECT_EQ(kModified, r.kind) << r.path;

    fs::remove(In("a.txt"));
    ASSERT_TRUE(rec.WaitRecord(kRemoved, In("a.txt")));
}

TEST_F(DirectoryChangeWatcherTest, EntriesMadeInNewFolderBeforeItsWatchAreReported) {
    std::set<std::string> expected;
    fs::create_directory(In("d"));
    expected.insert(In("d"));
    for (int i = 0; i < 50; ++i) {
        const std::string f = In("d/f" + std::to_string(i));
        ASSERT_TRUE(tavlo::test::WriteFile(f, "x"));
        expected.insert(f);
    }
    ASSERT_TRUE(tavlo::test::WriteFile(In("d/sub/deep/y"), "y"));
    expected.insert({In("d/sub"), In("d/sub/deep"), In("d/sub/deep/y")});

    ASSERT_TRUE(rec.WaitFor([&](const std::vector<Record>& rs) {
        return std::all_of(expected.begin(), expected.end(),
                           [&](const std::string& p) { return Recorder::Has(rs, kAdded, p); });
    }));
    // The new folders are watched: later changes below them are seen.
    ASSERT_TRUE(tavlo::test::WriteFile(In("d/sub/deep/later"), "z"));
    EXPECT_TRUE(rec.WaitRecord(kAdded, In("d/sub/deep/later")));
}

TEST_F(DirectoryChangeWatcherTest, RenameInOneFolderIsOneNameChange) {
    ASSERT_TRUE(tavlo::test::WriteFile(In("f.txt"), "x"));
    Sync();
    rec.Clear();
    fs::rename(In("f.txt"), In("g.txt"));
    Sync();
    const auto changes = Changes();
    ASSERT_EQ(1u, changes.size());
    EXPECT_EQ(kRenamed, changes[0].kind);
    EXPECT_EQ(In("f.txt"), changes[0].path);
    EXPECT_EQ(In("g.txt"), changes[0].newPath);
}

// A watcher thread held up between reading the first half of a rename and
// looking at the time (a busy machine): the second half, queued by then, is
// read before the first counts as a move out of the tree. Here each read
// takes one event, and the watcher's clock runs a second further at each
// look. Found under load: the rename went as a removal and an addition, and
// the engine sent a new file instead of moving the old one.
TEST_F(DirectoryChangeWatcherTest, AHeldUpWatcherStillPairsTheHalvesOfARename) {
    ASSERT_TRUE(tavlo::test::WriteFile(In("f"), "x"));
    Sync();
    rec.Clear();
    // One event with a short name: its header and 16 bytes of name.
    watcher.SetReadLimitForTest(sizeof(inotify_event) + 16);
    std::atomic<int> looks{0};
    watcher.SetClockForTest([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(++looks); });
    fs::rename(In("f"), In("g"));
    Sync();
    watcher.SetClockForTest(nullptr);
    watcher.SetReadLimitForTest(0);
    const auto changes = Changes();
    ASSERT_EQ(1u, changes.size()) << (changes.empty() ? std::string() : changes[0].path);
    EXPECT_EQ(kRenamed, changes[0].kind);
    EXPECT_EQ(In("f"), changes[0].path);
    EXPECT_EQ(In("g"), changes[0].newPath);
}

// The system may queue changes made elsewhere in the tree between the two
// halves of a rename: here another thread writes a file in another folder
// all along (as the engine writes its database in the tree). Each rename is
// still one name change, never a removal and an addition, and a move out of
// the tree is still reported while the writes go on. Found under load:
// a file renamed while its newer version waited to come down was sent up
// as a new file, and no move reached the server.
TEST_F(DirectoryChangeWatcherTest, ARenameStaysOneNameChangeWhileOtherChangesComeBetweenItsHalves) {
    ASSERT_TRUE(tavlo::test::WriteFile(In("f"), "x"));
    ASSERT_TRUE(tavlo::test::WriteFile(In("busy/db"), "d"));
    Sync();
    rec.Clear();
    tavlo::test::BusyWriter writer(In("busy/db"));
    // The renames begin once the writes are seen.
    ASSERT_TRUE(rec.WaitRecord(kModified, In("busy/db")));
    constexpr int kRenames = 5000;  // even: the file ends as "f"
    for (int i = 0; i < kRenames; ++i) fs::rename(In(i % 2 == 0 ? "f" : "g"), In(i % 2 == 0 ? "g" : "f"));
    // A move out of the tree is still reported while the writes go on (no
    // wait for changes ever finds the queue empty).
    fs::rename(In("f"), Out("f"));
    ASSERT_TRUE(rec.WaitRecord(kRemoved, In("f")));
    writer.stop();
    Sync();
    int renames = 0;
    std::vector<std::string> others;  // removals and additions of the renamed file
    for (const Record& r : Changes()) {
        if (r.path == In("busy/db")) continue;
        if (r.kind == kRenamed) ++renames;
        else others.push_back(std::to_string(r.kind) + " " + r.path);
    }
    EXPECT_EQ(kRenames, renames);
    ASSERT_FALSE(others.empty());
    EXPECT_EQ(std::to_string(kRemoved) + " " + In("f"), others.back());
    others.pop_back();
    EXPECT_TRUE(others.empty()) << others.size() << " other records, the first: " << others.front();
}

// The two halves of a move between folders are one notice of one item; a
// handler without its own form of it gets a removal and an addition.
TEST_F(DirectoryChangeWatcherTest, MoveBetweenFoldersIsOneMove) {
    ASSERT_TRUE(tavlo::test::WriteFile(In("a/f"), "x"));
    ASSERT_TRUE(tavlo::test::WriteFile(In("a/g"), "x"));
    fs::create_directory(In("b"));
    Sync();
    rec.Clear();
    fs::rename(In("a/f"), In("b/f"));
    Sync();
    auto changes = Changes();
    ASSERT_EQ(2u, changes.size());
    EXPECT_TRUE(Recorder::Has(changes, kRemoved, In("a/f")));
    EXPECT_TRUE(Recorder::Has(changes, kAdded, In("b/f")));
    rec.recordMoves = true;
    rec.Clear();
    fs::rename(In("a/g"), In("b/g"));
    Sync();
    changes = Changes();
    ASSERT_EQ(1u, changes.size());
    EXPECT_TRUE(Recorder::Has(changes, kMoved, In("a/g"), In("b/g")));
}

// A renamed or moved folder keeps its watches under the new path.
TEST_F(DirectoryChangeWatcherTest, PathsFollowMovedFolders) {
    struct Case {
        std::string from, to;
        bool rename;
    };
    const std::vector<Case> cases = {
        {"d1", "e1", true},
        {"d2", "other/d2moved", false},
        {"other/d3", "d3up", false},
    };
    fs::create_directory(In("other"));
    for (const Case& c : cases) ASSERT_TRUE(tavlo::test::WriteFile(In(c.from + "/sub/x"), "x"));
    Sync();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        rec.Clear();
        fs::rename(In(c.from), In(c.to));
        if (c.rename) {
            ASSERT_TRUE(rec.WaitRecord(kRenamed, In(c.from), In(c.to)));
        } else {
            ASSERT_TRUE(rec.WaitRecord(kRemoved, In(c.from)));
            ASSERT_TRUE(rec.WaitRecord(kAdded, In(c.to)));
        }
        {
            std::ofstream out(In(c.to + "/sub/x"), std::ios::app);
            out << "more";
        }
        ASSERT_TRUE(rec.WaitRecord(kModified, In(c.to + "/sub/x")));
        ASSERT_TRUE(tavlo::test::WriteFile(In(c.to + "/sub/new"), "n"));
        ASSERT_TRUE(rec.WaitRecord(kAdded, In(c.to + "/sub/new")));
        Sync();
        EXPECT_FALSE(Mentions(In(c.from) + "/"));
    }
}

TEST_F(DirectoryChangeWatcherTest, FolderMovedOutIsRemovedAndNoLongerWatched) {
    ASSERT_TRUE(tavlo::test::WriteFile(In("d/sub/x"), "x"));
    Sync();
    rec.Clear();
    fs::rename(In("d"), Out("d"));
    // Changed at once, while the move may still wait for its other half.
    ASSERT_TRUE(tavlo::test::WriteFile(Out("d/sub/x"), "changed"));
    ASSERT_TRUE(tavlo::test::WriteFile(Out("d/new"), "n"));
    ASSERT_TRUE(rec.WaitRecord(kRemoved, In("d")));
    Sync();
    EXPECT_EQ(1u, Changes().size());
    EXPECT_FALSE(Mentions(outside));
    EXPECT_FALSE(Mentions(In("d/")));
}

// A folder's removal carries the folder the watch was set on where it lives
// on, so its handler can tell it from another folder of its name: moved out
// of the tree, or into a folder made a moment before, whose watch came too
// late for the move's second half (its scan finds the folder first). A
// deleted folder carries none.
TEST_F(DirectoryChangeWatcherTest, AFolderRemovalCarriesTheFolderWhereItLivesOn) {
    for (const char* d : {"deleted/sub/", "out/sub/", "late/sub/"}) fs::create_directories(In(d));
    Sync();
    const auto removal = [&](const std::string& path) {
        for (const Record& r : rec.Records())
            if (r.kind == kRemoved && r.path == path) return r.folder;
        ADD_FAILURE() << "no removal of " << path;
        return platform::ItemIdentity();
    };

    fs::remove_all(In("deleted"));
    ASSERT_TRUE(rec.WaitRecord(kRemoved, In("deleted")));
    EXPECT_FALSE(removal(In("deleted")).known());

    fs::rename(In("out"), Out("out"));
    ASSERT_TRUE(rec.WaitRecord(kRemoved, In("out")));
    EXPECT_TRUE(removal(In("out")).known());
    EXPECT_EQ(removal(In("out")), platform::IdentityOf(Out("out")));

    // The monitor thread waits while the new folder is made and the folder
    // moved into it, so it reads both events only afterwards.
    rec.BlockOn(In("blocker"));
    ASSERT_TRUE(tavlo::test::WriteFile(In("blocker"), "b"));
    ASSERT_TRUE(rec.WaitBlocked());
    fs::create_directory(In("m"));
    fs::rename(In("late"), In("m/late"));
    rec.Release();
    ASSERT_TRUE(rec.WaitRecord(kRemoved, In("late")));
    ASSERT_TRUE(rec.WaitRecord(kAdded, In("m/late")));
    EXPECT_TRUE(removal(In("late")).known());
    EXPECT_EQ(removal(In("late")), platform::IdentityOf(In("m/late")));
}

TEST_F(DirectoryChangeWatcherTest, FolderMovedInIsAddedWithContentsAndLinksNotFollowed) {
    ASSERT_TRUE(tavlo::test::WriteFile(Out("target/t.txt"), "t"));
    ASSERT_TRUE(tavlo::test::WriteFile(Out("e/x"), "x"));
    ASSERT_TRUE(tavlo::test::WriteFile(Out("e/sub/y"), "y"));
    fs::create_directory_symlink(Out("target"), Out("e/link"));
    fs::rename(Out("e"), In("e"));
    for (const char* p : {"e", "e/x", "e/sub", "e/sub/y", "e/link"}) ASSERT_TRUE(rec.WaitRecord(kAdded, In(p))) << p;
    ASSERT_TRUE(tavlo::test::WriteFile(In("e/sub/z"), "z"));
    ASSERT_TRUE(rec.WaitRecord(kAdded, In("e/sub/z")));
    ASSERT_TRUE(tavlo::test::WriteFile(Out("target/new"), "n"));
    Sync();
    EXPECT_FALSE(Mentions("/link/"));
    EXPECT_FALSE(Mentions(outside));
}

TEST_F(DirectoryChangeWatcherTest, LinkToOutsideFolderIsNotDescended) {
    ASSERT_TRUE(tavlo::test::WriteFile(Out("t/a"), "a"));
    fs::create_directory_symlink(Out("t"), In("link"));
    ASSERT_TRUE(rec.WaitRecord(kAdded, In("link")));
    ASSERT_TRUE(tavlo::test::WriteFile(Out("t/b"), "b"));
    ASSERT_TRUE(tavlo::test::WriteFile(In("link/c"), "c"));
    fs::create_directory(Out("t/dir"));
    Sync();
    EXPECT_FALSE(Mentions("/link/"));
    EXPECT_FALSE(Mentions(outside));

    // A tree that already holds a link when it is watched is not descended either.
    Recorder second;
    DirectoryChangeWatcher other;
    ASSERT_EQ(0u, other.WatchDirectory(root, kAllKinds, &second));
    ASSERT_TRUE(tavlo::test::WriteFile(Out("t/d"), "d"));
    ASSERT_TRUE(tavlo::test::WriteFile(In("after"), "a"));
    ASSERT_TRUE(second.WaitRecord(kAdded, In("after")));
    for (const Record& r : second.Records()) EXPECT_EQ(std::string::npos, r.path.find("/link/"));
}

// A linked folder is watched as a root of its own, through its link; a move
// between two roots is a removal from one and an addition to the other.
TEST_F(DirectoryChangeWatcherTest, LinkedFolderAsOwnRoot) {
    ASSERT_TRUE(tavlo::test::WriteFile(Out("target/sub/a"), "a"));
    const std::string link = tmp.file("linked");
    fs::create_directory_symlink(Out("target"), link);
    ASSERT_EQ(0u, watcher.WatchDirectory(link, kAllKinds, &rec));
    ASSERT_TRUE(rec.WaitRecord(kStarted, link));

    ASSERT_TRUE(tavlo::test::WriteFile(link + "/sub/b", "b"));
    ASSERT_TRUE(rec.WaitRecord(kAdded, link + "/sub/b"));

    ASSERT_TRUE(tavlo::test::WriteFile(In("f"), "f"));
    ASSERT_TRUE(rec.WaitRecord(kAdded, In("f")));
    fs::rename(In("f"), link + "/sub/f");
    ASSERT_TRUE(rec.WaitRecord(kRemoved, In("f")));
    ASSERT_TRUE(rec.WaitRecord(kAdded, link + "/sub/f"));

    EXPECT_TRUE(watcher.UnwatchDirectory(link));
    EXPECT_TRUE(rec.WaitRecord(kStopped, link));
    EXPECT_TRUE(watcher.IsWatchingDirectory(root));
}

TEST_F(DirectoryChangeWatcherTest, StopNoticesAndThreadEnd) {
    EXPECT_TRUE(watcher.IsWatchingDirectory(root));
    EXPECT_TRUE(watcher.IsWatchingDirectory(root + "/"));
    EXPECT_TRUE(watcher.UnwatchDirectory(root));
    EXPECT_TRUE(Recorder::Has(rec.Records(), kStopped, root));
    EXPECT_FALSE(watcher.IsWatchingDirectory(root));
    EXPECT_FALSE(watcher.UnwatchDirectory(root));

    ASSERT_EQ(0u, watcher.WatchDirectory(root, kAllKinds, &rec));
    ASSERT_EQ(0u, watcher.WatchDirectory(outside, kAllKinds, &rec));
    EXPECT_TRUE(watcher.IsMonitorRunning());
    rec.Clear();
    EXPECT_TRUE(watcher.UnwatchAllDirectories());
    EXPECT_FALSE(watcher.IsMonitorRunning());
    const auto records = rec.Records();
    EXPECT_TRUE(Recorder::Has(records, kStopped, root));
    EXPECT_TRUE(Recorder::Has(records, kStopped, outside));
    EXPECT_EQ(2u, records.size());

    // Watching again after a full stop starts a new monitor thread.
    ASSERT_EQ(0u, watcher.WatchDirectory(root, kAllKinds, &rec));
    EXPECT_TRUE(watcher.IsMonitorRunning());
    ASSERT_TRUE(tavlo::test::WriteFile(In("again"), "a"));
    EXPECT_TRUE(rec.WaitRecord(kAdded, In("again")));
}

TEST_F(DirectoryChangeWatcherTest, BadWatchRequestsFailWithCode) {
    ASSERT_TRUE(tavlo::test::WriteFile(In("plain"), "p"));
    struct Case {
        std::string folder;
        std::uint32_t flags;
        bool handler;
        std::uint32_t code;
    };
    const std::vector<Case> cases = {
        {tmp.file("missing"), kAllKinds, true, DirectoryChangeWatcher::kBadPathname},
        {In("plain"), kAllKinds, true, DirectoryChangeWatcher::kBadPathname},
        {"", kAllKinds, true, DirectoryChangeWatcher::kInvalidParameter},
        {outside, 0, true, DirectoryChangeWatcher::kInvalidParameter},
        {outside, kAllKinds, false, DirectoryChangeWatcher::kInvalidParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Recorder r;
        DirectoryChangeWatcher w;
        EXPECT_EQ(c.code, w.WatchDirectory(c.folder, c.flags, c.handler ? &r : nullptr));
        EXPECT_FALSE(w.LastErrorMessage().empty());
        EXPECT_NE(std::string::npos, w.LastErrorMessage().find(c.folder));
        EXPECT_FALSE(w.IsWatchingDirectory(c.folder));
    }
}

// Changes lost from a full event queue are reported as a read error of the
// tree, and folders made meanwhile are watched afterwards.
TEST_F(DirectoryChangeWatcherTest, QueueOverflowIsReadError) {
    int limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    if (limit <= 0 || limit > 100000) GTEST_SKIP() << "event queue limit " << limit;

    rec.BlockOn(In("block"));
    ASSERT_TRUE(tavlo::test::WriteFile(In("block"), "b"));
    ASSERT_TRUE(rec.WaitBlocked());
    for (int i = 0; i <= limit; ++i) {
        const std::string name = In("f" + std::to_string(i));
        std::ofstream(name).close();
        if (i % 2 == 0) fs::remove(name);
    }
    // Made after the queue is full: its own notice is lost.
    fs::create_directory(In("lost"));
    rec.Release();
    ASSERT_TRUE(rec.WaitRecord(kReadError, root)) << rec.Records().size() << " records";
    for (const Record& r : rec.Records()) {
        if (r.kind == kReadError) {
            EXPECT_EQ(DirectoryChangeWatcher::kNotifyEnumDir, r.code);
        }
    }
    ASSERT_TRUE(tavlo::test::WriteFile(In("lost/after"), "a"));
    EXPECT_TRUE(rec.WaitRecord(kAdded, In("lost/after")));
}

// The system refuses the monitor thread's wait for events (here: poll is
// refused while the process may hold fewer descriptors than it polls). The
// watcher neither ends its thread quietly nor goes on as if it were
// watching: every tree hears that changes may be lost, and once the wait
// works again the watch goes on, a folder made meanwhile included.
TEST_F(DirectoryChangeWatcherTest, AFailedWaitIsReportedAsLostChangesAndTheWatchGoesOn) {
    rlimit normal{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &normal));
    struct RestoreLimit {
        rlimit limit;
        ~RestoreLimit() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{normal};
    Sync();
    rec.Clear();

    rlimit low = normal;
    low.rlim_cur = 1;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
    // Making a folder needs no descriptor; it wakes the monitor, whose next
    // wait fails.
    ASSERT_TRUE(fs::create_directory(In("during")));
    const bool told = rec.WaitRecord(kReadError, root);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &normal));
    ASSERT_TRUE(told);
    for (const Record& r : rec.Records()) {
        if (r.kind == kReadError) {
            EXPECT_EQ(DirectoryChangeWatcher::kNotifyEnumDir, r.code);
        }
    }
    EXPECT_TRUE(watcher.IsMonitorRunning());

    ASSERT_TRUE(tavlo::test::WriteFile(In("during/after"), "a"));
    EXPECT_TRUE(rec.WaitRecord(kAdded, In("during/after")));
    Sync();
}

bool WriteProcFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// Runs in a child process inside a user namespace of its own, whose watch
// limit is set low; returns the child's exit code (77: no namespace here).
int RunWithWatchLimit(int limit, const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string uid = std::to_string(getuid());
        const std::string gid = std::to_string(getgid());
        if (unshare(CLONE_NEWUSER) != 0) _exit(77);
        WriteProcFile("/proc/self/setgroups", "deny");
        if (!WriteProcFile("/proc/self/uid_map", "0 " + uid + " 1") ||
            !WriteProcFile("/proc/self/gid_map", "0 " + gid + " 1") ||
            !WriteProcFile("/proc/sys/user/max_inotify_watches", std::to_string(limit)))
            _exit(77);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The system's watch limit: a tree too big to watch fails with its own code
// and a message that says so; a folder made later past the limit is
// reported as a read error of that folder.
TEST(DirectoryChangeWatcherLimitTest, WatchLimitFailsClearly) {
    tavlo::test::TempDir tmp;
    const std::string big = tmp.file("big");
    const std::string small = tmp.file("small");
    fs::create_directories(big + "/a/b/c/d/e");
    fs::create_directories(small + "/a");
    const int rc = RunWithWatchLimit(3, [&] {
        Recorder rec;
        DirectoryChangeWatcher w;
        if (w.WatchDirectory(big, kAllKinds, &rec) != DirectoryChangeWatcher::kNotEnoughQuota) return 1;
        if (w.LastErrorMessage().find("limit") == std::string::npos) return 2;
        if (w.IsWatchingDirectory(big)) return 3;
        if (!Recorder::Has(rec.Records(), kStarted, big)) return 4;
        // The failed tree's watches were given back: two fit now.
        if (w.WatchDirectory(small, kAllKinds, &rec) != 0) return 5;
        fs::create_directory(small + "/x");
        if (!rec.WaitRecord(kAdded, small + "/x")) return 6;
        fs::create_directory(small + "/y");
        if (!rec.WaitFor([&](const std::vector<Record>& rs) {
                return std::any_of(rs.begin(), rs.end(), [&](const Record& r) {
                    return r.kind == kReadError && r.path == small + "/y" &&
                           r.code == DirectoryChangeWatcher::kNotEnoughQuota;
                });
            }))
            return 7;
        return 0;
    });
    if (rc == 77) GTEST_SKIP() << "no user namespaces here";
    EXPECT_EQ(0, rc);
}

}  // namespace
