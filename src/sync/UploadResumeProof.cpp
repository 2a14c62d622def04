#include "sync/UploadResumeProof.h"

#include "platform/AtomicFile.h"
#include "store/Fingerprint.h"
#include "store/HelperFiles.h"
#include "store/HelperPaths.h"

namespace {

// The records' folder below the data folder.
constexpr char kFolder[] = "u";

// One file per server path, named by the digest of the path (any path, of
// any length or spelling, gives a safe name).
std::string RecordPath(const std::string& root, const std::string& serverPath) {
    Sha256Digest name;
    name.add(serverPath.data(), serverPath.size());
    return GetDataFolderPath(root, std::string(kFolder) + "/" + name.finish());
}

// The record's text: the path (two paths never share a file by chance),
// then version, length and digest, one a line.
std::string RecordText(const std::string& serverPath, const std::string& version, std::uint64_t length,
                       const std::string& digest) {
    return serverPath + "\n" + version + "\n" + std::to_string(length) + "\n" + digest + "\n";
}

}  // namespace

namespace UploadResumeProof {

bool Proves(const std::string& root, const std::string& serverPath, const std::string& version, std::uint64_t length,
            const std::string& digest) {
    if (digest.empty()) return false;
    const std::string path = RecordPath(root, serverPath);
    std::string text;
    return !path.empty() && platform::ReadWholeFile(path, text) &&
           text == RecordText(serverPath, version, length, digest);
}

bool Note(const std::string& root, const std::string& serverPath, const std::string& version, std::uint64_t length,
          const std::string& digest) {
    if (digest.empty()) return false;
    const std::string path = RecordPath(root, serverPath);
    if (path.empty()) return false;
    const std::string folder = GetDataFolderPath(root, kFolder);
    if (!IsDirectory(folder) && !CreateDirectoryTree(folder)) return false;
    return platform::WriteFileAtomically(path, RecordText(serverPath, version, length, digest), 0600);
}

void Forget(const std::string& root, const std::string& serverPath) {
    const std::string path = RecordPath(root, serverPath);
    if (!path.empty() && FileExists(path)) DeleteFileForce(path);
}

}  // namespace UploadResumeProof
