// The reply reader on the biggest reply the client gets: a listing of the
// whole tree (listAllDir) with 100,000 entries, against RapidJSON's DOM
// parser on the same text. Goal: no slower than RapidJSON and no more
// memory, with the huge page advice for the reader's block (argument 1) and
// without it (argument 0).
//
// "peak_MiB" is how far one parse raised the process's resident memory above
// where it stood before (the text itself is made before and not counted).
//
// Run: build-*/bench/bench_JsonReaderBench --benchmark_min_time=2
#include "net/JsonReader.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchSupport.h"
#include "net/JsonArena.h"

namespace {

constexpr int kEntries = 100000;

// One listing entry as the server writes it: every key of a file entry,
// short keys before the longer keys they prefix, some names with escaped
// slashes and non-ASCII characters.
std::string entry(int i) {
    const std::string folder = "/projects/p" + std::to_string(i / 1000) + "/sub" + std::to_string(i / 100 % 10);
    const bool isFolder = i % 10 == 0;
    const std::string name =
        (i % 7 == 0 ? "\xE6\x8A\xA5\xE5\x91\x8A-" : "file-") + std::to_string(i) + (isFolder ? "" : ".txt");
    char size[32];
    std::snprintf(size, sizeof size, "%d", isFolder ? 0 : 1000 + i * 37);
    std::string e = "{";
    e += R"("name":"\/)" + name + "\",";
    e += R"("diskPath":")" + folder + "/" + name + "\",";
    e += R"("folder":)" + std::string(isFolder ? "true" : "false") + ",";
    e += R"("size":)" + std::string(size) + ",";
    e += R"("createTime":"2021-03-04 05:06:07",)";
    e += R"("modifyTime":"2023-11-12 13:14:15",)";
    e += R"("visitTime":"2024-01-02 03:04:05",)";
    e += R"("property":"",)";
    e += R"("extractionCode":null,)";
    e += R"("share":0,)";
    e += R"("sharedId":null,)";
    e += R"("sharedfileremark":"",)";
    e += R"("sharedTime":"",)";
    e += R"("fileOwner":"alice",)";
    e += R"("fileOwnerId":"1024",)";
    e += R"("fileType":)" + std::to_string(i % 5) + ",";
    e += R"("vsesionNumber":")" + std::to_string(1 + i % 13) + "\",";
    e += R"("downloadcount":0,)";
    e += R"("ispause":false,)";
    e += R"("link":false,)";
    e += R"("linkId":null,)";
    e += R"("localPaths":null)";
    return e + "}";
}

const std::string& listing() {
    static const std::string text = [] {
        std::string t = R"({"errorCode":0,"errorMessage":"","result":[)";
        for (int i = 0; i < kEntries; ++i) {
            if (i) t += ',';
            t += entry(i);
        }
        return t + "]}";
    }();
    return text;
}

void BM_TavloJsonReader(benchmark::State& state) {
    const std::string& text = listing();
    JsonArena::setHugePages(state.range(0) != 0);
    {
        bench::PeakMemory peak;
        JsonNode* root = nullptr;
        JsonReader::parse(text, root);
        state.counters["peak_MiB"] = peak.risenMiB();
        JsonReader::freeTree(root);
    }
    for (auto _ : state) {
        JsonNode* root = nullptr;
        if (JsonReader::parse(text, root) != JsonReader::kParseOk) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(root);
        JsonReader::freeTree(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_RapidJson(benchmark::State& state) {
    const std::string& text = listing();
    {
        bench::PeakMemory peak;
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        state.counters["peak_MiB"] = peak.risenMiB();
    }
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        if (document.HasParseError()) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_TavloJsonReader)->ArgName("huge_pages")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
