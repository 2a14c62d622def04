#pragma once

// Makes every write of this process fail part-way: while the object lives,
// no file may grow beyond `bytes` (RLIMIT_FSIZE), so a write that would pass
// that size writes up to it and then fails with EFBIG (SIGXFSZ is ignored
// meanwhile, so the process is not killed). Both are restored afterwards.
// Use only while no other thread of the test writes files.
#include <signal.h>
#include <sys/resource.h>

namespace tavlo::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ok_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        if (!ok_) return;
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        if (ok_) ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Whether the limit is in force.
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
    sighandler_t previousHandler_ = SIG_DFL;
};

}  // namespace tavlo::test
