#pragma once

#include <string>
#include <string_view>

// The naming rule of a download in progress: its bytes go to a partial file
// beside the target, "<target>.tavlo-part", which replaces the target only
// once complete. The network layer writes these files; the sync layer leaves
// them out of its local walks and change events and deletes them with their
// item.

// Suffix of the partial file a download writes beside its target.
inline constexpr char kPartialDownloadSuffix[] = ".tavlo-part";

// The partial file of a download to `localPath`.
inline std::string PartialDownloadPath(const std::string& localPath) { return localPath + kPartialDownloadSuffix; }

// Whether the path (or name) is such a partial file: longer than the suffix
// and ending in it.
inline bool IsPartialDownloadPath(std::string_view path) {
    constexpr std::string_view suffix = kPartialDownloadSuffix;
    return path.size() > suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
}
