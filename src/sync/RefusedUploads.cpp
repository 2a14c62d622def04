#include "sync/RefusedUploads.h"

#include <sys/stat.h>

#include <iterator>

RefusedUploads& RefusedUploads::instance() {
    static RefusedUploads uploads;
    return uploads;
}

bool RefusedUploads::stampOf(const std::string& localPath, Stamp& out) {
    struct stat st {};
    if (::stat(localPath.c_str(), &st) != 0) return false;
    out.size = static_cast<std::int64_t>(st.st_size);
    out.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
    return true;
}

void RefusedUploads::note(const std::string& serverPath, const std::string& localPath, std::uint64_t since) {
    Stamp stamp;
    if (!stampOf(localPath, stamp)) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (epoch_ != since) return;
    if (refused_.size() >= kLimit) refused_.clear();
    refused_[serverPath] = stamp;
}

bool RefusedUploads::stillRefused(const std::string& serverPath, const std::string& localPath) const {
    Stamp stamp;
    if (!stampOf(localPath, stamp)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = refused_.find(serverPath);
    return it != refused_.end() && it->second == stamp;
}

void RefusedUploads::forget() {
    std::lock_guard<std::mutex> guard(lock_);
    refused_.clear();
}

void RefusedUploads::forgetBelow(const std::string& serverFolder) {
    std::string prefix = serverFolder;
    if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    std::lock_guard<std::mutex> guard(lock_);
    ++epoch_;
    for (auto it = refused_.begin(); it != refused_.end();) {
        const std::string& path = it->first;
        const bool below =
            path == prefix ||
            (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/');
        it = below ? refused_.erase(it) : std::next(it);
    }
}

std::uint64_t RefusedUploads::epoch() const {
    std::lock_guard<std::mutex> guard(lock_);
    return epoch_;
}
