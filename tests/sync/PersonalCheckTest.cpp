// The personal-space check against the loopback server and a real sync
// root: remote adds, changes and deletes become the right tasks and rows;
// failed, empty and malicious listings delete and touch nothing; local work
// is never lost to a server-side deletion.
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "CheckTestFixture.h"
#include "ListingReply.h"
#include "support/ScopedEnv.h"
#include "store/HelperFiles.h"
#include "store/HelperPaths.h"
#include "store/HelperTime.h"
#include "store/SignatureFiles.h"
#include "sync/BusyGuard.h"
#include "sync/CMyFilesHandler.h"
#include "sync/OperationService.h"
#include "sync/PathClassifier.h"
#include "sync/Task.h"

using namespace checktest;
using Kind = CSyncHandler::NoticeKind;

using tavlo::test::FileEntry;
using tavlo::test::Listing;

class PersonalCheckTest : public CheckTest {
protected:
    void SetUp() override {
        CheckTest::SetUp();
        handler = std::make_unique<CMyFilesHandler>(&SyncArg::instance());
        Wire(*handler);
        handler->setMessageProxy(messageProxy.get());
        // Rows written now count as synchronised before the check's heartbeat.
        handler->setClock([] { return Now() + 100; });
    }
    std::unique_ptr<CMyFilesHandler> handler;
};

TEST_F(PersonalCheckTest, RemoteAddChangeAndDeleteBecomeTasksAndRows) {
    server.putFile("alice", "/new.txt", "new");
    server.makeFolder("alice", "/folder");
    const std::string v1 = server.putFile("alice", "/changed.txt", "one");
    const std::string v2 = server.putFile("alice", "/changed.txt", "two");
    ASSERT_NE(v1, v2);
    SyncedFile("/changed.txt", v1, "one");
    SyncedFile("/gone.txt", "7", "bye");

    handler->check(true);

    EXPECT_EQ(Tasks(), (std::vector<std::string>{"7 /gone.txt", "8 /changed.txt", "8 /new.txt", "9 /folder"}));
    EXPECT_EQ(StateOf("/new.txt"), 2);
    EXPECT_EQ(StateOf("/folder"), 7);
    auto changed = Row("/changed.txt");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->path, "/changed.txt");
    EXPECT_EQ(changed->state, 2);
    EXPECT_EQ(changed->svrVer, v2);
    // The digest of the synchronised content stays for the download's
    // conflict test.
    EXPECT_EQ(changed->sha256, Sha256OfFile(local("/changed.txt")));
    EXPECT_EQ(StateOf("/gone.txt"), 7);
    // The check queues work; it deletes nothing itself.
    EXPECT_TRUE(Exists("/gone.txt"));
}

// The server changed a file whose local edit is already queued for upload
// (the change collector queues it and leaves the row in sync): the check
// leaves the row at the version the edit was made on, so that the upload
// sees the server's change and keeps both contents.
TEST_F(PersonalCheckTest, AServerChangeOfAFileWhoseUploadIsQueuedIsLeftToTheUpload) {
    const std::string v1 = server.putFile("alice", "/edited.txt", "one");
    server.putFile("alice", "/edited.txt", "two");
    SyncedFile("/edited.txt", v1, "one");
    PathInfo info;
    ASSERT_TRUE(PathClassifier::instance().classifyServerPath("/edited.txt", info));
    uploads.push(std::make_unique<Task>(TASK_UPDATE, info, PathInfo::none()));
    handler->setWatcherIdle(false);  // the watcher is still busy: no local walk
    handler->check(true);
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"3 /edited.txt"}));
    auto row = Row("/edited.txt");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, 0);
    EXPECT_EQ(row->svrVer, v1);
}

// Folders renamed by case here while no watcher saw it and no walk ran (the
// client had just started, its watcher not yet running, and nothing was
// noticed since): the pass over items gone here finds the other spelling in
// the folder and sends a move of the same folder, with a download the check
// queued below it following the rows. Where other work below waits in the
// queues, the rename waits for a later check: the old spelling is not sent
// as a deletion meanwhile.
TEST_F(PersonalCheckTest, ARenameByCaseHereThatNoWalkMetIsSentAsAMove) {
    const std::string a1 = server.putFile("alice", "/work/a.txt", "a");
    const std::string b1 = server.putFile("alice", "/work/sub/b.txt", "b");
    const std::string n1 = server.putFile("alice", "/notes/n.txt", "n");
    SyncedFolder("/work");
    SyncedFile("/work/a.txt", a1, "a");
    SyncedFolder("/work/sub");
    SyncedFile("/work/sub/b.txt", b1, "b");
    SyncedFolder("/notes");
    SyncedFile("/notes/n.txt", n1, "n");
    server.putFile("alice", "/work/a.txt", "a changed on the server");
    PathInfo queued;
    ASSERT_TRUE(PathClassifier::instance().classifyServerPath("/notes/n.txt", queued));
    operations.push(std::make_unique<Task>(TASK_COPY_REMOTE, queued, PathInfo::none()));
    std::filesystem::rename(local("/work"), local("/WORK"));
    std::filesystem::rename(local("/notes"), local("/NOTES"));
    handler->setWatcherIdle(false);  // no walk
    handler->check(true);

    EXPECT_EQ(Tasks(), (std::vector<std::string>{"13 /notes/n.txt", "4 /work", "8 /work/a.txt"}));
    for (const char* path : {"/WORK", "/WORK/a.txt", "/WORK/sub", "/WORK/sub/b.txt"}) {
        auto row = Row(path);
        ASSERT_TRUE(row) << path;
        EXPECT_EQ(row->path, path);
    }
    EXPECT_EQ(Row("/notes")->path, "/notes");
    EXPECT_EQ(StateOf("/notes"), 0);
    EXPECT_EQ(StateOf("/notes/n.txt"), 0);
}

// A file deleted here beside its second name left alone here (a name that
// differs only in case, never sent): the second name is another file, not
// the deleted one renamed by case, so the deletion goes as one and no move
// takes the server's file to the second name. With the walk or without it.
TEST_F(PersonalCheckTest, AFileDeletedBesideItsSecondNameIsNoRenameByCase) {
    for (const bool walk : {true, false}) {
        SCOPED_TRACE(walk ? "walk" : "no walk");
        clearQueues();
        const std::string v1 = server.putFile("alice", "/Plan.odt", "the synced plan");
        SyncedFile("/Plan.odt", v1, "the synced plan");
        Write("/PLAN.ODT", "another file");
        std::filesystem::remove(local("/Plan.odt"));
        handler->noteLocalChange();
        handler->setWatcherIdle(!walk);
        handler->check(true);

        EXPECT_EQ(Tasks(), std::vector<std::string>{"5 /Plan.odt"});
        EXPECT_EQ(Row("/Plan.odt")->path, "/Plan.odt");
        std::filesystem::remove(local("/PLAN.ODT"));
        Exec("delete from syncState");
    }
}

// A synced folder /sub/N beside a second spelling /sub/n that the server
// made and whose file came down into a folder of its own here: the two
// spellings share one row, kept at N. Once the server deletes N and lists
// only n, the folder N goes here; n stays with its file. With only N here,
// the listed n is N renamed by case on the server, and it is followed.
TEST_F(PersonalCheckTest, AFolderDeletedOnTheServerBesideItsSecondSpellingGoesHere) {
    for (const bool secondSpellingHere : {true, false}) {
        SCOPED_TRACE(secondSpellingHere ? "n stands here" : "only N here");
        clearQueues();
        Exec("delete from syncState");
        std::filesystem::remove_all(local("/sub"));
        server.removeItem("alice", "/sub");
        const std::string v1 = server.putFile("alice", "/sub/n/a.txt", "a");
        SyncedFolder("/sub");
        SyncedFolder("/sub/N");
        if (secondSpellingHere) {
            SyncedFile("/sub/n/a.txt", v1, "a");
        } else {
            SyncedFile("/sub/N/a.txt", v1, "a");
        }

        handler->check(true);

        if (secondSpellingHere) {
            EXPECT_EQ(Tasks(), std::vector<std::string>{"6 /sub/N"});
            EXPECT_EQ(StateOf("/sub/n/a.txt"), 0);
            EXPECT_TRUE(Exists("/sub/n/a.txt"));
        } else {
            EXPECT_EQ(Tasks(), std::vector<std::string>{});
            EXPECT_EQ(Row("/sub/n")->path, "/sub/n");
            EXPECT_TRUE(Exists("/sub/n/a.txt"));
            EXPECT_FALSE(Exists("/sub/N"));
        }
    }
}

// A synced item beside a second name that the server made earlier (a file
// /n/IMG.PNG beside it, left alone here). Another device replaces the item
// by another kind: the file /n/img.png by a folder, or the folder /n/doc by
// a file. The old item goes here as deleted on the server; once its removal
// is done no row holds either spelling, and the new item at the user's
// spelling takes the key, not the older second name: the new item comes
// down, the second name stays left alone.
TEST_F(PersonalCheckTest, AnItemReplacedByAnotherKindOnTheServerKeepsItsSpellingBesideASecondName) {
    struct Case {
        const char* path;
        const char* other;
        bool wasFolder;
    };
    const std::vector<Case> cases = {
        {"/n/img.png", "/n/IMG.PNG", false},
        {"/n/doc", "/n/DOC", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        clearQueues();
        Exec("delete from syncState");
        std::filesystem::remove_all(local("/n"));
        server.removeItem("alice", "/n");
        SyncedFolder("/n");
        if (c.wasFolder) {
            ASSERT_TRUE(server.makeFolder("alice", c.path));
            SyncedFolder(c.path);
        } else {
            SyncedFile(c.path, server.putFile("alice", c.path, "synced"), "synced");
        }
        server.putFile("alice", c.other, "the second name");
        // The new item is made after the second name (or in the same
        // second, where the second name sorts first): no creation time
        // gives it the key.
        ASSERT_TRUE(server.removeItem("alice", c.path));
        if (c.wasFolder) {
            server.putFile("alice", c.path, "a file in place of the folder");
        } else {
            server.putFile("alice", std::string(c.path) + "/b.txt", "in the new folder");
        }

        handler->check(true);
        const std::vector<std::string> first = Tasks();
        const std::string removal = std::string(c.wasFolder ? "6 " : "7 ") + c.path;
        EXPECT_NE(std::find(first.begin(), first.end(), removal), first.end());

        // The removal here runs, as the operation service does it.
        clearQueues();
        std::filesystem::remove_all(local(c.path));
        Exec(std::string("delete from syncState where path = '") + c.path + "'");
        handler->check(true);

        const std::vector<std::string> second = Tasks();
        const std::string bringing = std::string(c.wasFolder ? "8 " : "9 ") + c.path;
        EXPECT_NE(std::find(second.begin(), second.end(), bringing), second.end());
        for (const std::string& task : second) EXPECT_EQ(task.find(c.other), std::string::npos) << task;
        auto row = Row(c.path);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->path, c.path);
        EXPECT_EQ(row->isDir, c.wasFolder ? 0 : 1);
        EXPECT_FALSE(Exists(c.other));
    }
}

// A changed server file whose row cannot take the new version (the
// database refuses the update) is not fetched as if the row had: the row
// keeps what it had, no download is queued, and the next check tries again.
TEST_F(PersonalCheckTest, AChangedFileWhoseRowCannotBeSavedIsNotQueued) {
    const std::string v1 = server.putFile("alice", "/changed.txt", "one");
    const std::string v2 = server.putFile("alice", "/changed.txt", "two");
    SyncedFile("/changed.txt", v1, "one");
    Exec(
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON syncState WHEN old.path = '/changed.txt' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    handler->check(true);
    Exec("DROP TRIGGER refuse_update");
    EXPECT_TRUE(Tasks().empty());
    EXPECT_EQ(Row("/changed.txt")->svrVer, v1);
    EXPECT_EQ(StateOf("/changed.txt"), 0);

    handler->check(true);
    EXPECT_EQ(Tasks(), std::vector<std::string>{"8 /changed.txt"});
    EXPECT_EQ(Row("/changed.txt")->svrVer, v2);
}

// The local walk meets an edited file whose row cannot be marked "to
// upload": nothing is queued as if it were, and the next walk finds the
// edit again.
TEST_F(PersonalCheckTest, AnEditWhoseRowCannotBeSavedIsFoundAgainByTheNextWalk) {
    const std::string v1 = server.putFile("alice", "/w.txt", "one");
    SyncedFile("/w.txt", v1, "one");
    Write("/w.txt", "one, edited");
    struct utimbuf times {};
    times.actime = times.modtime = static_cast<time_t>(Now() - 3600);
    ASSERT_EQ(utime(local("/w.txt").c_str(), &times), 0);
    Exec(
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON syncState WHEN old.path = '/w.txt' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    handler->noteLocalChange();  // the walk runs
    handler->check(true);
    Exec("DROP TRIGGER refuse_update");
    EXPECT_TRUE(Tasks().empty());
    EXPECT_EQ(StateOf("/w.txt"), 0);

    handler->noteLocalChange();
    handler->check(true);
    EXPECT_EQ(Tasks(), std::vector<std::string>{"2 /w.txt"});
    EXPECT_EQ(StateOf("/w.txt"), 1);
}

TEST_F(PersonalCheckTest, ARowSynchronisedDuringTheCheckIsNotTakenAsDeleted) {
    handler->setClock([] { return Now() - 100; });
    SyncedFile("/fresh.txt", "1", "abc");
    handler->check(true);
    EXPECT_TRUE(Tasks().empty());
    EXPECT_EQ(StateOf("/fresh.txt"), 0);
}

// Another device deleted everything in the space: the empty listing is
// confirmed by the server (none of the items asked about exists) and
// followed like any smaller deletion.
TEST_F(PersonalCheckTest, ASpaceReallyEmptiedOnTheServerIsFollowed) {
    std::vector<std::string> deletes;
    for (int i = 0; i < 6; ++i) {
        const std::string path = "/f" + std::to_string(i) + ".txt";
        SyncedFile(path, "1", "abc");
        deletes.push_back("7 " + path);
    }
    handler->check(true);
    EXPECT_EQ(Tasks(), deletes);
    EXPECT_FALSE(Has(Kinds(*handler), Kind::kEmptiedListing));
    EXPECT_EQ(server.requests("getFileProperties").size(), CheckPasses::kEmptiedListingProbes);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(StateOf("/f" + std::to_string(i) + ".txt"), 7);
}

// An emptied listing reply while the items are still on the server (a
// server fault): nothing is taken from it, and the next check lists again.
TEST_F(PersonalCheckTest, AnEmptiedListingWhileTheItemsExistDeletesNothing) {
    for (int i = 0; i < 6; ++i) {
        const std::string path = "/f" + std::to_string(i) + ".txt";
        SyncedFile(path, server.putFile("alice", path, "abc"), "abc");
    }
    for (int round = 0; round < 2; ++round) {
        server.replyRawNext(Listing({}), "listAllDir");
        handler->check(round == 0);
        EXPECT_TRUE(Tasks().empty()) << round;
        EXPECT_TRUE(Has(Kinds(*handler), Kind::kEmptiedListing)) << round;
        for (int i = 0; i < 6; ++i) {
            EXPECT_TRUE(Exists("/f" + std::to_string(i) + ".txt"));
            EXPECT_EQ(StateOf("/f" + std::to_string(i) + ".txt"), 0);
        }
    }
    // The refused listing is not trusted later either: the second check
    // listed again although the heartbeat value had not changed.
    EXPECT_EQ(server.requests("listAllDir").size(), 2u);
    // The first item asked about answers: no more reads.
    EXPECT_EQ(server.requests("getFileProperties").size(), 2u);
}

// The space looks emptied, but the server does not confirm it for every
// item asked about: the listing is refused until it does.
TEST_F(PersonalCheckTest, AnEmptiedListingTheServerDoesNotConfirmDeletesNothing) {
    for (int i = 0; i < 6; ++i) SyncedFile("/f" + std::to_string(i) + ".txt", "1", "abc");
    struct Fault {
        const char* what;
        std::function<void()> inject;
    };
    const Fault faults[] = {
        // The rows' last item (always asked about) is still there; the
        // others are gone and the reply was emptied.
        {"the last item asked about exists",
         [&] {
             server.putFile("alice", "/f5.txt", "abc");
             server.replyRawNext(Listing({}), "listAllDir");
         }},
        {"no access", [&] { server.failNext(1, 60038, "getFileProperties"); }},
        {"another code than not found", [&] { server.failNext(1, 60002, "getFileProperties"); }},
        {"connection dropped", [&] { server.dropEvery("getFileProperties"); }},
        {"reply not JSON", [&] { server.replyRawNext({.status = 200, .body = "<html>"}, "getFileProperties"); }},
    };
    for (const Fault& fault : faults) {
        fault.inject();
        handler->check(true);
        server.clearFaults();
        server.removeItem("alice", "/f5.txt");
        EXPECT_TRUE(Tasks().empty()) << fault.what;
        EXPECT_TRUE(Has(Kinds(*handler), Kind::kEmptiedListing)) << fault.what;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(StateOf("/f" + std::to_string(i) + ".txt"), 0) << fault.what;
    }
    // Confirmed at last: followed.
    handler->check(true);
    EXPECT_EQ(Tasks().size(), 6u);
    EXPECT_FALSE(Has(Kinds(*handler), Kind::kEmptiedListing));
}

TEST_F(PersonalCheckTest, AFailedOrUnreadableListingDeletesNothing) {
    SyncedFile("/keep.txt", "1", "abc");
    struct Fault {
        const char* what;
        std::function<void()> inject;
    };
    const Fault faults[] = {
        {"server error", [&] { server.failNext(1, 60003, "listAllDir"); }},
        {"connection dropped", [&] { server.dropEvery("listAllDir"); }},
        {"reply without result",
         [&] { server.replyRawNext({.status = 200, .body = R"({"errorCode":0})"}, "listAllDir"); }},
        {"reply not JSON", [&] { server.replyRawNext({.status = 200, .body = "<html>"}, "listAllDir"); }},
    };
    for (const Fault& fault : faults) {
        fault.inject();
        handler->check(true);
        server.clearFaults();
        EXPECT_TRUE(Tasks().empty()) << fault.what;
        EXPECT_TRUE(Has(Kinds(*handler), Kind::kFailedListing)) << fault.what;
        EXPECT_EQ(StateOf("/keep.txt"), 0) << fault.what;
    }
    // A good listing without the file is believed (one row only): the file
    // was really deleted on the server.
    handler->check(false);
    EXPECT_EQ(Tasks(), std::vector<std::string>{"7 /keep.txt"});
}

TEST_F(PersonalCheckTest, MaliciousNamesTouchNothingOutsideTheRoot) {
    const std::string outside = std::filesystem::path(root()).parent_path().string();
    server.replyRawNext(Listing({FileEntry("/../escape.txt"), FileEntry("/a/../../x.txt"),
                                 FileEntry("/ok/..\\\\..\\\\evil.txt"), FileEntry("/fine.txt")}),
                        "listAllDir");
    handler->check(true);
    EXPECT_EQ(Tasks(), std::vector<std::string>{"8 /fine.txt"});
    EXPECT_TRUE(Has(Kinds(*handler), Kind::kUnsafeName));
    EXPECT_FALSE(std::filesystem::exists(outside + "/escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(outside + "/x.txt"));
    EXPECT_FALSE(Row("/../escape.txt"));
    EXPECT_FALSE(Row("/a/../../x.txt"));
}

TEST_F(PersonalCheckTest, NamesThatDifferOnlyInCaseAreReportedAndLeftAlone) {
    server.replyRawNext(Listing({FileEntry("/Doc.txt", "1"), FileEntry("/doc.txt", "2")}), "listAllDir");
    handler->check(true);
    EXPECT_EQ(Tasks(), std::vector<std::string>{"8 /Doc.txt"});
    EXPECT_TRUE(Has(Kinds(*handler), Kind::kCaseClash));
    EXPECT_EQ(Row("/doc.txt")->path, "/Doc.txt");  // one row, the first spelling
}

// Two new local files whose names differ only in case, neither known to a
// row (the client was killed before it recorded the first, or both were
// made while it was not running): the older one goes up, and the one made
// later beside it is the second name, left alone here, whichever of the two
// the folder lists first. Several pairs, the older spelled in upper case in
// some and in lower case in others, so that the folder's own order puts a
// newer file first in some of them.
TEST_F(PersonalCheckTest, OfTwoNewLocalNamesThatDifferOnlyInCaseTheOlderGoesUp) {
    const std::pair<const char*, const char*> pairs[] = {
        {"/a.txt", "/A.TXT"}, {"/B.TXT", "/b.txt"}, {"/c.md", "/C.md"},
        {"/D.md", "/d.MD"},   {"/e.bin", "/E.BIN"}, {"/F.BIN", "/f.bin"},
    };
    std::vector<std::string> expected;
    for (const auto& [older, newer] : pairs) {
        Write(older, std::string("made first at ") + older);
        struct utimbuf times {};
        times.actime = times.modtime = static_cast<time_t>(Now() - 60);
        ASSERT_EQ(utime(local(older).c_str(), &times), 0);
        Write(newer, std::string("made later at ") + newer);
        expected.push_back(std::string("2 ") + older);
    }
    handler->noteLocalChange();  // the walk runs
    handler->check(true);
    auto tasks = Tasks();
    std::sort(tasks.begin(), tasks.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tasks, expected);
    for (const auto& [older, newer] : pairs) {
        auto row = Row(older);
        ASSERT_TRUE(row) << older;
        EXPECT_EQ(row->path, older);
        EXPECT_TRUE(Exists(newer)) << newer;
    }
}

// A synced file renamed while the check's walk runs (the user at work):
// the walk meets the new name without a row before the folder watcher has
// forwarded the rename. The new name is left to the watcher, which sends the
// rename as a move of the synced file; the walk took it for a new file and
// sent it up as a copy of its twin on the server, and the rename then found
// its new name taken (found under load, end to end). A file the walk met
// unchanged still needs nothing.
TEST_F(PersonalCheckTest, AFileRenamedWhileTheWalkRunsIsLeftToTheWatcher) {
    class RenamingHandler : public CMyFilesHandler {
    public:
        using CMyFilesHandler::CMyFilesHandler;
        std::function<void(const std::string&)> met;
        bool onLocalModified(const std::string& localPath, bool flag) override {
            if (met) met(localPath);
            return CMyFilesHandler::onLocalModified(localPath, flag);
        }
    };
    auto renaming = std::make_unique<RenamingHandler>(&SyncArg::instance());
    Wire(*renaming);
    renaming->setMessageProxy(messageProxy.get());
    renaming->setClock([] { return Now() + 100; });
    bool renamed = false;
    SyncHandlerClient calls = Calls();
    calls.localChangesWaiting = [&renamed] { return renamed; };  // the watcher holds the rename
    renaming->setClient(calls);
    renaming->met = [&renamed](const std::string& localPath) {
        if (renamed || localPath != local("/a-first.txt")) return;
        // A tick of the file system's clock after the walk began.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::filesystem::rename(local("/m/doc.txt"), local("/m/moved.txt"));
        renamed = true;
    };
    SyncedFile("/a-first.txt", server.putFile("alice", "/a-first.txt", "first"), "first");
    SyncedFolder("/m");
    server.makeFolder("alice", "/m");
    SyncedFile("/m/doc.txt", server.putFile("alice", "/m/doc.txt", "the synced text"), "the synced text");
    handler = std::move(renaming);
    handler->noteLocalChange();  // the walk runs
    handler->check(true);
    ASSERT_TRUE(renamed) << "the walk never met the first file";
    EXPECT_EQ(Tasks(), std::vector<std::string>{});
    EXPECT_FALSE(Row("/m/moved.txt"));
    EXPECT_TRUE(Row("/m/doc.txt"));
}

// A file made on the server beside a synced one, at a name that differs
// only in case, is the one left alone, whether it is listed before the
// synced file ("NOTES.MD" sorts before "notes.md") or after it: the synced
// file is neither taken as deleted on the server nor replaced, and a change
// of it on the server still comes down.
TEST_F(PersonalCheckTest, ANewServerNameThatDiffersOnlyInCaseLeavesTheSyncedFileAlone) {
    struct Case {
        const char* synced;
        const char* newcomer;
        bool changedOnServer;
    };
    const Case cases[] = {
        {"/notes.md", "/NOTES.MD", false}, {"/PLAN.TXT", "/plan.txt", false}, {"/notes.md", "/NOTES.MD", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.synced) + (c.changedOnServer ? ", changed on the server" : ""));
        clearQueues();
        Exec("delete from syncState");
        for (const Case& other : cases) {
            for (const char* path : {other.synced, other.newcomer}) {
                std::filesystem::remove(local(path));
                server.removeItem("alice", path);
            }
        }
        const std::string v1 = server.putFile("alice", c.synced, "synced");
        SyncedFile(c.synced, v1, "synced");
        const std::string v2 = c.changedOnServer ? server.putFile("alice", c.synced, "changed") : v1;
        server.putFile("alice", c.newcomer, "made beside it");

        handler->check(true);

        const std::vector<std::string> fetched{std::string("8 ") + c.synced};
        EXPECT_EQ(Tasks(), c.changedOnServer ? fetched : std::vector<std::string>{});
        EXPECT_TRUE(Has(Kinds(*handler), Kind::kCaseClash));
        auto row = Row(c.synced);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->path, c.synced);
        EXPECT_EQ(row->svrVer, v2);
        EXPECT_EQ(row->state, c.changedOnServer ? 2 : 0);
        EXPECT_TRUE(Exists(c.synced));
        EXPECT_FALSE(Exists(c.newcomer));
    }
}

// Of two server names that differ only in case, neither held by a row,
// the check fetches the one the user had and leaves the other alone,
// whatever the listing's order: the file of a row's version and size (moved
// or renamed here by another device, its row still at the old name, which
// goes), else the item the server made first, else the name that sorts
// first. (Fetching the first listed one lost the moved file here for good,
// or the file another device kept from a deletion made here.)
TEST_F(PersonalCheckTest, OfTwoNewServerNamesThatDifferOnlyInCaseTheOneTheUserHadComesDown) {
    struct Case {
        const char* what;
        const char* synced;  // a row's file at version 5, or null
        std::vector<std::string> entries;
        std::vector<std::string> tasks;
    };
    const char* earlier = "2026-01-01 10:00:00";
    const char* later = "2026-01-01 10:00:07";
    const std::vector<Case> cases = {
        {"a synced file moved beside a name made before it",
         "/a.txt",
         {FileEntry("/new/A.TXT", "9", earlier), FileEntry("/new/a.txt", "5", later)},
         {"7 /a.txt", "8 /new/a.txt"}},
        {"the same, listed the other way round",
         "/a.txt",
         {FileEntry("/new/a.txt", "5", later), FileEntry("/new/A.TXT", "9", earlier)},
         {"7 /a.txt", "8 /new/a.txt"}},
        {"a synced file still at its place is no file moved (a copy of it is as new as the name beside it)",
         "/a.txt",
         {FileEntry("/a.txt", "5"), FileEntry("/new/A.TXT", "9", earlier), FileEntry("/new/a.txt", "5", later)},
         {"8 /new/A.TXT"}},
        {"no row: the item made first",
         nullptr,
         {FileEntry("/REPORT.DOC", "9", later), FileEntry("/report.doc", "7", earlier)},
         {"8 /report.doc"}},
        {"no row, listed the other way round",
         nullptr,
         {FileEntry("/report.doc", "7", earlier), FileEntry("/REPORT.DOC", "9", later)},
         {"8 /report.doc"}},
        {"no row, no creation times",
         nullptr,
         {FileEntry("/doc.txt", "2"), FileEntry("/Doc.txt", "1")},
         {"8 /Doc.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearQueues();
        Exec("delete from syncState");
        std::filesystem::remove(local("/a.txt"));
        if (c.synced != nullptr) SyncedFile(c.synced, "5", "abc");
        server.replyRawNext(Listing(c.entries), "listAllDir");
        handler->check(true);
        EXPECT_EQ(Tasks(), c.tasks);
        EXPECT_TRUE(Has(Kinds(*handler), Kind::kCaseClash));
    }
}

// Of two server names that differ only in case, neither held by a row, a
// file made here at one of them and not sent yet keeps its spelling: the
// check fetches the server's item of that name (whose download keeps the
// local file as a conflict copy, which then goes up) and leaves the other
// alone, though the server made it first or it sorts first. The walk sends
// nothing for the local file meanwhile. (Fetching the other spelling left
// the user's file a second name here, never sent.)
TEST_F(PersonalCheckTest, ANewLocalFileKeepsItsSpellingOfTwoNewServerNames) {
    struct Case {
        const char* what;
        std::vector<std::string> entries;
    };
    const char* earlier = "2026-01-01 10:00:00";
    const char* later = "2026-01-01 10:00:07";
    const std::vector<Case> cases = {
        {"made in the same second, the other name sorts first",
         {FileEntry("/DATA.BIN", "10", earlier), FileEntry("/data.bin", "9", earlier)}},
        {"the other name made first", {FileEntry("/data.bin", "9", later), FileEntry("/DATA.BIN", "10", earlier)}},
        {"no creation times", {FileEntry("/data.bin", "9"), FileEntry("/DATA.BIN", "10")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearQueues();
        Exec("delete from syncState");
        Write("/data.bin", "made here, not sent yet");
        handler->noteLocalChange();
        server.replyRawNext(Listing(c.entries), "listAllDir");
        handler->check(true);
        EXPECT_EQ(Tasks(), std::vector<std::string>{"8 /data.bin"});
        auto row = Row("/data.bin");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->path, "/data.bin");
        EXPECT_EQ(row->svrVer, "9");
        EXPECT_TRUE(Has(Kinds(*handler), Kind::kCaseClash));
        EXPECT_EQ(tavlo::test::ReadFile(local("/data.bin")), "made here, not sent yet");
        EXPECT_FALSE(Exists("/DATA.BIN"));
    }
}

// The same against the server's own listing: another device made a file
// beside a synced one at a name that differs only in case, then moved their
// folder. The synced file comes down at its new place, not the newcomer
// (which sorts first, and was made in the same second or later).
TEST_F(PersonalCheckTest, AFolderMovedElsewhereBringsItsSyncedFileNotTheNameBesideIt) {
    const std::string v1 = server.putFile("alice", "/work/a.txt", "synced");
    SyncedFolder("/work");
    SyncedFile("/work/a.txt", v1, "synced");
    server.putFile("alice", "/work/A.TXT", "made beside it elsewhere");
    ASSERT_TRUE(server.moveItem("alice", "/work", "/docs"));

    handler->check(true);

    EXPECT_EQ(Tasks(), (std::vector<std::string>{"6 /work", "7 /work/a.txt", "8 /docs/a.txt", "9 /docs"}));
    EXPECT_TRUE(Has(Kinds(*handler), Kind::kCaseClash));
    auto row = Row("/docs/a.txt");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->path, "/docs/a.txt");
}

TEST_F(PersonalCheckTest, ALocalEditSurvivesADeletionOnTheServer) {
    handler->setWatcherIdle(false);  // no walk: pass B meets the edit itself
    SyncedFile("/edited.txt", "1", "first");
    Write("/edited.txt", "second, longer");
    SyncedFile("/plain.txt", "1", "same");
    handler->check(true);
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"2 /edited.txt", "7 /plain.txt"}));
    EXPECT_TRUE(Has(Kinds(*handler), Kind::kLocalEditKept));
    EXPECT_EQ(StateOf("/edited.txt"), 1);
}

TEST_F(PersonalCheckTest, AFolderDeletedOnTheServerKeepsNewLocalFiles) {
    SyncedFolder("/dir");
    SyncedFile("/dir/old.txt", "1", "old");
    Write("/dir/new.txt", "not yet sent");
    handler->check(true);
    // The walk queued the new file; the folder is made again on the server
    // instead of being deleted locally, and only the unchanged file goes.
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"0 /dir", "2 /dir/new.txt", "7 /dir/old.txt"}));
    EXPECT_TRUE(Exists("/dir/new.txt"));
}

TEST_F(PersonalCheckTest, AFileTimedInTheRepeatedDaylightSavingHourIsNoLocalChange) {
    // Central European time: 02:30 on 25 October 2026 happens twice, at
    // 00:30 and at 01:30 UTC, and both read back from the row as one.
    tavlo::test::ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    const std::int64_t firstHalfPast = 1792888200;
    for (const std::int64_t time : {firstHalfPast, firstHalfPast + 3600}) {
        SCOPED_TRACE(time);
        clearQueues();
        Exec("delete from syncState");
        const std::string version = server.putFile("alice", "/dst.txt", "abc");
        Write("/dst.txt", "abc");
        const timeval times[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(::utimes(local("/dst.txt").c_str(), times), 0);
        FileState row;
        row.path = "/dst.txt";
        row.svrVer = version;
        row.locVer = version;
        row.size = 3;
        row.mtime = MTimeOf("/dst.txt");
        row.sha256 = Sha256OfFile(local("/dst.txt"));
        ASSERT_TRUE(map->addFileInfo(row));
        handler->noteLocalChange();  // the walk runs
        handler->check(true);
        EXPECT_TRUE(Tasks().empty());
        EXPECT_EQ(StateOf("/dst.txt"), 0);
    }
}

TEST_F(PersonalCheckTest, AFolderDeletedOnTheServerGoesAtTheFirstCheckThatSeesItGone) {
    // The client deleted the folders' files at an earlier check, which moved
    // the folders' times; now the server lacks the folders too.
    handler->setClock([] { return Now(); });
    SyncedFolder("/docs");
    SyncedFolder("/docs/sub");
    Exec("update syncState set mtime = '2020-01-01 00:00:00', stime = stime - 100");
    handler->noteLocalChange();  // the client's own deletions were seen
    handler->check(false);
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"6 /docs", "6 /docs/sub"}));
    EXPECT_EQ(StateOf("/docs"), 7);
    EXPECT_EQ(StateOf("/docs/sub"), 7);
}

TEST_F(PersonalCheckTest, RowsPassedOverWhileBusyAreComparedAtTheNextCheck) {
    SyncedFile("/gone.txt", "7", "bye");
    handler->setWatcherIdle(false);  // no walk
    {
        // A service finishes its work meanwhile.
        BusyGuard busy(SyncArg::instance().busyFlag(), SyncArg::kBusyLimitMs);
        handler->check(false);
    }
    EXPECT_TRUE(Tasks().empty());
    EXPECT_EQ(StateOf("/gone.txt"), 0);
    // The server reports no change, yet the rows left out are compared now.
    handler->check(false);
    EXPECT_EQ(server.requests("listAllDir").size(), 2u);
    EXPECT_EQ(Tasks(), std::vector<std::string>{"7 /gone.txt"});
}

TEST_F(PersonalCheckTest, ALocalDeletionGoesToTheServer) {
    const std::string version = server.putFile("alice", "/x.txt", "abc");
    SyncedFile("/x.txt", version, nullptr);
    handler->check(true);
    EXPECT_EQ(Tasks(), std::vector<std::string>{"5 /x.txt"});
    EXPECT_EQ(StateOf("/x.txt"), 7);
}

TEST_F(PersonalCheckTest, AMissingSyncRootSendsNoDeletions) {
    const std::string version = server.putFile("alice", "/x.txt", "abc");
    SyncedFile("/x.txt", version, nullptr);
    const std::string saved = SyncArg::instance().rootPath();
    SyncArg::instance().setRootPath(saved + "-unmounted");
    handler->check(true);
    SyncArg::instance().setRootPath(saved);
    EXPECT_TRUE(Tasks().empty());
    EXPECT_TRUE(Has(Kinds(*handler), Kind::kRootMissing));
}

TEST_F(PersonalCheckTest, AnUnchangedHeartbeatListsNothing) {
    server.putFile("alice", "/a.txt", "a");
    handler->check(true);
    handler->check(false);
    EXPECT_EQ(server.requests("listAllDir").size(), 1u);
    EXPECT_EQ(server.requests("heartbeat").size(), 2u);
    EXPECT_EQ(Tasks(), std::vector<std::string>{"8 /a.txt"});
    server.putFile("alice", "/b.txt", "b");
    handler->check(false);
    EXPECT_EQ(server.requests("listAllDir").size(), 2u);
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"8 /a.txt", "8 /b.txt"}));
}

TEST_F(PersonalCheckTest, AForcedListingFollowsARequest) {
    handler->check(true);
    CMyFilesHandler::requestFullListing();
    handler->check(false);
    EXPECT_EQ(server.requests("listAllDir").size(), 2u);
}

TEST_F(PersonalCheckTest, BackupAndDeniedFoldersAreSkippedWithSeparatorAwareTests) {
    server.putFile("alice", "/mybackup/b.txt", "b");
    server.putFile("alice", "/x/mybackup-old/f.txt", "f");
    server.putFile("alice", "/secret/s.txt", "s");
    server.putFile("alice", "/secretary/t.txt", "t");
    ASSERT_TRUE(deny->add("/secret"));
    handler->check(true);
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"8 /secretary/t.txt", "8 /x/mybackup-old/f.txt", "9 /secretary",
                                                 "9 /x", "9 /x/mybackup-old"}));
}

TEST_F(PersonalCheckTest, PendingRowsResumeAndFailedServerStepsStayPending) {
    server.makeFolder("alice", "/both");
    SyncedFolder("/made", 8);         // make-folder ran, but the server lacks it
    SyncedFolder("/both", 7);         // both sides have it
    SyncedFolder("/lost", 7, false);  // gone locally
    handler->check(true);
    EXPECT_EQ(Tasks(), std::vector<std::string>{"0 /made"});
    EXPECT_EQ(StateOf("/made"), 7);
    EXPECT_EQ(StateOf("/both"), 0);
    EXPECT_EQ(StateOf("/lost"), -1);
    EXPECT_TRUE(Exists("/made"));
}

// A synced file whose newer version on the server waits to come down (its
// download was left), and its folder then moved here: its row stands at the
// new place. Whether the server has moved the folder too (the listing the
// last check kept still shows the old place) or the move still waits in the
// queue (the server lists the old place), the next check keeps the row
// there, still vouching for the content here: the newer version comes down
// at the new place, and the file is never taken for an edit made here.
TEST_F(PersonalCheckTest, AFileAwaitingItsNewerVersionKeepsItsRowWhenItsFolderMovedHere) {
    struct Case {
        const char* what;
        const char* folder;
        const char* movedTo;
        bool movedOnServer;  // else the move waits in the operation queue
    };
    const Case cases[] = {{"moved on the server since the last listing", "/m0", "/moved0", true},
                          {"its move queued", "/m1", "/moved1", false}};
    std::map<std::string, std::string> newer;
    for (const Case& c : cases) {
        const std::string file = std::string(c.folder) + "/docs/f.txt";
        SyncedFolder(c.folder);
        SyncedFolder(std::string(c.folder) + "/docs");
        SyncedFile(file, server.putFile("alice", file, "first"), "first");
        newer[c.folder] = server.putFile("alice", file, std::string("theirs of ") + c.folder);
    }
    const std::string digest = Sha256OfFile(local("/m0/docs/f.txt"));
    handler->check(true);
    ASSERT_EQ(StateOf("/m0/docs/f.txt"), 2);
    ASSERT_EQ(StateOf("/m1/docs/f.txt"), 2);
    // The downloads were left: each file's folder was gone here when its
    // turn came.
    clearQueues();
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        // As the local change road moves a folder: the rows first, then the
        // server's move.
        std::filesystem::rename(local(c.folder), local(c.movedTo));
        ASSERT_TRUE(map->renameFolder(c.folder, c.movedTo));
        if (c.movedOnServer) {
            ASSERT_TRUE(server.moveItem("alice", c.folder, c.movedTo));
            expected.push_back(std::to_string(TASK_DOWNLOAD) + " " + c.movedTo + "/docs/f.txt");
        } else {
            PathInfo from;
            PathInfo to;
            ASSERT_TRUE(PathClassifier::instance().classifyServerPath(c.folder, from));
            ASSERT_TRUE(PathClassifier::instance().classifyServerPath(c.movedTo, to));
            operations.push(std::make_unique<Task>(TASK_MOVE, from, to));
            expected.push_back(std::to_string(TASK_MOVE) + " " + c.folder);
        }
    }
    handler->check(true);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Tasks(), expected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto row = Row(std::string(c.movedTo) + "/docs/f.txt");
        if (!row) {
            ADD_FAILURE() << "the row is gone";
            continue;
        }
        EXPECT_EQ(row->state, 2);
        EXPECT_EQ(row->svrVer, newer[c.folder]);
        EXPECT_EQ(row->sha256, digest) << "the row no longer vouches for the content here";
        EXPECT_EQ(StateOf(std::string(c.folder) + "/docs/f.txt"), -1);
    }
}

// A move the server carried out whose row was never marked (the program
// stopped first): the row turns in sync with the size and time it recorded
// for the server's content, so a file edited before the move is sent.
TEST_F(PersonalCheckTest, AnUnfinishedMoveOfAnEditedFileSendsTheEdit) {
    const std::string version = server.putFile("alice", "/moved.txt", "abc");
    SyncedFile("/moved.txt", version, "abc", 8);
    Write("/moved.txt", "abc, edited before the move");
    struct utimbuf times {};
    times.actime = times.modtime = static_cast<time_t>(Now() + 60);
    ASSERT_EQ(utime(local("/moved.txt").c_str(), &times), 0);
    handler->noteLocalChange();  // the walk runs
    handler->check(true);
    EXPECT_EQ(Tasks(), std::vector<std::string>{"2 /moved.txt"});
    EXPECT_EQ(StateOf("/moved.txt"), 1);
}

// A file renamed here whose move never reached the server (its row stands
// pending at the new name; the server lists the file at the old one), below
// a folder another device renamed by case while an upload below it keeps
// this client from following the rename yet: the resumed move takes the file
// into the folder's new spelling on the server. Sent to the row's spelling,
// it made the old folder again there beside the renamed one, and the
// rename, its target then taken, was never followed (found by the random
// race test, seed 94000).
TEST_F(PersonalCheckTest, AMoveResumedBelowAFolderRenamedByCaseOnTheServerGoesToTheNewSpelling) {
    const std::string version = server.putFile("alice", "/docs/sub/a.txt", "abc");
    const std::string sent = server.putFile("alice", "/docs/c.txt", "c");
    ASSERT_TRUE(server.moveItem("alice", "/docs", "/DOCS"));
    SyncedFolder("/docs");
    SyncedFolder("/docs/sub");
    SyncedFile("/docs/sub/b.txt", version, "abc", toInt(SyncState::Pending));
    SyncedFile("/docs/c.txt", sent, "c, edited here and being sent", toInt(SyncState::Uploading));
    PathInfo upload;
    ASSERT_TRUE(PathClassifier::instance().classifyServerPath("/docs/c.txt", upload));
    uploads.push(std::make_unique<Task>(TASK_UPDATE, upload, PathInfo::none()));
    handler->check(true);
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"3 /docs/c.txt", "4 /DOCS/sub/a.txt"}));
    EXPECT_TRUE(Exists("/docs/sub/b.txt")) << "the rename by case waits for the upload";

    OperationService service(&SyncArg::instance(), token);
    service.setSleeper([](int) {});
    service.attachCallback();
    for (int pass = 0; pass < 5 && !operations.empty(); ++pass) service.runPass();
    EXPECT_TRUE(operations.empty());
    EXPECT_EQ(server.readFile("alice", "/DOCS/sub/b.txt"), "abc");
    EXPECT_FALSE(server.exists("alice", "/DOCS/sub/a.txt"));
    EXPECT_FALSE(server.exists("alice", "/docs")) << "the old spelling made again";
    EXPECT_EQ(StateOf("/docs/sub/b.txt"), 0);
}

// A folder renamed by case here while the server deleted a file in it, found
// by a check that starts the client while its watcher is still busy (no
// walk, and no watcher report of the rename): the check queues the file's
// removal here, and the rename waits for it. The removal takes the file from
// the folder's new spelling, and the next check sends the rename as a move.
// The file the server deleted was left here without a row, beside the old
// spelling, and went up again (found by the random race test, seed 580124).
TEST_F(PersonalCheckTest, AFileTheServerDeletedGoesFromAFolderRenamedByCaseHereBeforeTheRenameGoesUp) {
    const std::string version = server.putFile("alice", "/work/sub/b.txt", "b");
    SyncedFolder("/work");
    SyncedFolder("/work/sub");
    SyncedFile("/work/sub/b.txt", version, "b");
    server.removeItem("alice", "/work/sub/b.txt");
    std::filesystem::rename(local("/work/sub"), local("/work/SUB"));
    handler->setWatcherIdle(false);  // no walk: the pass over items gone here meets the rename
    handler->check(true);
    EXPECT_EQ(Tasks(), std::vector<std::string>{"7 /work/sub/b.txt"});
    EXPECT_EQ(Row("/work/sub")->path, "/work/sub") << "the rename by case waits for the removal";

    OperationService service(&SyncArg::instance(), token);
    service.setSleeper([](int) {});
    service.attachCallback();
    for (int pass = 0; pass < 5 && !operations.empty(); ++pass) service.runPass();
    EXPECT_TRUE(operations.empty());
    EXPECT_FALSE(Exists("/work/SUB/b.txt"));
    EXPECT_FALSE(Row("/work/sub/b.txt"));

    handler->setWatcherIdle(true);
    handler->noteLocalChange();  // the walk runs
    handler->check(true);
    EXPECT_EQ(Tasks(), std::vector<std::string>{"4 /work/sub"});
    for (int pass = 0; pass < 5 && !operations.empty(); ++pass) service.runPass();
    EXPECT_TRUE(operations.empty());
    EXPECT_TRUE(server.exists("alice", "/work/SUB"));
    EXPECT_FALSE(server.exists("alice", "/work/sub"));
    EXPECT_FALSE(server.exists("alice", "/work/SUB/b.txt"));
    EXPECT_FALSE(Exists("/work/SUB/b.txt"));
    EXPECT_EQ(Row("/work/SUB")->path, "/work/SUB");
    EXPECT_EQ(StateOf("/work/SUB"), 0);
}

// A known file edited here and not yet sent: the row keeps the digest, size
// and time of the content the server holds at its version, whether the walk
// found the edit or an unfinished upload of it is resumed. They are the
// proof of the server's content (for copies, downloads and the end of a move,
// which sends the edit when the file differs from them).
TEST_F(PersonalCheckTest, AnEditNotYetSentLeavesTheRowsRecordOfTheServerContent) {
    struct Case {
        const char* what;
        const char* path;
        int state;  // of the row before the check
    };
    const Case cases[] = {
        {"found by the walk", "/walked.txt", 0},
        {"its upload resumed", "/resumed.txt", 1},
    };
    std::vector<std::pair<std::string, std::unique_ptr<FileState>>> before;
    for (const Case& c : cases) {
        const std::string version = server.putFile("alice", c.path, "abc");
        SyncedFile(c.path, version, "abc", c.state);
        before.emplace_back(version, Row(c.path));
        ASSERT_NE(before.back().second, nullptr);
        Write(c.path, "abc, edited and not sent");
        struct utimbuf times {};
        times.actime = times.modtime = static_cast<time_t>(Now() + 60);
        ASSERT_EQ(utime(local(c.path).c_str(), &times), 0);
    }
    handler->noteLocalChange();  // the walk runs
    handler->check(true);
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"2 /resumed.txt", "2 /walked.txt"}));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const FileState& was = *before[i].second;
        const std::unique_ptr<FileState> after = Row(cases[i].path);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->state, 1);
        EXPECT_EQ(after->sha256, was.sha256);
        EXPECT_EQ(after->size, was.size);
        EXPECT_EQ(after->mtime, was.mtime);
        EXPECT_EQ(after->svrVer, before[i].first);
    }
}

TEST_F(PersonalCheckTest, AFailedDownloadIsRetriedAfterFiveSeconds) {
    const std::string version = server.putFile("alice", "/r.txt", "r");
    SyncedFile("/r.txt", version, nullptr, 6);
    // Work queued for the path keeps the row out of the pending-rows pass, so
    // pass A alone decides.
    PathInfo item;
    item.serverPath = "/r.txt";
    operations.push(std::make_unique<Task>(TASK_MARKER, item, PathInfo::none()));
    // The row's time is pinned, so a second that passes meanwhile does not
    // change the age the check sees.
    const std::int64_t written = Now();
    Exec("update syncState set stime = " + std::to_string(written) + " where path = '/r.txt'");
    handler->setClock([written] { return written + 4; });
    handler->check(true);
    EXPECT_EQ(StateOf("/r.txt"), 6);
    handler->setClock([written] { return written + 5; });
    handler->check(true);
    EXPECT_EQ(StateOf("/r.txt"), 2);
}

TEST_F(PersonalCheckTest, AHeartbeatFailureAsksForANewTokenUnlessTheNetworkFailed) {
    server.dropEvery("heartbeat");
    handler->check(false);
    server.clearFaults();
    EXPECT_EQ(relogins, 0);
    server.failNext(1, 10003, "heartbeat");
    handler->check(false);
    EXPECT_EQ(relogins, 1);
    EXPECT_EQ(server.requests("listAllDir").size(), 0u);
}

TEST_F(PersonalCheckTest, TheInboxIsReadAfterEveryCheck) {
    handler->check(true);
    EXPECT_TRUE(window.messages.empty());
    server.pushMessage("alice", "Hello", "Quota raised");
    handler->check(false);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].title, "Hello");
}

TEST_F(PersonalCheckTest, ACheckDoesNotRunBesideAnother) {
    server.putFile("alice", "/a.txt", "a");
    server.stallNext(std::chrono::milliseconds(1500), "heartbeat");
    std::thread first([&] { handler->check(true); });
    while (!handler->isChecking()) std::this_thread::yield();
    handler->check(true);  // returns at once: a check runs
    first.join();
    EXPECT_EQ(server.requests("heartbeat").size(), 1u);
    EXPECT_EQ(Tasks(), std::vector<std::string>{"8 /a.txt"});
}

TEST_F(PersonalCheckTest, NewLocalFileBecomesCopyOrUpload) {
    // An in-sync twin with the same content: a server-side copy.
    SyncedFile("/twin.txt", "5", "same bytes");
    Write("/copy.txt", "same bytes");
    EXPECT_TRUE(CSyncHandler::newLocalFile(local("/copy.txt"), false));
    // The same file when server copies are not allowed: an upload, flagged.
    Write("/up.txt", "same bytes");
    EXPECT_TRUE(CSyncHandler::newLocalFile(local("/up.txt"), true));
    // The twin itself is no copy source of its own path.
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"13 /twin.txt", "2 /up.txt"}));
    const Task* copy = operations.front();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->destination().serverPath, "/copy.txt");
    EXPECT_EQ(copy->version(), "5");
    EXPECT_EQ(uploads.front()->transferFlag(), 1);
    EXPECT_EQ(Row("/copy.txt")->sha256, Sha256OfFile(local("/copy.txt")));
    // A file that cannot be opened queues nothing.
    EXPECT_FALSE(CSyncHandler::newLocalFile(local("/missing.txt"), false));
}

TEST_F(PersonalCheckTest, ALinkedFolderWhoseTargetIsGoneSendsNoDeletions) {
    TempDir outside;
    const std::string target = outside.file("proj");
    std::filesystem::create_directories(target);
    ASSERT_TRUE(map->addLink("/proj", "L1", "proj", target));
    const std::string version = server.putFile("alice", "/proj/a.txt", "a");
    FileState row;
    row.path = "/proj/a.txt";
    row.svrVer = version;
    row.locVer = version;
    row.from = SPACE_LINK_ITEM;
    ASSERT_TRUE(map->addFileInfo(row));
    std::filesystem::remove_all(target);  // the disk holding it was unmounted
    handler->check(true);
    EXPECT_TRUE(Tasks().empty());
    EXPECT_TRUE(Has(Kinds(*handler), Kind::kRootMissing));
    EXPECT_EQ(StateOf("/proj/a.txt"), 0);
    map->unLink("/proj");
}

TEST_F(PersonalCheckTest, ACopyOfATwinCarriesItsOwnSignatureAndTheSizeLimitHolds) {
    // The twin's row names a signature; the copy task gets a fresh copy of it.
    SyncedFile("/twin.txt", "5", "same bytes");
    auto twin = Row("/twin.txt");
    twin->feature = MakeSignatureFile(root(), local("/twin.txt"));
    ASSERT_FALSE(twin->feature.empty());
    map->updateFileInfo(*twin);
    Write("/copy.txt", "same bytes");
    ASSERT_TRUE(CSyncHandler::newLocalFile(local("/copy.txt"), false));
    const Task* copy = operations.front();
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->signaturePath().empty());
    EXPECT_NE(copy->signaturePath(), twin->feature);
    EXPECT_TRUE(std::filesystem::exists(GetDataFolderPath(root(), copy->signaturePath())));
    clearQueues();

    // Sparse files of equal size have equal digests: at 104,857,600 bytes a
    // twin makes a server-side copy, one byte more makes an upload.
    struct Case {
        std::uintmax_t size;
        const char* expected;
    };
    for (const Case& c : {Case{104857600, "13"}, Case{104857601, "2"}}) {
        const std::string n = std::to_string(c.size);
        for (const std::string& name : {"/big-twin-" + n, "/big-new-" + n}) {
            Write(name, "");
            std::filesystem::resize_file(local(name), c.size);
        }
        FileState row;
        row.path = "/big-twin-" + n;
        row.svrVer = "1";
        // A twin in sync: its file holds the size and time its row records.
        std::int64_t mtime = -1;
        std::int64_t size = -1;
        ASSERT_TRUE(GetFileSizeAndMTime(local(row.path), mtime, size));
        row.size = static_cast<std::uint64_t>(size);
        row.mtime = mtime;
        row.sha256 = Sha256OfFile(local(row.path));
        ASSERT_FALSE(row.sha256.empty());
        ASSERT_TRUE(map->addFileInfo(row));
        ASSERT_TRUE(CSyncHandler::newLocalFile(local("/big-new-" + n), false));
        const std::vector<std::string> tasks = Tasks();
        ASSERT_EQ(tasks.size(), 1u) << n;
        EXPECT_EQ(tasks[0].substr(0, tasks[0].find(' ')), c.expected) << n;
        clearQueues();
    }
}

// The removal here of a folder the server deleted, queued by an earlier
// check, has not run yet when the user puts a file in the folder. The walk
// leaves the folder and what is below it alone: the removal keeps the file
// (the client never saw it) and drops the folder's rows, and the next walk
// sends both up as new. Walked into now, the file would go up into a folder
// the server no longer has while the removal drops its row.
TEST_F(PersonalCheckTest, TheWalkLeavesAloneAFolderWhoseRemovalHereIsQueued) {
    SyncedFolder("/dir");
    SyncedFile("/dir/old.txt", "1", "old");
    handler->check(true);
    ASSERT_EQ(Tasks(), (std::vector<std::string>{"6 /dir", "7 /dir/old.txt"}));

    Write("/dir/new.txt", "made while the removal waits");
    handler->noteLocalChange();  // the walk runs
    handler->check(true);
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"6 /dir", "7 /dir/old.txt"}));
    EXPECT_FALSE(Row("/dir/new.txt"));
    EXPECT_EQ(StateOf("/dir"), 7);

    // What the operation service's removal does: the synced file goes, the
    // new one and so the folder stay, without rows.
    std::filesystem::remove(local("/dir/old.txt"));
    map->DeleteLocalUrlStartWith("/dir");
    map->deleteFileInfo("/dir");
    clearQueues();
    handler->noteLocalChange();
    handler->check(true);
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"0 /dir", "2 /dir/new.txt"}));
    EXPECT_TRUE(Exists("/dir/new.txt"));
}
