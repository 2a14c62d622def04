// Failures reach the caller as failure values: a database locked by another
// connection, a damaged file, an operation on the wrong kind of file.
#include <gtest/gtest.h>

#include <filesystem>

#include "StoreTestDb.h"
#include "store/CLocalDb.h"

using tavlo::test::RawDb;
using tavlo::test::SyncRootDir;

namespace {

// A FileState with only its path set, enough to name a row.
FileState Row(const std::string& path) {
    FileState rec;
    rec.path = path;
    return rec;
}

// Runs every state, share and link operation once; true when each gave its
// failure value.
void ExpectEveryWriteFails(CLocalDb& db, const std::string& context) {
    FileState rec = Row("/new");
    EXPECT_FALSE(db.AddFileState(rec)) << context;
    rec = Row("/a");
    EXPECT_FALSE(db.UpdateFileState(rec)) << context;
    EXPECT_FALSE(db.DeleteFileState("/a")) << context;
    EXPECT_FALSE(db.DeleteSubtree("/a")) << context;
    EXPECT_FALSE(db.SetOriginForSubtree("/a", "3")) << context;
    EXPECT_FALSE(db.SetStateForPaths({"/a"}, "3")) << context;
    EXPECT_FALSE(db.MoveSubtree("/a", "/b")) << context;
    EXPECT_FALSE(db.MoveSubtrees({"/a"}, "/", "/n", "1", 0)) << context;
    ShareInfo share;
    share.owner = "bob";
    share.shareName = "s";
    EXPECT_FALSE(db.AddShare(share)) << context;
    EXPECT_FALSE(db.DeleteSharesOfType(2)) << context;
    EXPECT_FALSE(db.DeleteLocalShare("/a")) << context;
    LinkInfo link;
    link.linkUrl = "/l";
    link.linkName = "l";
    link.locPath = "/x";
    EXPECT_FALSE(db.AddLink(link)) << context;
    EXPECT_FALSE(db.DeleteLink("/l")) << context;
    EXPECT_FALSE(db.UpdateLink("", "/l", "/y", "/m")) << context;
}

void ExpectEveryReadFails(CLocalDb& db, const std::string& context) {
    FileState rec = Row("/a");
    EXPECT_FALSE(db.GetFileState(rec)) << context;
    // One element is placed here in advance so that a failing call which cleared or filled the
    // vector would be detected.
    std::vector<FileState> states(1);
    EXPECT_FALSE(db.LoadStatesWithOrigin5(states)) << context;
    EXPECT_FALSE(db.LoadStatesWithOrigin0Or3(states)) << context;
    EXPECT_FALSE(db.LoadSubtreeStates("/a", states)) << context;
    // A failed load leaves the output as it was: one element here, one "/kept" link below, no
    // server versions.
    EXPECT_EQ(states.size(), 1u) << context;
    EXPECT_EQ(db.FindPathBySha256("abc"), "") << context;
    std::vector<std::string> versions;
    EXPECT_FALSE(db.GetServerVersions({"/a"}, versions)) << context;
    EXPECT_TRUE(versions.empty()) << context;
    ShareInfo share;
    EXPECT_FALSE(db.GetShare("bob", "s", share)) << context;
    std::vector<ShareInfo> shares;
    EXPECT_FALSE(db.LoadOthersShares(shares)) << context;
    LinkMap links;
    links["/kept"] = LinkInfo();
    EXPECT_FALSE(db.LoadLinks(links)) << context;
    EXPECT_EQ(links.size(), 1u) << context;
}

// Builds a ready sync root: the schema plus row "/a" with sha256 "abc", so reads have a row to
// find and writes a row to change.
class PreparedRoot : public ::testing::Test {
protected:
    PreparedRoot() : db(root.root(), DB_SYNCROOT) {
        db.EnsureSchema();
        FileState rec = Row("/a");
        rec.sha256 = "abc";
        db.AddFileState(rec);
    }
    // root is declared before db, so its folder exists when db is built from root.root().
    SyncRootDir root;
    CLocalDb db;
};

}  // namespace

// "begin immediate" takes the reserved write lock: every write fails without waiting, reads still
// work, and after the rollback a write succeeds again.
TEST_F(PreparedRoot, WriteLockOfAnotherConnectionFailsWritesAtOnce) {
    RawDb other(root.dbFile());
    ASSERT_TRUE(other.Exec("begin immediate; insert into syncState(path) values('/other');"));
    ExpectEveryWriteFails(db, "reserved lock");
    // Readers still see the committed rows.
    FileState rec = Row("/a");
    EXPECT_TRUE(db.GetFileState(rec));
    ASSERT_TRUE(other.Exec("rollback;"));

    FileState again = Row("/b");
    EXPECT_TRUE(db.AddFileState(again));
}

TEST_F(PreparedRoot, ExclusiveTransactionOfAnotherConnectionFailsWritesAndHidesItsRows) {
    // The state database keeps a write-ahead log: an exclusive writer makes
    // every write fail at once, while readers go on seeing the last commit.
    RawDb other(root.dbFile());
    ASSERT_TRUE(other.Exec("begin exclusive; insert into syncState(path,state,sha256) values('/other',0,'xyz');"));
    ExpectEveryWriteFails(db, "exclusive lock");
    // The committed "/a" stays readable, while the uncommitted "/other" row is seen only after the
    // commit below.
    EXPECT_EQ(db.FindPathBySha256("abc"), "/a");
    EXPECT_EQ(db.FindPathBySha256("xyz"), "");
    ASSERT_TRUE(other.Exec("commit;"));
    EXPECT_EQ(db.FindPathBySha256("xyz"), "/other");
}

// About 28 KB of text that is no SQLite file: EnsureSchema and every operation fail, and the file
// keeps every byte, so nothing wrote to it.
TEST(DamagedDatabase, EveryOperationFailsAndTheFileStays) {
    SyncRootDir root;
    std::string garbage;
    for (int i = 0; i < 1024; ++i) garbage += "not a database, but keep me ";
    ASSERT_TRUE(tavlo::test::WriteFile(root.dbFile(), garbage));

    CLocalDb db(root.root(), DB_SYNCROOT);
    EXPECT_FALSE(db.EnsureSchema());
    ExpectEveryWriteFails(db, "damaged");
    ExpectEveryReadFails(db, "damaged");
    EXPECT_EQ(tavlo::test::ReadFile(root.dbFile()), garbage);
}

TEST(DamagedDatabase, MissingTablesFailEveryStatement) {
    SyncRootDir root;
    // With no tables every statement fails even though the folder is in place.
    CLocalDb db(root.root(), DB_SYNCROOT);  // EnsureSchema never ran
    ExpectEveryWriteFails(db, "no tables");
    ExpectEveryReadFails(db, "no tables");
}

// The temporary folder has no ".Fenwix" folder; the operations fail and create neither that folder
// nor a file.
TEST(DamagedDatabase, UnopenableFileFailsWithoutCreatingAnything) {
    tavlo::test::TempDir dir;  // no hidden data folder
    CLocalDb db(dir.str(), DB_SYNCROOT);
    ExpectEveryWriteFails(db, "no folder");
    ExpectEveryReadFails(db, "no folder");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    CLocalDb empty("", DB_SYNCROOT);  // empty path: nothing is opened
    ExpectEveryWriteFails(empty, "empty path");
}

// For the config, user and task-info types the state, share and link operations fail,
// DeleteSubtrees included, and the folder stays empty, so no file was opened or made.
TEST(WrongType, StateShareAndLinkOperationsOpenNoFile) {
    for (const DbFileType type : {DB_CONFIG, DB_USER, DB_TASKINFO}) {
        tavlo::test::TempDir dir;
        CLocalDb db(dir.str(), type);
        const std::string context = "type " + std::to_string(type);
        ExpectEveryWriteFails(db, context);
        ExpectEveryReadFails(db, context);
        EXPECT_FALSE(db.DeleteSubtrees({"/a"})) << context;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << context;
    }
}
