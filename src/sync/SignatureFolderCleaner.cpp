/*
 * Deletes orphaned signature files. run loads every state row through the map and gathers their
 * non-empty feature names into a set, then walk recurses through the signature folder. A file
 * whose data-folder-relative name is in the set is kept; any other file is deleted only when its
 * modification time is before startTime_, after its owner-write bit is set. rows_ and features_
 * are rebuilt on each run.
 */
#include "sync/SignatureFolderCleaner.h"

#include <dirent.h>
#include <sys/stat.h>

#include "store/HelperFiles.h"
#include "store/StoreNames.h"
#include "sync/FileInfoMap.h"

SignatureFolderCleaner::SignatureFolderCleaner(const std::string& root, std::int64_t startTime)
    : root_(root), signatureFolder_(root + "/" + kHiddenDataFolder + "/f"), startTime_(startTime) {}

bool SignatureFolderCleaner::run(FileInfoMap& map) {
    rows_.clear();
    // On a failed load the walk is skipped and features_ still holds the previous run's names.
    if (!map.LoadFilesState(rows_)) return false;
    features_.clear();
    for (const FileState& row : rows_) {
        if (!row.feature.empty()) features_.insert(row.feature);
    }
    int counter = 0;
    walk(signatureFolder_, counter);
    return true;
}

bool SignatureFolderCleaner::isNamedByRow(const std::string& relativeName) const {
    return features_.count(relativeName) != 0;
}

void SignatureFolderCleaner::walk(const std::string& folder, int& counter) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(name);
    }
    ::closedir(dir);
    const std::string prefix = signatureFolder_ + "/";
    for (const std::string& name : names) {
        // Counts every listed entry, kept or not, so the caller learns whether this folder had any
        // entries when it was listed.
        ++counter;
        const std::string path = folder + "/" + name;
        struct stat st {};
        // lstat does not follow a symbolic link, so a link is handled as a file rather than walked
        // into; an entry that vanished since listing is skipped.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            int inner = 0;
            walk(path, inner);
            // Only a folder that listed no entries is tried; rmdir leaves it in place if something
            // appeared there meanwhile.
            if (inner == 0) ::rmdir(path.c_str());
            continue;
        }
        // Rows keep the name relative to the data folder: "f/<day>/<name>".
        const std::string relative = "f/" + path.substr(prefix.size());
        if (isNamedByRow(relative)) continue;
        if (static_cast<std::int64_t>(st.st_mtime) < startTime_) {
            ::chmod(path.c_str(), st.st_mode | S_IWUSR);
            DeleteFileForce(path);
        }
    }
}
