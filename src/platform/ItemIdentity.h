#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Which item stood at a path: device, inode and birth time (0 where the file
// system keeps none). A moved or edited item keeps all three; a new item gets
// a new birth time even where the system hands it a freed inode number.
struct ItemIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t birthNs = 0;
    bool known() const { return inode != 0; }
    bool operator==(const ItemIdentity&) const = default;
};

// The item at the path now (a symbolic link itself, never what it points
// to); unknown when nothing stands there.
ItemIdentity IdentityOf(const std::string& path);

}  // namespace platform
