#pragma once

#include <string>
#include <vector>

#include "net/FileNode.h"

// One group space the user belongs to.
struct ShareGroupInfo {
    FileNodeList entries;     // filled by the group-space walk, never by the reader
    std::string displayName;  // name + "(" + groupSerialNum + ")"
    std::string shareGroupId;
    std::string createdDate;
    std::string groupSerialNum;
    std::string name;
    bool admin = false;
};

using ShareGroupInfoList = std::vector<ShareGroupInfo>;
