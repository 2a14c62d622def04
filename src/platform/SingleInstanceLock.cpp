#include "SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ProgramFolders.h"

namespace platform {

SingleInstanceLock::SingleInstanceLock(std::string name) : m_path(LockFilePath(name)) {}

SingleInstanceLock::~SingleInstanceLock() { Release(); }

std::string SingleInstanceLock::LockFilePath(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && runtime[0] == '/' ? std::string(runtime) : DataFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/" + name + ".lock";
}

SingleInstanceLock::Result SingleInstanceLock::TryAcquire() {
    if (m_fd >= 0) return Result::Acquired;
    std::string folder = m_path.substr(0, m_path.rfind('/'));
    if (!folder.empty()) EnsureFolder(folder, 0700);
    // The file is written (the holder's process id), so whatever stands at
    // its name must be a plain file of its own: a symbolic link is not
    // followed (its target would be overwritten), and a file with a second
    // name, a folder, a pipe or a device is refused.
    int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int err = errno;
        m_error = "cannot open the lock file " + m_path + ": " +
                  (err == ELOOP ? std::string("it is a symbolic link") : std::string(std::strerror(err)));
        return Result::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        m_error = "the lock file " + m_path + " is not a plain file with a single name";
        return Result::Failed;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return Result::HeldElsewhere;
        m_error = "cannot lock " + m_path + ": " + std::strerror(err);
        return Result::Failed;
    }
    m_fd = fd;
    m_error.clear();
    // The holder's process id, for a person looking at the file; nothing reads it.
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::write(fd, pid.data(), pid.size());
    return Result::Acquired;
}

SingleInstanceLock::Result SingleInstanceLock::WaitAndAcquire(std::chrono::milliseconds step, const Sleeper& sleep) {
    for (;;) {
        Result r = TryAcquire();
        if (r != Result::HeldElsewhere) return r;
        if (sleep) sleep(step);
        else std::this_thread::sleep_for(step);
    }
}

void SingleInstanceLock::Release() {
    if (m_fd < 0) return;
    // The file stays: removing it could let two processes lock two
    // different files of the same name.
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace platform
