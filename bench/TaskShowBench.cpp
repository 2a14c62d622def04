// The transfer-task window with 10,000 stored records on each completed
// page, on Qt's offscreen platform: the time to open a page (read the rows
// from taskinfo.db3, build them and draw the window once), the memory the
// window holds for them, and how long the window's thread is kept from its
// events while an engine thread posts progress records as fast as it can.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "app/tasks/CDlgUITaskShow.h"
#include "app/tasks/CDlgUITaskShowList.h"
#include "app/tasks/CDlgUITaskShowRows.h"
#include "net/TransferProgress.h"
#include "net/TransferProgressSink.h"
#include "store/CLocalDb.h"
#include "store/InstallationDatabases.h"

namespace {

// Resident memory of the process in bytes.
long long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

// 10,000 (or $TAVLO_BENCH_FILES) rows of types 2 and 5 for alice, and as
// many of another user, in one transaction.
void FillTaskDb(const std::string& folder, int count) {
    EnsureInstallationDatabases(folder);
    sqlite3* db = nullptr;
    sqlite3_open(CLocalDb::MakeDbPath(folder, DB_TASKINFO).c_str(), &db);
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into TaskInfo(FileName, LocalPath, ServicePath, User, Speed, RemainedTime, "
                       "TaskType, Process) values (?1,?2,?3,?4,0,0,?5,1.0)",
                       -1, &st, nullptr);
    for (const char* user : {"alice", "bob"})
        for (int type : {2, 5})
            for (int i = 0; i < count; ++i) {
                const std::string name = "report " + std::to_string(i) + " of the quarterly figures {draft}.xlsx";
                const std::string server = "/projects/team " + std::to_string(i % 50) + "/" + name;
                const std::string local = std::string("/home/") + user + "/Tavlo" + server;
                sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 2, local.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 3, server.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 4, user, -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(st, 5, type);
                sqlite3_step(st);
                sqlite3_reset(st);
            }
    sqlite3_finalize(st);
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

struct Fixture {
    std::string folder = bench::MakeFolder("tavlo-taskshow-XXXXXX");
    int count = bench::FileCount(10000);
    std::unique_ptr<CDlgUITaskShow> window;
    long long firstOpenResident = 0;  // resident growth of the first full page

    Fixture() {
        FillTaskDb(folder, count);
        window = std::make_unique<CDlgUITaskShow>(folder, "alice");
        window->Create(0, CDlgUITaskShow::kTitle, 0, 0);
        window->ShowTaskWindow();
        window->GetWidget()->repaint();
        QApplication::processEvents();
        const long long before = ResidentBytes();
        window->ShowPage(CDlgUITaskShow::kPageUploadCompleted);
        window->GetWidget()->repaint();
        firstOpenResident = ResidentBytes() - before;
    }
    ~Fixture() {
        window.reset();
        QApplication::processEvents();
        std::filesystem::remove_all(folder);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// Opens the upload-completed and download-completed pages in turn; each
// open reads the page's rows, builds them and draws the window.
void BM_OpenCompletedPage(benchmark::State& state) {
    Fixture& f = Shared();
    int page = CDlgUITaskShow::kPageUploadCompleted;
    for (auto _ : state) {
        f.window->ShowPage(page);
        f.window->GetWidget()->repaint();
        page = page == CDlgUITaskShow::kPageUploadCompleted ? CDlgUITaskShow::kPageDownCompleted
                                                            : CDlgUITaskShow::kPageUploadCompleted;
    }
    state.counters["rows"] = static_cast<double>(f.window->List()->Rows().Count());
}
BENCHMARK(BM_OpenCompletedPage)->Unit(benchmark::kMillisecond)->Iterations(20);

// The memory a full page holds: the rows' own bytes (entries, texts on the
// heap, the index by server path), and the growth of the resident size when
// the first full page was opened (which includes SQLite's page cache and the
// allocator's slack).
std::size_t HeapText(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

void BM_MemoryOfAFullPage(benchmark::State& state) {
    Fixture& f = Shared();
    std::size_t bytes = 0;
    for (auto _ : state) {
        f.window->ShowPage(CDlgUITaskShow::kPageUploadCompleted);
        const CDlgUITaskShowRows& rows = f.window->List()->Rows();
        bytes = rows.Count() * sizeof(CDlgUITaskShowRows::Row);
        for (std::size_t i = 0; i < rows.Count(); ++i) {
            const auto& r = rows.At(i);
            bytes += HeapText(r.serverPath) * 2 + HeapText(r.fileName) + HeapText(r.stateIcon) + HeapText(r.speedText) +
                     HeapText(r.timeText) + 4 * sizeof(void*);  // index node
        }
    }
    state.counters["rows_KiB"] = static_cast<double>(bytes) / 1024.0;
    state.counters["first_open_rss_KiB"] = static_cast<double>(f.firstOpenResident) / 1024.0;
    state.counters["rows"] = static_cast<double>(f.window->List()->Rows().Count());
}
BENCHMARK(BM_MemoryOfAFullPage)->Unit(benchmark::kMillisecond)->Iterations(5);

// An engine thread posts progress for 100 transfers without pause while the
// window shows the uploading page; the window's thread runs its events for
// two seconds. Reported: records handled per second and the longest time one
// round of events kept the thread (what a click would wait at worst).
void BM_ResponsiveWhileTransfersPost(benchmark::State& state) {
    Fixture& f = Shared();
    f.window->ShowPage(CDlgUITaskShow::kPageUploading);
    double worstMs = 0;
    long long posted = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<long long> sent{0};
        std::thread engine([&] {
            std::shared_ptr<TransferProgressSink> sink = TransferProgressSink::current();
            for (long long i = 0; !stop; ++i) {
                auto p = std::make_unique<TransferProgress>();
                p->setServerPath("/uploads/file " + std::to_string(i % 100) + ".bin");
                p->setState(PROGRESS_UPLOADING);
                p->setSpeed(1 << 20);
                p->setPercent(static_cast<float>(i % 1000) / 1000.0f);
                p->setPosition(static_cast<std::uint64_t>(i % 1000) << 20);
                p->setTotal(1000ull << 20);
                sink->postTransferProgress(std::move(p));
                ++sent;
                // A pace far above what transfers post (one record per
                // transfer every 2 s), yet one the queue can drain.
                if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        QElapsedTimer total;
        total.start();
        while (total.elapsed() < 2000) {
            QElapsedTimer round;
            round.start();
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            worstMs = std::max(worstMs, static_cast<double>(round.nsecsElapsed()) / 1e6);
        }
        stop = true;
        engine.join();
        QApplication::processEvents();
        posted += sent;
    }
    state.counters["records_per_s"] = static_cast<double>(posted) / (2.0 * static_cast<double>(state.iterations()));
    state.counters["worst_round_ms"] = worstMs;
    state.counters["rows"] = static_cast<double>(f.window->List()->Rows().Count());
}
BENCHMARK(BM_ResponsiveWhileTransfersPost)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (const char* shot = std::getenv("TAVLO_TASKSHOW_SHOT")) {
        Shared().window->ShowPage(CDlgUITaskShow::kPageUploadCompleted);
        Shared().window->GetWidget()->grab().save(QString::fromUtf8(shot) + "/taskshow-10000.png");
    }
    benchmark::Shutdown();
    return 0;
}
