/*
 * Reads the device, inode and birth time of a path through statx, without following a final
 * symbolic link.
 */
#include "platform/ItemIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

ItemIdentity IdentityOf(const std::string& path) {
    constexpr std::int64_t kNsPerSecond = 1'000'000'000;
    struct statx st {};
    ItemIdentity id;
    // On failure every field stays zero, so known() is false.
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0) return id;
    id.device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
    id.inode = st.stx_ino;
    if (st.stx_mask & STATX_BTIME) id.birthNs = st.stx_btime.tv_sec * kNsPerSecond + st.stx_btime.tv_nsec;
    return id;
}

}  // namespace platform
