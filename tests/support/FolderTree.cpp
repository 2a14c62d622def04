/*
 * Walks a folder recursively into a sorted map of "/relative/path" entries, with folders keyed by
 * a trailing slash and an empty value and files holding their bytes; the describer turns such a
 * map into one line per entry.
 */
#include "FolderTree.h"

#include <system_error>

#include "TempDir.h"

namespace tavlo::test {

FolderTree ReadFolderTree(const std::string& folder, const TreeSkip& skip) {
    FolderTree tree;
    std::error_code error;
    // The error-code overloads mean a missing folder or a failed step ends the loop with what was
    // read so far, and nothing is thrown.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::filesystem::path relative = it->path().lexically_relative(folder);
        if (skip && skip(relative)) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string path = "/" + relative.generic_string();
        std::error_code kindError;
        if (it->is_directory(kindError)) {
            tree[path + "/"] = "";
        } else {
            tree[path] = ReadFile(it->path().string());
        }
    }
    return tree;
}

std::string DescribeFolderTree(const FolderTree& tree, const std::string& indent) {
    std::string out;
    for (const auto& [path, bytes] : tree) out += indent + path + " (" + std::to_string(bytes.size()) + " bytes)\n";
    return out;
}

}  // namespace tavlo::test
