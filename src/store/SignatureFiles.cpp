#include "store/SignatureFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "store/HelperFiles.h"
#include "store/HelperPaths.h"
#include "store/HelperTime.h"
#include "store/RsyncFiles.h"
#include "store/StoreNames.h"

namespace {

constexpr char kSignatureFolder[] = "f";
constexpr int kMaxNameAttempts = 10000;

std::atomic<unsigned long> g_nameSequence{0};

std::string DataFolderOf(std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root + "/" + kHiddenDataFolder;
}

// Creates `folder/name` exclusively: 1 when made, 0 when the name is taken,
// -1 on any other failure.
int ReserveName(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return 1;
    }
    return errno == EEXIST ? 0 : -1;
}

void RemoveQuietly(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace

std::string CreateUniqueStampName(const std::string& folder) {
    std::string name = MakeStampName();
    const std::string stem = name.substr(0, name.size() - 2);  // without ".f"
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const int r = ReserveName(folder, name);
        if (r == 1) return name;
        if (r < 0) return std::string();
        name = stem + "_" + std::to_string(++g_nameSequence) + ".f";
    }
    return std::string();
}

int MakeSignature(const std::string& source, const std::string& signaturePath) {
    return rsyncfiles::generateSignatureFile(source.c_str(), signaturePath.c_str());
}

int MakeDelta(const std::string& signaturePath, const std::string& newFile, const std::string& deltaPath) {
    return rsyncfiles::generateDeltaFile(signaturePath.c_str(), newFile.c_str(), deltaPath.c_str());
}

std::string MakeSignatureFile(const std::string& root, const std::string& source) {
    // One level at a time, as the data folder must already be there: for a
    // sync root that is missing (an unmounted disk) this fails instead of
    // growing a new tree at the mount point.
    std::string folder = DataFolderOf(root) + "/" + kSignatureFolder;
    CreateOneDirectory(folder);
    const std::string day = DateStampYYMMDD();
    folder += "/" + day;
    CreateOneDirectory(folder);

    const std::string name = CreateUniqueStampName(folder);
    if (name.empty()) return std::string();
    const std::string path = folder + "/" + name;
    if (MakeSignature(source, path) != 0) {
        RemoveQuietly(path);
        return std::string();
    }
    return std::string(kSignatureFolder) + "/" + day + "/" + name;
}

bool CopyToStampedName(const std::string& root, const std::string& reference, std::string& out) {
    const std::size_t slash = reference.rfind('/');
    if (slash == std::string::npos) return false;
    // Both paths stay inside the data folder: a reference is never allowed
    // to name a file elsewhere.
    const std::string source = GetDataFolderPath(root, reference);
    const std::string folder = GetDataFolderPath(root, reference.substr(0, slash));
    if (source.empty() || folder.empty()) return false;

    const std::string name = CreateUniqueStampName(folder);
    if (name.empty()) return false;
    out = reference.substr(0, slash + 1) + name;
    const std::string target = folder + "/" + name;
    if (CopyOneFile(source, target)) return true;
    RemoveQuietly(target);
    return false;
}
