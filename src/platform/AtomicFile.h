#pragma once

#include <string>

namespace platform {

// Replaces `path` with `bytes` atomically: the bytes go to a temporary file
// in the same folder, are flushed to disk, and the temporary file is renamed
// over `path`. On failure the previous file stays as it was and the
// temporary file is removed. `mode` is the new file's permission bits; an
// existing file keeps its own. Returns false (and sets `error` when given)
// on any failure.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode = 0644,
                         std::string* error = nullptr);

// Flushes a file, or a folder's entries, to disk (fsync); false when it
// cannot be opened or the flush fails.
bool FlushToDisk(const std::string& path);

// Reads a whole file into `bytes`; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

}  // namespace platform
