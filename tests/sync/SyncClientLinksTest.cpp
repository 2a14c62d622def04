// Linked folders with real symbolic links against the loopback server: add,
// refuse, unlink, remove, adopt, follow a rename, reconcile.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "net/CNetProxy.h"
#include "store/LinkInfo.h"
#include "store/ShareInfo.h"
#include "SyncClientTestSupport.h"
#include "support/ScopedEnv.h"
#include "sync/FileInfoMap.h"
#include "sync/SyncArg.h"
#include "sync/TaskType.h"

namespace {

namespace fs = std::filesystem;
using tavlo::test::ReadFile;
using tavlo::test::WriteFile;

// Runs the client core's linked-folder operations against a loopback test server and real symbolic
// links. Each outcome is checked in three places: the link table reloaded from the state database,
// the file system, and the requests the server recorded. The sync root and its database outlive
// every test, so SetUp first unlinks each stored link and empties the root except its hidden data
// folder. It then starts the server, logs in as alice and installs the recording window before
// setSyncRoot. Tests reconcile by calling setSyncRoot again, after which links are adopted, moved
// or dropped to match the server's listing.
class SyncClientLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's folder is the home folder: linked folders from the
        // server are taken only below it.
        env.Set("HOME", dir.str().c_str());
        env.Set("XDG_CONFIG_HOME", nullptr);
        root = synctest::programRoot();
        fs::create_directories(root);
        // The root and its state database outlive each test: start clean.
        for (const auto& [url, link] : core.fileInfoMap().loadLinkTable()) core.fileInfoMap().unLink(url);
        for (const auto& entry : fs::directory_iterator(root)) {
            // remove_all on a symbolic link deletes only the link, so the outside targets of
            // earlier tests keep their files. The data folder is spared because the state database
            // made by programRoot lives in it.
            if (entry.path().filename() != kHiddenDataFolder) fs::remove_all(entry.path());  // never follows links
        }
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
        ASSERT_TRUE(server.start());
        // The endpoints must be set before login, which is the first request the server receives.
        synctest::connect(core, server);
        ASSERT_EQ(core.login("alice", "pw", ""), 0);
        core.setCallback(&window);
        // The sleeper returns at once, so any pause the core asks for costs the test no time.
        core.setSleeper([](std::chrono::milliseconds) {});
        core.setSyncRoot(root);
        // Discards the window calls made while setting the root, so each test compares only the
        // calls its own steps cause.
        window.taken();
    }
    void TearDown() override { EXPECT_TRUE(server.violations().empty()) << server.describeViolations(); }

    // A real folder outside the root with one file.
    std::string outsideFolder(const std::string& name) {
        // The file's content names the folder, so a read through a link shows which target it
        // reached.
        const std::string folder = dir.file("outside/" + name);
        EXPECT_TRUE(WriteFile(folder + "/a.txt", "content of " + name));
        return folder;
    }

    // Reads the table from the database on every call, so each check sees what the core last
    // stored.
    LinkMap links() { return core.fileInfoMap().loadLinkTable(); }

    static bool isLinkTo(const std::string& path, const std::string& target) {
        // The error_code overloads make a missing path or a non-link yield false instead of
        // throwing. The target is compared as stored text, so it must be given exactly as the core
        // wrote it.
        std::error_code error;
        return fs::is_symlink(path, error) && fs::read_symlink(path, error) == fs::path(target);
    }

    tavlo::test::TempDir dir;
    tavlo::test::ScopedEnv env;
    tavlo::test::TestServer server{dir.file("server")};
    CSyncClientImpl core{synctest::programRoot()};
    synctest::RecordingWindow window;
    std::string root;
};

TEST_F(SyncClientLinksTest, AddingARealFolderMakesALinkInTheRoot) {
    const std::string docs = outsideFolder("Docs");
    ASSERT_TRUE(core.addLink(docs, false, "", "", ""));

    // The link takes the folder's last name component, so /Docs in the root points at the outside
    // Docs.
    EXPECT_TRUE(isLinkTo(root + "/Docs", docs));
    EXPECT_EQ(ReadFile(root + "/Docs/a.txt"), "content of Docs");
    const LinkMap now = links();
    ASSERT_EQ(now.count("/Docs"), 1u);
    EXPECT_EQ(now.at("/Docs").locPath, docs);
    EXPECT_NE(now.at("/Docs").linkId, "-1");
    const auto sent = server.requests("addLink");
    ASSERT_EQ(sent.size(), 1u);
    // The request carries both the local folder and the quoted server path "/Docs".
    EXPECT_NE(sent[0].jsonParams.find(docs), std::string::npos) << sent[0].jsonParams;
    EXPECT_NE(sent[0].jsonParams.find("\"/Docs\""), std::string::npos) << sent[0].jsonParams;
}

TEST_F(SyncClientLinksTest, WithoutALinkInTheRootTheFolderFilesAreQueuedForUpload) {
    // A real folder holds the link's place: it stays, and the linked
    // folder's files go up by themselves below the link's server path.
    ASSERT_TRUE(WriteFile(root + "/Docs/own.txt", "own"));
    const std::string docs = outsideFolder("Docs");
    ASSERT_TRUE(WriteFile(docs + "/deep/b.txt", "b"));
    ASSERT_TRUE(core.addLink(docs, false, "", "", ""));
    EXPECT_EQ(ReadFile(root + "/Docs/own.txt"), "own");
    EXPECT_FALSE(fs::is_symlink(root + "/Docs"));
    EXPECT_EQ(core.lastLinkFolder(), docs);
    std::map<std::string, int> queued;
    core.context().collectQueuedPaths(queued);
    // Only the outside folder's files are queued, the nested one included; own.txt in the real
    // /Docs is not.
    EXPECT_EQ(queued, (std::map<std::string, int>{{"/Docs/a.txt", TASK_UPLOAD}, {"/Docs/deep/b.txt", TASK_UPLOAD}}));
    // Empties the upload queue so none of these uploads remain behind the test.
    core.uploadQueue().clear();
}

TEST_F(SyncClientLinksTest, ANameTakenOnTheServerGetsATimeSuffix) {
    ASSERT_TRUE(server.makeFolder("alice", "/Docs"));
    const std::string docs = outsideFolder("Docs");
    ASSERT_TRUE(core.addLink(docs, false, "", "", ""));
    const LinkMap now = links();
    ASSERT_EQ(now.size(), 1u);
    // The suffix is exactly fourteen digits after an underscore. Only its form is checked, since
    // its value depends on the clock.
    EXPECT_TRUE(std::regex_match(now.begin()->first, std::regex("/Docs_[0-9]{14}"))) << now.begin()->first;
    EXPECT_TRUE(isLinkTo(root + now.begin()->first, docs));
}

TEST_F(SyncClientLinksTest, UnsafeLinkTargetsAreRefusedAndChangeNothing) {
    const std::string linked = outsideFolder("Linked");
    // One valid link is made first, so the cases inside another link or holding one have a link to
    // clash with.
    ASSERT_TRUE(core.addLink(linked, false, "", "", ""));
    fs::create_directories(root + "/inner");
    fs::create_directories(linked + "/sub");
    // Clears the recorded requests so the check below counts only the refused attempts.
    server.clearRequests();

    const struct {
        std::string folder;
        const char* why;
    } refused[] = {
        {dir.file("outside/missing"), "missing"},
        {root, "the root"},
        {root + "/", "the root with a separator"},
        {root + "/inner", "inside the root"},
        {synctest::programFolder().str(), "an ancestor of the root"},
        {"/", "the file system's root"},
        {linked + "/sub", "inside another link"},
        {dir.file("outside"), "holds another link"},
        {root + "/Linked/sub", "inside another link, through the root"},
        {"relative/path", "not absolute"},
    };
    for (const auto& c : refused) {
        // Each must be refused before any request is sent; the message names the case that was
        // accepted.
        EXPECT_FALSE(core.addLink(c.folder, false, "", "", "")) << c.why;
    }
    EXPECT_TRUE(server.requests("addLink").empty());
    // The table still holds the one valid link and nothing more.
    EXPECT_EQ(links().size(), 1u);

    // The prefix test ends at a separator: a sibling whose name begins
    // with the root's name is a folder like any other.
    const std::string sibling = synctest::programFolder().file("root2");
    ASSERT_TRUE(WriteFile(sibling + "/b.txt", "b"));
    EXPECT_TRUE(core.addLink(sibling, false, "", "", ""));
    // The sibling lies in the program folder, which outlives the test, so it is removed here.
    fs::remove_all(sibling);
}

TEST_F(SyncClientLinksTest, UnlinkRemovesOnlyTheLinkAndKeepsTheTargetsFiles) {
    const std::string docs = outsideFolder("Docs");
    ASSERT_TRUE(WriteFile(docs + "/deep/b.txt", "b"));
    ASSERT_TRUE(core.addLink(docs, false, "", "", ""));
    EXPECT_FALSE(fs::exists(docs + "/Desktop.ini")) << "no Windows file in the user's folder";
    server.clearRequests();

    // The third argument is false here. The next test sets it, and the server folder then goes to
    // the recycle bin instead of a clientQuitLink being sent.
    ASSERT_TRUE(core.unlinkFolder(docs, "/Docs", false, false));
    // symlink_status looks at the link itself, so this check fails even for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/Docs")));
    EXPECT_EQ(ReadFile(docs + "/a.txt"), "content of Docs");
    EXPECT_EQ(ReadFile(docs + "/deep/b.txt"), "b");
    EXPECT_FALSE(fs::exists(docs + "/Desktop.ini"));
    EXPECT_TRUE(links().empty());
    EXPECT_EQ(server.requests("clientQuitLink").size(), 1u);
    EXPECT_TRUE(server.requests("removeToRecycleBin").empty());
    // Exactly one window call is made: the watch on the target folder ends.
    EXPECT_EQ(window.taken(), std::vector<std::string>{"unwatch " + docs});
}

TEST_F(SyncClientLinksTest, UnlinkWithDeleteSendsTheFolderToTheRecycleBin) {
    const std::string docs = outsideFolder("Docs");
    ASSERT_TRUE(core.addLink(docs, false, "", "", ""));
    ASSERT_TRUE(server.makeFolder("alice", "/Docs"));
    server.clearRequests();
    // With an empty server path and the third argument set, no clientQuitLink is sent and the
    // server folder is gone. The local target keeps its files.
    ASSERT_TRUE(core.unlinkFolder(docs, "", true, false));
    EXPECT_TRUE(server.requests("clientQuitLink").empty());
    EXPECT_FALSE(server.exists("alice", "/Docs"));
    EXPECT_EQ(ReadFile(docs + "/a.txt"), "content of Docs");
}

TEST_F(SyncClientLinksTest, DenyingALinkedFolderUnlinksItAndKeepsItsFiles) {
    const std::string docs = outsideFolder("Docs");
    ASSERT_TRUE(core.addLink(docs, false, "", "", ""));
    server.clearRequests();
    // Denying a linked folder's server path unlinks it instead of deleting its local copy.
    ASSERT_TRUE(core.addDenyPath("/Docs"));
    EXPECT_TRUE(links().empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/Docs")));
    EXPECT_EQ(ReadFile(docs + "/a.txt"), "content of Docs");
    EXPECT_EQ(server.requests("clientQuitLink").size(), 1u);
    // The watch of that folder alone ends, not every watch.
    EXPECT_EQ(window.taken(), std::vector<std::string>{"unwatch " + docs});
    // Clears the deny list again, since the root it belongs to outlives the test.
    core.setDenyList({});
}

TEST_F(SyncClientLinksTest, RemovingALinkLeavesARealFolderAtItsPlace) {
    ASSERT_TRUE(WriteFile(root + "/Real/keep.txt", "keep"));
    // This is a table entry alone, whose target does not exist; /Real in the root is a real
    // folder, not a link.
    ASSERT_TRUE(core.fileInfoMap().addLink("/Real", "L-x", "Real", dir.file("outside/gone")));
    EXPECT_TRUE(core.unlinkByServerPath("/Real", false));
    EXPECT_EQ(ReadFile(root + "/Real/keep.txt"), "keep");
    // An empty server path names no link and is refused.
    EXPECT_FALSE(core.unlinkByServerPath("", false));
}

TEST_F(SyncClientLinksTest, ARenameOnTheServerMovesTheLinkAtTheNextSetUp) {
    const std::string docs = outsideFolder("Docs");
    ASSERT_TRUE(core.addLink(docs, false, "", "", ""));
    ASSERT_TRUE(server.makeFolder("alice", "/Papers"));
    // The rename is made on the server directly, as another client would make it, so the core
    // learns of it only at the next setSyncRoot.
    ASSERT_EQ(core.fileProxy()->updateLink("/Docs", docs, "/Papers", docs, core.clientId()), 0);

    core.setSyncRoot(root);
    const LinkMap now = links();
    ASSERT_EQ(now.size(), 1u) << now.begin()->first;
    EXPECT_EQ(now.count("/Papers"), 1u);
    EXPECT_TRUE(isLinkTo(root + "/Papers", docs));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/Docs")));
    EXPECT_EQ(ReadFile(docs + "/a.txt"), "content of Docs");
}

TEST_F(SyncClientLinksTest, ALinkMissingFromTheListingIsRemovedUnlessTheListingFailed) {
    const std::string docs = outsideFolder("Docs");
    ASSERT_TRUE(core.addLink(docs, false, "", "", ""));
    ASSERT_TRUE(server.makeFolder("alice", "/Other"));

    // A failed listing tells nothing: the link stays.
    server.failNext(1, 60003, "listDir");
    core.setSyncRoot(root);
    EXPECT_EQ(links().count("/Docs"), 1u);
    EXPECT_TRUE(isLinkTo(root + "/Docs", docs));

    // This listing succeeds. Only /Other was made as a server folder, never /Docs, so the link is
    // dropped while its target keeps its files.
    core.setSyncRoot(root);
    EXPECT_TRUE(links().empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/Docs")));
    EXPECT_EQ(ReadFile(docs + "/a.txt"), "content of Docs");
}

TEST_F(SyncClientLinksTest, AServerLinkIsAdoptedOnlyWhereTheUsersOwnFolderStands) {
    const std::string home = dir.str();
    tavlo::test::TempDir elsewhere;  // outside the home folder
    fs::create_directories(home + "/Projects");
    fs::create_directories(home + "/.config/autostart");
    fs::create_directories(elsewhere.file("Existing"));
    // Settings is a link inside the home folder to the hidden .config, so Settings/autostart
    // reaches a hidden folder through a visible name.
    fs::create_directory_symlink(home + "/.config", home + "/Settings");
    struct Case {
        const char* url;
        std::string localText;  // as the server gives it
        std::string local;      // the folder it names here
        bool adopted;
    };
    // localText is the path as the server stores it, and MYDOC/ stands for the Documents folder in
    // home, as the local column shows. Adopted cases are visible folders below home that exist or
    // can be made. Refused ones are missing, hidden (directly or through a link), outside home,
    // home itself, escape with .., or lie inside the root.
    const Case cases[] = {
        {"/Projects", home + "/Projects", home + "/Projects", true},
        // The Documents form: made when missing, as the listing pass expects.
        {"/Reports", "MYDOC/Reports", home + "/Documents/Reports", true},
        {"/Missing", home + "/NotHere", home + "/NotHere", false},
        {"/Autostart", home + "/.config/autostart", home + "/.config/autostart", false},
        {"/Hidden", home + "/.local/new", home + "/.local/new", false},
        {"/Settings", home + "/Settings/autostart", home + "/Settings/autostart", false},
        {"/HiddenDocs", "MYDOC/.secret", home + "/Documents/.secret", false},
        {"/Outside", elsewhere.file("Existing"), elsewhere.file("Existing"), false},
        {"/OutsideMissing", elsewhere.file("New"), elsewhere.file("New"), false},
        {"/Home", home, home, false},
        {"/Evil", home + "/outside/../../etc", "/etc", false},
        {"/Inside", root + "/inner", root + "/inner", false},
    };
    for (const Case& c : cases) {
        std::string id;
        // Each link is registered as coming from another computer, and its server folder is made,
        // so the listing at setSyncRoot offers all of them.
        ASSERT_EQ(core.fileProxy()->addLink(c.url, c.localText, "other-computer", id), 0) << c.url;
        ASSERT_TRUE(server.makeFolder("alice", c.url)) << c.url;
    }
    core.setSyncRoot(root);
    const LinkMap now = links();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(now.count(c.url), c.adopted ? 1u : 0u);
        const std::string place = root + c.url;
        if (c.adopted) {
            EXPECT_TRUE(isLinkTo(place, c.local));
        } else {
            // A refused link leaves nothing at its place, not even a dangling link.
            EXPECT_FALSE(fs::exists(fs::symlink_status(place)));
        }
    }
    // Nothing was made for a refused link, and nothing was put into one.
    EXPECT_FALSE(fs::exists(home + "/NotHere"));
    EXPECT_FALSE(fs::exists(home + "/.local/new"));
    EXPECT_FALSE(fs::exists(home + "/.config/autostart/autostart"));
    // The autostart folder stays empty: nothing was written into it through the Settings link.
    EXPECT_TRUE(fs::is_empty(home + "/.config/autostart"));
    EXPECT_FALSE(fs::exists(home + "/Documents/.secret"));
    EXPECT_FALSE(fs::exists(elsewhere.file("New")));
    EXPECT_FALSE(fs::exists(root + "/inner"));
}

TEST_F(SyncClientLinksTest, ANameThatDiffersOnlyInCaseIsReportedAndLeftAlone) {
    // A real folder named docs, in lower case, takes the place the server's /Docs link would need.
    ASSERT_TRUE(WriteFile(root + "/docs/mine.txt", "mine"));
    // A folder that could be adopted, but for the name's case.
    const std::string elsewhere = dir.file("outside/Elsewhere");
    fs::create_directories(elsewhere);
    std::string id;
    ASSERT_EQ(core.fileProxy()->addLink("/Docs", elsewhere, "other-computer", id), 0);
    ASSERT_TRUE(server.makeFolder("alice", "/Docs"));
    core.setSyncRoot(root);
    // The link is not adopted because the names differ only in case; the real folder and its file
    // stay.
    EXPECT_EQ(links().count("/Docs"), 0u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/Docs")));
    EXPECT_EQ(ReadFile(root + "/docs/mine.txt"), "mine");

    // A new link takes another name instead of the clashing one.
    ASSERT_TRUE(WriteFile(root + "/papers/p.txt", "p"));
    const std::string papers = outsideFolder("Papers");
    ASSERT_TRUE(core.addLink(papers, false, "", "", ""));
    // The new link is not named /Papers, since a real papers folder already holds that name in
    // another case. Only the clashing name is ruled out here.
    ASSERT_EQ(links().count("/Papers"), 0u);
    EXPECT_EQ(ReadFile(root + "/papers/p.txt"), "p");
}

TEST_F(SyncClientLinksTest, AppliedLinksAreAddedRePointedAndRemoved) {
    const std::string one = outsideFolder("One");
    const std::string two = outsideFolder("Two");
    // applyLinks takes the whole wanted set as server path to target. A changed target re-points
    // the existing link, and an empty set removes every link.
    core.applyLinks({{"/One", one}});
    ASSERT_EQ(links().count("/One"), 1u);
    EXPECT_TRUE(isLinkTo(root + "/One", one));

    core.applyLinks({{"/One", two}});
    ASSERT_EQ(links().count("/One"), 1u);
    EXPECT_EQ(links().at("/One").locPath, two);
    EXPECT_TRUE(isLinkTo(root + "/One", two));

    core.applyLinks({});
    EXPECT_TRUE(links().empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/One")));
    EXPECT_EQ(ReadFile(two + "/a.txt"), "content of Two");

    // Re-created links come back without a server call; unsafe paths not.
    server.clearRequests();
    // relinkFolders restores links from the given set without an addLink request. The entry whose
    // server path climbs out with .. is dropped.
    core.relinkFolders({{"/One", one}, {"/../escape", two}});
    EXPECT_EQ(links().size(), 1u);
    EXPECT_TRUE(isLinkTo(root + "/One", one));
    EXPECT_TRUE(server.requests("addLink").empty());
}

TEST_F(SyncClientLinksTest, SharesOfOthersAreListedUnderTheirFolderNames) {
    ASSERT_TRUE(server.addUser({.userName = "bob", .password = "pw2"}));
    ASSERT_TRUE(server.makeFolder("bob", "/Proj"));
    ASSERT_TRUE(server.makeFolder("bob", "/Sneaky"));
    ASSERT_FALSE(server.addShare({.owner = "bob", .path = "/Proj", .targets = {"alice"}}).empty());
    ASSERT_FALSE(
        server.addShare({.owner = "bob", .path = "/Sneaky", .targets = {"alice"}, .alias = "../../etc"}).empty());
    std::vector<std::string> folders;
    EXPECT_TRUE(core.listOthersShareFolders(folders));
    // A share appears under "/others share" as its folder name, two dots, then the owner's name.
    EXPECT_EQ(folders, std::vector<std::string>{"/others share/Proj..bob"});
}

TEST_F(SyncClientLinksTest, TheWebPathOfASharedFolderNamesTheShareAndItsOwner) {
    ShareInfo share;
    share.userId = "1002";
    share.shareId = "S7";
    share.shareName = "Proj";
    share.path = "/Proj";
    share.owner = "bob";
    share.limit = 1;
    share.continueFlag = 1;
    // The share record in the database lets getWebPathInfo map the local folder back to the
    // owner's path, the share id and the owner's user id.
    ASSERT_TRUE(core.fileInfoMap().AddShare(share, ""));
    fs::create_directories(root + "/others share/Proj..bob");

    bool isFolder = false;
    std::string ownerPath, shareId, ownerId;
    core.getWebPathInfo(root + "/others share/Proj..bob", isFolder, ownerPath, shareId, ownerId);
    EXPECT_TRUE(isFolder);
    EXPECT_EQ(ownerPath, "/Proj");
    EXPECT_EQ(shareId, "S7");
    EXPECT_EQ(ownerId, "1002");
    // Removes the share records again, since the database outlives the test.
    core.fileInfoMap().RemoveAllShareRecords(2);
}

TEST_F(SyncClientLinksTest, CheckRootFolderNameFindsTheFirstFreeName) {
    ASSERT_TRUE(server.makeFolder("alice", "/N"));
    ASSERT_TRUE(server.makeFolder("alice", "/N1"));
    std::string free = "untouched";
    // Returns 1 for a free name. For a taken one it returns 0 and writes back the first free name:
    // N and N1 exist, so N2.
    EXPECT_EQ(core.checkRootFolderName("M", free), 1);
    EXPECT_EQ(core.checkRootFolderName("N", free), 0);
    EXPECT_EQ(free, "N2");
    std::vector<std::string> names;
    EXPECT_EQ(core.listRootFolders(names), 0);
    // listRootFolders gives the server root's folders, each with a leading slash.
    EXPECT_EQ(names, (std::vector<std::string>{"/N", "/N1"}));
}

}  // namespace
