// Speed of the path classifier: 100,000 server paths classified against a
// real sync root with a state database holding two links and two shares.
// Each classification asks the link map and stats the local path; paths
// below "others share" also read their share row from the database.
// Run: build/bench/bench_ClassifyBench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "store/CLocalDb.h"
#include "store/ShareInfo.h"
#include "store/StoreNames.h"
#include "sync/FileInfoMap.h"
#include "sync/PathClassifier.h"
#include "sync/PathInfo.h"
#include "sync/SyncArg.h"

namespace {

constexpr int kPaths = 100'000;

// A sync root below the system's temporary folder, removed at exit.
class BenchRoot {
public:
    BenchRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavlo-classify-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) base_ = pattern;
        root_ = (base_ / "Tavlo").string();
        const std::string target = (base_ / "outside/Projects").string();
        std::filesystem::create_directories(base_ / "Tavlo" / kHiddenDataFolder);
        std::filesystem::create_directories(target);
        GetSyncRootDb(root_).EnsureSchema();
        map_ = std::make_unique<FileInfoMap>(root_);
        SyncArg::instance().setRootPath(root_);
        SyncArg::instance().setFileInfoMap(map_.get());
        ShareInfo share;
        share.userId = "1001";
        share.shareName = "Docs";
        share.owner = "alice";
        share.path = "/alice/Docs";
        share.limit = 1;
        map_->AddShare(share, "");
        share.shareName = "资料";
        share.owner = "王伟";
        share.path = "/王伟/资料";
        map_->AddShare(share, "");
        map_->addLink("/proj", "7", "proj", target);
        map_->addLink("/others share/Docs..alice/lnk", "8", "lnk", (base_ / "outside/lnk").string());
    }
    ~BenchRoot() {
        SyncArg::instance().setFileInfoMap(nullptr);
        map_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }

private:
    std::filesystem::path base_;
    std::string root_;
    std::unique_ptr<FileInfoMap> map_;
};

// Mostly personal paths, then backup, group, link items and shared items.
std::vector<std::string> MakePaths(int sharedPercent) {
    std::vector<std::string> paths;
    paths.reserve(kPaths);
    for (int i = 0; i < kPaths; ++i) {
        const std::string name = "/Folder" + std::to_string(i % 317) + "/Document " + std::to_string(i) + ".docx";
        const int kind = i % 100;
        if (kind < sharedPercent) {
            paths.push_back("/others share/Docs..alice" + name);
        } else if (kind < sharedPercent + 10) {
            paths.push_back("/mybackup/PcClient" + name);
        } else if (kind < sharedPercent + 15) {
            paths.push_back("/proj" + name);
        } else if (kind < sharedPercent + 17) {
            paths.push_back("/.我的群组" + name);
        } else {
            paths.push_back(name);
        }
    }
    return paths;
}

void Classify(benchmark::State& state, int sharedPercent) {
    static BenchRoot root;
    const std::vector<std::string> paths = MakePaths(sharedPercent);
    const PathClassifier& classifier = PathClassifier::instance();
    PathInfo info;
    for (auto _ : state) {
        for (const std::string& path : paths) {
            benchmark::DoNotOptimize(classifier.classifyServerPath(path, info));
        }
    }
    state.SetItemsProcessed(state.iterations() * kPaths);
}

// No shared items: link map, text rules and one stat per path.
void BM_ClassifyWithoutShares(benchmark::State& state) { Classify(state, 0); }
// 10% shared items, each reading its share row from the database.
void BM_ClassifyTenPercentShared(benchmark::State& state) { Classify(state, 10); }

}  // namespace

BENCHMARK(BM_ClassifyWithoutShares)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyTenPercentShared)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
