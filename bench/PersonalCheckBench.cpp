// One personal check of a whole tree against its state rows: the listing
// reply parsed by the client's own JSON and reply readers, the rows loaded
// from the state database, the pending-rows pass and passes A, B and C
// (every item in sync, so no task and no transfer), at 10,000 and 100,000
// entries (and $TAVLO_BENCH_FILES more, when it is set). Goals: linear
// growth (100,000 within 12x of 10,000), under 5 s, and a peak resident
// memory of at most 150 MiB at 100,000 entries.
//
// The tree is real: a sync root with one local file per file entry and a
// state database holding a row per entry. The server side is the listing
// reply text, kept in a file and read by a proxy on each call the way the
// HTTP client reads a reply: it is in memory during the listing only. The
// proxy reads it as the client does: element by element while it is
// parsed, the reply's memory given back as the parse passes it.
//
// "peak_MiB" is the process's peak resident memory over all checks of the
// size (the warm-up included), measured from a mark reset after the tree
// was built.
//
// Run: build-*/bench/bench_PersonalCheckBench --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "net/CNetProxy.h"
#include "net/JsonReader.h"
#include "net/ReplyReaders.h"
#include "store/CLocalDb.h"
#include "store/StoreNames.h"
#include "sync/CMyFilesHandler.h"
#include "sync/FileInfoMap.h"
#include "sync/SyncArg.h"
#include "sync/TaskQueue.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFilesPerFolder = 100;

// The server as the check sees it: a heartbeat that always changed and the
// listing reply text, read from its file and parsed by the client's readers
// on every listing.
class ListingProxy : public CNetProxy {
public:
    ListingProxy() : CNetProxy("http://127.0.0.1:1/uspace/file.action", "token") {}
    std::string replyFile;
    std::int64_t beat = 0;

    std::int64_t heartbeat() override { return ++beat; }
    int listAllDirRoot(FileNodeList& files) override {
        JsonTree rest;
        int parsed = JsonReader::kParseIncomplete;
        {
            std::ifstream in(replyFile, std::ios::binary | std::ios::ate);
            std::string reply(static_cast<std::size_t>(in.tellg()), '\0');
            in.seekg(0);
            in.read(reply.data(), static_cast<std::streamsize>(reply.size()));
            ReserveForListing(files, reply.size());
            parsed = JsonReader::parseStreamed(
                std::move(reply), "result",
                [&](const JsonNode* element) { readFileNode(element, files.emplace_back(), false); }, rest);
        }
        if (parsed != JsonReader::kParseOk || JsonReader::toInt(JsonReader::findLabel(rest.get(), "errorCode")) != 0) {
            files.clear();
            return -100103;
        }
        return 0;
    }
};

std::string FolderOf(int i) { return "/tree/d" + std::to_string(i / kFilesPerFolder); }
std::string FileOf(int i) { return FolderOf(i) + "/file-" + std::to_string(i) + ".txt"; }

std::string EntryText(const std::string& path, bool folder) {
    return std::string(R"({"name":"n","diskPath":")") + path + R"(","folder":)" + (folder ? "true" : "false") +
           R"(,"size":1,"createTime":"2023-11-12 13:14:15","modifyTime":"2023-11-12 13:14:15",)"
           R"("vsesionNumber":"3","fileType":1,"share":0,"link":false,"linkId":"","localPaths":"",)"
           R"("fileOwner":"alice","fileOwnerId":"1001","downloadcount":0,"ispause":false})";
}

// The sync root of this process (the state database keeps its first folder).
struct Tree {
    std::string root;
    std::unique_ptr<FileInfoMap> map;
    TaskQueue operations, uploads, downloads, failed;
    int built = -1;

    Tree() {
        root = (fs::temp_directory_path() / ("tavlo-check-bench-" + std::to_string(::getpid()))).string();
        fs::remove_all(root);
        fs::create_directories(fs::path(root) / kHiddenDataFolder);
        GetSyncRootDb(root).EnsureSchema();
        map = std::make_unique<FileInfoMap>(root);
        SyncArg& arg = SyncArg::instance();
        arg.setRootPath(root);
        arg.setFileInfoMap(map.get());
        arg.setQueues(&operations, &uploads, &downloads, &failed);
    }
    ~Tree() {
        SyncArg::instance().setFileInfoMap(nullptr);
        fs::remove_all(root);
        fs::remove(root + "-listing.json");
    }

    // `files` local files with one state row each, plus their folders; the
    // listing reply of the same tree into the file `replyFile`.
    void build(int files, const std::string& replyFile) {
        if (built == files) return;
        std::string reply;
        fs::remove_all(fs::path(root) / "tree");
        sqlite3* db = nullptr;
        sqlite3_open_v2(CLocalDb::MakeDbPath(root, DB_SYNCROOT).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "delete from syncState; begin;", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "insert into syncState(path,isdir,size,svrVer,locVer,mtime,state,[from],feature,stime,"
                           "sha256) values(?1,?2,1,'3','3',?3,0,0,'',0,'')",
                           -1, &insert, nullptr);
        auto addRow = [&](const std::string& path, bool folder, const std::string& mtime) {
            sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 2, folder ? 1 : 0);
            sqlite3_bind_text(insert, 3, mtime.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        };
        reply = R"({"errorCode":0,"result":[)";
        bool first = true;
        auto addEntry = [&](const std::string& path, bool folder) {
            reply += (first ? "" : ",") + EntryText(path, folder);
            first = false;
        };
        fs::create_directories(fs::path(root) / "tree");
        addRow("/tree", true, "2023-11-12 13:14:15");
        addEntry("/tree", true);
        for (int i = 0; i < files; ++i) {
            if (i % kFilesPerFolder == 0) {
                fs::create_directories(root + FolderOf(i));
                addRow(FolderOf(i), true, "2023-11-12 13:14:15");
                addEntry(FolderOf(i), true);
            }
            std::ofstream(root + FileOf(i)) << "x";
            addRow(FileOf(i), false, "2023-11-12 13:14:15");
            addEntry(FileOf(i), false);
        }
        reply += "]}";
        std::ofstream(replyFile, std::ios::binary) << reply;
        sqlite3_finalize(insert);
        sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
        built = files;
    }
};

Tree& TheTree() {
    static Tree tree;
    return tree;
}

void BM_PersonalCheck(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    Tree& tree = TheTree();
    ListingProxy proxy;
    proxy.replyFile = tree.root + "-listing.json";
    tree.build(files, proxy.replyFile);
    bench::PeakMemory peak;
    CMyFilesHandler handler(&SyncArg::instance());
    handler.setFileProxy(&proxy);
    handler.setShareProxy(&proxy);
    handler.setWatcherIdle(false);  // no local walk: listing and passes only
    // The client checks every minute for as long as it runs: measure that
    // steady state, not the first check's growth of the kept listing.
    handler.check(true);
    for (auto _ : state) {
        handler.check(true);
    }
    const std::size_t queued = tree.operations.size() + tree.uploads.size() + tree.downloads.size();
    if (queued != 0) state.SkipWithError("the check queued tasks: the tree is not in sync");
    state.counters["entries"] = static_cast<double>(handler.keptListing().size());
    state.counters["peak_MiB"] = peak.peakMiB();
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(handler.keptListing().size()));
}

// 10,000 and 100,000 entries, then $TAVLO_BENCH_FILES when it is set (a
// million shows the growth beyond).
const int kRegistered = [] {
    auto* bench = benchmark::RegisterBenchmark("BM_PersonalCheck", BM_PersonalCheck);
    bench->Arg(10000)->Arg(100000);
    if (std::getenv("TAVLO_BENCH_FILES")) bench->Arg(bench::FileCount(100000));
    bench->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
