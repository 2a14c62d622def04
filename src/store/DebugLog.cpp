#include "store/DebugLog.h"

#include <atomic>

#include "store/DebugLogWriter.h"

namespace {

std::atomic<bool> g_debugLogOn{false};

// The source-file label and line that the batch proxies' path records carry.
constexpr char kPathListSource[] = ".\\Helper";
constexpr int kPathListLine = 540;

}  // namespace

void SetDebugLogSwitch(bool on) { g_debugLogOn = on; }

bool DebugLogSwitch() { return g_debugLogOn; }

void DebugLogPathList(const std::vector<std::string>& paths) {
    if (!DebugLogSwitch()) return;
    DebugLogWriter& writer = DebugLogWriter::Instance();
    for (const std::string& path : paths) writer.Enqueue(path, kPathListSource, kPathListLine);
}
