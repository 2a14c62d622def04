// Speed of SyncArg::addTask: N distinct server paths queued, then the same N
// offered again and refused as duplicates. The refusal test looks the key
// up in hash indexes of the queued keys, so the cost per task must not grow
// with the queue: the goal is 100,000 tasks within 12x the time of 10,000.
// Run: build/bench/bench_AddTaskBench
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "sync/PathInfo.h"
#include "sync/SyncArg.h"
#include "sync/TaskQueue.h"
#include "sync/TaskType.h"

namespace {

struct Engine {
    TaskQueue operations;
    TaskQueue uploads;
    TaskQueue downloads;
    TaskQueue failed;
    SyncArg context;

    Engine() { context.setQueues(&operations, &uploads, &downloads, &failed); }
};

// Paths as a listing gives them: a few hundred folders, long-ish names.
std::vector<PathInfo> MakePaths(int count) {
    std::vector<PathInfo> paths(count);
    for (int i = 0; i < count; ++i) {
        PathInfo& info = paths[i];
        info.serverPath = "/Projects/Folder" + std::to_string(i % 317) + "/Document " + std::to_string(i) + ".docx";
        info.localPath = "/home/user/Tavlo" + info.serverPath;
        info.remotePath = info.serverPath;
    }
    return paths;
}

// Types spread over the three work queues, as producers mix them.
int TypeOf(int i) {
    static const int kTypes[] = {TASK_UPLOAD, TASK_DOWNLOAD, TASK_MAKEDIR, TASK_UPDATE, TASK_REMOVE};
    return kTypes[i % 5];
}

void BM_AddTaskDistinct(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<PathInfo> paths = MakePaths(count);
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<Engine>();
        state.ResumeTiming();
        for (int i = 0; i < count; ++i) {
            benchmark::DoNotOptimize(engine->context.addTask(TypeOf(i), paths[i], PathInfo::none()));
        }
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_AddTaskDuplicate(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<PathInfo> paths = MakePaths(count);
    Engine engine;
    for (int i = 0; i < count; ++i) engine.context.addTask(TypeOf(i), paths[i], PathInfo::none());
    for (auto _ : state) {
        // Offered with another type, so another queue than the one holding it.
        for (int i = 0; i < count; ++i) {
            benchmark::DoNotOptimize(engine.context.addTask(TypeOf(i + 1), paths[i], PathInfo::none()));
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// The whole scenario in one timed pass: N distinct, then the same N refused.
void BM_AddTaskThenRefuse(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<PathInfo> paths = MakePaths(count);
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<Engine>();
        state.ResumeTiming();
        for (int i = 0; i < count; ++i) {
            benchmark::DoNotOptimize(engine->context.addTask(TypeOf(i), paths[i], PathInfo::none()));
        }
        for (int i = 0; i < count; ++i) {
            benchmark::DoNotOptimize(engine->context.addTask(TypeOf(i + 1), paths[i], PathInfo::none()));
        }
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count * 2);
}

}  // namespace

BENCHMARK(BM_AddTaskThenRefuse)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddTaskDistinct)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddTaskDuplicate)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Each iteration frees a whole engine's tasks; without this glibc hands the
// freed heap back to the system and the next iteration pays page faults for
// it again, which a long-running engine never does. The figures then measure
// the queue, not the kernel.
int main(int argc, char** argv) {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
