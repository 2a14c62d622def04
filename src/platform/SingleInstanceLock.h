#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace platform {

// The program's single-instance lock: an exclusive flock on a lock file
// named after the instance name, in $XDG_RUNTIME_DIR (else in the data
// folder). The lock is held while this object holds it and is given up by
// Release, by the destructor, or by the system when the process ends, even
// when it crashes. The file descriptor is not inherited by programs this
// process starts, so a restarted program never holds its parent's lock.
class SingleInstanceLock {
public:
    // The name every instance of the program locks.
    static constexpr const char* kInstanceName = "TavlonDriver.exe";

    enum class Result {
        Acquired,       // this object holds the lock
        HeldElsewhere,  // another process (or another lock object) holds it
        Failed,         // the lock file cannot be made or opened, or its name holds a
                        // symbolic link or anything but a plain file (see LastError)
    };

    explicit SingleInstanceLock(std::string name = kInstanceName);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // "<folder>/<name>.lock": the folder is $XDG_RUNTIME_DIR when it is set
    // to an absolute path, else the program's data folder.
    static std::string LockFilePath(const std::string& name);

    // One attempt, never waiting. Acquired again when already held.
    Result TryAcquire();

    // Polls the lock in steps of `step` until it is acquired or it fails;
    // `sleep` waits one step (tests pass their own). Used by a restarted
    // program, which waits for the previous process to end.
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    Result WaitAndAcquire(std::chrono::milliseconds step = std::chrono::milliseconds(100),
                          const Sleeper& sleep = nullptr);

    bool IsHeld() const { return m_fd >= 0; }
    void Release();
    const std::string& Path() const { return m_path; }
    const std::string& LastError() const { return m_error; }

private:
    std::string m_path;
    std::string m_error;
    int m_fd = -1;
};

}  // namespace platform
