#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/LargeBlockAllocator.h"

// One server file or folder entry, as listings and file properties give it.
// Texts are kept as the server wrote them (JSON escapes included).
struct FileNode {
    std::string name;  // "name" or "diskPath"; "text" in the folder tree
    std::string createTime;
    std::string modifyTime;  // "YYYY-MM-DD hh:mm:ss"
    std::string visitTime;
    std::string property;
    std::string extractionCode;
    std::string sharedId;
    std::string fileOwner;
    std::string diskPath;       // full server path
    std::string vsesionNumber;  // the entry's version text (the server's spelling)
    std::string sharedfileremark;
    std::string sharedTime;
    std::string linkId;
    std::string localPaths;  // the linked folder's local path
    std::string fileOwnerId;
    // The disk path again, or the folder-tree id; the group-space walk
    // replaces it with the entry's path in the group.
    std::string entryPath;
    std::string groupId;  // set by the group-space walk only
    // The numbers and flags lie together (a listing holds many entries).
    std::int64_t size = 0;
    int fileType = 0;
    int share = 0;
    int downloadcount = 0;
    bool folder = false;
    bool ispause = false;
    bool link = false;  // a linked local folder shown in the user's space
};

// A listing: 100,000 entries take some 57 MB, hence the allocator of large
// storage.
using FileNodeList = std::vector<FileNode, LargeBlockAllocator<FileNode>>;
