// Throughput of the file fingerprint and of the download stream digest.
//
// TAVLO_BENCH_FILE names the file to hash (run-store-bench.sh passes a
// 100 MiB file, hashed whole); without it a 100 MiB file of random bytes is
// made in the temporary folder and removed afterwards.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "store/Fingerprint.h"

namespace {

constexpr std::size_t kDefaultSize = 100u << 20;

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::string s(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        const unsigned long long v = gen();
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

// The file to hash: the one named by the environment, else a made one.
class BenchFile {
public:
    BenchFile() {
        if (const char* p = std::getenv("TAVLO_BENCH_FILE"); p && *p) {
            path_ = p;
            return;
        }
        path_ = (std::filesystem::temp_directory_path() / ("tavlo-sha-bench-" + std::to_string(::getpid()))).string();
        std::ofstream(path_, std::ios::binary) << RandomBytes(kDefaultSize, 1);
        made_ = true;
    }
    ~BenchFile() {
        if (made_) std::filesystem::remove(path_);
    }
    const std::string& path() const { return path_; }
    std::int64_t size() const { return static_cast<std::int64_t>(std::filesystem::file_size(path_)); }

private:
    std::string path_;
    bool made_ = false;
};

BenchFile& File() {
    static BenchFile file;
    return file;
}

void BM_Sha256OfFile(benchmark::State& state) {
    const std::string& path = File().path();
    for (auto _ : state) {
        std::string fingerprint = Sha256OfFile(path);
        if (fingerprint.empty()) state.SkipWithError("no fingerprint");
        benchmark::DoNotOptimize(fingerprint);
    }
    state.SetBytesProcessed(state.iterations() * File().size());
}
BENCHMARK(BM_Sha256OfFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The download service feeds the stream with each received block.
void BM_Sha256Stream(benchmark::State& state) {
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    const std::string bytes = RandomBytes(block, 2);
    constexpr int kBlocksPerStream = 256;
    std::string out;
    for (auto _ : state) {
        for (int i = 0; i < kBlocksPerStream; ++i) Sha256Stream(bytes.data(), bytes.size(), out, false);
        Sha256Stream(nullptr, 0, out, true);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * kBlocksPerStream * static_cast<std::int64_t>(block));
}
BENCHMARK(BM_Sha256Stream)->Arg(16 << 10)->Arg(256 << 10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
