/*
 * Re-entrant lock kept as an owner thread id and a depth count.
 */
#include "store/CDbLock.h"

void CDbLock::Enter() {
    std::unique_lock<std::mutex> guard(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return;
    }
    // Any thread that does not already hold the lock waits until the depth falls to 0.
    freed_.wait(guard, [this] { return depth_ == 0; });
    owner_ = self;
    depth_ = 1;
}

void CDbLock::Leave() {
    std::lock_guard<std::mutex> guard(mutex_);
    // An unmatched Leave is ignored rather than driving the depth negative.
    if (depth_ == 0) {
        return;
    }
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        freed_.notify_one();
    }
}

bool CDbLock::HeldByCaller() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return depth_ > 0 && owner_ == std::this_thread::get_id();
}
