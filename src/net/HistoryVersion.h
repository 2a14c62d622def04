#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One stored version of a file, as getHistoryVersion lists them.
struct HistoryVersion {
    std::string fileName;
    std::string number;  // the version number; restoring sends it back
    std::string versionTime;
    std::string creator;
    std::int64_t size = 0;
    std::string versionFilePath;
};

// In the server's order.
using HistoryVersionList = std::vector<HistoryVersion>;
