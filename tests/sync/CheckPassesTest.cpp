// The decisions of the remote check as tables of cases: state row x server
// entry x local item, without a server or a disk.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/FileNode.h"
#include "store/FileState.h"
#include "sync/CheckPasses.h"
#include "sync/ListingIndex.h"

using namespace CheckPasses;

namespace {

constexpr std::int64_t kNow = 1'000'000;

FileState Row(int state, const std::string& version, std::int64_t age = 100, bool folder = false) {
    FileState row;
    row.path = "/a.txt";
    row.state = state;
    row.svrVer = version;
    row.locVer = version;
    row.stime = kNow - age;
    row.isDir = folder ? 1 : 0;
    return row;
}

FileNode Entry(const std::string& version, bool folder = false) {
    FileNode entry;
    entry.name = "/a.txt";
    entry.vsesionNumber = version;
    entry.folder = folder;
    return entry;
}

const char* Name(RemoteAction a) {
    switch (a) {
    case RemoteAction::kNone: return "none";
    case RemoteAction::kRetryDownload: return "retry-download";
    case RemoteAction::kFetchNew: return "fetch-new";
    case RemoteAction::kFetchChanged: return "fetch-changed";
    }
    return "?";
}
const char* Name(GoneAction a) {
    switch (a) {
    case GoneAction::kKeep: return "keep";
    case GoneAction::kDeleteLocal: return "delete-local";
    case GoneAction::kRetryUpload: return "retry-upload";
    }
    return "?";
}
const char* Name(PendingAction a) {
    switch (a) {
    case PendingAction::kNone: return "none";
    case PendingAction::kResumeUpload: return "resume-upload";
    case PendingAction::kResumeDownload: return "resume-download";
    case PendingAction::kFetchNewer: return "fetch-newer";
    case PendingAction::kMarkInSync: return "mark-in-sync";
    case PendingAction::kDeleteRow: return "delete-row";
    case PendingAction::kResumeDeletion: return "resume-deletion";
    }
    return "?";
}

}  // namespace

// Pass A: each listed entry against its row.
TEST(CheckPassesTest, PassANewAndChangedEntries) {
    struct Case {
        const char* what;
        std::optional<FileState> row;
        FileNode entry;
        RemoteAction personal;
        RemoteAction shared;
    };
    const Case cases[] = {
        {"no row: new on the server", std::nullopt, Entry("3"), RemoteAction::kFetchNew, RemoteAction::kFetchNew},
        {"in sync, same version", Row(0, "3"), Entry("3"), RemoteAction::kNone, RemoteAction::kNone},
        {"in sync, other version", Row(0, "3"), Entry("4"), RemoteAction::kFetchChanged, RemoteAction::kFetchChanged},
        {"version compared exactly", Row(0, "v3"), Entry("V3"), RemoteAction::kFetchChanged,
         RemoteAction::kFetchChanged},
        {"share entry without version", Row(0, ""), Entry(""), RemoteAction::kNone, RemoteAction::kFetchChanged},
        {"folder with other version", Row(0, "1", 100, true), Entry("2", true), RemoteAction::kFetchChanged,
         RemoteAction::kNone},
        {"download failed 4 s ago", Row(6, "3", 4), Entry("3"), RemoteAction::kNone, RemoteAction::kNone},
        {"download failed 5 s ago", Row(6, "3", 5), Entry("3"), RemoteAction::kRetryDownload,
         RemoteAction::kRetryDownload},
        {"local new file waiting", Row(1, "3"), Entry("4"), RemoteAction::kNone, RemoteAction::kNone},
        {"uploading", Row(3, "3"), Entry("4"), RemoteAction::kNone, RemoteAction::kNone},
        {"download running", Row(4, "3"), Entry("4"), RemoteAction::kNone, RemoteAction::kNone},
        {"operation pending", Row(7, "3"), Entry("4"), RemoteAction::kNone, RemoteAction::kNone},
    };
    for (const Case& c : cases) {
        const FileState* row = c.row ? &*c.row : nullptr;
        EXPECT_STREQ(Name(DecideRemoteEntry(c.entry, row, kNow)), Name(c.personal)) << c.what;
        EXPECT_STREQ(Name(DecideSharedEntry(c.entry, row, kNow)), Name(c.shared)) << c.what;
    }
}

// Pass B: each row against the listing (listed or not), the pending-rows
// pass (handled) and the time of the heartbeat.
TEST(CheckPassesTest, PassBItemsGoneFromTheServer) {
    const std::int64_t heartbeat = kNow - 10;
    struct Case {
        const char* what;
        FileState row;
        bool listed;
        bool handled;
        GoneAction expected;
    };
    FileState noPath = Row(0, "1");
    noPath.path.clear();
    const Case cases[] = {
        {"in sync, still listed", Row(0, "1"), true, false, GoneAction::kKeep},
        {"in sync before the heartbeat, gone", Row(0, "1", 100), false, false, GoneAction::kDeleteLocal},
        {"in sync at the heartbeat, gone", Row(0, "1", 10), false, false, GoneAction::kKeep},
        {"in sync after the heartbeat, gone", Row(0, "1", 2), false, false, GoneAction::kKeep},
        {"download failed, gone", Row(6, "1", 100), false, false, GoneAction::kDeleteLocal},
        {"handled by the pending pass", Row(0, "1", 100), false, true, GoneAction::kKeep},
        {"empty path", noPath, false, false, GoneAction::kKeep},
        {"upload failed 5 s ago", Row(5, "1", 5), false, false, GoneAction::kRetryUpload},
        {"upload failed 4 s ago", Row(5, "1", 4), false, false, GoneAction::kKeep},
        {"upload failed, listed", Row(5, "1", 100), true, false, GoneAction::kKeep},
        {"new local file, not listed", Row(1, "", 100), false, false, GoneAction::kKeep},
        {"remote fetch waiting, gone", Row(2, "1", 100), false, false, GoneAction::kKeep},
        {"operation running, gone", Row(8, "1", 100), false, false, GoneAction::kKeep},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(Name(DecideRemoteGone(c.row, c.listed, c.handled, heartbeat, kNow)), Name(c.expected)) << c.what;
    }
}

// Pass C: each remaining row against its local item.
TEST(CheckPassesTest, PassCItemsGoneLocally) {
    struct Case {
        const char* what;
        int state;
        bool localExists;
        bool handled;
        bool deleteOnServer;
    };
    const Case cases[] = {
        {"in sync, local there", 0, true, false, false},
        {"in sync, local gone", 0, false, false, true},
        {"in sync, local gone, handled", 0, false, true, false},
        {"uploading, local gone", 3, false, false, false},
        {"fetch waiting, local not yet there", 2, false, false, false},
        {"pending, local gone", 7, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecideLocalGone(Row(c.state, "1"), c.localExists, c.handled), c.deleteOnServer) << c.what;
    }
}

// The pending-rows pass: every unfinished state x local item x server entry.
TEST(CheckPassesTest, PendingRowsResumeWithoutLosingWork) {
    const FileNode same = Entry("3");
    const FileNode sameOtherCase = Entry("V3");
    const FileNode newer = Entry("4");
    struct Case {
        const char* what;
        int state;
        const char* version;
        bool localExists;
        const FileNode* entry;
        bool listingKnown;
        PendingAction expected;
        const char* contentVersion = nullptr;  // the version the local content came from; none: `version`
    };
    const Case cases[] = {
        {"new local file there", 1, "3", true, nullptr, true, PendingAction::kResumeUpload},
        {"new local file gone", 1, "3", false, nullptr, true, PendingAction::kDeleteRow},
        {"upload running, file there", 3, "3", true, &same, true, PendingAction::kResumeUpload},
        {"upload failed, file gone", 5, "3", false, &same, true, PendingAction::kDeleteRow},
        {"fetch, same version", 2, "3", false, &same, true, PendingAction::kResumeDownload},
        {"fetch, same version other case", 4, "v3", true, &sameOtherCase, true, PendingAction::kResumeDownload},
        {"fetch, newer on server", 6, "3", true, &newer, true, PendingAction::kFetchNewer},
        {"fetch, gone from server", 2, "3", false, nullptr, true, PendingAction::kDeleteRow},
        {"fetch, no listing known", 2, "3", false, nullptr, false, PendingAction::kNone},
        {"pending, both sides there", 7, "3", true, &same, true, PendingAction::kMarkInSync},
        {"operation ran, server lacks it", 8, "3", true, nullptr, true, PendingAction::kResumeUpload},
        {"operation ran, no listing known", 8, "3", true, nullptr, false, PendingAction::kNone},
        // Deleted here, not yet on the server (a crash before the request):
        // the deletion goes again; nothing is fetched back.
        {"pending, local gone", 7, "3", false, &same, true, PendingAction::kResumeDeletion},
        {"operation running, local gone", 8, "3", false, &same, true, PendingAction::kResumeDeletion},
        {"pending, local gone, gone from server too", 7, "3", false, nullptr, true, PendingAction::kDeleteRow},
        {"pending, local gone, newer on server", 7, "3", false, &newer, true, PendingAction::kDeleteRow},
        {"pending, local gone, no listing known", 7, "3", false, &same, false, PendingAction::kNone},
        {"pending, local gone, never synced here", 7, "3", false, &same, true, PendingAction::kDeleteRow, ""},
        {"in sync is not pending", 0, "3", true, &same, true, PendingAction::kNone},
        // Moved before the server's newer version came down: that version
        // is fetched, not vouched for.
        {"pending move of an older content", 7, "4", true, &newer, true, PendingAction::kResumeDownload, "3"},
        {"operation ran on an older content", 8, "4", true, &newer, true, PendingAction::kResumeDownload, "3"},
        {"pending move of an edit found by the walk", 7, "3", true, &same, true, PendingAction::kMarkInSync, ""},
    };
    for (const Case& c : cases) {
        FileState row = Row(c.state, c.version);
        if (c.contentVersion != nullptr) row.locVer = c.contentVersion;
        EXPECT_STREQ(Name(DecidePendingRow(row, c.localExists, c.entry, c.listingKnown)), Name(c.expected)) << c.what;
    }
}

// A pending folder row whose local folder is gone: deleted here (content
// synced here lies below it) or still to be made here for another device.
TEST(CheckPassesTest, APendingFolderGoneLocallyIsDeletedOnlyWhenItsContentWasHere) {
    const FileNode folder = Entry("", true);
    const FileState row = Row(7, "", 100, true);
    EXPECT_EQ(DecidePendingRow(row, false, &folder, true, true), PendingAction::kResumeDeletion);
    EXPECT_EQ(DecidePendingRow(row, false, &folder, true, false), PendingAction::kDeleteRow);
    EXPECT_EQ(DecidePendingRow(row, false, nullptr, true, true), PendingAction::kDeleteRow);
    EXPECT_EQ(DecidePendingRow(row, false, &folder, false, true), PendingAction::kNone);
}

TEST(CheckPassesTest, AnEmptyListingIsBelievedOnlyForFewRows) {
    EXPECT_FALSE(IsImplausiblyEmptied(0, 0));
    EXPECT_FALSE(IsImplausiblyEmptied(0, kEmptiedListingMinRows - 1));
    EXPECT_TRUE(IsImplausiblyEmptied(0, kEmptiedListingMinRows));
    EXPECT_FALSE(IsImplausiblyEmptied(1, 100000));
}

// The rows asked about before an emptied listing is believed: rows in sync
// that the space admits, files first, spread from the first to the last.
TEST(CheckPassesTest, AnEmptiedListingIsConfirmedBySpreadInSyncRowsFilesFirst) {
    // "f" a file in sync, "d" a folder in sync, "p" a pending file, "x" a
    // file in sync the space does not admit.
    const auto rowsOf = [](const std::string& kinds) {
        std::vector<FileState> rows;
        for (char kind : kinds) {
            FileState row = Row(kind == 'p' ? 1 : 0, "1", 100, kind == 'd');
            row.path = kind == 'x' ? "/other" : "/mine";
            rows.push_back(row);
        }
        return rows;
    };
    const auto admitted = [](const FileState& row) { return row.path == "/mine"; };
    struct Case {
        const char* kinds;
        std::vector<std::size_t> expected;
    };
    const Case cases[] = {
        {"ffffff", {0, 2, 5}},   // spread: first, middle, last
        {"dfdpdfx", {1, 5, 0}},  // both files, then the first folder
        {"ddpd", {0, 1, 3}},     // folders only
        {"f", {0}},              // fewer than three
        {"pxpx", {}},            // nothing to ask about
        {"fpfxdf", {0, 2, 5}},   // pending and not admitted rows skipped
    };
    for (const Case& c : cases) EXPECT_EQ(EmptiedListingProbes(rowsOf(c.kinds), admitted), c.expected) << c.kinds;

    EXPECT_TRUE(ConfirmsEmptiedListing({60003, 60003, 60003}));
    EXPECT_TRUE(ConfirmsEmptiedListing({60003}));
    EXPECT_FALSE(ConfirmsEmptiedListing({}));
    EXPECT_FALSE(ConfirmsEmptiedListing({60003, 0, 60003}));
    EXPECT_FALSE(ConfirmsEmptiedListing({60003, 60002}));
    EXPECT_FALSE(ConfirmsEmptiedListing({-100014}));
}

// Only the row's own item under another spelling of its own name is a
// rename by case; everything else is left to the other passes (or reported
// as two names that differ only in case).
TEST(CheckPassesTest, ARenameByCaseIsTheRowsOwnItemUnderAnotherSpellingOfItsName) {
    struct Case {
        const char* what;
        const char* rowPath;
        const char* listed;
        int state;
        bool rowFolder;
        bool listedFolder;
        const char* listedVersion;
        bool rowSpellingListed;
        bool expected;
    };
    const Case cases[] = {
        {"file, same version", "/m/log.txt", "/m/LOG.TXT", 0, false, false, "v1", false, true},
        {"folder", "/m/n", "/m/N", 0, true, true, "v9", false, true},
        {"same spelling", "/m/log.txt", "/m/log.txt", 0, false, false, "v1", false, false},
        {"file, another version", "/m/log.txt", "/m/LOG.TXT", 0, false, false, "v2", false, false},
        {"version differs in case only", "/m/log.txt", "/m/LOG.TXT", 0, false, false, "V1", false, false},
        {"row not in sync", "/m/log.txt", "/m/LOG.TXT", 2, false, false, "v1", false, false},
        {"row pending", "/m/n", "/m/N", 7, true, true, "v1", false, false},
        {"kind changed", "/m/n", "/m/N", 0, true, false, "v1", false, false},
        {"both spellings listed", "/m/log.txt", "/m/LOG.TXT", 0, false, false, "v1", true, false},
        {"a folder above spelt otherwise", "/m/log.txt", "/M/LOG.TXT", 0, false, false, "v1", false, false},
        {"another name", "/m/log.txt", "/m/log.txu", 0, false, false, "v1", false, false},
    };
    for (const Case& c : cases) {
        FileState row = Row(c.state, "v1", 100, c.rowFolder);
        row.path = c.rowPath;
        FileNode entry = Entry(c.listedVersion, c.listedFolder);
        entry.name = c.listed;
        EXPECT_EQ(IsRenameByCase(entry, row, c.rowSpellingListed), c.expected) << c.what;
    }
}

// The server holds the row's folder at the row's spelling and the item
// under another spelling of that folder (the folder was made again at its
// old spelling after its rename by case): no rename of the folder carries
// the item, which is then a rename by case of its own.
TEST(CheckPassesTest, AnItemBelowAFolderHeldInBothSpellingsIsARenameByCaseOfItsOwn) {
    FileState row = Row(0, "v1", 100, false);
    row.path = "/m/sub/log.txt";
    FileNode entry = Entry("v1", false);
    entry.name = "/M/sub/log.txt";
    EXPECT_TRUE(IsRenameByCase(entry, row, false, true));
    EXPECT_FALSE(IsRenameByCase(entry, row, false, false)) << "the folder's own rename carries it";
    EXPECT_FALSE(IsRenameByCase(entry, row, true, true)) << "both spellings of the item listed";
    FileNode other = Entry("v2", false);
    other.name = entry.name;
    EXPECT_FALSE(IsRenameByCase(other, row, false, true)) << "another version";
    FileState folder = Row(0, "v1", 0, true);
    folder.path = "/m/sub";
    FileNode listedFolder = Entry("v7", true);
    listedFolder.name = "/M/SUB";
    EXPECT_TRUE(IsRenameByCase(listedFolder, folder, false, true));
}

TEST(CheckPassesTest, ListingIndexFoldsCaseAndKeepsTheFirstSpelling) {
    FileNodeList listing(3);
    listing[0].name = "/Docs/A.txt";
    listing[1].name = "/docs/a.txt";
    listing[2].name = "/docs/b.txt";
    ListingIndex index;
    index.build(listing);
    EXPECT_EQ(index.findEntry("/DOCS/a.TXT"), &listing[0]);
    EXPECT_TRUE(index.holdsExactly("/Docs/A.txt"));
    EXPECT_FALSE(index.holdsExactly("/docs/a.txt"));
    EXPECT_EQ(index.findEntry("/docs/c.txt"), nullptr);
    // Only A to Z fold: "É" and "é" are two names.
    FileNodeList accents(2);
    accents[0].name = "/É";
    accents[1].name = "/é";
    index.build(accents);
    EXPECT_EQ(index.findEntry("/é"), &accents[1]);
    ASSERT_EQ(index.caseClashes().size(), 0u);
    index.build(listing);
    ASSERT_EQ(index.caseClashes().size(), 1u);
    EXPECT_EQ(index.caseClashes()[0], "/docs/a.txt");
}

TEST(CheckPassesTest, ListingIndexFoldsExactlyAToZ) {
    // Neighbours of A to Z in the byte order, bytes of 128 and above, and
    // case that differs in the last bytes of a long path.
    struct Case {
        std::string a;
        std::string b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"/A", "/a", true},
        {"/Z", "/z", true},
        {"/@", "/`", false},
        {"/[", "/{", false},
        {"/\xC3\x81", "/\xC3\xA1", false},
        {"/\xC1", "/\xE1", false},
        {"/a/long/folder/name/File.TXT", "/A/LONG/folder/name/file.txt", true},
        {"/a/long/folder/name/file.txt", "/a/long/folder/name/file.txu", false},
        {"/a/long/folder/name/file.txt", "/a/long/folder/name/file.tx", false},
        {"", "", true},
    };
    for (const Case& c : cases) {
        FileNodeList listing(1);
        listing[0].name = c.a;
        ListingIndex index;
        index.build(listing);
        EXPECT_EQ(index.findEntry(c.b) == &listing[0], c.same) << c.a << " / " << c.b;
    }
    // Many keys, each found again in any case.
    FileNodeList many(5000);
    for (std::size_t i = 0; i < many.size(); ++i) many[i].name = "/Folder" + std::to_string(i) + "/File";
    ListingIndex index;
    index.build(many);
    EXPECT_EQ(index.size(), many.size());
    for (std::size_t i = 0; i < many.size(); i += 97) {
        EXPECT_EQ(index.findEntry("/folder" + std::to_string(i) + "/FILE"), &many[i]);
    }
    EXPECT_EQ(index.findEntry("/folder5000/file"), nullptr);
}
