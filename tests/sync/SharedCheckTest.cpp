// The shared-folder check against the loopback server and a real sync
// root: a share appears (denied first), is synchronised once the user lets
// it, is paused, renamed and withdrawn; read-only and writable shares treat
// a local deletion differently; failed or emptied share lists delete
// nothing.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CheckTestFixture.h"
#include "store/HelperTime.h"
#include "sync/COtherSharesHandler.h"

using namespace checktest;
using Kind = CSyncHandler::NoticeKind;

namespace {

const std::string kDocs = "/others share/Docs..bob";
const std::string kTeam = "/others share/Team..bob";

}  // namespace

class SharedCheckTest : public CheckTest {
protected:
    void SetUp() override {
        CheckTest::SetUp();
        handler = std::make_unique<COtherSharesHandler>(&SyncArg::instance());
        Wire(*handler);
        handler->setClock([] { return Now() + 100; });
    }

    std::string Share(const std::string& path, bool writable = false, const std::string& alias = "") {
        return server.addShare(
            {.owner = "bob", .path = path, .targets = {"alice"}, .alias = alias, .writable = writable});
    }

    // What the transfer services would do with the queued fetches: write
    // the owner's bytes and mark the rows in sync.
    void CompleteFetches() {
        std::map<std::string, int> queued;
        SyncArg::instance().collectQueuedPaths(queued);
        for (const auto& [path, type] : queued) {
            auto row = Row(path);
            if (!row) continue;
            if (type == TASK_DOWNLOAD_DIR) {
                std::filesystem::create_directories(local(path));
            } else if (type == TASK_DOWNLOAD) {
                std::string ownerPath = "/Docs" + path.substr(kDocs.size());
                Write(path, server.readFile("bob", ownerPath));
                row->sha256 = Sha256OfFile(local(path));
                row->mtime = MTimeOf(path);
            } else {
                continue;
            }
            row->state = 0;
            row->locVer = row->svrVer;
            map->updateFileInfo(*row);
        }
        clearQueues();
    }

    // A share of bob's "/Docs" that alice has let through and fetched.
    std::string SyncedShare(bool writable) {
        server.putFile("bob", "/Docs/a.txt", "aaa");
        server.putFile("bob", "/Docs/sub/b.txt", "bbb");
        const std::string id = Share("/Docs", writable);
        handler->check();  // first sight: denied
        deny->replace({});
        handler->check();
        CompleteFetches();
        return id;
    }

    // What the operation service does with the queued local removals: the
    // local item goes with its rows (a folder's with those below it), and
    // the task ends.
    static void FinishLocalRemovals() {
        std::map<std::string, int> queued;
        operations.collectPaths(queued);
        for (const auto& [path, type] : queued) {
            if (type != TASK_DELETE_LOCAL_DIR && type != TASK_DELETE_LOCAL_FILE) continue;
            std::filesystem::remove_all(local(path));
            map->deleteFileInfo(path);
            if (type == TASK_DELETE_LOCAL_DIR) map->DeleteLocalUrlStartWith(path);
            operations.removeAndDelete(operations.findByPath(path));
        }
    }

    std::vector<std::string> DenyList() {
        std::vector<std::string> list;
        deny->getList(list);
        return list;
    }

    std::unique_ptr<COtherSharesHandler> handler;
};

TEST_F(SharedCheckTest, ANewShareIsDeniedFirstAndSynchronisedOnceLetThrough) {
    server.putFile("bob", "/Docs/a.txt", "aaa");
    Share("/Docs");
    handler->check();
    EXPECT_EQ(DenyList(), std::vector<std::string>{kDocs});
    EXPECT_FALSE(Exists(kDocs));
    EXPECT_TRUE(Tasks().empty());

    deny->replace({});
    handler->check();
    EXPECT_TRUE(Exists(kDocs));
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"17 " + kDocs, "8 " + kDocs + "/a.txt"}));
    auto row = Row(kDocs + "/a.txt");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, 2);
    EXPECT_EQ(row->from, SPACE_OTHERS_SHARE);
    EXPECT_TRUE(DenyList().empty());
}

TEST_F(SharedCheckTest, ASingleSharedFileIsIgnored) {
    server.putFile("bob", "/one.txt", "1");
    server.addShare({.owner = "bob", .path = "/one.txt", .targets = {"alice"}, .fileType = 1});
    handler->check();
    EXPECT_TRUE(DenyList().empty());
    EXPECT_TRUE(Tasks().empty());
}

TEST_F(SharedCheckTest, APausedShareIsNotWipedAndComesBack) {
    const std::string id = SyncedShare(false);
    ASSERT_TRUE(Exists(kDocs + "/a.txt"));
    ASSERT_TRUE(server.setSharePaused(id, true));
    handler->check();
    EXPECT_TRUE(Tasks().empty());
    EXPECT_TRUE(DenyList().empty());
    EXPECT_TRUE(Exists(kDocs + "/a.txt"));
    EXPECT_TRUE(Exists(kDocs + "/sub/b.txt"));

    ASSERT_TRUE(server.setSharePaused(id, false));
    server.putFile("bob", "/Docs/a.txt", "changed while paused");
    handler->check();
    EXPECT_TRUE(DenyList().empty());  // known: not denied again
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"17 " + kDocs, "8 " + kDocs + "/a.txt"}));
}

TEST_F(SharedCheckTest, ADeniedShareCanBeSynchronisedAgain) {
    SyncedShare(false);
    ASSERT_TRUE(deny->add(kDocs));  // the user stops syncing it
    handler->check();
    EXPECT_TRUE(Tasks().empty());
    deny->replace({});  // and takes it back
    handler->check();
    EXPECT_TRUE(DenyList().empty());
    EXPECT_TRUE(Exists(kDocs));
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"17 " + kDocs, "8 " + kDocs + "/a.txt", "8 " + kDocs + "/sub/b.txt",
                                                 "9 " + kDocs + "/sub"}));
}

TEST_F(SharedCheckTest, ARenamedShareIsMovedAndNotSynchronisedInTheSameCheck) {
    const std::string id = SyncedShare(false);
    ASSERT_TRUE(server.removeShare(id));
    Share("/Docs", false, "Papers");
    handler->check();
    // A local move of the share's folder (queued under its old path).
    EXPECT_EQ(Tasks(), std::vector<std::string>{"16 " + kDocs});
    const Task* move = operations.front();
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->destination().serverPath, "/others share/Papers..bob");
    EXPECT_TRUE(DenyList().empty());
}

TEST_F(SharedCheckTest, AWithdrawnShareGetsLocalDeletesButLocalWorkStays) {
    const std::string id = SyncedShare(false);
    server.makeFolder("bob", "/Other");
    const std::string other = Share("/Other");
    handler->check();  // the second share: denied on first sight
    clearQueues();
    Write(kDocs + "/sub/b.txt", "edited locally");
    ASSERT_TRUE(server.removeShare(id));
    handler->check();
    // The unchanged file and the folders around nothing else go; the edited
    // file and the folders that hold it stay.
    EXPECT_EQ(Tasks(), std::vector<std::string>{"7 " + kDocs + "/a.txt"});
    EXPECT_TRUE(Has(Kinds(*handler), Kind::kLocalEditKept));
    EXPECT_EQ(StateOf(kDocs + "/a.txt"), 7);
}

TEST_F(SharedCheckTest, AnEmptiedShareListWithdrawsNothing) {
    const std::string id = SyncedShare(false);
    ASSERT_TRUE(server.removeShare(id));
    handler->check();
    EXPECT_TRUE(Tasks().empty());
    EXPECT_TRUE(Has(Kinds(*handler), Kind::kEmptiedListing));
    EXPECT_TRUE(Exists(kDocs + "/a.txt"));
    EXPECT_EQ(StateOf(kDocs + "/a.txt"), 0);
}

// The owner deleted everything in a shared folder that alice holds with
// many rows in sync: the server confirms that the items are gone (read in
// the owner's space), and the deletion is followed.
TEST_F(SharedCheckTest, AShareEmptiedByItsOwnerIsFollowed) {
    server.putFile("bob", "/Docs/c.txt", "ccc");
    server.putFile("bob", "/Docs/d.txt", "ddd");
    SyncedShare(true);
    ASSERT_EQ(StateOf(kDocs + "/d.txt"), 0);
    for (const char* item : {"/Docs/a.txt", "/Docs/c.txt", "/Docs/d.txt", "/Docs/sub"}) {
        ASSERT_TRUE(server.removeItem("bob", item));
    }
    server.clearRequests();
    handler->check();
    EXPECT_FALSE(Has(Kinds(*handler), Kind::kEmptiedListing));
    for (const char* item : {"/a.txt", "/c.txt", "/d.txt", "/sub", "/sub/b.txt"}) {
        EXPECT_EQ(StateOf(kDocs + item), 7) << item;
    }
    const auto asked = server.requests("getFileProperties");
    ASSERT_FALSE(asked.empty());
    for (const auto& request : asked) {
        EXPECT_NE(request.jsonParams.find(R"("filePath":"/Docs/)"), std::string::npos) << request.jsonParams;
    }
}

// An emptied listing reply for a share whose items are all still there
// deletes nothing.
TEST_F(SharedCheckTest, AnEmptiedShareListingWhileItsItemsExistDeletesNothing) {
    server.putFile("bob", "/Docs/c.txt", "ccc");
    server.putFile("bob", "/Docs/d.txt", "ddd");
    SyncedShare(true);
    server.replyRawNext({.status = 200, .body = R"({"errorCode":0,"result":[]})"}, "listAllDir");
    handler->check();
    // Only the share folder's marker, as after every check.
    EXPECT_EQ(Tasks(), std::vector<std::string>{"17 " + kDocs});
    EXPECT_TRUE(Has(Kinds(*handler), Kind::kEmptiedListing));
    for (const char* item : {"/a.txt", "/c.txt", "/d.txt", "/sub/b.txt"}) {
        EXPECT_TRUE(Exists(kDocs + item)) << item;
        EXPECT_EQ(StateOf(kDocs + item), 0) << item;
    }
}

TEST_F(SharedCheckTest, AFailedShareListChangesNothingButOwnSharesRefresh) {
    SyncedShare(false);
    server.clearRequests();
    server.failNext(1, 60003, "getOtherSharedList");
    handler->check();
    EXPECT_TRUE(Tasks().empty());
    EXPECT_TRUE(Has(Kinds(*handler), Kind::kFailedListing));
    EXPECT_EQ(server.requests("getMySharedList").size(), 1u);
    EXPECT_TRUE(server.requests("listAllDir").empty());
}

TEST_F(SharedCheckTest, AFailedShareListingSkipsOnlyThatShare) {
    SyncedShare(false);
    server.putFile("bob", "/Docs/new.txt", "n");
    server.failNext(1, 60003, "listAllDir");
    handler->check();
    EXPECT_EQ(Tasks(), std::vector<std::string>{"17 " + kDocs});
    EXPECT_TRUE(Has(Kinds(*handler), Kind::kFailedListing));
    EXPECT_TRUE(Exists(kDocs + "/a.txt"));
}

TEST_F(SharedCheckTest, ALocalDeletionIsUndoneInAReadOnlyShare) {
    SyncedShare(false);
    std::filesystem::remove(local(kDocs + "/a.txt"));
    handler->check();
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"17 " + kDocs, "8 " + kDocs + "/a.txt"}));
}

TEST_F(SharedCheckTest, ALocalDeletionIsSentInAWritableShare) {
    SyncedShare(true);
    std::filesystem::remove(local(kDocs + "/a.txt"));
    handler->check();
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"17 " + kDocs, "5 " + kDocs + "/a.txt"}));
    EXPECT_EQ(StateOf(kDocs + "/a.txt"), 7);
}

TEST_F(SharedCheckTest, ANewLocalFileInAReadOnlyShareIsKept) {
    SyncedShare(false);
    Write(kDocs + "/mine.txt", "my own notes");
    handler->check();
    EXPECT_TRUE(Exists(kDocs + "/mine.txt"));
    EXPECT_TRUE(Has(Kinds(*handler), Kind::kReadOnlyFileKept));
    EXPECT_EQ(Tasks(), std::vector<std::string>{"17 " + kDocs});
}

TEST_F(SharedCheckTest, MaliciousNamesInAShareListingTouchNothing) {
    SyncedShare(false);
    const std::string body =
        R"({"errorCode":0,"result":[{"name":"x","diskPath":"/Docs/../../escape.txt","folder":false,"size":1,)"
        R"("vsesionNumber":"1"},{"name":"y","diskPath":"/Elsewhere/y.txt","folder":false,"size":1,"vsesionNumber":"1"},)"
        R"({"name":"a.txt","diskPath":"/Docs/a.txt","folder":false,"size":3,"vsesionNumber":")" +
        server.currentVersion("bob", "/Docs/a.txt") + R"("}]})";
    server.replyRawNext({.status = 200, .body = body}, "listAllDir");
    handler->check();
    EXPECT_TRUE(Has(Kinds(*handler), Kind::kUnsafeName));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root()).parent_path() / "escape.txt"));
    // "sub" and its file vanished from this listing: they go the usual way;
    // nothing else is queued.
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"17 " + kDocs, "6 " + kDocs + "/sub", "7 " + kDocs + "/sub/b.txt"}));
}

// The owner deletes a folder (or a file) of a writable share: the check
// queues its removal here, and the item stands here until that removal
// runs. The walk of the same check leaves it (and what is below a folder)
// alone. Taken for a new local item, its row would be written again once
// the removal ran meanwhile (here: while the walk's row write waits for the
// table), a folder would be made again on the server, its row would end in
// sync with the folder gone here, and a later check would send that absence
// as the user's deletion of the folder, taking what another device put in
// it meanwhile.
TEST_F(SharedCheckTest, AnItemDeletedByItsOwnerIsNotSentBackByTheWalkOfTheCheckThatRemovesItHere) {
    struct Case {
        const char* item;  // below the share
        std::vector<std::string> removals;
        int remadeTask;  // how the item comes back once the owner makes it again
    };
    const Case cases[] = {
        {"/sub", {"6 " + kDocs + "/sub", "7 " + kDocs + "/sub/b.txt"}, TASK_DOWNLOAD_DIR},
        {"/a.txt", {"7 " + kDocs + "/a.txt"}, TASK_DOWNLOAD},
    };
    struct SleeperReset {
        ~SleeperReset() { map->setSleeper(nullptr); }
    } reset;
    SyncedShare(true);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.item);
        const std::string path = kDocs + test.item;
        ASSERT_EQ(StateOf(path), 0);
        ASSERT_TRUE(server.removeItem("bob", std::string("/Docs") + test.item));
        // The operation service runs the queued removals whenever the engine
        // pauses before writing a row again.
        int pauses = 0;
        map->setSleeper([&pauses](std::chrono::milliseconds) {
            ++pauses;
            FinishLocalRemovals();
        });
        handler->check();
        std::vector<std::string> expected = test.removals;
        expected.insert(expected.begin(), "17 " + kDocs);
        EXPECT_EQ(Tasks(), expected);
        EXPECT_EQ(StateOf(path), 7);
        EXPECT_TRUE(Exists(path));
        EXPECT_EQ(pauses, 0);
        map->setSleeper(nullptr);

        // The removals run; the owner (or another device) makes the item
        // again: it comes back down, and nothing is removed on the server.
        FinishLocalRemovals();
        ASSERT_FALSE(Exists(path));
        if (test.remadeTask == TASK_DOWNLOAD_DIR) {
            ASSERT_TRUE(server.makeFolder("bob", std::string("/Docs") + test.item));
        } else {
            server.putFile("bob", std::string("/Docs") + test.item, "made again");
        }
        server.clearRequests();
        handler->check();
        EXPECT_EQ(Tasks(), (std::vector<std::string>{"17 " + kDocs, std::to_string(test.remadeTask) + " " + path}));
        EXPECT_TRUE(server.requests("removeToRecycleBin").empty());
        CompleteFetches();
    }
}

// A check stopped while it syncs the first of two known shares (the program
// ends) keeps both shares known: at the next start neither is taken for a
// new share, which would be denied, its local folder (with the user's work
// in it) deleted, and its rows left to read as local deletions once the
// user lets it through again.
TEST_F(SharedCheckTest, AShareCheckStoppedHalfWayKeepsEveryShareKnown) {
    server.putFile("bob", "/Docs/a.txt", "aaa");
    server.putFile("bob", "/Team/t.txt", "ttt");
    Share("/Docs", true);
    Share("/Team", true);
    handler->check();  // first sight: both denied
    ASSERT_EQ(DenyList().size(), 2U);
    deny->replace({});
    handler->check();
    clearQueues();
    ASSERT_TRUE(Exists(kDocs));
    ASSERT_TRUE(Exists(kTeam));
    Write(kDocs + "/mine.txt", "work of alice");
    Write(kTeam + "/mine.txt", "work of alice");

    server.stallNextUntilReleased("listAllDir");
    std::thread checking([this] { handler->check(); });
    const bool stalled = server.waitUntilStalled(std::chrono::seconds(30));
    SyncArg::instance().setStopping(true);
    server.releaseStalls();
    checking.join();
    SyncArg::instance().setStopping(false);
    ASSERT_TRUE(stalled);
    clearQueues();

    std::vector<ShareInfo> known;
    ASSERT_TRUE(map->GetOthersShareInfo(known));
    EXPECT_EQ(known.size(), 2U);

    // The next start.
    handler = std::make_unique<COtherSharesHandler>(&SyncArg::instance());
    Wire(*handler);
    handler->check();
    EXPECT_TRUE(DenyList().empty());
    EXPECT_TRUE(Exists(kDocs + "/mine.txt"));
    EXPECT_TRUE(Exists(kTeam + "/mine.txt"));
}
