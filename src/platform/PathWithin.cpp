/*
 * String-only path helpers: a containment test that respects separators, the parent of a path, and
 * trimming of trailing "/". None of them touches the file system.
 */
#include "platform/PathWithin.h"

namespace platform {

bool IsSameOrBelow(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    std::size_t base = folder.size();
    while (base > 0 && folder[base - 1] == '/') --base;
    // Example: the folder "/a/" gives base 2, so the path "/a" matches exactly, while "/a/b" also
    // needs path[2] to be "/".
    if (path.size() == base) return path.compare(0, base, folder, 0, base) == 0;
    return path.size() > base && path.compare(0, base, folder, 0, base) == 0 && path[base] == '/';
}

std::string ParentFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "/x" has its slash at 0 and gives "/"; "a/b" gives "a".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace platform
