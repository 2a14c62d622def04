// Throughput of signatures, deltas and patches of whole files.
//
// TAVLO_BENCH_FILE names the basis file and TAVLO_BENCH_NEW its changed
// copy (run-store-bench.sh passes 100 MiB files with 1% changed); without
// them a 32 MiB random basis and a copy with 1% of its bytes changed are
// made in the temporary folder and removed afterwards. Outputs go to the
// temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "store/RsyncFiles.h"
#include "store/SignatureFiles.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kDefaultSize = 32u << 20;

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::string s(n, '\0');
    // Bytes are filled eight at a time. A tail shorter than eight stays '\0': for n = 20, bytes 16
    // to 19 are zero.
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        const unsigned long long v = gen();
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

// 1% of the bytes changed, in 100 runs spread over the file.
std::string ChangedCopy(std::string bytes) {
    // Each of the 100 runs is size/10,000 bytes, so the runs together make 1% of the file. For 32
    // MiB (33,554,432 bytes) a run is 3,355 bytes and starts in the middle of its hundredth: at i
    // × 335,544 + 167,772.
    const std::size_t run = bytes.size() / 100 / 100;
    const std::string noise = RandomBytes(run, 3);
    // Every run gets the same seeded noise, and replace keeps the length, so the copy is exactly
    // as long as the basis.
    for (std::size_t i = 0; i < 100; ++i) bytes.replace(i * (bytes.size() / 100) + bytes.size() / 200, run, noise);
    return bytes;
}

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

class BenchFiles {
public:
    // The folder is named by process id, so two runs at once write to different folders.
    BenchFiles() : folder_(fs::temp_directory_path() / ("tavlo-delta-bench-" + std::to_string(::getpid()))) {
        fs::create_directories(folder_);
        basis_ = EnvOr("TAVLO_BENCH_FILE", "");
        changed_ = EnvOr("TAVLO_BENCH_NEW", "");
        // The given files are used only when both variables are set; otherwise both files are made
        // here.
        if (basis_.empty() || changed_.empty()) {
            const std::string bytes = RandomBytes(kDefaultSize, 1);
            basis_ = Out("basis");
            changed_ = Out("new");
            std::ofstream(basis_, std::ios::binary) << bytes;
            std::ofstream(changed_, std::ios::binary) << ChangedCopy(bytes);
        }
        // The signature and delta are made once, before any timing, so that BM_Delta finds
        // basis.sig and BM_Patch finds new.delta.
        MakeSignature(basis_, Out("basis.sig"));
        MakeDelta(Out("basis.sig"), changed_, Out("new.delta"));
    }
    // Only the folder is removed. Files named by the environment lie outside it and stay.
    ~BenchFiles() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    std::string Out(const char* name) const { return (folder_ / name).string(); }
    const std::string& basis() const { return basis_; }
    const std::string& changed() const { return changed_; }

private:
    fs::path folder_;
    std::string basis_, changed_;
};

BenchFiles& Files() {
    static BenchFiles files;
    return files;
}

std::int64_t SizeOf(const std::string& path) { return static_cast<std::int64_t>(fs::file_size(path)); }

void BM_Signature(benchmark::State& state) {
    const BenchFiles& f = Files();
    // This writes to "sig", not "basis.sig", so BM_Delta's input stays as the constructor made it.
    const std::string sig = f.Out("sig");
    for (auto _ : state) {
        if (MakeSignature(f.basis(), sig) != 0) state.SkipWithError("signature failed");
    }
    state.SetBytesProcessed(state.iterations() * SizeOf(f.basis()));
}
BENCHMARK(BM_Signature)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Delta(benchmark::State& state) {
    const BenchFiles& f = Files();
    const std::string delta = f.Out("delta");
    for (auto _ : state) {
        if (MakeDelta(f.Out("basis.sig"), f.changed(), delta) != 0) state.SkipWithError("delta failed");
    }
    state.SetBytesProcessed(state.iterations() * SizeOf(f.changed()));
    // This is the size of the last delta written, showing how little a 1% change costs.
    state.counters["delta_bytes"] = static_cast<double>(SizeOf(delta));
}
BENCHMARK(BM_Delta)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Patch(benchmark::State& state) {
    const BenchFiles& f = Files();
    const std::string out = f.Out("patched");
    for (auto _ : state) {
        // This patches with the constructor's new.delta, not the delta BM_Delta writes. Throughput
        // counts the rebuilt file's size.
        if (rsyncfiles::patchFile(f.basis().c_str(), f.Out("new.delta").c_str(), out.c_str()) != 0)
            state.SkipWithError("patch failed");
    }
    state.SetBytesProcessed(state.iterations() * SizeOf(f.changed()));
}
BENCHMARK(BM_Patch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
