#pragma once

#include <cstddef>

namespace platform {

// Writes all `size` bytes to `fd`, going on after partial writes and
// interruptions; false on any other error, with errno telling which.
bool WriteAll(int fd, const char* data, std::size_t size);

// The same for a connected socket; a peer that has gone gives false (EPIPE)
// instead of a SIGPIPE that would end the program.
bool SendAll(int fd, const char* data, std::size_t size);

}  // namespace platform
