/*
 * Reads a whole regular file into a new ImageStream sized from fstat. It returns null when opening
 * fails, when the path is not a regular file, or when fewer bytes arrive than the file's length.
 */
#include "LoadFileToStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

std::unique_ptr<ImageStream> LoadFileToStream(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Directories, pipes and devices are refused, since their st_size gives no usable length.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    auto stream = std::make_unique<ImageStream>();
    stream->resize(static_cast<qsizetype>(st.st_size));
    qsizetype done = 0;
    while (done < stream->size()) {
        ssize_t n = ::read(fd, stream->data() + done, static_cast<size_t>(stream->size() - done));
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 means end of file was reached early, for example when the file shrank
        // after fstat.
        if (n <= 0) break;
        done += n;
    }
    ::close(fd);
    // Fewer bytes than the file's length: the file is not taken.
    if (done != stream->size()) return nullptr;
    return stream;
}

}  // namespace ui
