#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One server file or folder entry, as listings and file properties give it.
// Texts are kept as the server wrote them (JSON escapes included).
struct FileNode {
    std::string name;  // "name" or "diskPath"; "text" in the folder tree
    bool folder = false;
    std::int64_t size = 0;
    std::string createTime;
    std::string modifyTime;  // "YYYY-MM-DD hh:mm:ss"
    std::string visitTime;
    std::string property;
    std::string extractionCode;
    std::string sharedId;
    std::string fileOwner;
    std::string diskPath;  // full server path
    int fileType = 0;
    std::string vsesionNumber;  // the entry's version text (the server's spelling)
    int share = 0;
    std::string sharedfileremark;
    int downloadcount = 0;
    bool ispause = false;
    std::string sharedTime;
    bool link = false;  // a linked local folder shown in the user's space
    std::string linkId;
    std::string localPaths;  // the linked folder's local path
    std::string fileOwnerId;
    // The disk path again, or the folder-tree id; the group-space walk
    // replaces it with the entry's path in the group.
    std::string entryPath;
    std::string groupId;  // set by the group-space walk only
};

using FileNodeList = std::vector<FileNode>;
