#pragma once

#include <cstdint>
#include <functional>

struct TransferInfo;

// The two process-wide transfer speed limits (uploads, downloads), in bytes
// per second; 0 or less means no limit. After each block a transfer asks
// `check` whether it must pause; it also sizes its blocks from the limit.
class CSpeedLimitation {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<std::int64_t()>;
    // Sleeps the given number of milliseconds.
    using Sleeper = std::function<void(int ms)>;

    virtual ~CSpeedLimitation() = default;

    static CSpeedLimitation& instance();

    // Replaces the clock that tickCount reads and the sleeper of the pauses
    // (null for real time), so tests run on their own time. Process-wide;
    // only while no transfer runs.
    static void setTime(Clock clock, Sleeper sleeper);

    // Limits in KB per second, stored in bytes per second (value * 1024). A
    // value whose bytes do not fit a signed 32-bit word is kept at the
    // largest one instead of wrapping into "no limit"; 0 or less: no limit.
    void setUploadLimit(int kbPerSecond);
    void setDownloadLimit(int kbPerSecond);
    int getUploadLimit() const;
    int getDownloadLimit() const;

    // The limit of the transfer's direction: type 1 upload, 2 download; 0 for
    // any other type.
    int limitFor(int transferType) const;

    // Called after each block with the bytes of the current window and the
    // tick (milliseconds) at its start. False: the window goes on. True: the
    // caller starts a new window; when the limit was reached in under a
    // second, this first sleeps 1000 - elapsed / 2 milliseconds. Transfers
    // without a limit (or of other types) get true; no info gives false.
    bool check(const TransferInfo* info, std::uint64_t windowBytes, std::uint64_t windowStartTick) const;

    // The block size of a transfer of this type: 65,536 without a limit,
    // else the limit halved while above 65,536 (each halving followed by a
    // 50 ms sleep, done here).
    int blockSizeFor(int transferType) const;

    // The monotonic tick count in milliseconds the windows are measured in
    // (the clock given to setTime, if any).
    static std::uint64_t tickCount();

    // Converts KB/s to bytes/s as stored (the rule of the setters).
    static int kbToBytes(int kbPerSecond);
};
