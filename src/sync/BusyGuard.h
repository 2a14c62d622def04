#pragma once

#include <cstdint>

#include "sync/BusyFlag.h"

// Holds the busy flag for the guard's scope: taken in the constructor (with
// the flag's time limit), released in the destructor, also on early returns.
class BusyGuard {
public:
    BusyGuard(BusyFlag& flag, std::int64_t limitMs) : flag_(flag), token_(flag.lock(limitMs)) {}
    ~BusyGuard() { flag_.unlock(token_); }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    BusyFlag& flag_;
    BusyFlag::Token token_;
};
