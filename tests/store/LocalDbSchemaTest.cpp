// The state database's schema as it is stored on disk, its creation and
// upgrade, the policy-column upgrade of user.db3, and the database paths.
#include <gtest/gtest.h>

#include <filesystem>

#include "StoreTestDb.h"
#include "store/CLocalDb.h"
#include "store/DbSchema.h"

using tavlo::test::RawDb;
using tavlo::test::SyncRootDir;

namespace {

// The CREATE texts exactly as SQLite keeps them (no trailing ";"), written
// out here on their own so that any change of a blank or tab shows.
const std::string kStoredSyncState =
    "CREATE TABLE [syncState](\t\t\t\t[path] nvarchar(256) PRIMARY KEY COLLATE NOCASE"
    "\t\t\t\t,[isDir] bit\t\t\t\t,[size] integer\t\t\t\t,[svrVer] nvarchar(10)"
    "\t\t\t\t,[locVer] nvarchar(10)\t\t\t\t,[mtime] datetime\t\t\t\t,[from] int"
    "\t\t\t\t,[state] int\t\t\t\t,[feature] nvarchar(256)\t\t\t\t,[stime] bigint"
    "\t\t\t\t,[sha256] char(64))";

// syncGroup has the same columns as syncState, but its stored text has ten tabs between the
// columns where syncState has four, so it is built from a single ten-tab separator.
std::string StoredSyncGroup() {
    const std::string tabs(10, '\t');
    return "CREATE TABLE [syncGroup](" + tabs + "[path] nvarchar(256) PRIMARY KEY COLLATE NOCASE" + tabs +
           ",[isDir] bit" + tabs + ",[size] integer" + tabs + ",[svrVer] nvarchar(10)" + tabs +
           ",[locVer] nvarchar(10)" + tabs + ",[mtime] datetime" + tabs + ",[from] int" + tabs + ",[state] int" + tabs +
           ",[feature] nvarchar(256)" + tabs + ",[stime] bigint" + tabs + ",[sha256] char(64))";
}

// The share table has three tabs between its parts and a key over user and shareName that fails on
// conflict.
const std::string kStoredShare =
    "CREATE TABLE [share](\t\t\t[user] nvarchar(30)"
    "\t\t\t,[shareName] nvarchar(50) NOT NULL COLLATE NOCASE"
    "\t\t\t,[path] nvarchar(256) COLLATE NOCASE\t\t\t,[userId] nvarchar(32)"
    "\t\t\t,[shareId] nvarchar(32)\t\t\t,[attr] int\t\t\t,[type] int\t\t\t,[continue] int"
    "\t\t\t,Primary Key(user,shareName) ON CONFLICT Fail\t\t\t)";

// The link text keeps two blanks between PRIMARY KEY and NOT NULL; the exact comparison notices if
// either goes.
const std::string kStoredLink =
    "CREATE TABLE [link] (\t\t\t[linkUrl] NVARCHAR(256) PRIMARY KEY  NOT NULL"
    "\t\t\t,[linkId] NVARCHAR(32)\t\t\t,[linkName] NVARCHAR(256) NOT NULL"
    "\t\t\t,[locPath] NVARCHAR(256) NOT NULL\t\t\t)";

// Both state tables have these column names in this order, comma-joined in the same way as the
// lists in the expectations below.
const char kStateColumns[] = "path,isDir,size,svrVer,locVer,mtime,from,state,feature,stime,sha256";

// Gives each table as "name=sql" in the rowid order of sqlite_master, so the comparisons check the
// texts and also the order in which the tables appear.
std::vector<std::string> StoredSchema(RawDb& raw) {
    return raw.Rows("select name || '=' || sql from sqlite_master where type='table' order by rowid");
}

}  // namespace

// A fresh root gets syncState, syncGroup, share and link, in that order, each stored with exactly
// the CREATE text above and with the column lists given here.
TEST(SyncDbSchema, NewRootGetsTheFourTablesWithTheirExactTexts) {
    SyncRootDir root;
    CLocalDb db(root.root(), DB_SYNCROOT);
    EXPECT_TRUE(db.EnsureSchema());

    RawDb raw(root.dbFile());
    const std::vector<std::string> expected = {"syncState=" + kStoredSyncState, "syncGroup=" + StoredSyncGroup(),
                                               "share=" + kStoredShare, "link=" + kStoredLink};
    EXPECT_EQ(StoredSchema(raw), expected);
    EXPECT_EQ(raw.Columns("syncState"), kStateColumns);
    EXPECT_EQ(raw.Columns("syncGroup"), kStateColumns);
    EXPECT_EQ(raw.Columns("share"), "user,shareName,path,userId,shareId,attr,type,continue");
    EXPECT_EQ(raw.Columns("link"), "linkUrl,linkId,linkName,locPath");
}

// A second EnsureSchema on a complete database still reports success and leaves every stored
// CREATE text unchanged, so no column is added twice.
TEST(SyncDbSchema, SecondRunChangesNothing) {
    SyncRootDir root;
    CLocalDb db(root.root(), DB_SYNCROOT);
    ASSERT_TRUE(db.EnsureSchema());
    RawDb raw(root.dbFile());
    const std::vector<std::string> first = StoredSchema(raw);
    EXPECT_TRUE(db.EnsureSchema());
    EXPECT_EQ(StoredSchema(raw), first);
}

TEST(SyncDbSchema, OldDatabaseGetsOnlyTheMissingColumnsOnce) {
    SyncRootDir root;
    {
        // Builds an older database by hand: syncState without sha256, share without continue, no
        // syncGroup or link, and one state row. The block closes this connection before CLocalDb
        // opens the file.
        RawDb old(root.dbFile());
        ASSERT_TRUE(
            old.Exec("CREATE TABLE [syncState]([path] nvarchar(256) PRIMARY KEY COLLATE NOCASE,[isDir] bit,"
                     "[size] integer,[svrVer] nvarchar(10),[locVer] nvarchar(10),[mtime] datetime,"
                     "[from] int,[state] int,[feature] nvarchar(256),[stime] bigint);"
                     "CREATE TABLE [share]([user] nvarchar(30),[shareName] nvarchar(50) NOT NULL COLLATE "
                     "NOCASE,[path] nvarchar(256) COLLATE NOCASE,[userId] nvarchar(32),[shareId] "
                     "nvarchar(32),[attr] int,[type] int,Primary Key(user,shareName) ON CONFLICT Fail);"
                     "INSERT INTO syncState(path,isDir,size,svrVer,locVer,mtime,[from],state,feature,stime) "
                     "VALUES('/old.txt',0,12,'3','3','2013-05-04 09:03:07',0,0,'',5);"));
    }
    // The first run adds what is missing; the second must find nothing more to add.
    CLocalDb db(root.root(), DB_SYNCROOT);
    EXPECT_TRUE(db.EnsureSchema());
    RawDb raw(root.dbFile());
    const std::vector<std::string> afterFirst = StoredSchema(raw);
    EXPECT_TRUE(db.EnsureSchema());
    EXPECT_EQ(StoredSchema(raw), afterFirst);

    EXPECT_EQ(raw.Columns("syncState"), kStateColumns);
    EXPECT_EQ(raw.Columns("syncGroup"), kStateColumns);
    EXPECT_EQ(raw.Columns("share"), "user,shareName,path,userId,shareId,attr,type,continue");
    EXPECT_EQ(raw.Columns("link"), "linkUrl,linkId,linkName,locPath");
    // The row from before the upgrade has NULL in the added sha256 column, not an empty text.
    EXPECT_EQ(raw.Value("select typeof(sha256) from syncState where path='/old.txt'"), "null");

    // GetFileState finds the old row by its path; its size of 12 survives the upgrade and the NULL
    // sha256 comes back as an empty string.
    FileState rec;
    rec.path = "/old.txt";
    ASSERT_TRUE(db.GetFileState(rec));
    EXPECT_EQ(rec.size, 12u);
    EXPECT_EQ(rec.sha256, "");
}

TEST(SyncDbSchema, ShareWithoutShareIdGetsBothColumnsInOrder) {
    SyncRootDir root;
    {
        RawDb old(root.dbFile());
        ASSERT_TRUE(
            old.Exec("CREATE TABLE [share]([user] nvarchar(30),[shareName] nvarchar(50),"
                     "[path] nvarchar(256),[userId] nvarchar(32),[attr] int,[type] int);"));
    }
    // The old share table has neither shareId nor continue; both are appended after the existing
    // columns, shareId first, rather than placed where a new table has them.
    CLocalDb db(root.root(), DB_SYNCROOT);
    db.EnsureSchema();
    RawDb raw(root.dbFile());
    EXPECT_EQ(raw.Columns("share"), "user,shareName,path,userId,attr,type,shareId,continue");
}

TEST(SyncDbSchema, ColumnTestIgnoresCase) {
    SyncRootDir root;
    RawDb raw(root.dbFile());
    // The hash column exists only in upper case.
    ASSERT_TRUE(raw.Exec("CREATE TABLE [syncState]([path] text,[SHA256] char(64));"));
    CLocalDb db(root.root(), DB_SYNCROOT);
    db.EnsureSchema();
    // The list is unchanged: SHA256 counts as sha256, so nothing is added, and the other columns a
    // new syncState has are not added either.
    EXPECT_EQ(raw.Columns("syncState"), "path,SHA256");
}

TEST(SyncDbSchema, FailedStepsStopTheLaterOnesExceptShareBeforeLink) {
    // A view in the way of a table makes that table's creation fail.
    struct Case {
        const char* blocked;
        const char* tablesAfter;  // the tables that exist afterwards
    };
    // EnsureSchema makes syncState, syncGroup, share and link in that order. A failed step stops
    // the ones after it, except that a failed share still lets link be made; the result is false
    // in every case.
    const Case cases[] = {
        {"syncState", ""},
        {"syncGroup", "syncState"},
        {"share", "syncState,syncGroup,link"},  // link is still made
        {"link", "syncState,syncGroup,share"},
    };
    for (const Case& c : cases) {
        SyncRootDir root;
        RawDb raw(root.dbFile());
        // The view takes the table's name, so CREATE TABLE of that name fails.
        ASSERT_TRUE(raw.Exec(std::string("CREATE VIEW [") + c.blocked + "] AS SELECT 1;"));
        CLocalDb db(root.root(), DB_SYNCROOT);
        EXPECT_FALSE(db.EnsureSchema()) << c.blocked;
        std::string tables;
        // Only tables are listed, so the blocking view never appears among them.
        for (const std::string& name : raw.Rows("select name from sqlite_master where type='table' order by rowid")) {
            tables += (tables.empty() ? "" : ",") + name;
        }
        EXPECT_EQ(tables, c.tablesAfter) << c.blocked;
    }
}

TEST(SyncDbSchema, MissingDataFolderCreatesNothing) {
    tavlo::test::TempDir dir;
    // A bare temporary folder has no hidden data folder; EnsureSchema fails and does not create
    // one.
    CLocalDb db(dir.str(), DB_SYNCROOT);
    EXPECT_FALSE(db.EnsureSchema());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kHiddenDataFolder));
}

// --- policy columns of user.db3 ---

TEST(PolicyUpgrade, AddsTheThreeColumnsInOrderOnce) {
    tavlo::test::TempDir config;
    // CLocalDb opens this same file for DB_USER, so RawDb creates it first with a bare policy
    // table.
    const std::string file = CLocalDb::MakeDbPath(config.str(), DB_USER);
    RawDb raw(file);
    ASSERT_TRUE(raw.Exec("CREATE TABLE policy(id integer primary key, user text, folder text);"));

    CLocalDb db(config.str(), DB_USER);
    EXPECT_TRUE(db.UpgradePolicySchema());
    // The three columns come after the existing ones, in this order.
    EXPECT_EQ(raw.Columns("policy"), "id,user,folder,ReserveCount,ServerUrl,CurrentCount");
    const std::string once = raw.Value("select sql from sqlite_master where name='policy'");
    // A second upgrade reports success and leaves the stored CREATE text as it was.
    EXPECT_TRUE(db.UpgradePolicySchema());
    EXPECT_EQ(raw.Value("select sql from sqlite_master where name='policy'"), once);
}

TEST(PolicyUpgrade, MissingTableOrWrongTypeFails) {
    tavlo::test::TempDir config;
    {
        // This user.db3 has no policy table, so the upgrade has nothing to change and fails.
        RawDb raw(CLocalDb::MakeDbPath(config.str(), DB_USER));
        ASSERT_TRUE(raw.Exec("CREATE TABLE users(name text);"));
    }
    CLocalDb user(config.str(), DB_USER);
    EXPECT_FALSE(user.UpgradePolicySchema());

    // Another database type does not take the policy upgrade: it fails, and its file is not even
    // created.
    CLocalDb task(config.str(), DB_TASKINFO);
    EXPECT_FALSE(task.UpgradePolicySchema());
    EXPECT_FALSE(std::filesystem::exists(config.path() / "taskinfo.db3"));
}

// --- database paths ---

TEST(MakeDbPath, TableOfCases) {
    struct Case {
        std::string folder;
        int type;
        std::string expected;
    };
    // One trailing slash is dropped before the file name goes on. Folders shorter than two
    // characters give an empty path, and characters rather than bytes are counted: the two-byte
    // single character fails like "/", while the six-byte folder gets its path.
    const Case cases[] = {
        {"/srv/Sync", DB_SYNCROOT, "/srv/Sync/.Fenwix/fenwix.db3"},
        {"/srv/Sync/", DB_SYNCROOT, "/srv/Sync/.Fenwix/fenwix.db3"},
        {"/x/", DB_USER, "/x/user.db3"},
        {"/x", DB_CONFIG, "/x/config.db3"},
        {"/x", DB_TASKINFO, "/x/taskinfo.db3"},
        {"/x", 7, "/x/.Fenwix/fenwix.db3"},  // unknown kinds name the state database
        {"/x", -1, "/x/.Fenwix/fenwix.db3"},
        {"ab", DB_USER, "ab/user.db3"},
        {"/", DB_USER, ""},  // one character
        {"", DB_SYNCROOT, ""},
        {"\xC3\xA9", DB_USER, ""},  // one character of two bytes
        {"\xE5\xB9\xB4\xE6\x8A\xA5", DB_USER, "\xE5\xB9\xB4\xE6\x8A\xA5/user.db3"},
    };
    for (const Case& c : cases) {
        // The cast lets kinds outside the enum, 7 and -1, reach MakeDbPath.
        EXPECT_EQ(CLocalDb::MakeDbPath(c.folder, static_cast<DbFileType>(c.type)), c.expected)
            << "folder \"" << c.folder << "\" type " << c.type;
    }
}

TEST(MakeDbPath, ObjectKeepsFolderTypeAndPath) {
    // Constructing needs no existing folder; DbPath is what MakeDbPath gives for that folder and
    // type.
    CLocalDb db("/no/such/folder", DB_USER);
    EXPECT_EQ(db.Folder(), "/no/such/folder");
    EXPECT_EQ(db.DbPath(), "/no/such/folder/user.db3");
    EXPECT_EQ(db.Type(), DB_USER);
}
