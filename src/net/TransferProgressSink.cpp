/*
 * Keeps the installed progress sink in a mutex-guarded shared pointer. install swaps it, and
 * current hands back a copy.
 */
#include "net/TransferProgressSink.h"

#include <mutex>

#include "net/TransferProgress.h"

namespace {

std::mutex g_sinkLock;
std::shared_ptr<TransferProgressSink> g_sink;

}  // namespace

// The base drops each record: its owner is destroyed on return.
void TransferProgressSink::postTransferProgress(std::unique_ptr<TransferProgress>) {}

void TransferProgressSink::install(std::shared_ptr<TransferProgressSink> sink) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    g_sink = std::move(sink);
}

std::shared_ptr<TransferProgressSink> TransferProgressSink::current() {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    return g_sink;
}
