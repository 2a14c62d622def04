#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

// The files whose upload the server refused for good (a code above 60000:
// a name it cannot take, no space, too large), with the size and time the
// file had then. The check's resumption of unfinished rows sends such a file
// again only once it has changed (or sync starts again), so a refusal is not
// met, and told, at every check.
class RefusedUploads {
public:
    // More paths than this: the memory starts afresh.
    static constexpr std::size_t kLimit = 10'000;

    static RefusedUploads& instance();

    // The upload of the server path, begun at `since` (an `epoch()`), was
    // refused; the local file as it is now. Not kept when a folder was made
    // meanwhile: the refusal may have been about its missing folder.
    void note(const std::string& serverPath, const std::string& localPath, std::uint64_t since);
    // Counts the calls of forgetBelow.
    std::uint64_t epoch() const;
    // Whether the upload was refused and the local file is unchanged since.
    bool stillRefused(const std::string& serverPath, const std::string& localPath) const;
    void forget();
    // Forgets the refusals at and below a server folder: made there since,
    // it may now take what it refused while a file held its name or it was
    // missing.
    void forgetBelow(const std::string& serverFolder);

private:
    struct Stamp {
        std::int64_t size = -1;
        std::int64_t mtimeNs = -1;
        bool operator==(const Stamp& o) const { return size == o.size && mtimeNs == o.mtimeNs; }
    };
    static bool stampOf(const std::string& localPath, Stamp& out);

    mutable std::mutex lock_;
    std::unordered_map<std::string, Stamp> refused_;
    std::uint64_t epoch_ = 0;
};
