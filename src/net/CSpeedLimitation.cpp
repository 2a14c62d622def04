#include "net/CSpeedLimitation.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>
#include <utility>

#include "net/TransferInfo.h"

namespace {

// The two process-wide limits in bytes per second, single words read by the
// transfer threads after every block.
std::atomic<int> g_uploadLimit{0};
std::atomic<int> g_downloadLimit{0};

constexpr int kDefaultBlockSize = 65536;
constexpr int kHalvingPauseMs = 50;

// The clock and sleeper given to setTime; empty for real time. Read by every
// transfer thread, hence the lock.
std::mutex g_timeMutex;
CSpeedLimitation::Clock g_clock;
CSpeedLimitation::Sleeper g_sleeper;

void Pause(int ms) {
    CSpeedLimitation::Sleeper sleeper;
    {
        std::lock_guard<std::mutex> lock(g_timeMutex);
        sleeper = g_sleeper;
    }
    if (sleeper) {
        sleeper(ms);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

}  // namespace

void CSpeedLimitation::setTime(Clock clock, Sleeper sleeper) {
    std::lock_guard<std::mutex> lock(g_timeMutex);
    g_clock = std::move(clock);
    g_sleeper = std::move(sleeper);
}

CSpeedLimitation& CSpeedLimitation::instance() {
    static CSpeedLimitation limits;
    return limits;
}

int CSpeedLimitation::kbToBytes(int kbPerSecond) {
    if (kbPerSecond <= 0) return 0;
    // A limit of 2,097,152 KB/s or more does not fit in bytes per second;
    // keep the largest value (practically no limit) instead of wrapping.
    const long long bytes = static_cast<long long>(kbPerSecond) * 1024;
    return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
}

void CSpeedLimitation::setUploadLimit(int kbPerSecond) { g_uploadLimit = kbToBytes(kbPerSecond); }

void CSpeedLimitation::setDownloadLimit(int kbPerSecond) { g_downloadLimit = kbToBytes(kbPerSecond); }

int CSpeedLimitation::getUploadLimit() const { return g_uploadLimit; }

int CSpeedLimitation::getDownloadLimit() const { return g_downloadLimit; }

int CSpeedLimitation::limitFor(int transferType) const {
    if (transferType == TRANSFER_UPLOAD) return g_uploadLimit;
    if (transferType == TRANSFER_DOWNLOAD) return g_downloadLimit;
    return 0;
}

std::uint64_t CSpeedLimitation::tickCount() {
    Clock clock;
    {
        std::lock_guard<std::mutex> lock(g_timeMutex);
        clock = g_clock;
    }
    if (clock) return static_cast<std::uint64_t>(clock());
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool CSpeedLimitation::check(const TransferInfo* info, std::uint64_t windowBytes, std::uint64_t windowStartTick) const {
    if (!info) return false;
    const int limit = limitFor(info->type);
    if (limit <= 0) return true;
    const std::uint64_t elapsed = tickCount() - windowStartTick;
    if (windowBytes < static_cast<std::uint64_t>(limit)) return false;
    if (elapsed < 1000) {
        Pause(static_cast<int>(1000 - elapsed / 2));
    }
    return true;
}

int CSpeedLimitation::blockSizeFor(int transferType) const {
    int size = limitFor(transferType);
    if (size <= 0) return kDefaultBlockSize;
    while (size > kDefaultBlockSize) {
        size /= 2;
        Pause(kHalvingPauseMs);
    }
    return size;
}
