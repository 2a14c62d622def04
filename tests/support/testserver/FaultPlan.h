#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "support/testserver/TestServerRecords.h"

namespace tavlo::test {

// Faults a test asked for, used up by the next matching requests.
// Thread-safe; stalls wait on it until their time passes, releaseStalls()
// or shutdown().
class FaultPlan {
public:
    enum class Kind {
        None,
        Fail,           // answer with `errorCode`
        OmitErrorCode,  // download reply without the errorCode header
        Cut,            // transfers: stop after `bytes` body bytes and close
        Stall,          // answer late: after `duration`, or when released
        Drop,           // close without any reply
        Raw             // answer with `raw`
    };
    struct Fault {
        Kind kind = Kind::None;
        std::string method;  // filter; empty matches any
        int remaining = 1;
        int errorCode = 0;
        std::uint64_t bytes = 0;
        std::chrono::milliseconds duration{0};
        bool untilReleased = false;
        RawReply raw;
    };
    // What kind of request asks.
    enum class RequestKind { Call, Upload, Download };

    void add(Fault fault);
    // The first queued fault that matches the request, used up by one.
    Fault take(const std::string& method, RequestKind kind);
    void clear();

    // Blocks for a stall; returns early on release or shutdown.
    void stall(const Fault& fault);
    void releaseStalls();
    // Waits until `count` requests are held by stalls at once; false after
    // `timeout`.
    bool waitUntilStalled(std::chrono::milliseconds timeout, int count = 1);
    // Releases every stall for good (the server is stopping).
    void shutdown();
    void restart();

    static std::string describe(const Fault& fault);

private:
    static bool applies(const Fault& fault, const std::string& method, RequestKind kind);

    std::mutex mutex_;
    std::condition_variable released_;
    std::condition_variable stallBegun_;
    int stalled_ = 0;  // requests held by a stall now
    std::deque<Fault> faults_;
    std::uint64_t releaseGeneration_ = 0;
    bool shutdown_ = false;
};

}  // namespace tavlo::test
