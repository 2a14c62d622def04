/*
 * Keeps one row per path in syncState: single-row inserts, updates, reads and deletes, plus
 * subtree and path-list operations. Whole-row selects share kSelectRow, read by ReadFileState.
 * Path-list methods open one connection, split the list with Chunks, number the placeholders
 * themselves and close after the last piece or the first failure; the pieces are not in a
 * transaction, so earlier pieces stay written when a later one fails.
 */
#include "store/CSyncStateTable.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>

#include "store/DbStatements.h"
#include "store/DbText.h"

namespace {

// Columns state and from appear here in the other order than in the table; ReadFileState's indexes
// follow this list.
const char kSelectRow[] =
    "select path,isdir,size,svrVer,locVer,mtime,state,[from],feature,stime,sha256 from syncState ";

// Lists of paths are bound as parameters; a statement holds at most this
// many, which keeps every statement below the smallest parameter limit a
// SQLite build may have (999).
constexpr std::size_t kPathsPerStatement = 400;

// The row reader of every select of whole rows.
void ReadFileState(sqlite3_stmt* row, FileState& rec) {
    rec.path = ColumnText(row, 0);
    rec.remotePath = rec.path;
    // Any positive isdir counts as a folder (1); zero, negative or NULL give 0.
    rec.isDir = sqlite3_column_int64(row, 1) > 0 ? 1 : 0;
    rec.size = static_cast<std::uint64_t>(sqlite3_column_int64(row, 2));
    rec.svrVer = ColumnText(row, 3);
    rec.locVer = ColumnText(row, 4);
    // mtime is the text FormatTimeText wrote in InsertFileState or UpdateFileState, parsed back
    // here.
    rec.mtime = ParseTimeText(reinterpret_cast<const char*>(sqlite3_column_text(row, 5)));
    rec.state = sqlite3_column_int(row, 6);
    rec.from = sqlite3_column_int(row, 7);
    rec.feature = ColumnText(row, 8);
    rec.stime = sqlite3_column_int64(row, 9);
    rec.sha256 = ColumnText(row, 10);
}

// "?first,?first+1,..." for `count` parameters.
std::string Placeholders(std::size_t first, std::size_t count) {
    // Example: first 2 and count 3 give "?2,?3,?4"; count 0 gives an empty text.
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += '?' + std::to_string(first + i);
    }
    return text;
}

// Splits the list into statement-sized pieces; an empty list gives one empty
// piece, so the statement still runs (and an empty IN list matches nothing).
std::vector<std::vector<std::string>> Chunks(const std::vector<std::string>& paths, std::size_t size) {
    std::vector<std::vector<std::string>> chunks;
    // Example: 850 paths with size 400 give pieces of 400, 400 and 50.
    for (std::size_t start = 0; start < paths.size(); start += size) {
        const std::size_t end = std::min(paths.size(), start + size);
        chunks.emplace_back(paths.begin() + static_cast<std::ptrdiff_t>(start),
                            paths.begin() + static_cast<std::ptrdiff_t>(end));
    }
    if (chunks.empty()) {
        chunks.emplace_back();
    }
    return chunks;
}

// A decimal integer text with optional blanks around it.
bool ParseDecimal(const std::string& text, long long& value) {
    // Example: " +42\t" gives 42; "42x", "" and only blanks give false, as does a value outside
    // long long, which from_chars reports as out of range.
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t");
    if (first == std::string::npos) {
        return false;
    }
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    // from_chars accepts a leading minus but not a plus, so one plus is stepped over here.
    if (*begin == '+') {
        ++begin;
    }
    const auto [next, error] = std::from_chars(begin, end, value);
    return error == std::errc() && next == end;
}

// "/" followed by the path without its leading and trailing "/".
std::string NormaliseFolderPath(const std::string& path) {
    // Example: "//a/b/" gives "/a/b"; "" and "///" give "/".
    const std::size_t first = path.find_first_not_of('/');
    if (first == std::string::npos) {
        return "/";
    }
    const std::size_t last = path.find_last_not_of('/');
    return "/" + path.substr(first, last - first + 1);
}

// The root with a "/" appended unless it ends with one ("" gives "/").
std::string WithTrailingSlash(const std::string& root) {
    if (!root.empty() && root.back() == '/') {
        return root;
    }
    return root + "/";
}

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

CSyncStateTable::~CSyncStateTable() = default;

// A plain insert fails when the path, a case-insensitive key, already has a row; ReplaceFileState
// overwrites that row instead.
bool CSyncStateTable::AddFileState(FileState& rec) { return InsertFileState(rec, "insert"); }

bool CSyncStateTable::ReplaceFileState(FileState& rec) { return InsertFileState(rec, "insert or replace"); }

bool CSyncStateTable::InsertFileState(FileState& rec, const std::string& insert) {
    // stime is written back into rec, so the caller sees the stored value.
    rec.stime = Now();
    return RunChange(insert +
                         " into syncState(path,isdir,size,svrVer,locVer,mtime,state,[from],feature,stime,sha256)"
                         " values(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11);",
                     {rec.path, rec.isDir ? 1 : 0, rec.size, rec.svrVer, rec.locVer, FormatTimeText(rec.mtime),
                      rec.state, rec.from, rec.feature, rec.stime, rec.sha256});
}

bool CSyncStateTable::UpdateFileState(FileState& rec) {
    rec.stime = Now();
    const std::string mtimeText = FormatTimeText(rec.mtime);
    // With a distinct newPath the row is renamed as well; neither branch touches isdir or from,
    // which keep their stored values.
    if (!rec.newPath.empty() && rec.newPath != rec.path) {
        return RunChange(
            "update syncState set path=?2, size=?3,svrVer=?4,locVer=?5,mtime=?6,state=?7,"
            "feature=?8,stime=?9,sha256=?10 where path=?1;",
            {rec.path, rec.newPath, rec.size, rec.svrVer, rec.locVer, mtimeText, rec.state, rec.feature, rec.stime,
             rec.sha256});
    }
    return RunChange(
        "update syncState set size=?2,svrVer=?3,locVer=?4,mtime=?5,state=?6,feature=?7,"
        "stime=?8,sha256=?9 where path=?1;",
        {rec.path, rec.size, rec.svrVer, rec.locVer, mtimeText, rec.state, rec.feature, rec.stime, rec.sha256});
}

bool CSyncStateTable::GetFileState(FileState& rec) {
    // path is compared with the column's NOCASE collation, so a differently cased rec.path still
    // finds the row and ReadFileState replaces it with the stored casing.
    const QueryResult result = RunQuery(
        std::string(kSelectRow) + "where path=?1", {rec.path}, [&rec](sqlite3_stmt* row) { ReadFileState(row, rec); },
        1);
    return result.rows > 0;
}

bool CSyncStateTable::DeleteFileState(const std::string& path) {
    return RunChange("delete from syncState where path=?1", {path});
}

// condition is pasted after kSelectRow and must begin with where; rows are appended without
// clearing states, and the result reports whether the statement was prepared.
bool CSyncStateTable::LoadWhere(const std::string& condition, const std::vector<SqlValue>& params,
                                std::vector<FileState>& states) {
    const QueryResult result = RunQuery(std::string(kSelectRow) + condition, params, [&states](sqlite3_stmt* row) {
        FileState rec;
        ReadFileState(row, rec);
        states.push_back(std::move(rec));
    });
    return result.prepared;
}

bool CSyncStateTable::LoadStatesWithOrigin5(std::vector<FileState>& states) {
    return LoadWhere("where [from] in (5)", {}, states);
}

bool CSyncStateTable::LoadStatesWithOrigin0Or3(std::vector<FileState>& states) {
    return LoadWhere("where [from] in (0,3)", {}, states);
}

bool CSyncStateTable::LoadSubtreeStates(const std::string& path, std::vector<FileState>& states) {
    if (path.empty()) {
        return false;
    }
    // Example: "/Docs" gives "/Docs/", matching the row "/docs" itself through lower on both
    // sides, and any row under "/Docs/", since LIKE ignores ASCII case by default.
    const std::string folderPath = WithTrailingSlash(path);
    return LoadWhere("where lower(path||'/')=lower(?1) or path like ?2 ESCAPE '\\'",
                     {folderPath, EscapeLike(folderPath) + "%"}, states);
}

std::string CSyncStateTable::FindPathBySha256(const std::string& digest) {
    // Returns "" when no row with state 0 has that digest or when the query fails.
    std::string path;
    RunQuery(
        "select path from syncState where state=0 and sha256=?1", {digest},
        [&path](sqlite3_stmt* row) { path = ColumnText(row, 0); }, 1);
    return path;
}

// Removes the row itself and, through the escaped "<p>/%" pattern, every row below it.
bool CSyncStateTable::DeleteSubtree(const std::string& path) {
    return RunChange("delete from syncState where path=?1 or path like ?2 ESCAPE '\\'",
                     {path, SubtreeLikePattern(path)});
}

bool CSyncStateTable::SetOriginForSubtree(const std::string& path, const std::string& value) {
    // The value stood in the statement as a number; a text that is not one
    // could not have run, so it fails here without touching the file.
    long long from = 0;
    // Example: " 3 " sets from to 3; "3a" returns false and runs nothing.
    if (!ParseDecimal(value, from)) {
        return false;
    }
    return RunChange("update syncState set [from]=?1 where path=?2 or path like ?3 ESCAPE '\\'",
                     {from, path, SubtreeLikePattern(path)});
}

bool CSyncStateTable::SetStateForPaths(const std::vector<std::string>& paths, const std::string& value) {
    if (!OpenDb()) {
        return false;
    }
    bool done = true;
    // Example: 900 paths run three updates; each binds value as ?1 and its paths from ?2 on, at
    // most 401 parameters.
    for (const std::vector<std::string>& chunk : Chunks(paths, kPathsPerStatement)) {
        // The state is bound as text, as the quoted value was: the integer
        // column stores decimal digits as a number.
        std::vector<SqlValue> params{value};
        params.insert(params.end(), chunk.begin(), chunk.end());
        if (!StepChange("update syncState set state=?1 where path in (" + Placeholders(2, chunk.size()) + ")",
                        params)) {
            // Pieces already run stay updated; the remaining ones are not tried.
            done = false;
            break;
        }
    }
    CloseDb();
    return done;
}

bool CSyncStateTable::MoveSubtree(const std::string& oldPath, const std::string& newPath) {
    if (oldPath.empty()) {
        return false;
    }
    // Example: oldPath "a/b/" and newPath "/c" give "/a/b" and "/c"; the row "/a/b/x" becomes "/c"
    // plus substr from character 5, "/x", so "/c/x", and "/a/b" itself becomes "/c".
    const std::string from = NormaliseFolderPath(oldPath);
    const std::string to = NormaliseFolderPath(newPath);
    // length() and substr() both count characters, so the new prefix
    // replaces exactly the old one whatever the UTF-8 byte lengths.
    return RunChange(
        "update syncState set path=?2 || substr(path,length(?1)+1) "
        "where path like ?3 ESCAPE '\\' or path=?1;",
        {from, to, SubtreeLikePattern(from)});
}

bool CSyncStateTable::MoveListedSubtrees(const std::vector<std::string>& paths, const std::string& oldRoot,
                                         const std::string& newRoot, int from) {
    // Without a listed path the statement has no condition and cannot run.
    if (paths.empty()) {
        return false;
    }
    // Both prefixes end in "/", so the cut in the update removes the old root together with its
    // separator.
    const std::string oldPrefix = WithTrailingSlash(oldRoot);
    const std::string newPrefix = WithTrailingSlash(newRoot);
    if (!OpenDb()) {
        return false;
    }
    bool done = true;
    for (const std::vector<std::string>& chunk : Chunks(paths, kPathsPerStatement)) {
        // ?1 to ?3 are fixed; each listed path adds an exact and a LIKE parameter, so 400 paths
        // use 803 of them.
        std::vector<SqlValue> params{from, newPrefix, oldPrefix};
        std::string condition;
        for (const std::string& path : chunk) {
            const std::size_t first = params.size() + 1;
            if (!condition.empty()) {
                condition += " or ";
            }
            condition +=
                "(path=?" + std::to_string(first) + " or path like ?" + std::to_string(first + 1) + " ESCAPE '\\')";
            params.emplace_back(path);
            params.emplace_back(SubtreeLikePattern(path));
        }
        // Each matched row loses length(oldPrefix) characters from its start, whatever they are,
        // and gains newPrefix: with roots "/a" and "/b", "/a/x/y" becomes "/b/" plus "x/y". The
        // listed paths therefore need to lie under oldRoot.
        if (!StepChange("update syncState set \"from\"=?1, "
                        "path=?2 || substr(path,length(?3)+1,length(path)-length(?3)) where " +
                            condition,
                        params)) {
            done = false;
            break;
        }
    }
    CloseDb();
    return done;
}

bool CSyncStateTable::GetServerVersions(const std::vector<std::string>& paths, std::vector<std::string>& versions) {
    if (!OpenDb()) {
        return false;
    }
    std::map<std::string, std::string> found;
    bool ran = true;
    for (const std::vector<std::string>& chunk : Chunks(paths, kPathsPerStatement)) {
        const std::vector<SqlValue> params(chunk.begin(), chunk.end());
        const QueryResult result =
            StepQuery("select path, svrVer from syncState where path in (" + Placeholders(1, chunk.size()) + ")",
                      params, [&found](sqlite3_stmt* row) { found[ColumnText(row, 0)] = ColumnText(row, 1); });
        if (!result.completed) {
            ran = false;
            break;
        }
    }
    CloseDb();
    // Every listed path must come back: with paths "/a" and "/b" and only "/a" stored, the sizes
    // are 1 and 2 and nothing is appended; a repeated path fails the same way. An empty list gives
    // true with nothing appended.
    if (!ran || found.size() != paths.size()) {
        return false;
    }
    // Versions are appended to what versions already holds, in the order of paths.
    for (const std::string& path : paths) {
        const auto it = found.find(path);
        if (it != found.end()) {
            versions.push_back(it->second);
        }
    }
    return true;
}
