// The path classifier against a real sync root: a real state database with
// share and link rows, linked folders as directory symbolic links, and the
// Documents folder taken from a real XDG user-dirs file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/TempDir.h"
#include "store/CLocalDb.h"
#include "store/HelperPaths.h"
#include "store/StoreNames.h"
#include "store/ShareInfo.h"
#include "sync/FileInfoMap.h"
#include "sync/PathClassifier.h"
#include "sync/PathInfo.h"
#include "sync/SyncArg.h"

namespace fs = std::filesystem;
using tavlo::test::TempDir;

namespace {

// One sync root for the whole program: the state database of the first root
// stays in force for the process.
class PathClassifierTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        base_ = new TempDir();
        const std::string home = base_->file("home");
        // The last argument 1 overwrites any HOME already set; TearDownTestSuite never restores
        // the value, so it lasts for the rest of the process.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        // The entry is written with $HOME and a name holding a space and non-ASCII characters;
        // Docs() builds the same folder by hand, so the two must stay in step for the Documents
        // rows to match.
        ASSERT_TRUE(
            tavlo::test::WriteFile(home + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente 文档\"\n"));
        // Notes is the real folder behind the "/notes" link, whose target is stored in the
        // "MYDOC/Notes" form rather than as an absolute path.
        fs::create_directories(Docs() + "/Notes");

        // These folders exist on disk, so rows naming "/a", "/others share" or
        // ".../Docs..alice/sub" expect isFolder true, while "/a/b.txt", which is never created,
        // expects false.
        fs::create_directories(Root() + "/a");
        fs::create_directories(Root() + "/others share/Docs..alice/sub");
        fs::create_directories(LinkTarget() + "/src");
        fs::create_directories(SharedLinkTarget());
        // "/proj" inside the root is a real directory symlink to LinkTarget(), so the link rows
        // expect the local path to come out as the target "T" rather than "R/proj".
        fs::create_directory_symlink(LinkTarget(), Root() + "/proj");

        fs::create_directories(Root() + "/" + kHiddenDataFolder);
        // Per the class comment, the state database of the first root stays in force, so every
        // test in this program shares this one root.
        ASSERT_TRUE(GetSyncRootDb(Root()).EnsureSchema());
        // PathClassifier::instance() is later used with no root argument; the root path and map
        // set here on the SyncArg singleton are what the tables expect it to see.
        SyncArg& context = SyncArg::instance();
        context.setRootPath(Root());
        map_ = new FileInfoMap(Root());
        context.setFileInfoMap(map_);

        // The last argument becomes the share limit: the two shares given 1 expect writable true,
        // and "a..b", given 0, expects writable false. Its name itself holds "..", so
        // "a..b..<owner>" must split at the last "..".
        AddShare("1001", "Docs", "alice", "/alice/Docs", 1);
        AddShare("1002", "a..b", "carol", "/carol/a..b", 0);
        AddShare("1003", "资料", "王伟", "/王伟/资料", 1);
        // Link ids "7", "8" and "9" are separate from the share user ids; the second link sits
        // inside the folder shared by others, so its items carry that share's owner id "1001".
        ASSERT_TRUE(map_->addLink("/proj", "7", "proj", LinkTarget()));
        ASSERT_TRUE(map_->addLink("/others share/Docs..alice/lnk", "8", "lnk", SharedLinkTarget()));
        ASSERT_TRUE(map_->addLink("/notes", "9", "notes", "MYDOC/Notes"));
    }

    static void TearDownTestSuite() {
        // SyncArg is cleared before map_ is deleted, so the singleton never holds a pointer to a
        // freed map; base_ goes last and takes the whole temporary tree with it.
        SyncArg::instance().setFileInfoMap(nullptr);
        SyncArg::instance().setRootPath("");
        delete map_;
        delete base_;
    }

    // The userId given here is what the classify rows expect back as ownerId, for example "1001"
    // for the Docs share. ASSERT_TRUE inside this helper only returns from the helper, not from
    // SetUpTestSuite.
    static void AddShare(const char* userId, const char* name, const char* owner, const char* path, int limit) {
        ShareInfo share;
        share.userId = userId;
        share.shareName = name;
        share.owner = owner;
        share.path = path;
        share.limit = limit;
        ASSERT_TRUE(map_->AddShare(share, ""));
    }

    // Every path lies under the temporary base, and the root name holds a space and a non-ASCII
    // character, so path handling is tested with both.
    static std::string Root() { return base_->file("sync 根"); }
    static std::string LinkTarget() { return base_->file("outside/Projects"); }
    static std::string SharedLinkTarget() { return base_->file("outside/Shared link"); }
    static std::string Docs() { return base_->file("home/Dokumente 文档"); }

    // "R", "T", "S" and "D" at the start of a table text stand for the sync
    // root, the link target, the shared link's target and Documents.
    static std::string Expand(const std::string& text) {
        // Only a single leading letter followed by the end or by '/' is expanded. "R/a" becomes
        // Root() + "/a" and "R" becomes Root(), while "Rx/a" and "Dx/a" stay as they are, which
        // the rows rely on for names that merely begin with those letters.
        if (text.empty()) return text;
        const std::string rest = text.substr(1);
        if (!rest.empty() && rest[0] != '/') return text;
        switch (text[0]) {
        case 'R': return Root() + rest;
        case 'T': return LinkTarget() + rest;
        case 'S': return SharedLinkTarget() + rest;
        case 'D': return Docs() + rest;
        default: return text;
        }
    }

    // userId and limit keep their defaults; these shares feed the pure conversion functions, which
    // the table drives with the share passed in directly.
    static ShareInfo Share(const char* name, const char* owner, const char* path) {
        ShareInfo share;
        share.shareName = name;
        share.owner = owner;
        share.path = path;
        return share;
    }

    // Raw static pointers: created in SetUpTestSuite and deleted in TearDownTestSuite, so every
    // test in the suite sees the same root and map.
    static TempDir* base_;
    static FileInfoMap* map_;
};

TempDir* PathClassifierTest::base_ = nullptr;
FileInfoMap* PathClassifierTest::map_ = nullptr;

// Picks the entry point for a row: classify() decides for itself whether the input is local or
// server, while the other two force one reading.
enum class Kind { kGuess, kLocal, kServer };

// Each row is expanded, classified and compared on every PathInfo field. Rejected rows expect all
// fields at their defaults, so a failed classify must leave info as it was.
TEST_F(PathClassifierTest, ClassifyTable) {
    struct Row {
        const char* input;
        Kind kind;
        bool ok;
        int space;
        const char* local;
        const char* server;
        const char* remote;  // "" = same as server
        const char* owner;
        bool writable;
        bool folder;
    };
    // Special folders match case-sensitively and by whole component: "MyBackup", "OTHERS SHARE",
    // "/PROJ" and "/mybackupold" fall back to personal. "/etc/passwd" read as a server path stays
    // below the root, while "/elsewhere/f" read as a local path is kept as given. "T" alone maps
    // to the server path "/proj/" with a trailing slash. Any "." or ".." component, or a
    // backslash, is rejected wherever it appears.
    const Row rows[] = {
        // Personal space, from both sides.
        {"/a/b.txt", Kind::kGuess, true, SPACE_PERSONAL, "R/a/b.txt", "/a/b.txt", "", "", true, false},
        {"R/a/b.txt", Kind::kGuess, true, SPACE_PERSONAL, "R/a/b.txt", "/a/b.txt", "", "", true, false},
        {"/a", Kind::kServer, true, SPACE_PERSONAL, "R/a", "/a", "", "", true, true},
        {"R", Kind::kLocal, true, SPACE_PERSONAL, "R", "/", "", "", true, true},
        {"/A/B.TXT", Kind::kGuess, true, SPACE_PERSONAL, "R/A/B.TXT", "/A/B.TXT", "", "", true, false},
        {"/报告/二〇二四.docx", Kind::kGuess, true, SPACE_PERSONAL, "R/报告/二〇二四.docx", "/报告/二〇二四.docx", "",
         "", true, false},
        // An absolute-looking server name stays below the root.
        {"/etc/passwd", Kind::kServer, true, SPACE_PERSONAL, "R/etc/passwd", "/etc/passwd", "", "", true, false},
        // A local path outside the root that is no link: personal, as is.
        {"/elsewhere/f", Kind::kLocal, true, SPACE_PERSONAL, "/elsewhere/f", "/elsewhere/f", "", "", true, false},
        // Backup: the folder and below it, never a sibling with a longer name.
        {"/mybackup", Kind::kGuess, true, SPACE_BACKUP, "R/mybackup", "/mybackup", "", "", true, false},
        {"/mybackup/PcClient/x.txt", Kind::kGuess, true, SPACE_BACKUP, "R/mybackup/PcClient/x.txt",
         "/mybackup/PcClient/x.txt", "", "", true, false},
        {"R/mybackup/y", Kind::kGuess, true, SPACE_BACKUP, "R/mybackup/y", "/mybackup/y", "", "", true, false},
        {"/mybackupold/x", Kind::kGuess, true, SPACE_PERSONAL, "R/mybackupold/x", "/mybackupold/x", "", "", true,
         false},
        {"/x/mybackup", Kind::kGuess, true, SPACE_PERSONAL, "R/x/mybackup", "/x/mybackup", "", "", true, false},
        {"/MyBackup/x", Kind::kGuess, true, SPACE_PERSONAL, "R/MyBackup/x", "/MyBackup/x", "", "", true, false},
        // Group space.
        {"/.我的群组/研发/a.txt", Kind::kGuess, true, SPACE_GROUP, "R/.我的群组/研发/a.txt", "/.我的群组/研发/a.txt",
         "", "", true, false},
        {"/.我的群组x/a", Kind::kGuess, true, SPACE_PERSONAL, "R/.我的群组x/a", "/.我的群组x/a", "", "", true, false},
        // Folders shared by others.
        {"/others share/Docs..alice/sub/f.txt", Kind::kGuess, true, SPACE_OTHERS_SHARE,
         "R/others share/Docs..alice/sub/f.txt", "/others share/Docs..alice/sub/f.txt", "/alice/Docs/sub/f.txt", "1001",
         true, false},
        {"R/others share/Docs..alice/sub", Kind::kGuess, true, SPACE_OTHERS_SHARE, "R/others share/Docs..alice/sub",
         "/others share/Docs..alice/sub", "/alice/Docs/sub", "1001", true, true},
        {"/others share/Docs..alice", Kind::kGuess, true, SPACE_OTHERS_SHARE, "R/others share/Docs..alice",
         "/others share/Docs..alice", "/alice/Docs", "1001", true, true},
        {"/others share/a..b..carol/x", Kind::kGuess, true, SPACE_OTHERS_SHARE, "R/others share/a..b..carol/x",
         "/others share/a..b..carol/x", "/carol/a..b/x", "1002", false, false},
        {"/others share/资料..王伟/报告.docx", Kind::kGuess, true, SPACE_OTHERS_SHARE,
         "R/others share/资料..王伟/报告.docx", "/others share/资料..王伟/报告.docx", "/王伟/资料/报告.docx", "1003",
         true, false},
        {"/others share/Missing..zed/x", Kind::kGuess, true, SPACE_PERSONAL, "R/others share/Missing..zed/x",
         "/others share/Missing..zed/x", "", "", true, false},
        {"/others share/Docs..ALICE/x", Kind::kGuess, true, SPACE_PERSONAL, "R/others share/Docs..ALICE/x",
         "/others share/Docs..ALICE/x", "", "", true, false},
        {"/OTHERS SHARE/Docs..alice/x", Kind::kGuess, true, SPACE_PERSONAL, "R/OTHERS SHARE/Docs..alice/x",
         "/OTHERS SHARE/Docs..alice/x", "", "", true, false},
        {"/others share", Kind::kGuess, true, SPACE_PERSONAL, "R/others share", "/others share", "", "", true, true},
        // Linked folders: the link itself, items below it from all three sides.
        {"/proj", Kind::kGuess, true, SPACE_LINK_ROOT, "T", "/proj", "", "", true, true},
        {"R/proj", Kind::kGuess, true, SPACE_LINK_ROOT, "T", "/proj", "", "", true, true},
        {"/proj/src/main.c", Kind::kGuess, true, SPACE_LINK_ITEM, "T/src/main.c", "/proj/src/main.c", "", "", true,
         false},
        {"T/src/main.c", Kind::kGuess, true, SPACE_LINK_ITEM, "T/src/main.c", "/proj/src/main.c", "", "", true, false},
        {"R/proj/src", Kind::kGuess, true, SPACE_LINK_ITEM, "R/proj/src", "/proj/src", "", "", true, true},
        {"T", Kind::kGuess, true, SPACE_LINK_ITEM, "T", "/proj/", "", "", true, true},
        {"/projx/a", Kind::kGuess, true, SPACE_PERSONAL, "R/projx/a", "/projx/a", "", "", true, false},
        {"/PROJ/a", Kind::kGuess, true, SPACE_PERSONAL, "R/PROJ/a", "/PROJ/a", "", "", true, false},
        // A link inside a folder shared by others belongs to the owner.
        {"/others share/Docs..alice/lnk/f", Kind::kGuess, true, SPACE_LINK_ITEM, "S/f",
         "/others share/Docs..alice/lnk/f", "/alice/Docs/lnk/f", "1001", true, false},
        {"/others share/Docs..alice/lnk", Kind::kGuess, true, SPACE_LINK_ROOT, "S", "/others share/Docs..alice/lnk", "",
         "", true, true},
        // A link whose target is given in the Documents-folder form.
        {"/notes/a.md", Kind::kGuess, true, SPACE_LINK_ITEM, "D/Notes/a.md", "/notes/a.md", "", "", true, false},
        {"/notes", Kind::kGuess, true, SPACE_LINK_ROOT, "D/Notes", "/notes", "", "", true, true},
        // Names that would lead out of the root (or a link) are rejected.
        {"/../etc/passwd", Kind::kGuess, false, 0, "", "", "", "", true, false},
        {"/a/../../x", Kind::kGuess, false, 0, "", "", "", "", true, false},
        {"/a/./b", Kind::kGuess, false, 0, "", "", "", "", true, false},
        {"/a\\..\\..\\x", Kind::kGuess, false, 0, "", "", "", "", true, false},
        {"/proj/../../x", Kind::kGuess, false, 0, "", "", "", "", true, false},
        {"/others share/Docs..alice/../../x", Kind::kGuess, false, 0, "", "", "", "", true, false},
        {"R/../outside/x", Kind::kGuess, false, 0, "", "", "", "", true, false},
        {"R/a/sub\\name", Kind::kLocal, false, 0, "", "", "", "", true, false},
    };
    const PathClassifier& classifier = PathClassifier::instance();
    for (const Row& row : rows) {
        const std::string input = Expand(row.input);
        // A fresh PathInfo and ok = false for each row, so nothing from the previous row can leak
        // into the comparison.
        PathInfo info;
        bool ok = false;
        switch (row.kind) {
        case Kind::kGuess: ok = classifier.classify(input, info); break;
        case Kind::kLocal: ok = classifier.classifyLocalPath(input, info); break;
        case Kind::kServer: ok = classifier.classifyServerPath(input, info); break;
        }
        // The trace is set after the call but before the checks; ASSERT_EQ on ok stops the whole
        // test at the first row whose success differs, since the other fields would then be
        // meaningless.
        SCOPED_TRACE(row.input);
        ASSERT_EQ(ok, row.ok);
        // An empty remote in the table means the remote path equals the server path, as it does
        // for every row outside the folders shared by others.
        const std::string remote = *row.remote ? row.remote : row.server;
        EXPECT_EQ(info.spaceType, row.space);
        EXPECT_EQ(info.localPath, Expand(row.local));
        EXPECT_EQ(info.serverPath, row.server);
        EXPECT_EQ(info.remotePath, remote);
        EXPECT_EQ(info.ownerId, row.owner);
        EXPECT_EQ(info.writable, row.writable);
        EXPECT_EQ(info.isFolder, row.folder);
    }
}

// Drives the static and instance conversion helpers from one table, with each Op choosing which
// helper fills out and ok.
TEST_F(PathClassifierTest, ConversionTable) {
    enum class Op { kSplit, kPrefix, kLocalFolder, kToClient, kToShare, kFindShare, kToMydoc, kFromMydoc };
    struct Row {
        Op op;
        const char* input;
        ShareInfo share;
        bool ok;
        const char* out;   // local for kSplit, owner|name for kFindShare
        const char* out2;  // server for kSplit
    };
    const ShareInfo docs = Share("Docs", "alice", "/alice/Docs");
    const ShareInfo whole = Share("Home", "bob", "/");
    const ShareInfo cjk = Share("资料", "王伟", "/王伟/资料");
    // A default ShareInfo for ops that take no share argument.
    const ShareInfo none;
    // The share prefix is "/others share/<name>..<owner>/", refused when either part is empty or
    // holds ".." or a backslash. kToClient maps "/" to that prefix and refuses the sibling
    // "/alice/Docsx", while a share at "/" maps every path. kToShare swaps only the leading
    // prefix, so the second copy inside ".../x/others share/Docs..alice/y" stays, and a path
    // outside the prefix comes back with its trailing slash stripped.
    const Row rows[] = {
        {Op::kSplit, "/a/b", none, true, "R/a/b", "/a/b"},
        {Op::kSplit, "R/a/b", none, true, "R/a/b", "/a/b"},
        {Op::kSplit, "R", none, true, "R", "/"},
        {Op::kSplit, "/文件/报告.txt", none, true, "R/文件/报告.txt", "/文件/报告.txt"},
        {Op::kSplit, "/../x", none, false, "", ""},
        {Op::kSplit, "R/x/../../y", none, false, "", ""},
        {Op::kSplit, "/a\\b", none, false, "", ""},
        {Op::kSplit, "Rx/a", none, true, "R/Rx/a", "Rx/a"},

        {Op::kPrefix, "", docs, true, "/others share/Docs..alice/", ""},
        {Op::kPrefix, "", cjk, true, "/others share/资料..王伟/", ""},
        {Op::kPrefix, "", Share("a/../..", "x", "/x"), false, "", ""},
        {Op::kPrefix, "", Share("a", "b\\c", "/x"), false, "", ""},
        {Op::kPrefix, "", Share("", "", "/x"), false, "", ""},

        {Op::kLocalFolder, "", docs, true, "R/others share/Docs..alice/", ""},
        {Op::kLocalFolder, "", Share("..", "/..", "/x"), false, "", ""},

        {Op::kToClient, "/alice/Docs/sub/f.txt", docs, true, "/others share/Docs..alice/sub/f.txt", ""},
        {Op::kToClient, "/alice/Docs", docs, true, "/others share/Docs..alice", ""},
        {Op::kToClient, "/", docs, true, "/others share/Docs..alice/", ""},
        {Op::kToClient, "/alice/Docsx/f", docs, false, "", ""},
        {Op::kToClient, "/sub/f", whole, true, "/others share/Home..bob/sub/f", ""},
        {Op::kToClient, "/王伟/资料/报告.docx", cjk, true, "/others share/资料..王伟/报告.docx", ""},

        {Op::kToShare, "/others share/Docs..alice/sub/f.txt", docs, true, "/alice/Docs/sub/f.txt", ""},
        {Op::kToShare, "/others share/Docs..alice", docs, true, "/alice/Docs", ""},
        {Op::kToShare, "/others share/Docs..alice/x/others share/Docs..alice/y", docs, true,
         "/alice/Docs/x/others share/Docs..alice/y", ""},
        {Op::kToShare, "/others share/Home..bob/f", whole, true, "/f", ""},
        {Op::kToShare, "/other/path/", docs, true, "/other/path", ""},

        {Op::kFindShare, "R/others share/a..b..carol/x", none, true, "carol|a..b", ""},
        {Op::kFindShare, "/others share/Docs..alice", none, true, "alice|Docs", ""},
        {Op::kFindShare, "/others share/NoOwner/x", none, false, "", ""},
        {Op::kFindShare, "/others share/Docs..nobody/x", none, false, "", ""},

        {Op::kToMydoc, "D/Notes/a", none, true, "MYDOC/Notes/a", ""},
        {Op::kToMydoc, "D", none, true, "MYDOC", ""},
        {Op::kToMydoc, "Dx/a", none, false, "", ""},
        {Op::kFromMydoc, "MYDOC/Notes", none, true, "D/Notes", ""},
        {Op::kFromMydoc, "MYDOC/../x", none, false, "", ""},
        {Op::kFromMydoc, "MYDOCS/x", none, false, "", ""},
    };
    const PathClassifier& classifier = PathClassifier::instance();
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "row " << index++ << ": " << row.input);
        const std::string input = Expand(row.input);
        std::string out;
        std::string out2;
        bool ok = false;
        switch (row.op) {
        case Op::kSplit: ok = PathClassifier::splitPath(input, Root(), out, out2); break;
        case Op::kPrefix:
            out = PathClassifier::shareFolderServerPrefix(row.share);
            // These two helpers return only a string, so an empty result is taken as failure.
            ok = !out.empty();
            break;
        case Op::kLocalFolder:
            out = classifier.shareLocalFolder(row.share);
            ok = !out.empty();
            break;
        case Op::kToClient: ok = PathClassifier::shareToClientPath(input, row.share, out); break;
        case Op::kToShare:
            // The result of clientToSharePath is not checked; ok is forced true, so its rows test
            // only the output text.
            PathClassifier::clientToSharePath(input, row.share, out);
            ok = true;
            break;
        case Op::kFindShare: {
            ShareInfo found;
            // found is read only on success; on failure out stays empty, which the failing rows
            // expect.
            ok = classifier.findShareOfLocalPath(input, found);
            if (ok) out = found.owner + "|" + found.shareName;
            break;
        }
        case Op::kToMydoc: ok = LocalToMydocPath(input, out); break;
        case Op::kFromMydoc: ok = MydocToLocalPath(input, out); break;
        }
        // EXPECT rather than ASSERT, so one bad row does not hide the rows after it; the row index
        // in the trace tells them apart.
        EXPECT_EQ(ok, row.ok);
        EXPECT_EQ(out, Expand(row.out));
        EXPECT_EQ(out2, row.out2);
    }
    // Indexes 0 to 2 name the special folders, and any index past them gives an empty name.
    EXPECT_EQ(PathClassifier::specialFolderName(0), "mybackup");
    EXPECT_EQ(PathClassifier::specialFolderName(1), "others share");
    EXPECT_EQ(PathClassifier::specialFolderName(2), ".Fenwix");
    EXPECT_EQ(PathClassifier::specialFolderName(3), "");
}

// Two local names that differ only in the case of A-Z cannot both have a
// state row; the classifier finds the twin so the caller can report it and
// leave the second alone.
TEST_F(PathClassifierTest, CaseTwinsAreFound) {
    const std::string folder = Root() + "/case";
    ASSERT_TRUE(tavlo::test::WriteFile(folder + "/Report.txt", "1"));
    ASSERT_TRUE(tavlo::test::WriteFile(folder + "/report.TXT", "2"));
    ASSERT_TRUE(tavlo::test::WriteFile(folder + "/É.txt", "3"));
    ASSERT_TRUE(tavlo::test::WriteFile(folder + "/é.txt", "4"));
    std::string twin;
    // The two names differ only in the case of A-Z letters, in both the stem and the extension, so
    // each is the other's twin.
    EXPECT_TRUE(PathClassifier::findCaseTwin(folder + "/Report.txt", twin));
    EXPECT_EQ(twin, folder + "/report.TXT");
    // Cleared so the last check shows that a failed lookup writes nothing to twin.
    twin.clear();
    // The two names differ only in a letter outside A-Z, so the lookup reports no twin.
    EXPECT_FALSE(PathClassifier::findCaseTwin(folder + "/É.txt", twin));
    EXPECT_FALSE(PathClassifier::findCaseTwin(folder + "/missing", twin));
    EXPECT_TRUE(twin.empty());
}

// Checks the field defaults, that a copy carries every field, and that none() hands back one
// shared empty record.
TEST(PathInfoTest, DefaultsAndTheSharedEmptyRecord) {
    const PathInfo fresh;
    EXPECT_TRUE(fresh.writable);
    EXPECT_FALSE(fresh.isFolder);
    EXPECT_EQ(fresh.spaceType, SPACE_PERSONAL);
    PathInfo full;
    full.localPath = "/l";
    full.serverPath = "/s";
    full.remotePath = "/r";
    full.ownerId = "9";
    full.isFolder = true;
    full.writable = false;
    full.spaceType = SPACE_LINK_ITEM;
    PathInfo copy = full;
    // All four strings are joined into one value, so a single comparison covers every string field
    // of the copy.
    EXPECT_EQ(copy.localPath + copy.serverPath + copy.remotePath + copy.ownerId, "/l/s/r9");
    EXPECT_TRUE(copy.isFolder);
    EXPECT_FALSE(copy.writable);
    EXPECT_EQ(copy.spaceType, SPACE_LINK_ITEM);
    // Assigning from none() resets a filled record to empty fields.
    copy = PathInfo::none();
    EXPECT_TRUE(copy.localPath.empty());
    // Equal addresses show that none() returns a reference to one object instead of building a new
    // one on each call.
    EXPECT_EQ(&PathInfo::none(), &PathInfo::none());
    EXPECT_TRUE(PathInfo::none().serverPath.empty());
}

}  // namespace
