#pragma once

// Small helpers the benchmarks that run the engine share.
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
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

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when unknown.
inline long StatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return 0;
}

// The peak of the process's resident memory from its making on: freed heap
// memory goes back to the system first, then the kernel's peak mark is set
// to the memory resident now (Linux 4.0 and later).
class PeakMemory {
public:
    PeakMemory() {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = StatusKiB("VmRSS");
    }
    // The peak since, in MiB.
    double peakMiB() const { return static_cast<double>(StatusKiB("VmHWM")) / 1024.0; }
    // How far the peak rose above the memory resident at the start, in MiB.
    double risenMiB() const { return static_cast<double>(StatusKiB("VmHWM") - start_) / 1024.0; }

private:
    long start_ = 0;
};

}  // namespace bench
