#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/testserver/TestServerRecords.h"

namespace tavlo::test {

// Every request the server answered (or dropped), and the violations among
// them, in arrival order. Thread-safe; its lock is a leaf lock.
class RequestLog {
public:
    // A sequence number for a request that has just arrived.
    std::uint64_t nextSeq();
    // Stores the record (and its violation, if any) as it stands when its
    // answer is about to be written, so a test that has the answer also
    // finds the record; update() later replaces it with the final figures.
    void add(const RequestRecord& record);
    void update(const RequestRecord& record);

    std::vector<RequestRecord> all() const;
    std::vector<RequestRecord> of(const std::string& method) const;
    std::vector<Violation> violations() const;
    void clear();
    bool waitFor(const std::string& method, std::size_t count, std::chrono::milliseconds timeout) const;

    // The sequence number of the latest read of `path` by the sender
    // `token` (a file's getFileProperties, a folder's listAllDir) among the
    // records so far; 0 when none.
    std::uint64_t lastRead(const std::string& token, const std::string& path) const;

    // The method name a filter compares with: the JSON method, else the header one.
    static const std::string& methodOf(const RequestRecord& record);

private:
    std::size_t countLocked(const std::string& method) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t seq_ = 0;
    std::vector<RequestRecord> records_;
    std::vector<Violation> violations_;
};

}  // namespace tavlo::test
