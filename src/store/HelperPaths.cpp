#include "store/HelperPaths.h"

#include "platform/ProgramFolders.h"
#include "platform/TextCodec.h"
#include "store/HelperFiles.h"
#include "store/HelperText.h"

namespace {

// `folder` without trailing "/" ("/" and "///" become "", the file-system
// root, under which every absolute path lies).
std::string FolderWithoutSlash(const std::string& folder) {
    std::string out = folder;
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

// A name the client can use on both sides: no "." or "..", no backslash or
// NUL, no control character (a server may drop or change one, and the
// client would then take its own file for deleted there), and UTF-8, the
// only encoding a request text may carry.
bool IsSafeSegment(const std::string& segment) {
    if (segment == "." || segment == "..") return false;
    for (const char ch : segment) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || ch == '\\') return false;
    }
    return IsValidUtf8(segment);
}

// The Documents folder without trailing "/"; empty when unknown.
std::string DocumentsFolder() {
    std::string docs;
    GetMyDocumentsPath(docs);
    return FolderWithoutSlash(docs);
}

}  // namespace

std::string ToLocalPath(const std::string& path) { return ReplaceAll(path, "//", "/"); }

std::string ToServerPath(const std::string& path) {
    std::string out = ReplaceAll(path, "//", "/");
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

int ComparePaths(const std::string& a, const std::string& b) {
    const int c = ToLowerAscii(a).compare(ToLowerAscii(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string LocalToServerPath(const std::string& root, const std::string& localPath) {
    std::string rest = localPath;
    // Only a whole leading root counts: removing every occurrence of the root
    // text would also cut "/s/x/s/y" and turn "/s2/a" into "/2/a".
    if (!root.empty() && IsSameOrBelow(localPath, root)) {
        rest = localPath.substr(FolderWithoutSlash(root).size());
    }
    return ToServerPath("/" + rest);
}

bool IsSafeServerPath(const std::string& serverPath) {
    std::size_t start = 0;
    while (start <= serverPath.size()) {
        std::size_t end = serverPath.find('/', start);
        if (end == std::string::npos) end = serverPath.size();
        if (!IsSafeSegment(serverPath.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

std::string ServerToLocalPath(const std::string& root, const std::string& serverPath) {
    if (root.empty() || !IsSafeServerPath(serverPath)) return {};
    std::string joined = root;
    if (joined.back() != '/') joined += '/';
    return ToLocalPath(joined + serverPath);
}

std::string GetDataFolderPath(const std::string& root, const std::string& name) {
    if (name.empty() || !IsSafeServerPath(name)) return {};
    return ToLocalPath(root + "/" + kHiddenDataFolder + "/" + name);
}

std::string GetExtension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string TextAfterLast(const std::string& text, const std::string& separator) {
    if (separator.empty()) return {};
    const std::size_t pos = text.rfind(separator);
    return pos == std::string::npos ? std::string() : text.substr(pos + 1);
}

std::string TextUpToLast(const std::string& text, const std::string& separator) {
    if (separator.empty()) return {};
    const std::size_t pos = text.rfind(separator);
    return pos == std::string::npos ? std::string() : text.substr(0, pos);
}

std::string GetModuleFolder() { return platform::ExecutableFolder(); }

bool LocalToMydocPath(const std::string& localPath, std::string& out) {
    if (localPath.find(';') != std::string::npos) return false;
    const std::string docs = DocumentsFolder();
    // An unknown Documents folder maps nothing (an empty D would otherwise
    // claim every absolute path).
    if (docs.empty() || !IsSameOrBelow(localPath, docs)) return false;
    out = kMydocToken + localPath.substr(docs.size());
    return true;
}

bool MydocToLocalPath(const std::string& path, std::string& out) {
    if (path.find(';') != std::string::npos) return false;
    const std::string token = kMydocToken;
    if (path != token && path.compare(0, token.size() + 1, token + "/") != 0) return false;
    const std::string rest = path.substr(token.size());
    // The text comes from the server: it must not lead out of Documents.
    if (!IsSafeServerPath(rest)) return false;
    const std::string docs = DocumentsFolder();
    if (docs.empty()) return false;
    out = docs + rest;
    return true;
}
