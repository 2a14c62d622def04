// What the change collector's memory of the items seen costs: the heap it
// holds for 100,000 remembered paths (its cap; N = $TAVLO_BENCH_FILES), for
// short paths (about 60 characters: the sync folder, one folder level, a
// file name) and long ones (about 250: seven folder levels of 28
// characters). Each path is a real empty file, since the collector notes
// the item (device, inode, birth time) that stands at it. The notices go in
// as the watcher gives them; the queued records are dropped before the
// heap is read, so the figure is the memory alone. The time is that of the
// notices (one statx each) with the memory's upkeep.
//
// Run: build-*/bench/bench_RememberedPathsBench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "sync/CFolderChangeHandler.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFilesPerFolder = 1000;

// `count` empty files below `root`, in folders of kFilesPerFolder; each
// folder below `levels` levels of names `width` characters long.
std::vector<std::string> MakeFiles(const std::string& root, int count, int levels, int width) {
    std::vector<std::string> paths;
    paths.reserve(count);
    std::string folder;
    for (int i = 0; i < count; ++i) {
        if (i % kFilesPerFolder == 0) {
            folder = root;
            const std::string tag = "f" + std::to_string(i / kFilesPerFolder) + "-";
            for (int level = 0; level < levels; ++level)
                folder += "/" + tag + std::string(width - tag.size(), static_cast<char>('a' + level));
            fs::create_directories(folder);
        }
        paths.push_back(folder + "/IMG_20261213_" + std::to_string(100000 + i) + ".jpg");
        const int fd = open(paths.back().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    }
    return paths;
}

void BM_RememberedPaths(benchmark::State& state) {
    const int files = bench::FileCount(100000);
    const int levels = static_cast<int>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    const std::string root = bench::MakeFolder("tavlo-bench-seen-XXXXXX");
    const std::vector<std::string> paths = MakeFiles(root, files, levels, width);
    std::size_t pathBytes = 0;
    for (const std::string& p : paths) pathBytes += p.size();
    double bytes = 0;
    double seconds = 0;
    std::size_t remembered = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const std::size_t before = mallinfo2().uordblks;
        {
            CFolderChangeHandler collector;
            collector.setForwarding(true);
            const auto start = std::chrono::steady_clock::now();
            for (const std::string& p : paths) collector.OnFileAdded(p);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            collector.clear();
            remembered = collector.rememberedCount();
            bytes = static_cast<double>(mallinfo2().uordblks - before);
        }
    }
    state.counters["paths"] = static_cast<double>(remembered);
    state.counters["avg_path_chars"] = static_cast<double>(pathBytes) / static_cast<double>(files);
    state.counters["MiB"] = bytes / (1024.0 * 1024.0);
    state.counters["bytes_per_path"] = bytes / static_cast<double>(remembered ? remembered : 1);
    state.counters["notices_per_s"] = seconds > 0 ? files / seconds : 0;
    fs::remove_all(root);
}

// {folder levels, characters per folder name}: short and long paths.
BENCHMARK(BM_RememberedPaths)->Args({1, 8})->Args({7, 28})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
