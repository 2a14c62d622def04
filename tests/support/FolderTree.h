#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace tavlo::test {

// A folder's items as "/relative/path" -> bytes; a folder as its path + "/"
// -> "".
using FolderTree = std::map<std::string, std::string>;

// Whether an item (given by its path relative to the folder read) is left
// out of a FolderTree, with everything below it.
using TreeSkip = std::function<bool(const std::filesystem::path& relative)>;

// Reads every item below `folder` (none when it does not exist). Items may
// come and go while it reads (a sync engine's partial download, a conflict
// copy dropped again): an item gone by the time it is read counts as an
// empty file, and a caller that waits for a tree looks again.
FolderTree ReadFolderTree(const std::string& folder, const TreeSkip& skip = {});

// The tree as lines "<indent>path (N bytes)", for failure messages.
std::string DescribeFolderTree(const FolderTree& tree, const std::string& indent = "");

}  // namespace tavlo::test
