#pragma once

#include <string>
#include <vector>

#include "store/CFenwixDbBase.h"
#include "store/FileState.h"

// The statements of the state table syncState. Every value, paths included,
// is bound as a parameter; the subtree conditions match "<p>/%" with the
// LIKE wildcards of p escaped, so "/a_b" never reaches "/axb" or "/a%b".
class CSyncStateTable : public CFenwixDbBase {
public:
    ~CSyncStateTable() override;

    bool AddFileState(FileState& rec);
    bool ReplaceFileState(FileState& rec);
    bool UpdateFileState(FileState& rec);
    bool GetFileState(FileState& rec);
    bool DeleteFileState(const std::string& path);
    bool LoadStatesWithOrigin5(std::vector<FileState>& states);
    bool LoadStatesWithOrigin0Or3(std::vector<FileState>& states);
    bool LoadSubtreeStates(const std::string& path, std::vector<FileState>& states);
    std::string FindPathBySha256(const std::string& digest);
    bool DeleteSubtree(const std::string& path);
    bool SetOriginForSubtree(const std::string& path, const std::string& value);
    bool SetStateForPaths(const std::vector<std::string>& paths, const std::string& value);
    bool MoveSubtree(const std::string& oldPath, const std::string& newPath);
    // The move step of CLocalDb::MoveSubtrees (the state step runs before it).
    bool MoveListedSubtrees(const std::vector<std::string>& paths, const std::string& oldRoot,
                            const std::string& newRoot, int from);
    bool GetServerVersions(const std::vector<std::string>& paths, std::vector<std::string>& versions);

private:
    // Writes the row with the given insert verb ("insert", "insert or replace").
    bool InsertFileState(FileState& rec, const std::string& insert);
    bool LoadWhere(const std::string& condition, const std::vector<SqlValue>& params, std::vector<FileState>& states);
};
