#pragma once

#include <cstdint>
#include <string>

struct FileNode;
class TransferProgress;

// The record of a transfer by direct URL (downloadFileByUrl, uploadFileByUrl).
struct UrlTransferRecord {
    std::string localPath;
    std::string serverPath;    // uploads: the path preprocess is asked about
    std::string url;           // the direct URL; its path and query are posted
    std::uint64_t offset = 0;  // start position (downloadFileByUrl clears it first)
    std::uint64_t length = 0;  // the file's total size
};

// The record of a whole-file transfer in a group space (downloadGroupFile, uploadGroupFile).
struct GroupTransferRecord {
    const void* window = nullptr;                // the caller's window (only carried)
    TransferProgress* progressRecord = nullptr;  // filled with the progress at each report
    std::string localPath;
    std::string serverPath;
    std::string version;
    std::uint64_t total = 0;  // file length
    std::uint64_t offset = 0;
    std::string groupId;
    std::string ownerId;           // downloads
    FileNode* fileInfo = nullptr;  // uploads: receives the reply's "fileInfo"
};
