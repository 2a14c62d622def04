#pragma once

// Small helpers the benchmarks that run the engine share.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace bench {

// A fresh folder in the temporary folder; `pattern` ends with "XXXXXX".
// Empty when it cannot be made.
inline std::string MakeFolder(const char* pattern) {
    std::string path = (std::filesystem::temp_directory_path() / pattern).string();
    return mkdtemp(path.data()) ? path : std::string();
}

// The number of files to use: $TAVLO_BENCH_FILES when it is a positive
// number, else `fallback`.
inline int FileCount(int fallback) {
    const char* text = std::getenv("TAVLO_BENCH_FILES");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : fallback;
}

}  // namespace bench
