// The compare passes that take rows for deletions (gone from the server,
// gone locally), run by the personal-space check and by the shared-folder
// check alike against the loopback server and a real sync root. Each case
// lives in a folder of its own, so one check per space decides them all.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CheckTestFixture.h"
#include "store/HelperTime.h"
#include "sync/CMyFilesHandler.h"
#include "sync/COtherSharesHandler.h"
#include "sync/PathClassifier.h"
#include "sync/SpaceType.h"

using namespace checktest;

namespace {

// A state row of the case's folder; `local`: its file or folder is on disk.
struct RowSpec {
    std::string path;
    int state;
    bool folder;
    bool local;
};

// What a case expects of one row after the check: its state, and the task
// queued for its path (0: none).
struct Outcome {
    std::string path;
    int state;
    int task;
};

struct Case {
    const char* what;
    std::vector<RowSpec> rows;
    std::vector<std::string> serverFiles;  // the server's files of the case
    std::string moveFrom, moveTo;          // a move waiting in the queue; empty: none
    std::vector<Outcome> outcomes;
};

// Paths are relative to the case's folder ("/c<n>").
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"a row the server no longer lists: its local copy goes",
         {{"/gone.txt", 0, false, true}},
         {"/keep.txt"},
         "",
         "",
         {{"/gone.txt", 7, TASK_DELETE_LOCAL_FILE}}},
        {"rows at and below a folder a queued move takes away, already moved on the server: untouched",
         {{"/from/sub", 0, true, false}, {"/from/sub/c.txt", 0, false, false}},
         {"/to/sub/c.txt", "/from/keep.txt"},
         "/from/sub",
         "/to/sub",
         {{"/from/sub", 0, TASK_MOVE}, {"/from/sub/c.txt", 0, 0}}},
        {"rows at and below a folder a queued move brings in, not moved on the server yet: untouched",
         {{"/to/sub", 0, true, true}, {"/to/sub/c.txt", 0, false, true}},
         {"/from/sub/c.txt", "/to/keep.txt"},
         "/from/sub",
         "/to/sub",
         {{"/to/sub", 0, TASK_MOVE}, {"/to/sub/c.txt", 0, 0}}},
        {"a row beside a moved folder whose name begins the same: its local copy goes",
         {{"/from/sub/c.txt", 0, false, false}, {"/from/subway.txt", 0, false, true}},
         {"/to/sub/c.txt", "/from/keep.txt"},
         "/from/sub",
         "/to/sub",
         {{"/from/subway.txt", 7, TASK_DELETE_LOCAL_FILE}}},
        {"a row whose local file is gone, outside any move: deleted on the server",
         {{"/mine.txt", 0, false, false}},
         {"/mine.txt"},
         "",
         "",
         {{"/mine.txt", 7, TASK_REMOVE}}},
    };
    return cases;
}

}  // namespace

class GoneFromServerPassTest : public CheckTest {
protected:
    // Writes the rows, files and queued moves of every case below `base`
    // (the space's client prefix); the server's files go below `serverBase`
    // in `owner`'s space.
    void Prepare(const std::string& base, const std::string& owner, const std::string& serverBase, int from) {
        for (std::size_t i = 0; i < Cases().size(); ++i) {
            const Case& c = Cases()[i];
            const std::string folder = "/c" + std::to_string(i);
            ASSERT_TRUE(server.makeFolder(owner, serverBase + folder));
            // A row of a file the server holds carries the server's version.
            std::map<std::string, std::string> versions;
            for (const std::string& file : c.serverFiles)
                versions[file] = server.putFile(owner, serverBase + folder + file, "s");
            std::filesystem::create_directories(local(base + folder));
            AddRow(base + folder, 0, true, true, from, "1");
            for (const RowSpec& row : c.rows) {
                const auto version = versions.find(row.path);
                AddRow(base + folder + row.path, row.state, row.folder, row.local, from,
                       version == versions.end() ? "1" : version->second);
            }
            if (c.moveFrom.empty()) continue;
            PathInfo source, target;
            ASSERT_TRUE(PathClassifier::instance().classifyServerPath(base + folder + c.moveFrom, source));
            ASSERT_TRUE(PathClassifier::instance().classifyServerPath(base + folder + c.moveTo, target));
            source.isFolder = target.isFolder = true;
            ASSERT_NE(operations.createAndPush(TASK_MOVE, source, target), nullptr);
        }
    }

    void Expect(const std::string& base, const char* space) {
        std::map<std::string, int> queued;
        SyncArg::instance().collectQueuedPaths(queued);
        for (std::size_t i = 0; i < Cases().size(); ++i) {
            const Case& c = Cases()[i];
            const std::string folder = base + "/c" + std::to_string(i);
            for (const Outcome& outcome : c.outcomes) {
                SCOPED_TRACE(std::string(space) + ": " + c.what + ": " + outcome.path);
                const std::string path = folder + outcome.path;
                EXPECT_EQ(StateOf(path), outcome.state);
                const auto task = queued.find(path);
                EXPECT_EQ(task == queued.end() ? 0 : task->second, outcome.task);
            }
        }
    }

    // A row (in sync: with the file's time and digest) and its local item.
    static void AddRow(const std::string& path, int state, bool folder, bool local, int from,
                       const std::string& version) {
        FileState row;
        row.path = path;
        row.state = state;
        row.isDir = folder ? 1 : 0;
        row.from = from;
        row.svrVer = row.locVer = version;
        if (local && folder) std::filesystem::create_directories(CheckTest::local(path));
        if (local && !folder) {
            Write(path, "s");
            row.size = 1;
            row.mtime = MTimeOf(path);
            row.sha256 = Sha256OfFile(CheckTest::local(path));
        }
        ASSERT_TRUE(map->addFileInfo(row)) << path;
    }
};

TEST_F(GoneFromServerPassTest, BothSpacesDecideDeletionsAlikeAndLeaveQueuedMovesAlone) {
    {
        CMyFilesHandler personal(&SyncArg::instance());
        Wire(personal);
        // Rows written now count as synchronised before the check's heartbeat.
        personal.setClock([] { return Now() + 100; });
        ASSERT_NO_FATAL_FAILURE(Prepare("", "alice", "", SPACE_PERSONAL));
        personal.check(true);
        Expect("", "personal space");
    }

    clearQueues();
    Exec("delete from syncState");
    const std::string docs = "/others share/Docs..bob";
    ASSERT_TRUE(server.makeFolder("bob", "/Docs"));
    ASSERT_FALSE(server.addShare({.owner = "bob", .path = "/Docs", .targets = {"alice"}, .writable = true}).empty());
    COtherSharesHandler shares(&SyncArg::instance());
    Wire(shares);
    shares.setClock([] { return Now() + 100; });
    shares.check();  // first sight: the share is denied
    deny->replace({});
    clearQueues();
    ASSERT_NO_FATAL_FAILURE(Prepare(docs, "bob", "/Docs", SPACE_OTHERS_SHARE));
    shares.check();
    Expect(docs, "shared folder");
}
