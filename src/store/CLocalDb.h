#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/DbFileType.h"
#include "store/FileState.h"
#include "store/LinkInfo.h"
#include "store/ShareInfo.h"

struct UserRecord;
struct BackupPolicy;
struct OpLogRecord;
struct TaskInfoRecord;

// The access object of one database file. Every operation is allowed on one
// kind of file; on an object of another type it returns its failure value
// (false, or an empty text) without touching any file. An allowed operation
// makes one table object on the stack, runs one statement method on it and
// destroys it, so the file is opened and closed per operation.
//
// Serialisation of the state database's statements is the caller's
// business (FileInfoMap); two connections otherwise meet only SQLite's file
// locking, and a statement that meets another connection's write lock fails
// at once.
class CLocalDb {
public:
    // Stores folder and type and builds dbPath. The first sync-root object
    // of the process also opens the process-wide dummy connection on its
    // file (which creates the file when missing; its folder must exist).
    CLocalDb(const std::string& folder, DbFileType type);
    CLocalDb(const CLocalDb&) = delete;
    CLocalDb& operator=(const CLocalDb&) = delete;

    // "<folder>/<file name of the type>"; no doubled "/" when the folder ends
    // with one; a folder of fewer than two characters gives "".
    static std::string MakeDbPath(const std::string& folder, DbFileType type);

    const std::string& Folder() const { return folder; }
    const std::string& DbPath() const { return dbPath; }
    DbFileType Type() const { return type; }

    // Which operations the object allows.
    bool IsSyncRootDb() const { return type == DB_SYNCROOT; }
    bool IsUserDb() const { return type == DB_USER; }
    bool AllowsTaskInfo() const { return type == DB_USER || type == DB_TASKINFO; }

    // Creates and upgrades the state database's tables at dbPath (whatever
    // the type). Callers use no result; true when every step succeeded.
    bool EnsureSchema();
    // Adds the missing columns of user.db3's policy table (type 1 only).
    bool UpgradePolicySchema();

    // --- syncState (type 2) ---
    // Inserts the row; sets rec.stime to now first. Fails on an existing
    // path (compared without regard to case).
    bool AddFileState(FileState& rec);
    // Inserts the row in place of the one of its path (compared without
    // regard to case), in one statement: no reader meets the path without a
    // row. Sets rec.stime to now first. The one way a row changes its kind.
    bool ReplaceFileState(FileState& rec);
    // Updates the row of rec.path (and moves it to rec.newPath when that is
    // set and differs); sets rec.stime to now first. isDir and from stay.
    bool UpdateFileState(FileState& rec);
    // Fills rec from the row of rec.path; true when it exists.
    bool GetFileState(FileState& rec);
    bool DeleteFileState(const std::string& path);
    // Rows of group space (from 5), appended.
    bool LoadStatesWithOrigin5(std::vector<FileState>& states);
    // Rows of the personal space and items below links (from 0 or 3), appended.
    bool LoadStatesWithOrigin0Or3(std::vector<FileState>& states);
    // The row of `path` and every row below it, appended; "" gives false.
    bool LoadSubtreeStates(const std::string& path, std::vector<FileState>& states);
    // The path of a row in sync (state 0) with that digest, or "".
    std::string FindPathBySha256(const std::string& digest);
    // Deletes the row of `path` and every row below it.
    bool DeleteSubtree(const std::string& path);
    // DeleteSubtree for each path; always true.
    bool DeleteSubtrees(const std::vector<std::string>& paths);
    // Sets [from] of the row of `path` and every row below it; `value` is a
    // decimal integer text (anything else fails).
    bool SetOriginForSubtree(const std::string& path, const std::string& value);
    // Sets state of the rows of the listed paths (not below them).
    bool SetStateForPaths(const std::vector<std::string>& paths, const std::string& value);
    // Moves the row of oldPath and every row below it to newPath.
    bool MoveSubtree(const std::string& oldPath, const std::string& newPath);
    // Sets the state of the listed paths, then moves every listed path and
    // everything below it from below oldRoot to below newRoot with `from`.
    bool MoveSubtrees(const std::vector<std::string>& paths, const std::string& oldRoot, const std::string& newRoot,
                      const std::string& stateValue, int from);
    // Appends the svrVer of each listed path; true only when every path has
    // a row (else nothing is appended).
    bool GetServerVersions(const std::vector<std::string>& paths, std::vector<std::string>& versions);

    // --- share (type 2) ---
    // Inserts the share; true also when a row of (owner, shareName) exists.
    bool AddShare(const ShareInfo& share);
    // Reads the row of (owner, name); share.owner becomes `owner` as passed.
    bool GetShare(const std::string& owner, const std::string& name, ShareInfo& share);
    // Shares of other users (rows with an owner), appended.
    bool LoadOthersShares(std::vector<ShareInfo>& shares);
    bool DeleteSharesOfType(int shareType);
    // Replaces the rows of others' shares with `shares` in one transaction.
    bool ReplaceOthersShares(const std::vector<ShareInfo>& shares);
    // Deletes the row of the user's own share of `path`.
    bool DeleteLocalShare(const std::string& path);

    // --- link (type 2) ---
    // Clears `links` once the query prepared, then fills it.
    bool LoadLinks(LinkMap& links);
    bool AddLink(const LinkInfo& link);
    // Deletes the link and every link below its URL, then the file rows of
    // from 2 or 3 at or below the URL; the result is the second statement's.
    bool DeleteLink(const std::string& linkUrl);
    // Gives the link oldUrl the new URL and local folder and moves its file
    // rows (from 2 or 3) to the new URL. `unused` is passed by the caller
    // and read by no statement.
    bool UpdateLink(const std::string& unused, const std::string& oldUrl, const std::string& newLocalPath,
                    const std::string& newUrl);

    // --- user.db3 and taskinfo.db3 operations (users, policy, log, TaskInfo) ---
    // users (type 1). SaveUser replaces the user's row; LoadUsers appends.
    bool SaveUser(const UserRecord& record);
    bool LoadUsers(std::vector<UserRecord>& users);
    // policy (type 1). AddPolicy returns false and sets policy.id when the
    // user has a plan of that name; LoadPolicies appends with editState 0.
    bool AddPolicy(BackupPolicy& policy);
    bool UpdatePolicy(const BackupPolicy& policy);
    bool DeletePolicy(int id);
    bool LoadPolicies(const std::string& user, std::vector<BackupPolicy>& policies);
    bool SetPolicyLastRun(int id, std::int64_t time);
    bool SetPolicyCurrentCount(int id, int count);
    // log (type 1).
    bool AddLog(const OpLogRecord& record);
    // TaskInfo (type 1 or 3). AddTaskInfo is true only for a new row and
    // sets record.id; LoadTaskInfos appends the user's entries, newest first.
    bool AddTaskInfo(TaskInfoRecord& record, const std::string& user);
    bool DeleteTaskInfoOfType(int taskType);
    bool LoadTaskInfos(int taskType, std::vector<TaskInfoRecord>& records, const std::string& user);

    // --- end of user.db3 and taskinfo.db3 operations ---

private:
    std::string folder;
    std::string dbPath;
    DbFileType type;
};

// The process-wide access objects. The first call of each creates it with
// the folder it passes; every later call returns that object and ignores its
// argument (callers that pass "" rely on this). They live until exit.
CLocalDb& GetConfigDb(const std::string& folder);
CLocalDb& GetSyncRootDb(const std::string& folder);
CLocalDb& GetUserDb(const std::string& folder);
CLocalDb& GetTaskInfoDb(const std::string& folder);
