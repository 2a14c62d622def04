// The change collector against a real folder: the notices a watcher gives
// for common editor saves, folder deletions and moves go in through the
// collector's operations, and what PostNotifications forwards comes out
// through a recording receiver. The collector reads the real disk (whether a
// path exists, is a folder, opens, how old its content is), so each case
// first lays out the files that exist when the pass runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/DirectoryChangeWatcher.h"
#include "platform/ItemIdentity.h"
#include "support/TempDir.h"
#include "sync/CDirectoryMonitorMessageThread.h"
#include "sync/CFolderChangeHandler.h"
#include "sync/DelayedDirectoryChangeHandler.h"
#include "sync/LocalChangeSink.h"

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

std::int64_t RealNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Writes down what the collector forwards, with paths relative to the root
// ("./" is the root folder itself).
class RecordingSink : public LocalChangeSink {
public:
    explicit RecordingSink(std::string root) : m_root(std::move(root) + "/") {}

    void onLocalFolderCreated(const std::string& p) override { Add("CREATEDIR " + Rel(p)); }
    void onLocalFileCreated(const std::string& p) override {
        if (throwOnce.exchange(false)) throw std::runtime_error("busy flag timed out");
        Add("CREATE " + Rel(p));
    }
    void onLocalFileModified(const std::string& p) override { Add("UPDATE " + Rel(p)); }
    void onLocalRenamed(const std::string& a, const std::string& b) override {
        Add("RENAME " + Rel(a) + " -> " + Rel(b));
    }
    void onLocalDeleted(const std::string& p, std::int64_t time) override {
        Add("DELETE " + Rel(p));
        deleteTimes.push_back(time);
    }
    void onLocalMoved(const std::string& a, const std::string& b) override { Add("MOVE " + Rel(a) + " -> " + Rel(b)); }
    void onLocalBatchDeleted(const std::vector<std::string>& paths, const std::string& folder) override {
        Add("BATCHDEL " + Rel(folder) + " " + List(paths));
    }
    void onLocalBatchMoved(const std::vector<std::string>& paths, const std::string& from,
                           const std::string& to) override {
        Add("MOVBATCH " + Rel(from) + " -> " + Rel(to) + " " + List(paths));
    }
    void onLocalChangesLost(const std::string& folder) override { Add("LOST " + Rel(folder)); }
    void setWatcherIdle(bool idle) override { idle ? ++idleCalls : ++busyCalls; }

    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    std::atomic<bool> throwOnce{false};
    std::vector<std::int64_t> deleteTimes;
    int idleCalls = 0;
    int busyCalls = 0;

private:
    void Add(const std::string& text) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(text);
    }
    std::string Rel(const std::string& p) const {
        if (p == m_root) return "./";
        return p.rfind(m_root, 0) == 0 ? p.substr(m_root.size()) : "<outside>" + p;
    }
    std::string List(const std::vector<std::string>& paths) const {
        std::string out = "[";
        for (const std::string& p : paths) out += (out.size() > 1 ? ", " : "") + Rel(p);
        return out + "]";
    }

    const std::string m_root;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// A notice as the watcher gives it: 'A' added, 'R' removed, 'M' modified,
// 'N' name changed (a -> b), 'V' moved to another folder (a -> b, the
// watcher's pair), 'F' a folder removed (with the folder the watcher knew
// there: the one that stands at b now, unknown when b is empty, as for a
// deleted folder). '!' is no notice but a change on disk made at that
// moment: a renamed to b, or a removed when there is no b. `later` moves the
// clock on before the notice.
struct Notice {
    char op;
    std::string a;
    std::string b = {};
    int later = 0;
};

class CFolderChangeHandlerTest : public testing::Test {
protected:
    CFolderChangeHandlerTest() : sink(dir.str()) { collector.setForwarding(true); }

    std::string Path(const std::string& rel) const { return dir.file(rel); }

    // Lays out files ("f") and folders ("d/"), all written long before now.
    void Lay(const std::vector<std::string>& items) {
        for (const std::string& item : items) {
            if (item.back() == '/') {
                std::filesystem::create_directories(Path(item));
            } else {
                ASSERT_TRUE(tavlo::test::WriteFile(Path(item), "content of " + item));
                SetMtime(item, RealNowNs() - 100 * kSecond);
            }
        }
    }

    void SetMtime(const std::string& rel, std::int64_t ns) {
        const timespec times[2] = {{ns / kSecond, ns % kSecond}, {ns / kSecond, ns % kSecond}};
        ASSERT_EQ(utimensat(AT_FDCWD, Path(rel).c_str(), times, 0), 0);
    }

    void Feed(const std::vector<Notice>& notices) {
        for (const Notice& n : notices) {
            now += n.later * kSecond;
            switch (n.op) {
            case 'A': collector.OnFileAdded(Path(n.a)); break;
            case 'R': collector.OnFileRemoved(Path(n.a)); break;
            case 'M': collector.OnFileModified(Path(n.a)); break;
            case 'N': collector.OnFileNameChanged(Path(n.a), Path(n.b)); break;
            case 'V': collector.OnFileMoved(Path(n.a), Path(n.b)); break;
            case 'F':
                collector.OnFolderRemoved(Path(n.a),
                                          n.b.empty() ? platform::ItemIdentity() : platform::IdentityOf(Path(n.b)));
                break;
            case '!':
                if (n.b.empty()) std::filesystem::remove(Path(n.a));
                else std::filesystem::rename(Path(n.a), Path(n.b));
                break;
            default: FAIL() << "unknown notice " << n.op;
            }
        }
    }

    tavlo::test::TempDir dir;
    std::atomic<std::int64_t> now{RealNowNs()};
    CFolderChangeHandler collector{[this] { return now.load(); }};
    RecordingSink sink;
};

struct Scenario {
    const char* name;
    std::vector<std::string> disk;  // what exists when the pass runs
    std::vector<Notice> notices;
    std::vector<std::string> forwarded;
};

TEST_F(CFolderChangeHandlerTest, ForwardsOneLogicalChangePerScenario) {
    const std::vector<Scenario> scenarios = {
        {"save in place", {"f"}, {{'M', "f"}, {'M', "f"}}, {"UPDATE f"}},
        {"temp file renamed over the deleted file",
         {"f"},
         {{'A', "f.tmp"}, {'M', "f.tmp"}, {'M', "f.tmp"}, {'R', "f"}, {'N', "f.tmp", "f"}},
         {"UPDATE f"}},
        {"temp file renamed onto the file one second later", {"f"}, {{'R', "f"}, {'N', "f.tmp", "f", 1}}, {"UPDATE f"}},
        {"swap file renamed onto the file",
         {"f"},
         {{'A', ".f.swp"}, {'M', ".f.swp"}, {'N', ".f.swp", "f"}},
         {"UPDATE f"}},
        {"file renamed to a dot backup, then written anew",
         {"f"},
         {{'N', "f", ".f.bak"}, {'A', "f"}, {'M', "f"}, {'R', ".f.bak"}},
         {"UPDATE f"}},
        {"file renamed away and another renamed onto it",
         {"f", "f.old"},
         {{'N', "f", "f.old"}, {'N', "f.new", "f"}},
         {"UPDATE f"}},
        {"two renames seconds apart stay two",
         {"f", "f.old"},
         {{'N', "f", "f.old"}, {'N', "f.new", "f", 3}},
         {"RENAME f -> f.old", "RENAME f.new -> f"}},
        {"plain rename", {"g"}, {{'N', "f", "g"}}, {"RENAME f -> g"}},
        {"rename whose new name is gone again", {}, {{'N', "f", "g"}}, {}},
        {"rename that changes only the case", {"F.txt"}, {{'N', "f.txt", "F.txt"}}, {"RENAME f.txt -> F.txt"}},
        {"case-different names are different files",
         {"F.txt"},
         {{'R', "f.txt"}, {'A', "F.txt"}},
         {"DELETE f.txt", "CREATE F.txt"}},
        {"folder deleted with its files and made again: the tree is compared",
         {"a/"},
         {{'R', "a/f"}, {'R', "a"}, {'A', "a"}},
         {"LOST a", "CREATEDIR a"}},
        {"folder deleted with its files",
         {},
         {{'R', "a/x/a/f"}, {'R', "a/x/a"}, {'R', "a/f"}, {'R', "a/x"}, {'R', "a"}},
         {"DELETE a"}},
        {"folder below a folder of the same name",
         {},
         {{'R', "a/x/a/f"}, {'R', "a/x/a"}, {'R', "a/x"}},
         {"DELETE a/x"}},
        {"sibling whose name begins with the folder's survives",
         {},
         {{'R', "ab.txt"}, {'R', "a/f"}, {'R', "a"}},
         {"BATCHDEL ./ [a, ab.txt]"}},
        {"siblings deleted", {}, {{'R', "d/1"}, {'R', "d/2"}, {'R', "d/3"}}, {"BATCHDEL d/ [d/3, d/2, d/1]"}},
        {"deleted file that exists again", {"f"}, {{'R', "f"}}, {"UPDATE f"}},
        {"deleted folder that exists again: the tree is compared", {"d/"}, {{'R', "d"}}, {"LOST d"}},
        {"batch deletion with one file back",
         {"d/2"},
         {{'R', "d/1"}, {'R', "d/2"}, {'R', "d/3"}},
         {"UPDATE d/2", "BATCHDEL d/ [d/3, d/1]"}},
        {"batch deletion whose files are all back",
         {"d/1", "d/2"},
         {{'R', "d/1"}, {'R', "d/2"}},
         {"UPDATE d/2", "UPDATE d/1"}},
        {"file moved to another folder", {"b/f"}, {{'R', "a/f"}, {'A', "b/f"}}, {"MOVBATCH a/ -> b/ [a/f]"}},
        {"several files moved between two folders",
         {"b/f", "b/g"},
         {{'R', "a/f"}, {'A', "b/f"}, {'R', "a/g"}, {'A', "b/g"}},
         {"MOVBATCH a/ -> b/ [a/g, a/f]"}},
        // Its bytes no longer show the move: the engine takes a rename
        // without comparing them, and sends the edit when the move is done.
        {"file edited and then moved to another folder",
         {"b/f", "b/g"},
         {{'M', "a/f"}, {'M', "a/f"}, {'V', "a/f", "b/f"}, {'V', "a/g", "b/g"}},
         {"RENAME a/f -> b/f", "MOVBATCH a/ -> b/ [a/g]"}},
        // The same item where the watcher could not pair the move (its new
        // folder was not watched yet): the identity seen at the edit.
        {"file edited and then moved into a new folder",
         {"a/f", "n/"},
         {{'M', "a/f"}, {'!', "a/f", "n/f"}, {'R', "a/f"}, {'A', "n"}, {'A', "n/f"}},
         {"CREATEDIR n", "RENAME a/f -> n/f"}},
        // Name, identity and path disagree: a move is never made of them.
        {"edited file deleted, and another file of its name made elsewhere",
         {"a/f", "b/f"},
         {{'M', "a/f"}, {'!', "a/f"}, {'R', "a/f"}, {'A', "b/f"}},
         {"DELETE a/f", "CREATE b/f"}},
        {"an edit and a deletion of a file that stands again are no move's source",
         {"r/j.txt", "p/newer/j.txt"},
         {{'M', "r/j.txt"}, {'N', "r/j.txt", "r/j.txt.tavlo-part"}, {'R', "p/y/j.txt"}, {'A', "p/newer/j.txt"}},
         {"UPDATE r/j.txt", "UPDATE r/j.txt", "MOVBATCH p/y/ -> p/newer/ [p/y/j.txt]"}},
        {"the watcher's pair is kept apart from another deletion of that name",
         {"p/newer/j.txt"},
         {{'R', "r/j.txt"}, {'V', "p/y/j.txt", "p/newer/j.txt"}},
         {"DELETE r/j.txt", "MOVBATCH p/y/ -> p/newer/ [p/y/j.txt]"}},
        {"a file deleted and made again at its path while another of its name arrives",
         {"r/j.txt", "p/j.txt"},
         {{'R', "r/j.txt"}, {'A', "r/j.txt"}, {'A', "p/j.txt"}},
         {"UPDATE r/j.txt", "CREATE p/j.txt"}},
        {"file edited and then renamed", {"g"}, {{'M', "f"}, {'N', "f", "g"}}, {"RENAME f -> g"}},
        // The batch moves each item by its old name: a move under a new name
        // goes on its own.
        {"file moved to another folder under a new name", {"b/g"}, {{'V', "a/f", "b/g"}}, {"MOVE a/f -> b/g"}},
        {"a move under a new name joins no batch",
         {"b/g", "b/h"},
         {{'V', "a/h", "b/h"}, {'V', "a/f", "b/g"}},
         {"MOVBATCH a/ -> b/ [a/h]", "MOVE a/f -> b/g"}},
        {"moves from two folders: the newest is the batch",
         {"c/f", "c/g"},
         {{'R', "a/f"}, {'A', "c/f"}, {'R', "b/g"}, {'A', "c/g"}},
         {"MOVE a/f -> c/f", "MOVBATCH b/ -> c/ [b/g]"}},
        {"a move from a subfolder joins no batch",
         {"b/x/f", "b/g"},
         {{'R', "a/x/f"}, {'A', "b/x/f"}, {'R', "a/g"}, {'A', "b/g"}},
         {"MOVE a/x/f -> b/x/f", "MOVBATCH a/ -> b/ [a/g]"}},
        // Where the watcher could not pair a folder's move: the folder it
        // watched turns up elsewhere.
        {"folder moved", {"b/d/"}, {{'F', "a/d", "b/d"}, {'A', "b/d"}}, {"MOVBATCH a/ -> b/ [a/d]"}},
        {"folder moved into a new folder: its contents come along, not as new files",
         {"m/d/x", "m/d/y/z", "m/d2/"},
         {{'A', "m"},
          {'F', "a/d", "m/d"},
          {'A', "m/d"},
          {'A', "m/d/x"},
          {'A', "m/d/y"},
          {'A', "m/d/y/z"},
          {'A', "m/d2"},
          {'M', "m/d/x"}},
         {"CREATEDIR m", "MOVBATCH a/ -> m/ [a/d]", "CREATEDIR m/d2", "UPDATE m/d/x"}},
        // A folder has no bytes the engine could compare: only the folder
        // itself makes its move.
        {"folder deleted while a folder of its name is made elsewhere",
         {"new/x/g1"},
         {{'R', "old/x/f1"}, {'R', "old/x/f2"}, {'F', "old/x"}, {'A', "new/x"}, {'A', "new/x/g1"}},
         {"DELETE old/x", "CREATEDIR new/x", "CREATE new/x/g1"}},
        {"folder moved out of sight while another folder of its name is made",
         {"new/x/", "elsewhere/x/"},
         {{'F', "old/x", "elsewhere/x"}, {'A', "new/x"}},
         {"DELETE old/x", "CREATEDIR new/x"}},
        {"folder removal the watcher did not tell apart: never paired by name",
         {"new/x/"},
         {{'R', "old/x"}, {'A', "new/x"}},
         {"DELETE old/x", "CREATEDIR new/x"}},
        {"folder moved while a new folder of the old name is made",
         {"Archive/Camera/p1", "Camera/"},
         {{'V', "Camera", "Archive/Camera"}, {'A', "Camera"}},
         {"MOVBATCH ./ -> Archive/ [Camera]", "CREATEDIR Camera"}},
        {"folder moved into a new folder while a new folder of the old name is made",
         {"m/d/x", "d/"},
         {{'A', "m"}, {'A', "m/d"}, {'A', "m/d/x"}, {'F', "d", "m/d"}, {'A', "d"}},
         {"CREATEDIR m", "MOVBATCH ./ -> m/ [d]", "CREATEDIR d"}},
        {"file moved while a new file of the old name is made",
         {"b/f", "f"},
         {{'V', "f", "b/f"}, {'A', "f"}},
         {"MOVBATCH ./ -> b/ [f]", "CREATE f"}},
        {"folder made; its modification dropped", {"d/"}, {{'A', "d"}, {'M', "d"}}, {"CREATEDIR d"}},
        {"dot folder renamed into place", {"d/"}, {{'N', ".d.part", "d"}}, {"CREATEDIR d"}},
        {"a download's partial file is never sent; its rename into place is an update",
         {"f", "g.tavlo-part"},
         {{'A', "f.tavlo-part"}, {'M', "f.tavlo-part"}, {'N', "f.tavlo-part", "f"}, {'A', "g.tavlo-part"}},
         {"UPDATE f"}},
        {"new file", {"n.txt"}, {{'A', "n.txt"}, {'M', "n.txt"}, {'M', "n.txt"}}, {"CREATE n.txt"}},
        {"dot files and the data folder are never forwarded",
         {".Fenwix/db", ".hidden", "d/.git/x"},
         {{'A', ".Fenwix/db"},
          {'M', ".Fenwix/db"},
          {'A', ".hidden"},
          {'R', ".gone"},
          {'A', "d/.git/x"},
          {'N', ".a.tmp", ".b.tmp"}},
         {}},
        {"group spaces are forwarded; hidden files in them only once gone",
         {".我的群组/g/f", ".我的群组/g/.h"},
         {{'A', ".我的群组/g/f"}, {'A', ".我的群组/g/.h"}, {'R', ".我的群组/g/.gone"}},
         {"CREATE .我的群组/g/f", "DELETE .我的群组/g/.gone"}},
        {"transfer temporary files are not forwarded",
         {"x.doc__rAB_12.345", "y.txt__r", "z__rAB_12.34", "w__rAB_1x.345"},
         {{'A', "x.doc__rAB_12.345"},
          {'M', "x.doc__rAB_12.345"},
          {'A', "y.txt__r"},
          {'A', "z__rAB_12.34"},
          {'A', "w__rAB_1x.345"}},
         {"CREATE y.txt__r", "CREATE z__rAB_12.34", "CREATE w__rAB_1x.345"}},
        {"new file gone before the pass", {}, {{'A', "t"}, {'M', "t"}}, {}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // The folder is laid anew unseen: the collector forgets what it saw.
        collector.setForwarding(false);
        collector.setForwarding(true);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        RecordingSink out(dir.str());
        Lay(s.disk);
        Feed(s.notices);
        // The pass comes a second later: no addition waits for a move's half.
        now += kSecond;
        EXPECT_EQ(collector.PostNotifications(out), 0);
        EXPECT_EQ(out.calls(), s.forwarded);
        EXPECT_EQ(collector.queuedCount(), 0);
        EXPECT_LE(out.busyCalls, 1);
    }
}

// A file moved into a folder made a moment before: the folder's scan reports
// the file at once, and the watcher reports the deletion only after its wait
// for the move's second half, which may be after a pass. The addition waits
// for a later pass and the two still make a move; an addition that no
// deletion follows is a new file in that later pass.
TEST_F(CFolderChangeHandlerTest, AnAdditionWaitsAMomentForItsMovesDeletion) {
    Lay({"n/f", "n/g"});
    Feed({{'A', "n"}, {'A', "n/f"}, {'A', "n/g"}});
    EXPECT_EQ(collector.PostNotifications(sink), 2);
    EXPECT_EQ(sink.calls(), (std::vector<std::string>{"CREATEDIR n"}));
    now += kSecond / 10;
    Feed({{'R', "a/f"}});
    now += kSecond / 2;
    EXPECT_EQ(collector.PostNotifications(sink), 0);
    EXPECT_EQ(sink.calls(), (std::vector<std::string>{"CREATEDIR n", "MOVBATCH a/ -> n/ [a/f]", "CREATE n/g"}));
}

// The watcher's pair of a move reaches the queue whole: a pass that runs
// while the move is being recorded (here from the collector's clock, which
// stamps each half) forwards the move, never its deletion alone. Found
// under load: a pass took the deletion before its addition was queued, so
// the engine deleted the old name and sent the file up as a new one instead
// of moving it on the server.
TEST_F(CFolderChangeHandlerTest, APassWhileAMoveIsRecordedNeverSplitsItsHalves) {
    Lay({"a/", "b/g"});  // moved on disk already
    CFolderChangeHandler* self = nullptr;
    int stamps = 0;
    CFolderChangeHandler moving{[&] {
        if (++stamps == 2 && self != nullptr) self->PostNotifications(sink);
        return now.load();
    }};
    self = &moving;
    moving.setForwarding(true);
    moving.OnFileMoved(Path("a/f"), Path("b/g"));
    ASSERT_GE(stamps, 2);
    moving.PostNotifications(sink);
    EXPECT_EQ(sink.calls(), (std::vector<std::string>{"MOVE a/f -> b/g"}));
}

// A file renamed or moved in a folder, and the folder moved at once: a pass
// that runs before the watcher reports the folder's move finds the file's
// new path gone. The file's record waits for a later pass, where the
// folder's move carries it, and goes as a move before the folder's; a
// record whose new path stays gone past the wait is dropped. Found under
// load: the record was dropped in the first pass, and the file went as a
// deletion and a new upload.
TEST_F(CFolderChangeHandlerTest, AMoveWhoseFolderMovesAtOnceWaitsForTheFolderMove) {
    const struct {
        Notice file;
        Notice folder;  // the folder's move, reported after the first pass
        std::vector<std::string> forwarded;
    } cases[] = {
        {{'N', "p/deep/h", "p/deep/h2"},
         {'N', "p", "q"},
         {"DELETE p/i", "RENAME p/deep/h -> p/deep/h2", "RENAME p -> q"}},
        {{'V', "p/deep/h", "p/h"},
         {'V', "p", "dest/p"},
         {"DELETE p/i", "MOVE p/deep/h -> p/h", "MOVBATCH ./ -> dest/ [p]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.b);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        RecordingSink out(dir.str());
        // On disk already: the file's new name, carried by the folder's move.
        Lay({c.folder.b + c.file.b.substr(1), "dest/"});
        Feed({c.file, {'R', "p/i"}});
        EXPECT_EQ(collector.PostNotifications(out), 1);
        EXPECT_EQ(out.calls(), (std::vector<std::string>{"DELETE p/i"}));
        now += kSecond / 10;
        Feed({c.folder});
        EXPECT_EQ(collector.PostNotifications(out), 0);
        EXPECT_EQ(out.calls(), c.forwarded);

        // No folder move follows: once the wait is over, nothing is sent.
        RecordingSink alone(dir.str());
        Feed({{'N', "q2/f", "q2/g"}});
        EXPECT_EQ(collector.PostNotifications(alone), 1);
        now += kSecond;
        EXPECT_EQ(collector.PostNotifications(alone), 0);
        EXPECT_TRUE(alone.calls().empty());
        EXPECT_EQ(collector.queuedCount(), 0);
    }
}

// The items seen below a folder go with it: a folder renamed, or moved as
// the system's pair, takes them to its new path, so a file that leaves it
// later is still known there (and makes a move even where a new file of its
// name stands at once at its old path); a folder deleted takes them along.
TEST_F(CFolderChangeHandlerTest, WhatWasSeenBelowAFolderGoesWithIt) {
    const struct {
        Notice notice;
        std::string to;
    } ways[] = {{{'N', "d", "e"}, "e"}, {{'V', "d", "k/e"}, "k/e"}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.to);
        collector.setForwarding(false);
        collector.setForwarding(true);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        RecordingSink out(dir.str());
        Lay({"d/f", "x/1", "x/sub/2", "k/"});
        Feed({{'A', "d/f"}, {'A', "x/1"}, {'A', "x/sub/2"}});
        now += kSecond;
        EXPECT_EQ(collector.PostNotifications(out), 0);
        EXPECT_EQ(collector.rememberedCount(), 3u);

        Feed({{'!', "d", way.to}, way.notice});
        now += kSecond;
        EXPECT_EQ(collector.PostNotifications(out), 0);
        // The file moves on into a new folder whose watch comes too late
        // for the move's second half, and a new file of its name is written
        // at once.
        Lay({"n/"});
        Feed({{'!', way.to + "/f", "n/f"}});
        Lay({way.to + "/f"});
        Feed({{'A', "n"}, {'A', "n/f"}, {'R', way.to + "/f"}, {'A', way.to + "/f"}});
        now += kSecond;
        RecordingSink last(dir.str());
        EXPECT_EQ(collector.PostNotifications(last), 0);
        EXPECT_EQ(last.calls(),
                  (std::vector<std::string>{"CREATEDIR n", "MOVBATCH " + way.to + "/ -> n/ [" + way.to + "/f]",
                                            "CREATE " + way.to + "/f"}));

        const std::size_t before = collector.rememberedCount();
        std::filesystem::remove_all(Path("x"));
        Feed({{'F', "x"}});
        EXPECT_EQ(collector.rememberedCount(), before - 2);
    }
}

TEST(CFolderChangeHandlerFunctions, RecognisesTransferTemporaryFiles) {
    const struct {
        const char* path;
        bool temp;
    } cases[] = {
        {"/r/report.doc__rAB_12.345", true},
        {"/r/__rxy_12.345", true},
        {"/r/x__rAB_12.345.more", true},
        {"/r/x__rAB_12.34", false},  // one digit short: no temporary file, and no read past the end
        {"/r/file.txt__r", false},
        {"/r/__r", false},
        {"/r/x__rAB-12.345", false},
        {"/r/x__rAB_1x.345", false},
        {"/r/x__rAB_12,345", false},
        {"/r/x__rAB_12.3a5", false},
        {"/r/a__r/b__rAB_12.345", false},  // only the first "__r" counts
        {"/r/plain.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsTransferTempFile(c.path), c.temp) << c.path;
}

TEST(CFolderChangeHandlerFunctions, DotPathsAndTheRenameRewrite) {
    EXPECT_TRUE(IsDotPath("/r/.Fenwix/db"));
    EXPECT_TRUE(IsDotPath("/r/d/.x"));
    EXPECT_FALSE(IsDotPath("/r/d/x.y"));
    EXPECT_FALSE(IsDotPath("/r/.我的群组/g/.x"));
    EXPECT_FALSE(IsDotPath(""));

    COperationNotify swap{"/r/.f.swp", "/r/f", 7, RENAMEFILE, {}, {}, {}, {}, {}, 0, 0};
    RewriteDotRename(swap);
    EXPECT_EQ(swap.kind, UPDATEFILE);
    EXPECT_EQ(swap.path, "/r/f");
    EXPECT_EQ(swap.newPath, "");
    EXPECT_EQ(swap.time, 7);

    COperationNotify backup{"/r/f", "/r/.f.bak", 7, RENAMEFILE, {}, {}, {}, {}, {}, 0, 0};
    RewriteDotRename(backup);
    EXPECT_EQ(backup.kind, DELETEFILE);
    EXPECT_EQ(backup.path, "/r/f");
    EXPECT_TRUE(KeepsChange(backup));

    COperationNotify bothDot{"/r/.a", "/r/.b", 7, RENAMEFILE, {}, {}, {}, {}, {}, 0, 0};
    RewriteDotRename(bothDot);
    EXPECT_EQ(bothDot.kind, RENAMEFILE);
    EXPECT_FALSE(KeepsChange(bothDot));
    EXPECT_FALSE(KeepsChange(COperationNotify{}));
}

TEST_F(CFolderChangeHandlerTest, FileStillBeingWrittenWaitsForALaterPass) {
    ASSERT_TRUE(tavlo::test::WriteFile(Path("big.bin"), "first half"));
    SetMtime("big.bin", now.load() - kSecond / 4);
    Lay({"old.txt"});
    ASSERT_TRUE(tavlo::test::WriteFile(Path("future.txt"), "x"));
    SetMtime("future.txt", now.load() + 100 * kSecond);  // a far-future time is no write in progress

    Feed({{'A', "big.bin"}, {'M', "big.bin"}, {'A', "old.txt"}, {'A', "future.txt"}});
    // Past the moment an addition waits for a move's deletion.
    now += kSecond / 2;
    EXPECT_EQ(collector.PostNotifications(sink), 1);
    EXPECT_EQ(sink.calls(), (std::vector<std::string>{"CREATE old.txt", "CREATE future.txt"}));
    EXPECT_EQ(collector.queuedCount(), 1);

    // The writer finishes; its last notices fold into the kept record.
    ASSERT_TRUE(tavlo::test::WriteFile(Path("big.bin"), "first half, second half"));
    SetMtime("big.bin", now.load());
    Feed({{'M', "big.bin"}, {'M', "big.bin"}});
    EXPECT_EQ(collector.PostNotifications(sink), 1);
    EXPECT_EQ(sink.calls().size(), 2u);

    now += 2 * kSecond;
    EXPECT_EQ(collector.PostNotifications(sink), 0);
    EXPECT_EQ(sink.calls(), (std::vector<std::string>{"CREATE old.txt", "CREATE future.txt", "CREATE big.bin"}));
    EXPECT_EQ(collector.queuedCount(), 0);
}

TEST_F(CFolderChangeHandlerTest, ForwardingOffRecordsNothingAndEmptiesTheQueue) {
    collector.setForwarding(false);
    Lay({"f"});
    Feed({{'A', "f"}, {'R', "g"}});
    EXPECT_EQ(collector.queuedCount(), 0);

    collector.setForwarding(true);
    Feed({{'A', "f"}, {'R', "g"}});
    EXPECT_EQ(collector.queuedCount(), 2);
    collector.setForwarding(false);
    // Emptied at once: the posting thread ends when forwarding goes off, and
    // a record left behind would be forwarded at the next start.
    EXPECT_EQ(collector.queuedCount(), 0);
    EXPECT_EQ(collector.PostNotifications(sink), 0);
    EXPECT_TRUE(sink.calls().empty());
    EXPECT_EQ(sink.busyCalls, 0);
    EXPECT_EQ(collector.queuedCount(), 0);

    // On again: the deletion carries the time it was seen.
    collector.setForwarding(true);
    now = 1'700'000'000 * kSecond + 123;
    Feed({{'R', "g"}});
    now += 10 * kSecond;
    EXPECT_EQ(collector.PostNotifications(sink), 0);
    EXPECT_EQ(sink.calls(), std::vector<std::string>{"DELETE g"});
    EXPECT_EQ(sink.deleteTimes, std::vector<std::int64_t>{1'700'000'000});
}

TEST_F(CFolderChangeHandlerTest, ReceiverFailureKeepsTheRestForTheNextPass) {
    Lay({"a", "b"});
    Feed({{'A', "a"}, {'A', "b"}});
    now += kSecond;
    sink.throwOnce = true;
    EXPECT_THROW(collector.PostNotifications(sink), std::runtime_error);
    EXPECT_EQ(collector.queuedCount(), 2);
    Feed({{'A', "c"}});  // arrives after the failed pass: stays behind the kept records
    Lay({"c"});
    now += kSecond;
    EXPECT_EQ(collector.PostNotifications(sink), 0);
    EXPECT_EQ(sink.calls(), (std::vector<std::string>{"CREATE a", "CREATE b", "CREATE c"}));
}

TEST(CFolderChangeHandlerEndToEnd, NewFileInAWatchedFolderReachesTheEngine) {
    tavlo::test::TempDir dir;
    CDirectoryMonitorMessageThread dispatcher;
    dispatcher.start();
    // Ten seconds ahead: a file written now is not held back as fresh.
    CFolderChangeHandler collector([] { return RealNowNs() + 10 * kSecond; });
    collector.setForwarding(true);
    RecordingSink sink(dir.str());
    DelayedDirectoryChangeHandler delayed(&collector, dispatcher);
    platform::DirectoryChangeWatcher watcher;
    const std::uint32_t flags =
        platform::DirectoryChangeWatcher::kNotifyFileName | platform::DirectoryChangeWatcher::kNotifyDirName |
        platform::DirectoryChangeWatcher::kNotifyLastWrite | platform::DirectoryChangeWatcher::kNotifyCreation;
    ASSERT_EQ(watcher.WatchDirectory(dir.str(), flags, &delayed, true), 0u);

    ASSERT_TRUE(tavlo::test::WriteFile(dir.file("docs/new.txt"), "hello"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto forwarded = [&] {
        for (const auto& c : sink.calls())
            if (c == "CREATE docs/new.txt") return true;
        return false;
    };
    while (!forwarded() && std::chrono::steady_clock::now() < deadline) {
        if (collector.queuedCount() > 0) collector.PostNotifications(sink);
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(forwarded());
    EXPECT_GE(sink.busyCalls, 1);
    ASSERT_TRUE(watcher.UnwatchAllDirectories());
}

}  // namespace
