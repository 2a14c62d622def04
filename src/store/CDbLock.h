#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// The lock of one database object, with the semantics of a Windows critical
// section: the owning thread may enter it again (it counts), another thread
// waits. Unlike std::recursive_mutex it may be left by a thread that is not
// its owner and destroyed while held: the process-wide dummy connection
// enters its lock on the thread that made it and leaves it at process exit,
// which may run on another thread.
class CDbLock {
public:
    CDbLock() = default;
    CDbLock(const CDbLock&) = delete;
    CDbLock& operator=(const CDbLock&) = delete;

    void Enter();
    // Leaves once; the lock is free when every Enter has been left.
    void Leave();
    // Whether the calling thread holds the lock.
    bool HeldByCaller() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::thread::id owner_;
    int depth_ = 0;
};
