/*
 * Reads and writes rows of the share table through the base class's RunQuery and RunChange, or
 * through StepChange on a connection that ReplaceOthersShares holds open around one transaction.
 * ReadShare maps the kSelectShare column list onto a ShareInfo by index, so the two must keep the
 * same order.
 */
#include "store/CShareTable.h"

#include <sqlite3.h>

#include "store/DbStatements.h"

namespace {

// The where clause is appended right after the trailing space.
const char kSelectShare[] = "select user,shareName,path,userId,attr,shareId,continue from share ";

// The share row reader; fields that are not stored keep what they held.
void ReadShare(sqlite3_stmt* row, ShareInfo& share) {
    share.owner = ColumnText(row, 0);
    share.shareName = ColumnText(row, 1);
    share.path = ColumnText(row, 2);
    share.userId = ColumnText(row, 3);
    share.limit = sqlite3_column_int(row, 4);
    share.shareId = ColumnText(row, 5);
    share.continueFlag = sqlite3_column_int(row, 6);
}

}  // namespace

CShareTable::~CShareTable() = default;

bool CShareTable::ShareExists(const ShareInfo& share, bool& known) {
    const QueryResult result = RunQuery("select shareId from share where user=?1 and shareName=?2",
                                        {share.owner, share.shareName}, nullptr, 1);
    // known is false when the statement could not be prepared, so a false return then says nothing
    // about the row.
    known = result.prepared;
    return result.rows > 0;
}

bool CShareTable::InsertShare(const ShareInfo& share) {
    // An empty owner gives type 1 and any other owner type 2; ReplaceOthersShares and
    // DeleteSharesOfType select rows by this value.
    const int rowType = share.owner.empty() ? 1 : 2;
    return RunChange(
        "insert into share(user,shareName,path,userId,shareId,attr,[type], continue) "
        "values(?1,?2,?3,?4,?5,?6,?7,?8);",
        {share.owner, share.shareName, share.path, share.userId, share.shareId, share.limit, rowType,
         share.continueFlag});
}

bool CShareTable::GetShare(const std::string& owner, const std::string& name, ShareInfo& share) {
    const QueryResult result = RunQuery(std::string(kSelectShare) + "where user=?1 and shareName=?2", {owner, name},
                                        [&share](sqlite3_stmt* row) { ReadShare(row, share); });
    if (result.rows == 0) {
        return false;
    }
    // On a match the owner is set from the argument after the read; with no row, share keeps its
    // earlier values.
    share.owner = owner;
    return true;
}

bool CShareTable::LoadOthersShares(std::vector<ShareInfo>& shares) {
    const QueryResult result = RunQuery(std::string(kSelectShare) + "where user!=''", {}, [&shares](sqlite3_stmt* row) {
        ShareInfo share;
        ReadShare(row, share);
        shares.push_back(std::move(share));
    });
    return result.completed;
}

bool CShareTable::DeleteSharesOfType(int shareType) {
    return RunChange("delete from share where type=?1", {shareType});
}

bool CShareTable::ReplaceOthersShares(const std::vector<ShareInfo>& shares) {
    if (!OpenDb()) {
        return false;
    }
    // begin immediate takes the write lock first, so no other writer gets in between the delete
    // and the inserts.
    bool done = StepChange("begin immediate", {});
    if (done) {
        done = StepChange("delete from share where type=2", {});
        for (const ShareInfo& share : shares) {
            if (!done) {
                break;
            }
            // Entries with an empty owner are skipped, so type 1 rows are neither removed nor
            // added here.
            if (share.owner.empty()) {
                continue;
            }
            // The not-exists test skips a (user, shareName) pair already present, such as a
            // duplicate within shares, instead of letting the key's ON CONFLICT Fail end the
            // transaction.
            done = StepChange(
                "insert into share(user,shareName,path,userId,shareId,attr,[type], continue) "
                "select ?1,?2,?3,?4,?5,?6,2,?7 "
                "where not exists (select 1 from share where user=?1 and shareName=?2);",
                {share.owner, share.shareName, share.path, share.userId, share.shareId, share.limit,
                 share.continueFlag});
        }
        // The && keeps an earlier failure false even when the rollback succeeds, and a failed
        // commit also gives false.
        done = StepChange(done ? "commit" : "rollback", {}) && done;
    }
    CloseDb();
    return done;
}

bool CShareTable::DeleteLocalShare(const std::string& path) {
    return RunChange("delete from share where user='' and path=?1 and userId=''", {path});
}
