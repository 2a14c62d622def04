#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

class SyncArg;

// The items of the sync folder that the engine found and does not send:
// their path cannot be classified (a name the server cannot take, or a path
// through a symbolic link that is no linked folder). Each stays as it is and
// is told to the window once (kNoticeItemKeptLocal), however often the walk
// or the watcher meets it again; a new start of sync tells again.
class KeptLocalItems {
public:
    // More paths than this: the memory starts afresh (a path may then be
    // told once more).
    static constexpr std::size_t kLimit = 10'000;

    static KeptLocalItems& instance();

    // Tells the window of the local path unless it was told already.
    void tell(SyncArg& context, const std::string& localPath);
    // Forgets every path told (sync starts).
    void forget();

private:
    std::mutex lock_;
    std::unordered_set<std::string> told_;
};
