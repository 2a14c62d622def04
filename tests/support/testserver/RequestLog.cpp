/*
 * Keeps the records of requests in arrival order, plus a separate list of those that carry a
 * violation, all under one mutex. Whenever a record is added or replaced, it wakes waiters on a
 * condition variable. A request gets its number from nextSeq(), is stored by add() just before its
 * answer is written, and is replaced by update() under the same seq afterwards. Queries return
 * copies, and waitFor() blocks until enough records of a method exist.
 */
#include "support/testserver/RequestLog.h"

namespace tavlo::test {

std::uint64_t RequestLog::nextSeq() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Pre-increment, so the first number is 1 and 0 stays free to mean "no record", as lastRead()
    // uses it; clear() does not reset it, so numbers keep rising.
    return ++seq_;
}

const std::string& RequestLog::methodOf(const RequestRecord& record) {
    return record.jsonMethod.empty() ? record.headerMethod : record.jsonMethod;
}

std::uint64_t RequestLog::lastRead(const std::string& token, const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Searched newest first, so the first hit is the latest read.
    for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
        if (it->user != token) continue;
        if ((it->jsonMethod == "getFileProperties" && it->param("params.filePath") == path) ||
            (it->jsonMethod == "listAllDir" && it->param("params.path") == path))
            return it->seq;
    }
    return 0;
}

void RequestLog::add(const RequestRecord& record) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(record);
        if (!record.violation.empty())
            violations_.push_back({record.seq, record.endpoint, record.headerMethod, record.jsonMethod,
                                   record.jsonParams, record.violation});
    }
    changed_.notify_all();
}

void RequestLog::update(const RequestRecord& record) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
            if (it->seq != record.seq) continue;
            // A violation is appended only when add() did not list one already, so a violation
            // present at both add() and update() appears once.
            bool newViolation = it->violation.empty() && !record.violation.empty();
            *it = record;
            if (newViolation)
                violations_.push_back({record.seq, record.endpoint, record.headerMethod, record.jsonMethod,
                                       record.jsonParams, record.violation});
            break;
        }
    }
    changed_.notify_all();
}

std::vector<RequestRecord> RequestLog::all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::vector<RequestRecord> RequestLog::of(const std::string& method) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RequestRecord> matching;
    for (const auto& record : records_)
        if (methodOf(record) == method) matching.push_back(record);
    return matching;
}

std::vector<Violation> RequestLog::violations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return violations_;
}

void RequestLog::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
    violations_.clear();
}

std::size_t RequestLog::countLocked(const std::string& method) const {
    // An empty method name counts every record.
    if (method.empty()) return records_.size();
    std::size_t count = 0;
    for (const auto& record : records_)
        if (methodOf(record) == method) ++count;
    return count;
}

bool RequestLog::waitFor(const std::string& method, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked under the lock on each wake-up, so spurious wake-ups and records
    // stored before the wait began are both handled.
    return changed_.wait_for(lock, timeout, [&] { return countLocked(method) >= count; });
}

}  // namespace tavlo::test
