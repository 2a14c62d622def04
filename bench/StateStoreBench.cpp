// Speed of the state database's row statements: 10,000 AddFileState and then
// 10,000 GetFileState on one database in a temporary folder. Each call opens
// the file, runs one statement in its own transaction and closes the file,
// so the figures are dominated by the file system's sync of each insert.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "store/CLocalDb.h"
#include "store/StoreNames.h"

namespace {

constexpr int kRows = 10000;

// One sync root below the system's temporary folder, removed at exit.
class BenchRoot {
public:
    BenchRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavlo-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            std::filesystem::create_directories(path_ / kHiddenDataFolder);
        }
        db_ = std::make_unique<CLocalDb>(path_.string(), DB_SYNCROOT);
        db_->EnsureSchema();
    }
    ~BenchRoot() {
        db_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    CLocalDb& db() { return *db_; }
    bool filled = false;

private:
    std::filesystem::path path_;
    std::unique_ptr<CLocalDb> db_;
};

BenchRoot& Root() {
    static BenchRoot root;
    return root;
}

std::string RowPath(int i) { return "/bench/folder" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".txt"; }

// Adds the rows; false when one insert failed.
bool FillRows(CLocalDb& db) {
    FileState rec;
    rec.size = 123456;
    rec.svrVer = "1";
    rec.locVer = "1";
    rec.mtime = 1700000000;
    rec.sha256 = std::string(64, 'e');
    for (int i = 0; i < kRows; ++i) {
        rec.path = RowPath(i);
        if (!db.AddFileState(rec)) {
            return false;
        }
    }
    return true;
}

void BM_AddFileState(benchmark::State& state) {
    BenchRoot& root = Root();
    for (auto _ : state) {
        if (root.filled || !FillRows(root.db())) {
            state.SkipWithError("inserts failed (rows already present?)");
            return;
        }
        root.filled = true;
    }
    state.counters["rows_per_second"] = benchmark::Counter(
        static_cast<double>(kRows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_GetFileState(benchmark::State& state) {
    BenchRoot& root = Root();
    if (!root.filled) {
        root.filled = FillRows(root.db());
    }
    int found = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRows; ++i) {
            FileState rec;
            rec.path = RowPath(i);
            found += root.db().GetFileState(rec) ? 1 : 0;
        }
    }
    if (found != kRows * static_cast<int>(state.iterations())) {
        state.SkipWithError("a row was not found");
        return;
    }
    state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kIsRate);
}

}  // namespace

// One iteration each: the inserts can run only once on one database, and the
// reads then use the rows they made.
BENCHMARK(BM_AddFileState)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetFileState)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
