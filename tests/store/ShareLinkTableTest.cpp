// The share and link statements against a real state database.
#include <gtest/gtest.h>

#include "StoreTestDb.h"
#include "store/CLocalDb.h"

using tavlo::test::RawDb;
using tavlo::test::SyncRootDir;

namespace {

// Fixture that opens a CLocalDb on a temporary sync root and a RawDb on the same database file.
// Each test drives the store's statements and then checks the stored rows with plain SQL.
class ShareLinkTables : public ::testing::Test {
protected:
    // Members initialise in declaration order, so the sync root and its data folder exist before
    // both handles open the file inside it. EnsureSchema makes the tables before any test body
    // runs.
    ShareLinkTables() : db(root.root(), DB_SYNCROOT), raw(root.dbFile()) { db.EnsureSchema(); }

    // An empty owner gives an empty userId, and any other owner gives "u-" plus the owner. shareId
    // is "id-" plus the name. The tests use an empty owner for the caller's own share, which the
    // store stores as type 1.
    static ShareInfo Share(const std::string& owner, const std::string& name, const std::string& path) {
        ShareInfo s;
        s.owner = owner;
        s.shareName = name;
        s.path = path;
        s.userId = owner.empty() ? "" : "u-" + owner;
        s.shareId = "id-" + name;
        s.limit = 1;
        s.continueFlag = 1;
        return s;
    }
    bool AddRow(const std::string& path, int from) {
        FileState rec;
        rec.path = path;
        rec.from = from;
        return db.AddFileState(rec);
    }
    bool AddLink(const std::string& url, const std::string& local) {
        LinkInfo l;
        l.linkUrl = url;
        l.linkId = "id" + url;
        // The name is the text after the last slash. For a URL without a slash, rfind returns npos
        // and npos + 1 wraps to 0, so the whole URL becomes the name.
        l.linkName = url.substr(url.rfind('/') + 1);
        l.locPath = local;
        return db.AddLink(l);
    }
    std::vector<std::string> Shares() {
        // Each row comes back as one '|'-joined string, so a whole table compares in a single
        // EXPECT_EQ. Ordering by user and shareName keeps the list stable.
        return raw.Rows(
            "select user||'|'||shareName||'|'||path||'|'||userId||'|'||shareId||'|'||"
            "attr||'|'||type||'|'||continue from share order by user, shareName");
    }
    std::vector<std::string> Files() {
        // The brackets are needed because "from" is an SQL keyword. Binary collation sorts by
        // bytes, so the expected lists do not depend on the column's case-insensitive comparison.
        return raw.Rows("select path||' '||[from] from syncState order by path collate binary");
    }
    std::vector<std::string> Links() {
        return raw.Rows(
            "select linkUrl||'|'||linkName||'|'||locPath from link "
            "order by linkUrl collate binary");
    }

    SyncRootDir root;
    CLocalDb db;
    RawDb raw;
};

}  // namespace

TEST_F(ShareLinkTables, AddShareTwiceKeepsOneRow) {
    const ShareInfo s = Share("bob@team", "Q\"4 '24", "/bob/q4");
    EXPECT_TRUE(db.AddShare(s));
    EXPECT_TRUE(db.AddShare(s));
    // The two quote kinds in the name must come back unchanged. The trailing fields are attr 1
    // (from limit), type 2 (the share has an owner) and continue 1.
    EXPECT_EQ(Shares(), std::vector<std::string>{"bob@team|Q\"4 '24|/bob/q4|u-bob@team|id-Q\"4 '24|1|2|1"});
    // The share name compares without regard to case: a known share.
    EXPECT_TRUE(db.AddShare(Share("bob@team", "q\"4 '24", "/other")));
    // The second add, with only the case of the name changed, still reports success but leaves a
    // single row.
    EXPECT_EQ(Shares().size(), 1u);
}

TEST_F(ShareLinkTables, OwnSharesHaveTypeOneAndAreNotOthers) {
    ASSERT_TRUE(db.AddShare(Share("", "mine", "/my/folder")));
    ASSERT_TRUE(db.AddShare(Share("carol", "hers", "/c/h")));
    EXPECT_EQ(raw.Value("select type from share where shareName='mine'"), "1");
    EXPECT_EQ(raw.Value("select type from share where shareName='hers'"), "2");

    // The vector starts with one default entry and ends with two. So LoadOthersShares appends
    // rather than clears, and it adds only the type-2 share.
    std::vector<ShareInfo> others(1);
    ASSERT_TRUE(db.LoadOthersShares(others));
    ASSERT_EQ(others.size(), 2u);
    const ShareInfo& s = others[1];
    EXPECT_EQ(s.owner, "carol");
    EXPECT_EQ(s.shareName, "hers");
    EXPECT_EQ(s.path, "/c/h");
    EXPECT_EQ(s.userId, "u-carol");
    EXPECT_EQ(s.shareId, "id-hers");
    EXPECT_EQ(s.limit, 1);
    EXPECT_EQ(s.continueFlag, 1);
}

TEST_F(ShareLinkTables, GetShareKeepsTheOwnerAsPassed) {
    ASSERT_TRUE(db.AddShare(Share("dave", "Reports", "/d/r")));
    ShareInfo s;
    s.remark = "kept";
    // The looked-up name differs in case from the stored one, yet shareName comes back as stored.
    // A field the lookup does not fill, such as remark, keeps the caller's value.
    ASSERT_TRUE(db.GetShare("dave", "REPORTS", s));
    EXPECT_EQ(s.owner, "dave");
    EXPECT_EQ(s.shareName, "Reports");
    EXPECT_EQ(s.path, "/d/r");
    EXPECT_EQ(s.remark, "kept");

    ShareInfo none;
    // A name shaped like an SQL condition must find nothing, just as an unknown owner does.
    EXPECT_FALSE(db.GetShare("dave", "' or '1'='1", none));
    EXPECT_FALSE(db.GetShare("eve", "Reports", none));
}

TEST_F(ShareLinkTables, DeleteSharesOfTypeAndLocalShare) {
    ASSERT_TRUE(db.AddShare(Share("", "mine", "/p\"x")));
    ASSERT_TRUE(db.AddShare(Share("", "mine2", "/p2")));
    ASSERT_TRUE(db.AddShare(Share("bob", "his", "/p\"x")));

    // Only the own share at that path goes. "his" has the same path but an owner, so it survives.
    EXPECT_TRUE(db.DeleteLocalShare("/P\"X"));  // path compares without regard to case
    EXPECT_EQ(raw.Rows("select shareName from share order by shareName"), (std::vector<std::string>{"his", "mine2"}));
    EXPECT_TRUE(db.DeleteSharesOfType(2));
    EXPECT_EQ(raw.Rows("select shareName from share"), std::vector<std::string>{"mine2"});
    // Deleting a type that has no rows still returns true.
    EXPECT_TRUE(db.DeleteSharesOfType(9));
}

TEST_F(ShareLinkTables, LoadLinksClearsAndFillsTheMap) {
    LinkMap links;
    // The stale entry must be cleared even though the table is empty.
    links["/stale"] = LinkInfo();
    ASSERT_TRUE(db.LoadLinks(links));
    EXPECT_TRUE(links.empty());

    ASSERT_TRUE(AddLink("/work/it's \"x\"", "/home/u/it's \"x\""));
    ASSERT_TRUE(AddLink("/work/b", "/home/u/b"));
    EXPECT_FALSE(AddLink("/work/b", "/elsewhere"));  // the URL is the key
    ASSERT_TRUE(db.LoadLinks(links));
    ASSERT_EQ(links.size(), 2u);
    const LinkInfo& l = links.at("/work/it's \"x\"");
    EXPECT_EQ(l.linkUrl, "/work/it's \"x\"");
    EXPECT_EQ(l.linkId, "id/work/it's \"x\"");
    EXPECT_EQ(l.linkName, "it's \"x\"");
    EXPECT_EQ(l.locPath, "/home/u/it's \"x\"");
}

TEST_F(ShareLinkTables, DeleteLinkRemovesLinksBelowAndTheirLinkedRowsOnly) {
    // A LIKE pattern on "/work/d_cs" would also reach "dxcs", because '_' matches any character. A
    // prefix without a slash boundary would reach "d_cs2". Both links and their rows must survive.
    for (const char* url : {"/work/d_cs", "/work/d_cs/a", "/work/dxcs", "/work/d_cs2"}) {
        ASSERT_TRUE(AddLink(url, std::string("/local") + url));
    }
    ASSERT_TRUE(AddRow("/work/d_cs", 2));
    ASSERT_TRUE(AddRow("/work/d_cs/x", 3));
    ASSERT_TRUE(AddRow("/work/d_cs/own", 0));
    ASSERT_TRUE(AddRow("/work/dxcs/y", 3));
    ASSERT_TRUE(AddRow("/work/d_cs2/z", 3));

    // Rows with from 2 and 3 at or below the deleted URL must go, while the from-0 row below it
    // stays.
    EXPECT_TRUE(db.DeleteLink("/work/d_cs"));
    EXPECT_EQ(Links(),
              (std::vector<std::string>{"/work/d_cs2|d_cs2|/local/work/d_cs2", "/work/dxcs|dxcs|/local/work/dxcs"}));
    EXPECT_EQ(Files(), (std::vector<std::string>{"/work/d_cs/own 0", "/work/d_cs2/z 3", "/work/dxcs/y 3"}));
}

TEST_F(ShareLinkTables, UpdateLinkMovesLinkedRows) {
    // The '%' in the URL would make a LIKE pattern also reach "/a/oldx/g.txt", which must not
    // move.
    ASSERT_TRUE(AddLink("/a/old%", "/home/old"));
    ASSERT_TRUE(AddRow("/a/old%", 2));
    ASSERT_TRUE(AddRow("/a/old%/f.txt", 3));
    ASSERT_TRUE(AddRow("/a/old%/mine.txt", 0));
    ASSERT_TRUE(AddRow("/a/oldx/g.txt", 3));

    // The linked rows (from 2 and 3) under the old URL are rewritten to the new URL. The from-0
    // row stays put, and the link name becomes the new URL's last segment.
    EXPECT_TRUE(db.UpdateLink("ignored", "/a/old%", "/home/new \"q\"", "/b/新"));
    EXPECT_EQ(Links(), std::vector<std::string>{"/b/新|新|/home/new \"q\""});
    EXPECT_EQ(Files(), (std::vector<std::string>{"/a/old%/mine.txt 0", "/a/oldx/g.txt 3", "/b/新 2", "/b/新/f.txt 3"}));

    // The same URL: only the link row changes.
    EXPECT_TRUE(db.UpdateLink("", "/b/新", "/home/again", "/b/新"));
    EXPECT_EQ(Links(), std::vector<std::string>{"/b/新|新|/home/again"});
    EXPECT_EQ(Files().size(), 4u);

    // An empty new URL is refused. A URL with no slash is taken with an empty link name, unlike
    // the fixture's AddLink, which would use the whole URL.
    EXPECT_FALSE(db.UpdateLink("", "/b/新", "/x", ""));
    EXPECT_TRUE(db.UpdateLink("", "/b/新", "/x", "noslash"));
    EXPECT_EQ(Links(), std::vector<std::string>{"noslash||/x"});
}
