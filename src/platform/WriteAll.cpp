/*
 * Write and socket-send loops that share one helper, each passing its system call in as a lambda.
 */
#include "WriteAll.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

template <typename Put>
bool PutAll(const char* data, std::size_t size, Put put) {
    while (size > 0) {
        ssize_t n = put(data, size);
        if (n < 0) {
            // An interrupted call wrote nothing and is repeated; any other error returns at once,
            // leaving errno as the call set it.
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteAll(int fd, const char* data, std::size_t size) {
    return PutAll(data, size, [fd](const char* p, std::size_t n) { return ::write(fd, p, n); });
}

bool SendAll(int fd, const char* data, std::size_t size) {
    return PutAll(data, size, [fd](const char* p, std::size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}

}  // namespace platform
