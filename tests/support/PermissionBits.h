#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tavlo::test {

// While it lives, file permission bits hold for the calling thread even
// when the tests run as root: the capabilities that override them
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) leave the thread's effective set
// and come back at the end. Capabilities belong to a thread, so other
// threads (a test server's) keep theirs; threads started meanwhile inherit
// the reduced set. Holds() is false when they could not be dropped.
class PermissionBitsHold {
public:
    PermissionBitsHold() {
        if (::geteuid() != 0) {
            holds_ = true;
            return;
        }
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
        holds_ = dropped_;
    }
    ~PermissionBitsHold() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }
    PermissionBitsHold(const PermissionBitsHold&) = delete;
    PermissionBitsHold& operator=(const PermissionBitsHold&) = delete;

    bool Holds() const { return holds_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
    bool holds_ = false;
};

}  // namespace tavlo::test
