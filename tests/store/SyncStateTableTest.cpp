// Every statement of the state table against a real database file,
// including the subtree statements on names that hold LIKE wildcards,
// quotes, CJK and emoji.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "StoreTestDb.h"
#include "store/CLocalDb.h"

using tavlo::test::RawDb;
using tavlo::test::SyncRootDir;

namespace {

// Same layout as the share fixture: the sync root exists before the store and the raw handle open
// its database, and EnsureSchema runs first.
class SyncStateTable : public ::testing::Test {
protected:
    SyncStateTable() : db(root.root(), DB_SYNCROOT), raw(root.dbFile()) { db.EnsureSchema(); }

    // svrVer is "v" plus the path, so any version returned can be traced back to its row.
    bool Add(const std::string& path, int from = 0, int state = 0) {
        FileState rec;
        rec.path = path;
        rec.from = from;
        rec.state = state;
        rec.svrVer = "v" + path;
        return db.AddFileState(rec);
    }
    // Every stored path with its from and state, sorted.
    std::vector<std::string> Rows() {
        return raw.Rows("select path || ' ' || [from] || ' ' || state from syncState order by path collate binary");
    }
    std::vector<std::string> Paths() { return raw.Rows("select path from syncState order by path collate binary"); }
    // Sorts a copy so results whose order the store does not fix can be compared with expected
    // lists.
    static std::vector<std::string> Sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    SyncRootDir root;
    CLocalDb db;
    RawDb raw;
};

// A subtree root whose name could act as a pattern or break a quoted
// statement, the rows at and below it, and rows beside it that a wildcard
// or a cut-off statement would reach.
struct SubtreeCase {
    std::string root;
    std::vector<std::string> inside;
    std::vector<std::string> outside;
};

std::vector<SubtreeCase> SubtreeCases() {
    // '_' and '%' are LIKE wildcards, and the quote cases could end a quoted literal. "/a_bc" and
    // "/it's2" check that only a '/' may follow the root. "/a\\_b" checks that a backslash is not
    // taken as an escape.
    return {
        {"/a_b", {"/a_b", "/a_b/x.txt", "/a_b/sub/y"}, {"/axb", "/axb/x.txt", "/a_bc", "/a_bc/z"}},
        {"/a%b", {"/a%b", "/a%b/x"}, {"/ab", "/ab/x", "/aZZb/x", "/a%bc/x"}},
        {"/it's", {"/it's", "/it's/a.txt"}, {"/it", "/its/a.txt", "/it's2"}},
        {"/say \"hi\"", {"/say \"hi\"", "/say \"hi\"/f"}, {"/say", "/say \"hi\"x/f"}},
        {"/x\") or (1=1", {"/x\") or (1=1", "/x\") or (1=1/f"}, {"/y", "/y/f"}},
        {"/a\\_b", {"/a\\_b", "/a\\_b/f"}, {"/a\\xb/f", "/a_b/f"}},
        {"/年报_2023", {"/年报_2023", "/年报_2023/一月.xlsx"}, {"/年报x2023/f", "/年报_20234"}},
        {"/😀%_", {"/😀%_", "/😀%_/🎉.txt"}, {"/😀ab/f", "/😀/f"}},
    };
}

std::vector<std::string> AllOf(const SubtreeCase& c) {
    // Both lists are stored, so each statement runs with the traps beside the subtree present.
    std::vector<std::string> all = c.inside;
    all.insert(all.end(), c.outside.begin(), c.outside.end());
    return all;
}

}  // namespace

TEST_F(SyncStateTable, AddAndGetRoundTripEveryStoredField) {
    FileState rec;
    rec.path = "/docs/big.iso";
    rec.isDir = 0;
    // The size is above 4 GiB, so it must be stored and read back as a 64-bit value.
    rec.size = 5'000'000'123ULL;  // above 4 GiB
    rec.svrVer = "17";
    rec.locVer = "16";
    rec.state = 3;
    rec.from = 5;
    rec.mtime = 1367651000;
    rec.feature = "sig_1.sig";
    rec.sha256 = std::string(64, 'a');
    const std::int64_t before = std::time(nullptr);
    ASSERT_TRUE(db.AddFileState(rec));
    // AddFileState writes the current time into rec.stime, which the read must return unchanged.
    EXPECT_GE(rec.stime, before);

    FileState got;
    // The key differs in case from the stored path. The path comes back as stored, remotePath is
    // filled from it, and serverPath and ownerId keep the caller's values.
    got.path = "/DOCS/BIG.ISO";  // the key compares without regard to case
    got.serverPath = "kept";
    got.ownerId = "owner";
    ASSERT_TRUE(db.GetFileState(got));
    EXPECT_EQ(got.path, "/docs/big.iso");
    EXPECT_EQ(got.remotePath, "/docs/big.iso");
    EXPECT_EQ(got.size, 5'000'000'123ULL);
    EXPECT_EQ(got.svrVer, "17");
    EXPECT_EQ(got.locVer, "16");
    EXPECT_EQ(got.state, 3);
    EXPECT_EQ(got.from, 5);
    EXPECT_EQ(got.mtime, 1367651000);
    EXPECT_EQ(got.feature, "sig_1.sig");
    EXPECT_EQ(got.stime, rec.stime);
    EXPECT_EQ(got.sha256, std::string(64, 'a'));
    EXPECT_EQ(got.isDir, 0);
    EXPECT_EQ(got.serverPath, "kept");
    EXPECT_EQ(got.ownerId, "owner");
}

TEST_F(SyncStateTable, UnsetTimeIsStoredAsTheDefaultTextAndFolderFlagIsNormalised) {
    FileState rec;
    rec.path = "/folder";
    // An isDir of 7 is stored as 1, and an mtime of -1 is stored as the schema's default text.
    rec.isDir = 7;
    rec.mtime = -1;
    ASSERT_TRUE(db.AddFileState(rec));
    EXPECT_EQ(raw.Value("select mtime || '|' || isDir from syncState"), "1981-1-1|1");
    // isDir is changed behind the store's back so the read's normalisation to 1 is tested on its
    // own.
    ASSERT_TRUE(raw.Exec("update syncState set isDir=5"));
    FileState got;
    got.path = "/folder";
    ASSERT_TRUE(db.GetFileState(got));
    EXPECT_EQ(got.isDir, 1);
    const std::time_t mtime = static_cast<std::time_t>(got.mtime);
    std::tm local{};
    ASSERT_NE(localtime_r(&mtime, &local), nullptr);
    // tm_year counts from 1900 and tm_mon from 0. The read turns the default text into local
    // midnight of its day.
    EXPECT_EQ(local.tm_year, 81);
    EXPECT_EQ(local.tm_mon, 0);
    EXPECT_EQ(local.tm_mday, 1);
    EXPECT_EQ(local.tm_hour, 0);
}

TEST_F(SyncStateTable, DuplicatePathDiffersOnlyInCaseFails) {
    EXPECT_TRUE(Add("/a.txt"));
    // The path key is unique regardless of case, so the second add fails and the first row stays.
    EXPECT_FALSE(Add("/A.TXT"));
    EXPECT_EQ(Paths(), std::vector<std::string>{"/a.txt"});
}

TEST_F(SyncStateTable, GetAndDeleteOfMissingRow) {
    FileState rec;
    rec.path = "/none";
    EXPECT_FALSE(db.GetFileState(rec));
    EXPECT_TRUE(db.DeleteFileState("/none"));  // runs to its end
    ASSERT_TRUE(Add("/it's \"x\""));
    EXPECT_TRUE(db.DeleteFileState("/it's \"x\""));
    EXPECT_TRUE(Paths().empty());
}

TEST_F(SyncStateTable, UpdateWithAndWithoutRename) {
    FileState rec;
    rec.path = "/a.txt";
    rec.isDir = 0;
    rec.from = 3;
    ASSERT_TRUE(db.AddFileState(rec));

    rec.newPath = "/a.txt";  // equal: no rename
    rec.size = 42;
    rec.svrVer = "2";
    rec.locVer = "2";
    rec.state = 0;
    rec.sha256 = "ff";
    rec.isDir = 1;  // isDir and from are never updated
    rec.from = 5;
    // The expected row keeps isDir 0 and from 3 from the add. The other fields take the new
    // values.
    ASSERT_TRUE(db.UpdateFileState(rec));
    EXPECT_EQ(raw.Value("select path||' '||size||' '||svrVer||' '||isDir||' '||[from]||' '||sha256 "
                        "from syncState"),
              "/a.txt 42 2 0 3 ff");

    rec.newPath = "/b \"q\".txt";
    rec.size = 43;
    // A newPath that differs renames the row along with the update.
    ASSERT_TRUE(db.UpdateFileState(rec));
    EXPECT_EQ(raw.Value("select path||' '||size from syncState"), "/b \"q\".txt 43");

    FileState missing;
    missing.path = "/none";
    EXPECT_TRUE(db.UpdateFileState(missing));  // matches nothing, runs to its end
    EXPECT_EQ(Paths().size(), 1u);
}

TEST_F(SyncStateTable, LoadsByOrigin) {
    for (int from = 0; from <= 5; ++from) {
        ASSERT_TRUE(Add("/f" + std::to_string(from), from));
    }
    std::vector<FileState> group(1);  // appended to
    ASSERT_TRUE(db.LoadStatesWithOrigin5(group));
    ASSERT_EQ(group.size(), 2u);
    EXPECT_EQ(group[1].path, "/f5");

    std::vector<FileState> personal;
    // Only rows with from 0 or 3 come back; 1, 2, 4 and 5 are left out.
    ASSERT_TRUE(db.LoadStatesWithOrigin0Or3(personal));
    std::vector<std::string> paths;
    for (const FileState& s : personal) paths.push_back(s.path);
    EXPECT_EQ(Sorted(paths), (std::vector<std::string>{"/f0", "/f3"}));
}

TEST_F(SyncStateTable, LoadSubtreeStates) {
    for (const char* p : {"/docs", "/docs/a", "/DOCS/b", "/docs2", "/docs2/c", "/doc"}) {
        ASSERT_TRUE(Add(p));
    }
    // A trailing slash or a different case still gives the same rows, including "/DOCS/b".
    // "/docs2" and "/doc" share the prefix but are not below the root.
    for (const char* root : {"/docs", "/docs/", "/Docs"}) {
        std::vector<FileState> states;
        ASSERT_TRUE(db.LoadSubtreeStates(root, states)) << root;
        std::vector<std::string> paths;
        for (const FileState& s : states) paths.push_back(s.path);
        EXPECT_EQ(Sorted(paths), (std::vector<std::string>{"/DOCS/b", "/docs", "/docs/a"})) << root;
    }
    std::vector<FileState> none;
    // An empty root is refused.
    EXPECT_FALSE(db.LoadSubtreeStates("", none));
}

TEST_F(SyncStateTable, FindPathBySha256OnlyInSyncRows) {
    FileState pending;
    pending.path = "/pending";
    pending.state = 1;
    pending.sha256 = "abc";
    ASSERT_TRUE(db.AddFileState(pending));
    // The pending row (state 1) is not found. Only a row in state 0 answers, and a hash shaped
    // like SQL finds nothing.
    EXPECT_EQ(db.FindPathBySha256("abc"), "");
    FileState synced;
    synced.path = "/synced";
    synced.sha256 = "abc";
    ASSERT_TRUE(db.AddFileState(synced));
    EXPECT_EQ(db.FindPathBySha256("abc"), "/synced");
    EXPECT_EQ(db.FindPathBySha256("' or 1=1 --"), "");
}

// --- subtree statements on names that a pattern or a quote could misread ---

TEST_F(SyncStateTable, DeleteSubtreeTouchesOnlyTheSubtree) {
    for (const SubtreeCase& c : SubtreeCases()) {
        // The table is emptied per case so each case sees only its own rows.
        ASSERT_TRUE(raw.Exec("delete from syncState"));
        for (const std::string& p : AllOf(c)) ASSERT_TRUE(Add(p)) << p;
        EXPECT_TRUE(db.DeleteSubtree(c.root)) << c.root;
        EXPECT_EQ(Paths(), Sorted(c.outside)) << c.root;
    }
}

TEST_F(SyncStateTable, SetOriginForSubtreeTouchesOnlyTheSubtree) {
    for (const SubtreeCase& c : SubtreeCases()) {
        ASSERT_TRUE(raw.Exec("delete from syncState"));
        for (const std::string& p : AllOf(c)) ASSERT_TRUE(Add(p, 0)) << p;
        EXPECT_TRUE(db.SetOriginForSubtree(c.root, "3")) << c.root;
        // typeof guards against a text '3', which this comparison would also pass; the value must
        // be stored as an integer.
        EXPECT_EQ(raw.Rows("select path from syncState where [from]=3 and typeof([from])='integer' "
                           "order by path collate binary"),
                  Sorted(c.inside))
            << c.root;
    }
}

TEST_F(SyncStateTable, SetOriginRefusesAValueThatIsNotANumber) {
    ASSERT_TRUE(Add("/a", 0));
    // Neither refusal changes a row. A number with blanks around it is accepted.
    EXPECT_FALSE(db.SetOriginForSubtree("/a", "3 or 1=1"));
    EXPECT_FALSE(db.SetOriginForSubtree("/a", ""));
    EXPECT_EQ(Rows(), std::vector<std::string>{"/a 0 0"});
    EXPECT_TRUE(db.SetOriginForSubtree("/a", " 2 "));
    EXPECT_EQ(Rows(), std::vector<std::string>{"/a 2 0"});
}

TEST_F(SyncStateTable, LoadSubtreeStatesReturnsOnlyTheSubtree) {
    for (const SubtreeCase& c : SubtreeCases()) {
        ASSERT_TRUE(raw.Exec("delete from syncState"));
        for (const std::string& p : AllOf(c)) ASSERT_TRUE(Add(p)) << p;
        std::vector<FileState> states;
        EXPECT_TRUE(db.LoadSubtreeStates(c.root, states)) << c.root;
        std::vector<std::string> paths;
        for (const FileState& s : states) paths.push_back(s.path);
        EXPECT_EQ(Sorted(paths), Sorted(c.inside)) << c.root;
    }
}

TEST_F(SyncStateTable, MoveSubtreeMovesOnlyTheSubtree) {
    for (const SubtreeCase& c : SubtreeCases()) {
        ASSERT_TRUE(raw.Exec("delete from syncState"));
        for (const std::string& p : AllOf(c)) ASSERT_TRUE(Add(p)) << p;
        EXPECT_TRUE(db.MoveSubtree(c.root, "/moved")) << c.root;
        std::vector<std::string> expected = c.outside;
        // Each inside path keeps its tail after the root under "/moved".
        for (const std::string& p : c.inside) expected.push_back("/moved" + p.substr(c.root.size()));
        EXPECT_EQ(Paths(), Sorted(expected)) << c.root;
    }
}

TEST_F(SyncStateTable, MoveSubtreeCountsCharactersNotBytes) {
    for (const char* p : {"/docs", "/docs/年报.xlsx", "/docs/😀/a", "/docsx/b"}) ASSERT_TRUE(Add(p));
    // The root is given without a leading slash and with a trailing one, yet it still matches
    // "/docs" and not "/docsx".
    EXPECT_TRUE(db.MoveSubtree("docs/", "/archive/docs"));
    EXPECT_EQ(Paths(),
              (std::vector<std::string>{"/archive/docs", "/archive/docs/年报.xlsx", "/archive/docs/😀/a", "/docsx/b"}));

    ASSERT_TRUE(raw.Exec("delete from syncState"));
    for (const char* p : {"/年/报", "/年/报/x.txt"}) ASSERT_TRUE(Add(p));
    // "/年/报" is 4 characters but 8 bytes, so cutting the tail by byte count would start in the
    // wrong place.
    EXPECT_TRUE(db.MoveSubtree("/年/报", "/c"));
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/c", "/c/x.txt"}));
    EXPECT_FALSE(db.MoveSubtree("", "/c"));
}

TEST_F(SyncStateTable, SetStateForPathsTouchesOnlyTheListedRows) {
    for (const char* p : {"/a_b", "/a_b/x", "/axb", "/q\"", "/it's"}) ASSERT_TRUE(Add(p, 0, 0));
    // Matching ignores case, so "/A_B" reaches "/a_b", but not its child. "/none" matches nothing,
    // and the state is stored as an integer.
    EXPECT_TRUE(db.SetStateForPaths({"/A_B", "/q\"", "/it's", "/none"}, "7"));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"/a_b 0 7", "/a_b/x 0 0", "/axb 0 0", "/it's 0 7", "/q\" 0 7"}));
    EXPECT_EQ(raw.Value("select typeof(state) from syncState where path='/a_b'"), "integer");
    EXPECT_TRUE(db.SetStateForPaths({}, "1"));  // an empty list matches nothing
}

TEST_F(SyncStateTable, ListsLongerThanOneStatementAreHandledWhole) {
    // The rows are made in one transaction of their own, for speed.
    std::vector<std::string> paths;
    // The test expects the store to handle all 1500 paths, however it splits them into statements.
    std::string inserts = "begin;";
    for (int i = 0; i < 1500; ++i) {
        paths.push_back("/many/f" + std::to_string(i));
        inserts += "insert into syncState(path,svrVer,state,[from]) values('" + paths.back() + "','v" + paths.back() +
                   "',0,0);";
    }
    ASSERT_TRUE(raw.Exec(inserts + "commit;"));
    ASSERT_TRUE(db.SetStateForPaths(paths, "4"));
    EXPECT_EQ(raw.Value("select count(*) from syncState where state=4"), "1500");

    std::vector<std::string> versions;
    ASSERT_TRUE(db.GetServerVersions(paths, versions));
    ASSERT_EQ(versions.size(), 1500u);
    // Versions come back in the order of the listed paths.
    EXPECT_EQ(versions[1499], "v/many/f1499");

    // The listed rows get state 0 and every moved row gets from 5.
    ASSERT_TRUE(db.MoveSubtrees(paths, "/many", "/moved", "0", 5));
    EXPECT_EQ(raw.Value("select count(*) from syncState where path like '/moved/f%' and [from]=5 "
                        "and state=0"),
              "1500");
}

TEST_F(SyncStateTable, MoveSubtreesMovesListedPathsAndTheirContent) {
    for (const char* p : {"/old/a", "/old/a/x.txt", "/old/b_c", "/old/b_c/y", "/old/bxc", "/old/other", "/older/a"}) {
        ASSERT_TRUE(Add(p, 0, 0));
    }
    EXPECT_TRUE(db.MoveSubtrees({"/old/a", "/old/b_c"}, "/old", "/new", "7", 5));
    // The state argument lands only on the listed paths, while their contents keep state 0. From 5
    // is set on all moved rows. "/old/bxc" and "/older/a" stay out.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"/new/a 5 7", "/new/a/x.txt 5 0", "/new/b_c 5 7", "/new/b_c/y 5 0",
                                                "/old/bxc 0 0", "/old/other 0 0", "/older/a 0 0"}));
}

TEST_F(SyncStateTable, MoveSubtreesWithQuotesAndAnEmptyList) {
    for (const char* p : {"/o/it's \"q\"", "/o/it's \"q\"/f"}) ASSERT_TRUE(Add(p));
    // Prefixes given with trailing slashes still give a single slash in the new paths.
    EXPECT_TRUE(db.MoveSubtrees({"/o/it's \"q\""}, "/o/", "/n/", "1", 0));
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/n/it's \"q\"", "/n/it's \"q\"/f"}));
    // An empty list is refused and leaves every row as it was.
    EXPECT_FALSE(db.MoveSubtrees({}, "/n", "/m", "1", 0));
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/n/it's \"q\"", "/n/it's \"q\"/f"}));
}

TEST_F(SyncStateTable, GetServerVersions) {
    for (const char* p : {"/a", "/b'", "/c\""}) ASSERT_TRUE(Add(p));
    std::vector<std::string> versions{"kept"};
    // Versions are appended after the caller's entry, in the order requested.
    ASSERT_TRUE(db.GetServerVersions({"/c\"", "/a", "/b'"}, versions));
    EXPECT_EQ(versions, (std::vector<std::string>{"kept", "v/c\"", "v/a", "v/b'"}));

    std::vector<std::string> none;
    // One missing path makes the whole call false. Nothing is appended, not even the versions of
    // paths found before it.
    EXPECT_FALSE(db.GetServerVersions({"/a", "/missing", "/b'"}, none));
    EXPECT_TRUE(none.empty());
}

TEST_F(SyncStateTable, DeleteSubtreesAlwaysSucceeds) {
    for (const char* p : {"/a", "/a/x", "/b", "/c"}) ASSERT_TRUE(Add(p));
    // A missing path does not fail the call, and "/a/x" goes with its parent "/a".
    EXPECT_TRUE(db.DeleteSubtrees({"/a", "/none", "/c"}));
    EXPECT_EQ(Paths(), std::vector<std::string>{"/b"});
}
