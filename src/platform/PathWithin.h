#pragma once

#include <string>

namespace platform {

// True when `path` is `folder` itself or lies below it: the prefix test
// always ends at a separator, so "/a" holds "/a/b" but not "/ab". Trailing
// "/" of `folder` are ignored; the folder "/" holds every absolute path and
// an empty folder holds nothing.
bool IsSameOrBelow(const std::string& path, const std::string& folder);

// The folder holding `path`: "/" for a name right below the root, "." for a
// name without any "/".
std::string ParentFolder(const std::string& path);

// `path` without trailing "/"; "/" itself stays.
std::string WithoutTrailingSlashes(std::string path);

}  // namespace platform
